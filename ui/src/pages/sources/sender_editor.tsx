// The sender editor: one watched sender of an account (address, institution, subject filter,
// statement-file password and parser plugin), with plugin suggestions from the library.
import { useEffect, useState } from 'react';
import {
  libraryInstall,
  librarySuggest,
  listPlugins,
  saveSender,
  type EmailAccount,
  type PluginInfo,
  type Suggestion,
  type WatchedSender,
} from '../../lib/commands';
import { Dropdown, type DropdownOption } from '../../components/dropdown';
import { errorText, openUrl } from '../../ipc';
import { focusOnAppear } from '../../lib/focus';
import { useAlive } from '../../state/alive';
import { notify } from '../../state/notifications';
import { useEditorForm } from './editor_form';
import {
  accountName,
  canSearchLibrary,
  endsInDottedDomain,
  exampleAddress,
  exampleDomain,
  installNotice,
  libraryPageUrl,
  senderName,
  suggestionLine,
} from './source_texts';

export type WorkingSender = WatchedSender & {
  address: string;
  institution: string;
  subjectContains: string;
  hasFilePassword: boolean;
  parserPlugin: string | null;
};

export function newSender(): WorkingSender {
  return { id: '', address: '', institution: '', subjectContains: '', hasFilePassword: false, parserPlugin: null };
}

function workingSender(sender: WatchedSender | null): WorkingSender {
  if (sender === null) return newSender();
  return {
    ...sender,
    address: sender.address ?? '',
    institution: sender.institution ?? '',
    subjectContains: sender.subjectContains ?? '',
    hasFilePassword: sender.hasFilePassword === true,
    parserPlugin: sender.parserPlugin ?? null,
  };
}

export const parsersOf = (plugins: PluginInfo[]) => plugins.filter((p) => p.kind === 'parser');

const noParser = '\u0000none';
const installNoticeSeconds = 15;

function LibrarySuggestions(props: {
  address: string;
  institution: string;
  trigger: number;
  onUse: (fileName: string) => Promise<void>;
}) {
  const [state, setState] = useState<'idle' | 'loading' | 'done'>('idle');
  const [list, setList] = useState<Suggestion[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [installing, setInstalling] = useState<string | null>(null);
  const alive = useAlive();

  const search = async () => {
    setState('loading');
    setError(null);
    try {
      const found = await librarySuggest(props.address, props.institution);
      if (!alive()) return;
      setList(found);
      setState('done');
    } catch (e) {
      if (!alive()) return;
      setError(errorText(e));
      setState('idle');
    }
  };

  // The automatic search: each step of the trigger counter starts one.
  useEffect(() => {
    if (props.trigger > 0) void search();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a search per step of the trigger, not per change of the text searched for
  }, [props.trigger]);

  const install = async (s: Suggestion) => {
    setInstalling(s.path);
    try {
      const result = await libraryInstall(s.path);
      if (!alive()) return;
      await props.onUse(result.fileName);
      notify(installNotice(result), 'ok', undefined, installNoticeSeconds);
      setList((l) => l.map((x) => (x.path === s.path ? { ...x, installedAs: result.fileName } : x)));
    } catch (e) {
      notify(errorText(e), 'error', undefined, installNoticeSeconds);
    } finally {
      if (alive()) setInstalling(null);
    }
  };

  const use = async (fileName: string) => {
    await props.onUse(fileName);
    notify(`Using ${fileName}. Save the bank to keep it.`, 'ok');
  };

  const loading = state === 'loading';
  return (
    <div className="suggestions">
      <button
        type="button"
        className="link"
        disabled={loading || !canSearchLibrary(props.address, props.institution)}
        onClick={() => void search()}
      >
        {loading ? 'Searching the plugin library…' : 'Find a plugin for this bank in the library'}
      </button>
      {error !== null && (
        <p className="error-text" role="alert">
          {error}
        </p>
      )}
      {state === 'done' && list.length === 0 && (
        <p className="muted">
          No plugin for this bank in the library yet. Make one on the Parsers page (the AI prompt helps) and share it, or{' '}
          <button type="button" className="link" onClick={() => void openUrl(libraryPageUrl).catch(() => undefined)}>
            browse the library
          </button>
          .
        </p>
      )}
      {state === 'done' && list.length > 0 && (
        <ul className="suggestion-list">
          {list.map((s) => (
            <li key={s.path} className="suggestion">
              <div>
                <strong>{s.name}</strong>
                <div className="muted">{suggestionLine(s)}</div>
              </div>
              <button
                type="button"
                className="button"
                disabled={installing !== null}
                onClick={() => void (s.installedAs !== null && s.installedAs !== '' ? use(s.installedAs) : install(s))}
              >
                {installing === s.path ? 'Installing…' : s.installedAs !== null && s.installedAs !== '' ? 'Use it' : 'Install & use'}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

const steps = ['Mailbox', 'Sender', 'Subject filter', 'PDF password', 'Parser'];

export function SenderEditor(props: {
  account: EmailAccount;
  sender: WatchedSender | null;
  /** Opens with the statement file password box shown and focused. */
  atPassword?: boolean;
  onSaved: () => void;
  onClosed: () => void;
}) {
  const { account, sender: stored } = props;
  const atPassword = props.atPassword === true;
  const [working, setWorking] = useState<WorkingSender>(() => workingSender(stored));
  const [filePassword, setFilePassword] = useState('');
  const [showPassword, setShowPassword] = useState(() => atPassword || !(stored?.hasFilePassword === true));
  const [trigger, setTrigger] = useState(0);
  const [parsers, setParsers] = useState<PluginInfo[]>([]);
  const { setUnsaved, saving, formError, alive, submit, cancel } = useEditorForm('sender');

  const loadParsers = async () => {
    try {
      const plugins = await listPlugins();
      if (alive()) setParsers(parsersOf(plugins));
    } catch {
      if (alive()) setParsers([]);
    }
  };

  useEffect(() => {
    void loadParsers();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per editor
  }, []);

  const change = (next: WorkingSender) => {
    setWorking(next);
    setUnsaved(true);
  };
  const set = <K extends keyof WorkingSender>(key: K, value: WorkingSender[K]) => change({ ...working, [key]: value });

  const isNew = stored === null;
  const title = isNew ? 'Add institution' : `Edit ${senderName(stored)}`;
  const hadPassword = stored?.hasFilePassword === true;

  const onAddressBlur = () => {
    if (isNew && working.parserPlugin === null && trigger === 0 && endsInDottedDomain(working.address)) setTrigger(1);
  };

  const save = async () => {
    await saveSender(account.id, working, filePassword);
    setFilePassword('');
  };

  const parserOptions: DropdownOption<string>[] = [
    { value: noParser, label: 'None: only save the files', text: 'None: only save the files' },
    ...parsers.map((p) => {
      const name = p.name !== undefined && p.name !== null && p.name !== '' ? p.name : p.fileName;
      return {
        value: p.fileName,
        text: name,
        label: (
          <span className="parser-option">
            <span>{name}</span> <span className="muted mono">{p.fileName}</span>
            {p.errors.length > 0 && <span className="badge badge-failed">invalid</span>}
          </span>
        ),
      };
    }),
  ];
  // A plugin that is not (or no longer) in the list still shows under its file name.
  const chosen = working.parserPlugin;
  if (chosen !== null && !parsers.some((p) => p.fileName === chosen)) {
    parserOptions.push({ value: chosen, text: chosen, label: <span className="mono">{chosen}</span> });
  }

  return (
    <section className="card sender-panel">
      <div className="card-head">
        <h2 className="card-title">{title}</h2>
      </div>
      <ol className="steps">
        {steps.map((s, i) => (
          <li key={s} className={i === 0 ? 'step step-done' : 'step'}>
            <span className="step-number">{i + 1}</span> {s}
            {i === 0 ? ` · ${accountName(account)}` : ''}
          </li>
        ))}
      </ol>
      <form onSubmit={(e) => void submit(e, save, props.onSaved)}>
        <h3 className="form-title">{isNew ? 'Add sender' : title}</h3>
        {formError !== null && (
          <p className="error-box" role="alert">
            {formError}
          </p>
        )}
        <label className="field">
          <span className="field-label">Sender address or domain</span>
          <input
            required
            ref={atPassword ? undefined : focusOnAppear}
            value={working.address}
            placeholder={`${exampleAddress} or ${exampleDomain}`}
            onChange={(e) => set('address', e.target.value)}
            onBlur={onAddressBlur}
          />
          <span className="field-hint">Use @domain to match every address from that bank.</span>
        </label>
        <label className="field">
          <span className="field-label">Institution</span>
          <input
            value={working.institution}
            placeholder="e.g. HDFC Bank credit card"
            onChange={(e) => set('institution', e.target.value)}
          />
          <span className="field-hint">Statements are saved in a folder with this name.</span>
        </label>
        <label className="field">
          <span className="field-label">
            Subject contains <span className="muted">(optional)</span>
          </span>
          <input
            value={working.subjectContains}
            placeholder="e.g. Statement"
            onChange={(e) => set('subjectContains', e.target.value)}
          />
        </label>
        <div className="field">
          <span className="field-label">
            Statement file password <span className="muted">(optional)</span>
          </span>
          {working.hasFilePassword && !showPassword ? (
            <div className="button-row">
              <span>Saved in keyring</span>
              <button type="button" className="link" onClick={() => setShowPassword(true)}>
                Change
              </button>
              <button type="button" className="link" onClick={() => set('hasFilePassword', false)}>
                Remove
              </button>
            </div>
          ) : (
            <input
              type="password"
              aria-label="Statement file password"
              ref={atPassword ? focusOnAppear : undefined}
              autoComplete="new-password"
              value={filePassword}
              placeholder={working.hasFilePassword ? 'Enter new password' : 'None'}
              onChange={(e) => {
                setFilePassword(e.target.value);
                setUnsaved(true);
              }}
            />
          )}
          <span className="field-hint">
            {hadPassword && !working.hasFilePassword
              ? 'The saved password is deleted when you save.'
              : 'For password-protected PDF, CSV or Excel statements from this sender.'}
          </span>
        </div>
        <div className="field">
          <span className="field-label">Parser plugin</span>
          <Dropdown
            ariaLabel="Parser plugin"
            options={parserOptions}
            value={working.parserPlugin ?? noParser}
            onChange={(v) => set('parserPlugin', v === noParser ? null : v)}
          />
          <span className="field-hint">
            Sync reads this sender's new statements with this plugin (using the file password above) and applies your
            rules. Without a parser the files are only saved.
          </span>
          <LibrarySuggestions
            address={working.address}
            institution={working.institution}
            trigger={trigger}
            onUse={async (fileName) => {
              await loadParsers();
              if (!alive()) return;
              setWorking((w) => ({ ...w, parserPlugin: fileName }));
              setUnsaved(true);
            }}
          />
        </div>
        <div className="button-row form-actions">
          <button type="submit" className="button button-main" disabled={saving}>
            {saving ? 'Saving…' : isNew ? 'Add sender' : 'Save sender'}
          </button>
          <button type="button" className="button" onClick={() => void cancel(props.onClosed)}>
            Cancel
          </button>
        </div>
      </form>
    </section>
  );
}
