// The Sources page: the e-mail accounts, the senders watched in each, the parser plugin of each
// sender, and the manual-items card; the account editor takes the whole page while it is open.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  deleteAccount,
  deleteSender,
  listAccounts,
  listEmailProviders,
  listPlugins,
  testConnection,
  type EmailAccount,
  type EmailProvider,
  type PluginInfo,
  type WatchedSender,
} from '../lib/commands';
import { Card, PageHeader, StatusBadge } from '../components/controls';
import { confirm } from '../state/guard';
import { errorText } from '../ipc';
import { useAlive } from '../state/alive';
import { notify } from '../state/notifications';
import { takeSourceTarget, type SourceTarget } from '../state/source_link';
import { writeKey } from '../lib/storage';
import type { PageProps } from './page_props';
import { AccountEditor } from './sources/account_editor';
import { ManualItemsCard } from './sources/manual_items_card';
import { parsersOf, SenderEditor } from './sources/sender_editor';
import {
  accountName,
  addressProblem,
  mailboxWarning,
  removeAccountQuestion,
  removeSenderQuestion,
  senderName,
} from './sources/source_texts';

type TestState = { kind: 'testing' } | { kind: 'ok'; count: number } | { kind: 'error'; text: string };

type AccountEditorState = { account: EmailAccount | null } | null;
interface SenderPanel {
  accountId: string;
  sender: WatchedSender | null;
  /** Makes a fresh form for each opening. */
  serial: number;
  /** Opened by a link to the statement file password: that field has the focus. */
  atPassword: boolean;
}

function AccountCard(props: {
  account: EmailAccount;
  parsers: PluginInfo[];
  test: TestState | undefined;
  onTest: () => void;
  onEdit: () => void;
  onRemove: () => void;
  onAddSender: () => void;
  onEditSender: (s: WatchedSender) => void;
  onRemoveSender: (s: WatchedSender) => void;
  onOpenParser: (fileName: string) => void;
}) {
  const { account, test } = props;
  const warning = mailboxWarning(account);
  const parserName = (fileName: string) => {
    const found = props.parsers.find((p) => p.fileName === fileName);
    return found?.name !== undefined && found.name !== null && found.name !== '' ? found.name : fileName;
  };
  return (
    <section className="card account-card" data-account={account.id}>
      <div className="card-head">
        <h2 className="card-title">{accountName(account)}</h2>
        {!account.enabled && <StatusBadge status="expected" label="Paused" />}
      </div>
      <p className="muted">
        {account.email} · mailbox {account.mailbox ?? ''}
      </p>
      {test?.kind === 'testing' && <p className="muted">Testing…</p>}
      {test?.kind === 'ok' && <p className="ok-text">Connection OK · {test.count} messages</p>}
      {test?.kind === 'error' && (
        <p className="error-text" role="alert">
          {test.text}
        </p>
      )}
      {warning !== null && <p className="warning">{warning}</p>}
      <div className="button-row">
        <button type="button" className="button" disabled={test?.kind === 'testing'} onClick={props.onTest}>
          Test connection
        </button>
        <button type="button" className="button" onClick={props.onEdit}>
          Edit account
        </button>
        <button type="button" className="button" onClick={props.onRemove}>
          Remove
        </button>
      </div>
      {account.senders.length > 0 && (
        <table className="table senders">
          <thead>
            <tr>
              <th>Institution</th>
              <th>Sender</th>
              <th>Subject filter</th>
              <th>Parser</th>
              <th>PDF password</th>
              <th aria-label="Actions" />
            </tr>
          </thead>
          <tbody>
            {account.senders.map((s) => {
              const problem = addressProblem(s.address ?? '');
              return (
                <tr key={s.id}>
                  <td>{(s.institution ?? '') !== '' ? s.institution : '—'}</td>
                  <td>
                    <span className="mono">{s.address}</span>
                    {problem !== null && <div className="error-text">Address {problem}: edit to fix</div>}
                  </td>
                  <td>{(s.subjectContains ?? '') !== '' ? s.subjectContains : 'any'}</td>
                  <td>
                    {s.parserPlugin !== undefined && s.parserPlugin !== null && s.parserPlugin !== '' ? (
                      <button
                        type="button"
                        className="link"
                        onClick={() => props.onOpenParser(s.parserPlugin as string)}
                      >
                        {parserName(s.parserPlugin)}
                      </button>
                    ) : (
                      <span className="muted">none: files are only saved</span>
                    )}
                  </td>
                  <td>{s.hasFilePassword === true ? <StatusBadge status="read" label="Saved" /> : 'none'}</td>
                  <td>
                    <div className="actions">
                      <button type="button" className="link" onClick={() => props.onEditSender(s)}>
                        Edit
                      </button>
                      <button type="button" className="link" onClick={() => props.onRemoveSender(s)}>
                        Remove
                      </button>
                    </div>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <button type="button" className="link" onClick={props.onAddSender}>
        + Add institution
      </button>
    </section>
  );
}

export function SourcesPage(props: PageProps) {
  const [accounts, setAccounts] = useState<EmailAccount[] | null>(null);
  const [providers, setProviders] = useState<EmailProvider[]>([]);
  const [parsers, setParsers] = useState<PluginInfo[]>([]);
  const [tests, setTests] = useState<Record<string, TestState>>({});
  const [editor, setEditor] = useState<AccountEditorState>(null);
  const [panel, setPanel] = useState<SenderPanel | null>(null);
  const [error, setError] = useState<string | null>(null);
  const alive = useAlive();
  const serial = useRef(0);
  const [target, setTarget] = useState<SourceTarget | null>(takeSourceTarget);

  const loadAccounts = useCallback(async () => {
    try {
      const list = await listAccounts();
      if (alive()) setAccounts(list);
    } catch (e) {
      if (alive()) setError(errorText(e));
    }
  }, [alive]);
  const loadParsers = useCallback(async () => {
    try {
      const plugins = await listPlugins();
      if (alive()) setParsers(parsersOf(plugins));
    } catch {
      // the parser column then shows file names
    }
  }, [alive]);

  useEffect(() => {
    void loadAccounts();
    listEmailProviders().then(
      (list) => alive() && setProviders(list),
      () => undefined,
    );
    void loadParsers();
  }, [loadAccounts, loadParsers, alive]);

  // A link from another page: open the sender at its password, or bring the account into view.
  useEffect(() => {
    if (target === null || accounts === null) return;
    setTarget(null);
    const account = accounts.find((a) => a.id === target.accountId);
    if (account === undefined) return;
    const sender = account.senders.find((s) => s.id === target.senderId);
    if (sender !== undefined) {
      openPanel(account.id, sender, true);
      return;
    }
    const card = [...document.querySelectorAll('[data-account]')].find((c) => c.getAttribute('data-account') === account.id);
    card?.scrollIntoView({ block: 'start' });
  }, [target, accounts]);

  const runTest = async (account: EmailAccount) => {
    setTests((t) => ({ ...t, [account.id]: { kind: 'testing' } }));
    let state: TestState;
    try {
      state = { kind: 'ok', count: await testConnection(account, null) };
    } catch (e) {
      state = { kind: 'error', text: errorText(e) };
    }
    if (alive()) setTests((t) => ({ ...t, [account.id]: state }));
  };

  const removeAccount = async (account: EmailAccount) => {
    if (!(await confirm(removeAccountQuestion(account), { danger: true, okLabel: 'Remove account' }))) return;
    try {
      await deleteAccount(account.id);
    } catch (e) {
      if (alive()) setError(errorText(e));
    }
    if (panel?.accountId === account.id) setPanel(null);
    await loadAccounts();
  };

  const removeSender = async (account: EmailAccount, sender: WatchedSender) => {
    if (!(await confirm(removeSenderQuestion(account, sender), { danger: true, okLabel: 'Remove institution' }))) return;
    try {
      await deleteSender(account.id, sender.id);
      notify(`${senderName(sender)} removed from ${accountName(account)}.`, 'ok');
    } catch (e) {
      if (alive()) setError(errorText(e));
    }
    await loadAccounts();
  };

  const openParser = (fileName: string) => {
    writeKey('parser.selected', fileName);
    props.onNavigate('parsers');
  };

  const openPanel = (accountId: string, sender: WatchedSender | null, atPassword = false) => {
    serial.current += 1;
    setPanel({ accountId, sender, serial: serial.current, atPassword });
  };

  if (editor !== null) {
    return (
      <AccountEditor
        providers={providers}
        account={editor.account}
        onSaved={() => {
          setEditor(null);
          void loadAccounts();
        }}
        onCancelled={() => setEditor(null)}
      />
    );
  }

  const panelAccount = panel !== null ? (accounts ?? []).find((a) => a.id === panel.accountId) : undefined;

  return (
    <>
      <PageHeader
        title="Sources"
        subtitle="Email accounts, and the banks and cards whose statements arrive in each."
        actions={
          <button type="button" className="button button-main" onClick={() => setEditor({ account: null })}>
            + Add email account
          </button>
        }
      />
      {error !== null && (
        <p className="error-box page-error" role="alert">
          {error}
        </p>
      )}
      <div className={panelAccount !== undefined ? 'sources-layout sources-with-panel' : 'sources-layout'}>
        <div className="sources-list">
          {accounts !== null && accounts.length === 0 && (
            <Card>
              <p>No email accounts yet. Add one to start collecting statements.</p>
            </Card>
          )}
          {(accounts ?? []).map((account) => (
            <AccountCard
              key={account.id}
              account={account}
              parsers={parsers}
              test={tests[account.id]}
              onTest={() => void runTest(account)}
              onEdit={() => setEditor({ account })}
              onRemove={() => void removeAccount(account)}
              onAddSender={() => openPanel(account.id, null)}
              onEditSender={(s) => openPanel(account.id, s)}
              onRemoveSender={(s) => void removeSender(account, s)}
              onOpenParser={openParser}
            />
          ))}
          <ManualItemsCard />
        </div>
        {panel !== null && panelAccount !== undefined && (
          <SenderEditor
            key={panel.serial}
            account={panelAccount}
            sender={panel.sender}
            atPassword={panel.atPassword}
            onSaved={() => {
              setPanel(null);
              void loadAccounts();
              void loadParsers();
            }}
            onClosed={() => setPanel(null)}
          />
        )}
      </div>
    </>
  );
}
