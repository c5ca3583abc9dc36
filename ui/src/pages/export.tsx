// The Export page: the Ondrake data folder, a preview of what an export would change there, the
// export itself after a confirmation, and past exports with their backups for restoring.
import { useCallback, useState } from 'react';
import {
  exportInfo,
  getSettings,
  odkExport,
  restoreOdkBackup,
  setOdkFolder,
  type ExportInfo,
  type ExportPlan,
} from '../lib/commands';
import { Card, ErrorBox, FigureTile, PageHeader, Pills, StatusBadge } from '../components/controls';
import { formatAmount, formatCount, formatMonth, plural } from '../lib/format';
import { confirm } from '../state/guard';
import { chooseRulesTab } from '../state/handover';
import { errorText, openDialog, revealPath } from '../ipc';
import { useAlive } from '../state/alive';
import { notify } from '../state/notifications';
import { usePageLoad } from '../state/page_load';
import { writeOdkExport } from '../state/sync';
import { useRemembered } from '../state/remembered';
import { oneOf } from '../lib/storage';
import { dataSetNote, filtered, planCounts, readyNote, splitWhen, tableLabel, type ChangeFilter } from './export/model';
import type { PageProps } from './page_props';

const pageSize = 200;

export function ExportPage(props: PageProps) {
  const { onNavigate } = props;
  const [folder, setFolder] = useState('');
  const [plan, setPlan] = useState<ExportPlan | null>(null);
  const [info, setInfo] = useState<ExportInfo | null>(null);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState(pageSize);
  const [filter, setFilter] = useRemembered<ChangeFilter>(
    'export.filter',
    'changes',
    oneOf('changes', 'new', 'updated', 'removed', 'unchanged', 'all'),
  );
  const alive = useAlive();

  const load = usePageLoad(
    useCallback(async (current: () => boolean) => {
    setError(null);
    setLoading(true);
    setPlan(null);
    try {
      const settings = await getSettings();
      if (!current()) return;
      const chosen = settings.odkFolder ?? '';
      setFolder(chosen);
      const theInfo = await exportInfo();
      if (!current()) return;
      setInfo(theInfo);
      if (chosen.trim() !== '') {
        const preview = await odkExport(false);
        if (!current()) return;
        setPlan(preview);
      }
    } catch (e) {
      if (current()) setError(errorText(e));
    }
    if (current()) setLoading(false);
    }, []),
  );

  const counts = plan !== null ? planCounts(plan) : null;
  const ready = counts?.ready ?? 0;
  const hasFolder = folder.trim() !== '';

  const restore = async (backup: string) => {
    const ok = await confirm("Put this backup of Ondrake's files back? ODK's current files are backed up first. Close ODK first.", {
      okLabel: 'Restore',
    });
    if (!ok) return;
    try {
      await restoreOdkBackup(backup);
      notify("Ondrake's files restored from the backup.");
    } catch (e) {
      notify(errorText(e), 'error');
    }
    load();
  };

  const runExport = async () => {
    const ok = await confirm(
      `Export ${plural(ready, 'change')} to Ondrake?\n\nClose Ondrake first on every device that uses this data folder, ` +
        "and reopen it once the new files have reached that device. ODK's current files are backed up first.",
      { okLabel: 'Export' },
    );
    if (!ok) return;
    setBusy(true);
    try {
      const written = await writeOdkExport();
      const backup = written.backup ?? '';
      const text = `Exported ${plural(ready, 'change')} to Ondrake.${backup !== '' ? " ODK's previous files were backed up." : ''}`;
      notify(text, 'ok', backup !== '' ? { label: 'Restore', run: () => void restore(backup) } : undefined, 20);
    } catch (e) {
      notify(errorText(e), 'error');
    }
    if (alive()) setBusy(false);
    load();
  };

  const choose = async () => {
    try {
      const chosen = await openDialog({ directory: true, title: "Ondrake's data folder", defaultPath: hasFolder ? folder : undefined });
      if (chosen === null) return;
      await setOdkFolder(chosen);
      load();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const changes = plan !== null ? filtered(plan, filter) : [];
  const skipped = plan?.files.flatMap((f) => (f.skippedDuplicates ?? []).map((d) => `${tableLabel(f.table)}: ${d}`)) ?? [];
  const last = info?.history[0];
  const kept = new Set(info?.backups ?? []);

  let preview;
  if (!hasFolder && !loading) preview = <p className="muted">Choose Ondrake&apos;s data folder (Destination) to see what an export would change.</p>;
  else if (loading) preview = <p className="muted">Loading…</p>;
  else if (plan === null || counts === null) preview = null;
  else {
    preview = (
      <>
        <div className="filters">
          <span className="filter-label">Show</span>
          <Pills
            options={[
              { key: 'changes', label: `Changes (${formatCount(counts.new + counts.updated + counts.removed)})` },
              { key: 'new', label: `New (${formatCount(counts.new)})` },
              { key: 'updated', label: `Updated (${formatCount(counts.updated)})` },
              { key: 'removed', label: `Removed (${formatCount(counts.removed)})` },
              { key: 'unchanged', label: `Unchanged (${formatCount(counts.unchanged)})` },
              { key: 'all', label: 'All' },
            ]}
            value={filter}
            onChange={(f) => {
              setFilter(f);
              setShown(pageSize);
            }}
          />
        </div>
        {changes.length === 0 ? (
          <p className="empty">{filter === 'changes' ? 'Nothing to export: Ondrake already has all of it.' : 'No rows.'}</p>
        ) : (
          <div className="table-scroll">
          <table className="table">
            <thead>
              <tr>
                <th>Month</th>
                <th>File</th>
                <th>Entry</th>
                <th className="amount">Amount</th>
                <th>Change</th>
              </tr>
            </thead>
            <tbody>
              {changes.slice(0, shown).map((c, i) => (
                <tr key={i}>
                  <td className="date">{formatMonth(c.monthYear)}</td>
                  <td>{tableLabel(c.table)}</td>
                  <td>
                    {c.description}
                    <div className="cell-note">
                      {c.type} · {c.category}
                    </div>
                  </td>
                  <td className="mono amount">{formatAmount(c.amount)}</td>
                  <td>{c.change === 'removed' ? <StatusBadge status="missing" label="Removed" /> : <StatusBadge status={c.change} />}</td>
                </tr>
              ))}
            </tbody>
          </table>
          </div>
        )}
        {changes.length > shown && (
          <button type="button" className="show-more" onClick={() => setShown(shown + pageSize)}>
            Show more ({formatCount(changes.length - shown)} more)
          </button>
        )}
        {skipped.length > 0 && (
          <details className="skipped">
            <summary>{formatCount(skipped.length)} not exported: Ondrake already has a matching entry made in ODK</summary>
            <ul>
              {skipped.map((s, i) => (
                <li key={i}>{s}</li>
              ))}
            </ul>
          </details>
        )}
      </>
    );
  }

  const goals = plan?.goals?.added ?? [];
  const addedAccounts = plan?.accounts?.added ?? [];
  const updatedAccounts = plan?.accounts?.updated ?? [];

  return (
    <>
      <PageHeader
        title="Export to Ondrake"
        subtitle="Merges into Ondrake's data: entries made in ODK are kept, and exporting again updates instead of duplicating."
        actions={
          <>
            <button type="button" title="Ondrake's screens: check the export, add or change entries" onClick={() => onNavigate('odk')}>
              View in ODK
            </button>
            <button type="button" className="button-main" disabled={busy || plan === null || ready === 0} onClick={() => void runExport()}>
              {busy ? 'Exporting…' : `Export ${plural(ready, 'change')}`}
            </button>
          </>
        }
      />
      <ErrorBox text={error} />
      <div className="figures">
        <FigureTile
          label="Last export"
          value={last !== undefined ? splitWhen(last.when).date : 'never'}
          note={last !== undefined ? `${splitWhen(last.when).time} · ${formatCount(last.changes)} changes` : undefined}
        />
        <FigureTile label="Ready to send" value={ready} note={counts !== null ? readyNote(counts) : undefined} />
        <FigureTile label="ODK backups kept" value={info?.backups.length ?? 0} note="taken before each export" />
      </div>
      <div className="export-columns">
        <Card
          title="Preview"
          note={plan !== null ? dataSetNote(plan) : undefined}
        >
          {preview}
        </Card>
        <div className="export-side">
          <Card title="Destination">
            <p className="mono">{hasFolder ? folder : 'Not set'}</p>
            <p className="muted">
              The folder chosen in Ondrake&apos;s settings (with its networth_…, income_… and expense_….csv files).
            </p>
            <div className="button-row">
              <button type="button" onClick={() => void choose()}>
                {hasFolder ? 'Change…' : 'Choose…'}
              </button>
              {hasFolder && (
                <button
                  type="button"
                  onClick={() => {
                    revealPath(folder).catch((e: unknown) => notify(errorText(e), 'error'));
                  }}
                >
                  Open
                </button>
              )}
            </div>
            {(plan?.otherSuffixes ?? []).length > 0 && (
              <p className="muted">Other data sets in the folder are left alone: {(plan?.otherSuffixes ?? []).join(', ')}.</p>
            )}
          </Card>
          <Card title="Goals & accounts">
            {goals.length + addedAccounts.length + updatedAccounts.length === 0 ? (
              <p className="muted">
                Nothing to add or update. Goals and accounts come from your{' '}
                <button
                  type="button"
                  className="link"
                  onClick={() => {
                    chooseRulesTab('tags');
                    onNavigate('rules');
                  }}
                >
                  rule tags
                </button>
                .
              </p>
            ) : (
              <ul className="plain-list">
                {goals.map((g) => (
                  <li key={`g-${g}`}>
                    Goal {g} <StatusBadge status="new" />
                  </li>
                ))}
                {addedAccounts.map((a) => (
                  <li key={`a-${a.name}`}>
                    Account {a.name}: {formatAmount(a.balance)} ({formatMonth(a.monthYear)}) <StatusBadge status="new" />
                  </li>
                ))}
                {updatedAccounts.map((a) => (
                  <li key={`u-${a.name}`}>
                    Account {a.name}: {a.previous !== null && a.previous !== undefined ? formatAmount(a.previous) : 'none'} →{' '}
                    {formatAmount(a.balance)} <StatusBadge status="updated" />
                  </li>
                ))}
              </ul>
            )}
          </Card>
        </div>
      </div>
      <Card title="Export history">
        {(info?.history ?? []).length === 0 ? (
          <p className="muted">No exports recorded yet.</p>
        ) : (
          <table className="table">
            <thead>
              <tr>
                <th>When</th>
                <th>Months</th>
                <th>Changes</th>
                <th>Backup</th>
              </tr>
            </thead>
            <tbody>
              {(info?.history ?? []).map((h, i) => {
                const when = splitWhen(h.when);
                const backup = h.backup ?? '';
                return (
                  <tr key={i}>
                    <td>
                      {when.date} {when.time}
                    </td>
                    <td>{h.months.length > 0 ? h.months.map(formatMonth).join(', ') : 'no changes'}</td>
                    <td className="mono">{formatCount(h.changes)}</td>
                    <td>
                      {backup !== '' && kept.has(backup) ? (
                        <button type="button" className="link" onClick={() => void restore(backup)}>
                          Restore
                        </button>
                      ) : backup !== '' ? (
                        'no longer kept'
                      ) : (
                        'none'
                      )}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </Card>
    </>
  );
}
