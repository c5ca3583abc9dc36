// The account editor: adds or edits one e-mail account, with the provider choice and its setup
// steps, the password or the Microsoft sign-in, the connection test and the save.
import { useEffect, useState } from 'react';
import {
  defaultSavePath,
  saveAccount,
  microsoftAppInfo,
  testConnection,
  type EmailAccount,
  type EmailProvider,
  type SaveAccountRequest,
} from '../../lib/commands';
import { confirm } from '../../state/guard';
import { notify } from '../../state/notifications';
import { errorText, openDialog, openUrl } from '../../ipc';
import {
  afterSignIn,
  applyProvider,
  exampleImapHost,
  hasSavedSignIn,
  openAccount,
  touchedFor,
  typeEmail,
  type Touched,
  type WorkingAccount,
} from './account_form';
import { useEditorForm } from './editor_form';
import { MicrosoftSignIn } from './microsoft_sign_in';
import { ErrorWithHint } from '../../lib/connection_hints';

/** Saves the account; when its saved files would move to a new name or folder, asks first and
 * saves with the move only when allowed. False when the user declined and nothing was saved. */
export async function saveMovingFiles(req: SaveAccountRequest): Promise<boolean> {
  const first = await saveAccount(req);
  const toMove = first.filesToMove ?? null;
  if (toMove === null) return true;
  const { count, folder } = toMove;
  const label = req.account.label.trim() === '' ? req.account.email : req.account.label;
  const question =
    `Move ${count} saved statement file(s) to ${folder}, named after “${label}”?\n\n` +
    'Saved files are found by the display name and the save folder, so the overview and updates see them only once they are moved. ' +
    'A file whose new name is taken stays where it is.';
  if (!(await confirm(question, { okLabel: 'Move and save' }))) return false;
  const second = await saveAccount({ ...req, moveFiles: true });
  const problems = second.filesMoved?.problems ?? [];
  if (problems.length > 0)
    notify(`${second.filesMoved?.moved ?? 0} saved file(s) moved. Left where they were: ${problems.join('; ')}`, 'error', undefined, 0);
  return true;
}

type TestState = { kind: 'idle' } | { kind: 'running' } | { kind: 'ok'; count: number } | { kind: 'error'; text: string };

export function ProviderSetup(props: { provider: EmailProvider; open: boolean }) {
  const { provider } = props;
  const [openError, setOpenError] = useState<{ text: string; url: string } | null>(null);
  const link =
    provider.passwordUrl !== null && provider.passwordUrl !== ''
      ? { url: provider.passwordUrl, text: `Create ${provider.name} app password ↗` }
      : provider.helpUrl !== null && provider.helpUrl !== ''
        ? { url: provider.helpUrl, text: `Open ${provider.name} help page ↗` }
        : null;
  return (
    <details className="setup-steps" open={props.open}>
      <summary>Setup steps for {provider.name}</summary>
      <dl>
        <dt>Username</dt>
        <dd>{provider.username}</dd>
        <dt>Password</dt>
        <dd>{provider.passwordKind}</dd>
      </dl>
      {provider.steps.length > 0 && (
        <ol>
          {provider.steps.map((step, i) => (
            <li key={i}>{step}</li>
          ))}
        </ol>
      )}
      {provider.notes !== null && provider.notes !== '' && <p>{provider.notes}</p>}
      {link !== null && (
        <button
          type="button"
          className="link"
          onClick={() => {
            setOpenError(null);
            openUrl(link.url).catch((error: unknown) => setOpenError({ text: errorText(error), url: link.url }));
          }}
        >
          {link.text}
        </button>
      )}
      {openError !== null && (
        <p className="error-text">
          Couldn't open the browser ({openError.text}). Copy the link instead: <span className="selectable">{openError.url}</span>
        </p>
      )}
    </details>
  );
}

export function AccountEditor(props: {
  providers: EmailProvider[];
  account: EmailAccount | null;
  onSaved: () => void;
  onCancelled: () => void;
}) {
  const { providers, account: stored } = props;
  const existing = stored !== null;
  const [working, setWorking] = useState<WorkingAccount>(() => openAccount(stored, providers));
  const [touched, setTouched] = useState<Touched>(() => touchedFor(existing));
  const [password, setPassword] = useState('');
  const [signedInEmail, setSignedInEmail] = useState<string | null>(null);
  const [test, setTest] = useState<TestState>({ kind: 'idle' });
  // Whether this build has a Microsoft app of its own; unknown until asked, and when asking fails.
  const [builtInApp, setBuiltInApp] = useState<boolean | null>(null);
  const { setUnsaved, saving, formError, alive, submit, cancel } = useEditorForm('account');
  const microsoftChosen = working.signIn === 'microsoft';

  useEffect(() => {
    if (!microsoftChosen || builtInApp !== null) return;
    microsoftAppInfo().then(
      (info) => alive() && setBuiltInApp(info.builtIn === true),
      () => undefined,
    );
  }, [microsoftChosen, builtInApp, alive]);

  useEffect(() => {
    if (!existing) {
      defaultSavePath().then(
        (path) => alive() && setWorking((w) => (w.savePath === '' ? { ...w, savePath: path } : w)),
        () => undefined,
      );
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per editor: a new account's default save folder
  }, []);

  // Every change of a field: the form holds unsaved changes and an earlier test no longer counts.
  const change = (next: WorkingAccount) => {
    if (next.signIn !== working.signIn || next.microsoftClientId !== working.microsoftClientId) {
      setPassword('');
      setSignedInEmail(null);
    }
    setWorking(next);
    setUnsaved(true);
    setTest({ kind: 'idle' });
  };
  const set = <K extends keyof WorkingAccount>(key: K, value: WorkingAccount[K]) => change({ ...working, [key]: value });

  const chooseProvider = (provider: EmailProvider) => {
    setTouched({ ...touched, provider: true, host: false });
    change(applyProvider(working, provider, providers.find((p) => p.id === working.providerId) ?? null));
  };

  const provider = providers.find((p) => p.id === working.providerId) ?? null;
  const microsoft = working.signIn === 'microsoft';

  const runTest = async () => {
    setTest({ kind: 'running' });
    try {
      const count = await testConnection(working, password);
      if (alive()) setTest({ kind: 'ok', count });
    } catch (error) {
      if (alive()) setTest({ kind: 'error', text: errorText(error) });
    }
  };

  const browse = async () => {
    try {
      const folder = await openDialog({ directory: true, defaultPath: working.savePath });
      if (folder !== null && alive()) set('savePath', folder);
    } catch {
      // no dialog: the path stays as typed
    }
  };

  return (
    <form className="account-editor card" onSubmit={(e) => void submit(e, () => saveMovingFiles({ account: working, password }), props.onSaved)}>
      <h2 className="card-title">{existing ? `Edit ${stored.label}` : 'Add email account'}</h2>
      {formError !== null && (
        <p className="error-box" role="alert">
          {formError}
        </p>
      )}

      <fieldset className="field">
        <legend className="field-label">Email provider</legend>
        <div className="provider-grid">
          {providers.map((p) => (
            <button
              key={p.id}
              type="button"
              className={p.id === working.providerId ? 'provider provider-on' : 'provider'}
              aria-pressed={p.id === working.providerId}
              onClick={() => chooseProvider(p)}
            >
              <span className="provider-name">{p.name}</span>
              <span className="provider-host">{p.imapHost !== '' ? p.imapHost : 'Enter server manually'}</span>
            </button>
          ))}
        </div>
        {provider !== null && <ProviderSetup key={provider.id} provider={provider} open={!existing} />}
      </fieldset>

      <label className="field">
        <span className="field-label">Email address</span>
        <input
          type="email"
          required
          value={working.email}
          onChange={(e) => change(typeEmail(working, touched, providers, e.target.value))}
        />
      </label>
      <label className="field">
        <span className="field-label">Display name</span>
        <input
          required
          value={working.label}
          onChange={(e) => {
            setTouched({ ...touched, label: true });
            set('label', e.target.value);
          }}
        />
      </label>
      <label className="field">
        <span className="field-label">Username</span>
        <input
          required
          value={working.username}
          onChange={(e) => {
            setTouched({ ...touched, username: true });
            set('username', e.target.value);
          }}
        />
      </label>

      {microsoft ? (
        <>
          <div className="field">
            <MicrosoftSignIn
              key={working.microsoftClientId}
              clientId={working.microsoftClientId}
              signedInEmail={signedInEmail}
              savedSignIn={hasSavedSignIn(stored, working)}
              onSignedIn={(token, email) => {
                setPassword(token);
                setSignedInEmail(email);
                setUnsaved(true);
                setTest({ kind: 'idle' });
                setWorking((w) => afterSignIn(w, touched, email));
              }}
            />
          </div>
          <details className="advanced" open={builtInApp === false ? true : undefined}>
            <summary>Advanced: Microsoft app</summary>
            <label className="field">
              <span className="field-label">Microsoft app (client) ID</span>
              <input
                value={working.microsoftClientId}
                placeholder={builtInApp === false ? 'Required: this build has no built-in app' : 'Built-in (Ondrake Rurarozida)'}
                onChange={(e) => set('microsoftClientId', e.target.value.trim())}
              />
              {builtInApp === false ? (
                <span className="field-hint" data-testid="no-builtin-app">
                  This build of Ondrake Rurarozida has no built-in Microsoft app, so Microsoft sign-in needs the
                  application (client) ID of an app registered in Microsoft Entra for device-code sign-in (public client
                  flows allowed) with the IMAP.AccessAsUser.All permission. The README lists the steps. After entering
                  it, sign in.
                </span>
              ) : (
                <span className="field-hint">
                  Leave empty. Only needed if the built-in app stops working and a new ID is published, or for your own
                  registration in Microsoft Entra. After changing it, sign in again.
                </span>
              )}
            </label>
          </details>
        </>
      ) : (
        <label className="field">
          <span className="field-label">Password</span>
          <input
            type="password"
            required={!existing}
            value={password}
            placeholder={existing ? 'Leave blank to keep the saved password' : undefined}
            autoComplete="new-password"
            onChange={(e) => {
              setPassword(e.target.value);
              setUnsaved(true);
              setTest({ kind: 'idle' });
            }}
          />
          {provider !== null && (
            <span className="field-hint">
              {provider.name}: {provider.passwordKind}
            </span>
          )}
        </label>
      )}

      <div className="field-row">
        <label className="field field-grow">
          <span className="field-label">IMAP server</span>
          <input
            required
            value={working.imapHost}
            placeholder={exampleImapHost}
            onChange={(e) => {
              setTouched({ ...touched, host: true });
              set('imapHost', e.target.value);
            }}
          />
        </label>
        <label className="field">
          <span className="field-label">Port (TLS)</span>
          <input
            type="number"
            required
            min={1}
            max={65535}
            value={Number.isNaN(working.imapPort) ? '' : working.imapPort}
            onChange={(e) => set('imapPort', e.target.value === '' ? Number.NaN : Number(e.target.value))}
          />
        </label>
      </div>
      <label className="field">
        <span className="field-label">Mailbox</span>
        <input required value={working.mailbox} onChange={(e) => set('mailbox', e.target.value)} />
      </label>
      <label className="check">
        <input type="checkbox" checked={working.enabled} onChange={(e) => set('enabled', e.target.checked)} />
        Watch this account
      </label>
      <div className="field">
        <span className="field-label">Save statements to</span>
        <div className="field-row">
          <input
            className="field-grow"
            aria-label="Save statements to"
            required
            value={working.savePath}
            onChange={(e) => set('savePath', e.target.value)}
          />
          <button type="button" className="button" onClick={() => void browse()}>
            Browse…
          </button>
        </div>
        <span className="field-hint">The folder is created if it doesn't exist.</span>
      </div>

      <div className="button-row">
        <button type="button" className="button" disabled={test.kind === 'running'} onClick={() => void runTest()}>
          {test.kind === 'running' ? 'Testing…' : 'Test connection'}
        </button>
        {test.kind === 'ok' && (
          <span className="ok-text">
            Connected · {test.count} messages in {working.mailbox}
          </span>
        )}
        {test.kind === 'error' && (
          <span className="error-text" role="alert">
            <ErrorWithHint text={test.text} />
          </span>
        )}
      </div>
      <div className="button-row form-actions">
        <button type="submit" className="button button-main" disabled={saving}>
          {saving ? 'Saving…' : 'Save account'}
        </button>
        <button type="button" className="button" onClick={() => void cancel(props.onCancelled)}>
          Cancel
        </button>
      </div>
    </form>
  );
}
