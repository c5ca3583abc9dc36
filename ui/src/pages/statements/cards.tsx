// The two cards of the Statements page: adding statement files the user already has, and
// syncing a past period.
import { useEffect, useState } from 'react';
import { addStatements, listAccounts, type EmailAccount, type WatchedSender } from '../../lib/commands';
import { Card } from '../../components/controls';
import { Dropdown } from '../../components/dropdown';
import { isPasswordProblem } from '../../lib/connection_hints';
import { formatMonth } from '../../lib/format';
import { errorText, onDragDrop, openDialog } from '../../ipc';
import { notify } from '../../state/notifications';
import type { PageKey } from '../../lib/pages';
import { useRemembered } from '../../state/remembered';
import { isText } from '../../lib/storage';
import { showOnSources, type SourceTarget } from '../../state/source_link';
import { syncPastPeriod } from '../../state/sync';
import { addOutcome, baseName, recentMonths } from './model';

const accountName = (a: EmailAccount) => (a.label !== '' ? a.label : a.email);
const senderName = (s: WatchedSender) => ((s.institution ?? '') !== '' ? (s.institution as string) : (s.address ?? ''));
const statementExtensions = ['pdf', 'csv', 'xls', 'xlsx', 'PDF', 'CSV', 'XLS', 'XLSX'];

export function AddStatementCard(props: {
  onClose: () => void;
  /** Called with the month the files were added to once the back end has answered. */
  onAdded: (month: string) => void;
  onNavigate: (page: PageKey) => void;
}) {
  const [accounts, setAccounts] = useState<EmailAccount[] | null>(null);
  const [accountId, setAccountId] = useRemembered('statements.addAccount', '', isText);
  const [senderId, setSenderId] = useRemembered('statements.addSender', '', isText);
  const months = recentMonths(36);
  const [month, setMonth] = useState(months[0]);
  const [paths, setPaths] = useState<string[]>([]);
  const [over, setOver] = useState(false);
  const [working, setWorking] = useState(false);
  const [problems, setProblems] = useState<string[]>([]);
  // The sender the listed problems are about: a file password problem links to its password.
  const [problemsOf, setProblemsOf] = useState<SourceTarget | null>(null);

  useEffect(() => {
    let live = true;
    listAccounts().then(
      (list) => live && setAccounts(list),
      (e: unknown) => live && notify(errorText(e), 'error'),
    );
    return () => {
      live = false;
    };
  }, []);

  const addPaths = (more: string[]) => setPaths((now) => [...now, ...more.filter((p, i) => !now.includes(p) && more.indexOf(p) === i)]);

  useEffect(
    () =>
      onDragDrop((event) => {
        if (event.type === 'enter' || event.type === 'over') setOver(true);
        else if (event.type === 'leave') setOver(false);
        else {
          setOver(false);
          addPaths(event.paths);
        }
      }),
    [],
  );

  const usable = (accounts ?? []).filter((a) => a.senders.length > 0);
  const account = usable.find((a) => a.id === accountId) ?? usable[0];
  const sender = account?.senders.find((s) => s.id === senderId) ?? account?.senders[0];
  const hasParser = (sender?.parserPlugin ?? '') !== '';

  const choose = async () => {
    try {
      const chosen = await openDialog({
        multiple: true,
        filters: [{ name: 'Statements', extensions: statementExtensions }],
      });
      if (chosen !== null) addPaths(chosen);
    } catch (e) {
      notify(errorText(e), 'error');
    }
  };

  const add = async () => {
    if (account === undefined || sender === undefined) return;
    setWorking(true);
    try {
      const report = await addStatements(account.id, sender.id, month, paths);
      const outcome = addOutcome(report, paths, senderName(sender), month);
      notify(outcome.text, outcome.kind);
      props.onAdded(month);
      if (outcome.problems.length > 0) {
        setProblems(outcome.problems);
        setProblemsOf({ accountId: account.id, senderId: sender.id });
        setPaths(outcome.failedPaths);
      } else {
        props.onClose();
      }
    } catch (e) {
      notify(errorText(e), 'error');
    }
    setWorking(false);
  };

  let body;
  if (accounts === null) body = <p className="muted">Loading…</p>;
  else if (usable.length === 0) {
    body = (
      <p>
        Add the institution on{' '}
        <button type="button" className="link" onClick={() => props.onNavigate('sources')}>
          Sources
        </button>{' '}
        first: its parser reads the statement.
      </p>
    );
  } else {
    body = (
      <>
        <div className="field-row">
          {usable.length > 1 && (
            <label className="field">
              <span>Mailbox</span>
              <Dropdown
                ariaLabel="Mailbox"
                options={usable.map((a) => ({ value: a.id, label: accountName(a), text: accountName(a) }))}
                value={account?.id ?? null}
                onChange={setAccountId}
              />
            </label>
          )}
          <label className="field">
            <span>Institution</span>
            <Dropdown
              ariaLabel="Institution"
              options={(account?.senders ?? []).map((s) => ({ value: s.id, label: senderName(s), text: senderName(s) }))}
              value={sender?.id ?? null}
              onChange={setSenderId}
            />
          </label>
          <label className="field">
            <span>Month it arrived</span>
            <Dropdown
              ariaLabel="Month it arrived"
              options={months.map((m) => ({ value: m, label: formatMonth(m), text: formatMonth(m) }))}
              value={month}
              onChange={setMonth}
            />
          </label>
        </div>
        <p className="hint">
          {'The month the bank sent it, as this page lists statements. Its rows keep their own dates. '}
          {!hasParser && 'This institution has no parser linked yet, so the file is only saved.'}
          {sender?.hasFilePassword === true && " Protected PDFs are opened with this institution's saved file password."}
        </p>
        <div className={over ? 'drop-zone drop-over' : 'drop-zone'} data-testid="drop-zone">
          Drop PDF, CSV or Excel files here, or{' '}
          <button type="button" className="link" onClick={() => void choose()}>
            choose files…
          </button>
        </div>
        {paths.length > 0 && (
          <ul className="file-list">
            {paths.map((p) => (
              <li key={p}>
                {baseName(p)}
                <button
                  type="button"
                  className="icon-button"
                  aria-label={`Remove ${baseName(p)}`}
                  onClick={() => setPaths((now) => now.filter((x) => x !== p))}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
        {problems.length > 0 && (
          <div className="error-box" role="alert">
            {problems.map((p, i) => (
              <div key={i}>
                {p}
                {problemsOf !== null && isPasswordProblem(p) && (
                  <>
                    {' '}
                    <button
                      type="button"
                      className="link"
                      onClick={() => {
                        showOnSources(problemsOf);
                        props.onNavigate('sources');
                      }}
                    >
                      Set the file password
                    </button>
                  </>
                )}
              </div>
            ))}
          </div>
        )}
      </>
    );
  }

  const mainLabel = working
    ? 'Adding…'
    : hasParser
      ? `Add and read${paths.length > 0 ? ` ${paths.length} file${paths.length === 1 ? '' : 's'}` : ''}`
      : 'Add';
  return (
    <Card title="Add statement" note="A statement you already have, e.g. downloaded from net banking">
      {body}
      <div className="button-row">
        {accounts !== null && usable.length > 0 && (
          <button
            type="button"
            className="button-main"
            disabled={working || sender === undefined || paths.length === 0}
            onClick={() => void add()}
          >
            {mainLabel}
          </button>
        )}
        <button type="button" onClick={props.onClose}>
          Cancel
        </button>
      </div>
    </Card>
  );
}

export function PastPeriodCard(props: { onClose: () => void; busy: boolean }) {
  const months = recentMonths(36);
  const [remembered, setRemembered] = useRemembered('statements.syncFrom', months[2], isText);
  const [from, setFrom] = useState(months.includes(remembered) ? remembered : months[2]);
  const [to, setTo] = useState(months[0]);
  const valid = from <= to;
  const options = months.map((m) => ({ value: m, label: formatMonth(m), text: formatMonth(m) }));
  return (
    <Card title="Sync a past period" note="Fetch, read and classify the statements that arrived in these months">
      <div className="field-row">
        <label className="field">
          <span>From</span>
          <Dropdown ariaLabel="From" options={options} value={from} onChange={setFrom} />
        </label>
        <label className="field">
          <span>To</span>
          <Dropdown ariaLabel="To" options={options} value={to} onChange={setTo} />
        </label>
      </div>
      {!valid && <p className="error-box">From must be before To.</p>}
      <div className="button-row">
        <button
          type="button"
          className="button-main"
          disabled={!valid || props.busy}
          onClick={() => {
            setRemembered(from);
            props.onClose();
            void syncPastPeriod(from, to);
          }}
        >
          {valid ? `Sync ${formatMonth(from)} – ${formatMonth(to)}` : 'Sync'}
        </button>
        <button type="button" onClick={props.onClose}>
          Cancel
        </button>
      </div>
    </Card>
  );
}
