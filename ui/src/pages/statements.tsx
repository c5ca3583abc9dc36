// The Statements page: month by month, newest first, which statements each watched sender
// delivered, which were read, and which are missing or failed; syncs, re-reads, removals and
// statement files added by hand start here.
import { useCallback, useEffect, useState } from 'react';
import { statementOverview, type StatementEntry } from '../lib/commands';
import { ErrorBox, PageHeader, Pills } from '../components/controls';
import { railStatus } from '../components/rail';
import { ErrorWithHint } from '../lib/connection_hints';
import { showOnSources } from '../state/source_link';
import { plural } from '../lib/format';
import { errorText } from '../ipc';
import { useShared } from '../state/observable';
import { usePageLoad } from '../state/page_load';
import { useRemembered } from '../state/remembered';
import { isBool, isText, type Check } from '../lib/storage';
import { FetchProgressBar, ReadProgress } from '../components/sync_progress';
import { dataUpdate, fetchRun, problemLine, syncCurrentMonth, syncProblems } from '../state/sync';
import type { PageProps } from './page_props';
import { AddStatementCard, PastPeriodCard } from './statements/cards';
import { MonthGroupView } from './statements/month_group';
import { chosenYear, groupOpen, monthGroups, overviewMailboxes, overviewYears } from './statements/model';

const pageSize = 12;

const isOpenMap: Check<Record<string, boolean>> = (value: unknown): value is Record<string, boolean> =>
  typeof value === 'object' &&
  value !== null &&
  !Array.isArray(value) &&
  Object.values(value).every((v) => typeof v === 'boolean');

export function StatementsPage(props: PageProps) {
  const { onNavigate } = props;
  const fetch = useShared(fetchRun);
  const update = useShared(dataUpdate);
  const lastProblems = useShared(syncProblems);
  const busy = fetch.running || update.running;
  const [entries, setEntries] = useState<StatementEntry[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState(pageSize);
  const [adding, setAdding] = useState(false);
  const [pastPeriod, setPastPeriod] = useState(false);
  const [year, setYear] = useRemembered('statements.year', '', isText);
  const [mailbox, setMailbox] = useRemembered('statements.mailbox', 'all', isText);
  const [problems, setProblems] = useRemembered('statements.problems', false, isBool);
  const [expanded, setExpanded] = useRemembered<Record<string, boolean>>('statements.expanded', {}, isOpenMap);
  const load = usePageLoad(
    useCallback((current: () => boolean) => {
      statementOverview().then(
        (list) => {
          if (!current()) return;
          setEntries(list);
          setError(null);
        },
        (e: unknown) => current() && setError(errorText(e)),
      );
    }, []),
  );

  const years = overviewYears(entries);
  const theYear = chosenYear(year, years);
  const mailboxes = overviewMailboxes(entries);
  const theMailbox = mailbox === 'all' || mailboxes.some((m) => m.id === mailbox) ? mailbox : 'all';
  const groups = monthGroups(entries, { year: theYear, mailbox: theMailbox, problems });

  // After files are added, their month is shown opened, in its year, and scrolled into view.
  const [scrollTo, setScrollTo] = useState<string | null>(null);
  const showAdded = (month: string) => {
    setYear(month.slice(0, 4));
    setShown(pageSize);
    setExpanded({ ...expanded, [month]: true });
    setScrollTo(month);
    load();
  };
  useEffect(() => {
    if (scrollTo === null) return;
    const group = document.querySelector(`[data-month="${scrollTo}"]`);
    if (group === null) return;
    group.scrollIntoView({ block: 'start', behavior: 'smooth' });
    setScrollTo(null);
  }, [scrollTo, entries]);

  const syncLabel = busy ? `${railStatus(fetch, update, null)[0]}…` : 'Sync now';

  return (
    <>
      <PageHeader
        title="Statements"
        subtitle="Month by month, newest first."
        actions={
          <>
            <button type="button" onClick={() => setAdding(!adding)}>
              Add statement…
            </button>
            <button type="button" disabled={busy} onClick={() => setPastPeriod(!pastPeriod)}>
              Sync a past period…
            </button>
            <button type="button" className="button-main" disabled={busy} onClick={() => void syncCurrentMonth(false)}>
              {syncLabel}
            </button>
          </>
        }
      />
      <FetchProgressBar />
      <ReadProgress />
      {lastProblems.length > 0 && !busy && (
        <div className="error-box sync-problems" role="alert">
          <p className="sync-problems-title">The last sync had {plural(lastProblems.length, 'problem')}:</p>
          <ul>
            {lastProblems.map((p, i) => (
              <li key={i}>
                <ErrorWithHint text={problemLine(p)} />
                {p.accountId !== undefined && (
                  <button
                    type="button"
                    className="link"
                    onClick={() => {
                      showOnSources({ accountId: p.accountId as string });
                      onNavigate('sources');
                    }}
                  >
                    Open {p.label} on Sources
                  </button>
                )}
              </li>
            ))}
          </ul>
        </div>
      )}
      {adding && <AddStatementCard onClose={() => setAdding(false)} onAdded={showAdded} onNavigate={onNavigate} />}
      {pastPeriod && <PastPeriodCard busy={busy} onClose={() => setPastPeriod(false)} />}
      <ErrorBox text={error} />
      <div className="filters">
        <span className="filter">
          <span className="filter-label">Year</span>
          <Pills
            options={[...years.map((y) => ({ key: y, label: y })), { key: 'all', label: 'All years' }]}
            value={theYear}
            onChange={(y) => {
              setYear(y);
              setShown(pageSize);
            }}
          />
        </span>
        {mailboxes.length > 1 && (
          <span className="filter">
            <span className="filter-label">Mailbox</span>
            <Pills
              options={[{ key: 'all', label: 'All mailboxes' }, ...mailboxes.map((m) => ({ key: m.id, label: m.label }))]}
              value={theMailbox}
              onChange={setMailbox}
            />
          </span>
        )}
        <label className="check">
          <input type="checkbox" checked={problems} onChange={(e) => setProblems(e.target.checked)} /> Only problems
        </label>
      </div>
      {groups.length === 0 ? (
        <p className="empty">
          {entries.length === 0 ? (
            <>
              No statements yet. Add your banks on{' '}
              <button type="button" className="link" onClick={() => onNavigate('sources')}>
                Sources
              </button>
              , then Sync now (or Add statement… for files you already have).
            </>
          ) : (
            'Nothing matches these filters.'
          )}
        </p>
      ) : (
        <>
          {groups.slice(0, shown).map((g) => {
            const open = groupOpen(g, expanded);
            return (
              <MonthGroupView
                key={g.month}
                group={g}
                mailbox={theMailbox}
                open={open}
                onToggle={() => setExpanded({ ...expanded, [g.month]: !open })}
                onReload={load}
                onNavigate={onNavigate}
              />
            );
          })}
          {groups.length > shown && (
            <button type="button" className="show-more" onClick={() => setShown(shown + pageSize)}>
              Show older months ({groups.length - shown} more)
            </button>
          )}
        </>
      )}
    </>
  );
}
