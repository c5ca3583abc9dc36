// One month of the Statements page: its head with the read share, status chips and menu, the
// removal box, and the table of its entries with their actions.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { removeStatements, restoreDbBackup, statementOverview, type StatementEntry } from '../../lib/commands';
import { StatusBadge } from '../../components/controls';
import { isPasswordProblem } from '../../lib/connection_hints';
import { formatCount, formatMonth } from '../../lib/format';
import { showOnSources } from '../../state/source_link';
import { confirm } from '../../state/guard';
import { errorText, openPath } from '../../ipc';
import { notify } from '../../state/notifications';
import type { PageKey } from '../../lib/pages';
import { writeKey } from '../../lib/storage';
import { useShared } from '../../state/observable';
import { dataUpdate, fetchRun, rereadMonth, runDataUpdate, syncMonth, syncOneSender } from '../../state/sync';
import {
  baseName,
  readNowNotice,
  removable,
  removalText,
  removedNotice,
  removeFailedText,
  rereadNotice,
  shortFileName,
  statusCounts,
  type MonthGroup,
} from './model';

const chipStatuses = ['arrived', 'failed', 'missing', 'expected'] as const;

export interface MonthGroupProps {
  group: MonthGroup;
  /** The mailbox filter the group is shown under: a removal takes that mailbox's statements. */
  mailbox: string;
  open: boolean;
  onToggle: () => void;
  onReload: () => void;
  onNavigate: (page: PageKey) => void;
}

export function MonthGroupView(props: MonthGroupProps) {
  const { group, onReload } = props;
  const label = formatMonth(group.month);
  const counts = statusCounts(group.entries);
  const total = group.entries.length;
  const [menu, setMenu] = useState(false);
  const [removing, setRemoving] = useState(false);
  const [deleteFiles, setDeleteFiles] = useState(false);
  const [working, setWorking] = useState(false);
  const menuRoot = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!menu) return undefined;
    const onPress = (event: MouseEvent) => {
      if (menuRoot.current !== null && !menuRoot.current.contains(event.target as Node)) setMenu(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setMenu(false);
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [menu]);

  const update = useShared(dataUpdate);
  const fetching = useShared(fetchRun).running;
  const reading = update.running;

  // The pages reload when the re-read ends, as after any data update.
  const reread = async () => {
    setMenu(false);
    if (!(await rereadMonth(group.month))) {
      notify(readingAlready, 'error');
      return;
    }
    const done = dataUpdate.get();
    if (done.error !== '') notify(done.error, 'error');
    else {
      const notice = rereadNotice(group.month, done.results);
      notify(notice.text, notice.kind);
    }
  };

  // A removal takes the month's statements as the store holds them now, never the list on screen,
  // which a reading may have replaced; while one runs it waits.
  const remove = async () => {
    if (dataUpdate.get().running || fetchRun.get().running) {
      notify('Statements are being read; remove the month when that ends.', 'error');
      return;
    }
    setWorking(true);
    try {
      const now = (await statementOverview()).filter(
        (e) => e.month === group.month && (props.mailbox === 'all' || e.accountId === props.mailbox),
      );
      const ids = removable(now).map((e) => e.statementId as number);
      const report = await removeStatements(ids, deleteFiles);
      notify(removedNotice(group.month, report), 'ok', { label: 'Restore', run: () => void restore(report.backup, onReload) }, 20);
    } catch (e) {
      notify(errorText(e), 'error');
    }
    setWorking(false);
    setRemoving(false);
    setDeleteFiles(false);
    onReload();
  };

  return (
    <section className="month-group" data-month={group.month}>
      <div className="month-head">
        <button type="button" className="month-toggle" aria-expanded={props.open} onClick={props.onToggle}>
          {label}
        </button>
        <span className="month-bar" aria-hidden="true">
          <span className="month-bar-fill" style={{ width: `${total > 0 ? (counts.read / total) * 100 : 0}%` }} />
        </span>
        <span className="month-read">
          {counts.read} of {total} read
        </span>
        {chipStatuses
          .filter((s) => counts[s] > 0)
          .map((s) => (
            <span key={s} className={`chip chip-${s}`}>
              {counts[s]} {s}
            </span>
          ))}
        <div className="menu" ref={menuRoot}>
          <button
            type="button"
            className="menu-button"
            aria-label={`More actions for ${label}`}
            aria-expanded={menu}
            onClick={() => setMenu(!menu)}
          >
            ⋯
          </button>
          {menu && (
            <div className="menu-list" role="menu">
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  setMenu(false);
                  void syncMonth(group.month);
                }}
              >
                Fetch again
              </button>
              <button type="button" role="menuitem" onClick={() => void reread()}>
                Re-read
              </button>
              <button
                type="button"
                role="menuitem"
                disabled={counts.read === 0 || reading || fetching}
                title={reading || fetching ? 'Statements are being read: wait until that ends.' : undefined}
                onClick={() => {
                  setMenu(false);
                  setRemoving(true);
                }}
              >
                Remove month…
              </button>
            </div>
          )}
        </div>
      </div>
      {removing && (
        <div className="removal-box" role="group" aria-label={`Remove ${label}`}>
          <p className="removal-title">Remove {label}?</p>
          <p>{removalText(group.entries)}</p>
          <label className="check">
            <input type="checkbox" checked={deleteFiles} onChange={(e) => setDeleteFiles(e.target.checked)} /> Also
            delete the statement files
          </label>
          <div className="button-row">
            <button type="button" disabled={working} onClick={() => setRemoving(false)}>
              Cancel
            </button>
            <button type="button" className="danger" disabled={working || reading || fetching} onClick={() => void remove()}>
              {working ? 'Removing…' : 'Remove month'}
            </button>
          </div>
        </div>
      )}
      {props.open && (
        <div className="table-scroll">
        <table className="table month-table">
          <thead>
            <tr>
              <th>Institution</th>
              <th>Mailbox</th>
              <th>Statement</th>
              <th className="amount">Rows</th>
              <th>Status</th>
              <th aria-label="Actions" />
            </tr>
          </thead>
          <tbody>
            {group.entries.map((e, i) => (
              <EntryRow
                key={`${e.accountId}|${e.senderId}|${e.fileName ?? ''}|${i}`}
                entry={e}
                onNavigate={props.onNavigate}
                onReload={onReload}
              />
            ))}
          </tbody>
        </table>
        </div>
      )}
    </section>
  );
}

async function restore(backup: string, onReload: () => void): Promise<void> {
  const ok = await confirm(
    'Restore the database from the backup taken before this removal? The current database is backed up first.',
    { okLabel: 'Restore' },
  );
  if (!ok) return;
  try {
    await restoreDbBackup(backup);
    notify('Database restored.');
  } catch (e) {
    notify(errorText(e), 'error');
  }
  onReload();
}

const isPdf = (path: string) => path.toLowerCase().endsWith('.pdf');

const readingAlready = 'Statements are being read already; try again when that ends.';

/** Reads one month's arrived files and says what came of it; refused while another update runs. */
async function readNow(month: string): Promise<void> {
  if (dataUpdate.get().running) {
    notify(readingAlready, 'error');
    return;
  }
  await runDataUpdate([month, month]);
  const done = dataUpdate.get();
  const notice = readNowNotice(month, done.results, done.error);
  notify(notice.text, notice.kind);
}

/** Deletes a saved file that could not be read, with its read failure, once the user agrees. */
async function removeFailedFile(e: StatementEntry, onReload: () => void): Promise<void> {
  const name = shortFileName(e.fileName ?? baseName(e.path ?? ''));
  if (!(await confirm(removeFailedText(name), { okLabel: 'Remove', danger: true }))) return;
  try {
    await removeStatements([], true, [e.path as string]);
    notify(`Removed ${name}.`);
  } catch (err) {
    notify(errorText(err), 'error');
  }
  onReload();
}

function EntryRow(props: { entry: StatementEntry; onNavigate: (page: PageKey) => void; onReload: () => void }) {
  const { entry: e, onNavigate } = props;
  const file = e.fileName ?? '';
  const note = e.note ?? '';
  const parser = e.parser ?? '';
  const actions: ReactNode[] = [];
  const action = (text: string, run: () => void, title?: string) => (
    <button key={text} type="button" className="link" title={title} onClick={run}>
      {text}
    </button>
  );
  if (e.status === 'read') {
    if ((e.path ?? '') !== '') {
      actions.push(
        action(isPdf(e.path as string) ? 'Open PDF' : 'Open file', () => {
          openPath(e.path as string).catch((err: unknown) => notify(errorText(err), 'error'));
        }),
      );
    }
    actions.push(
      action('Rows', () => {
        if ((e.dataMonth ?? '') !== '') writeKey('data.month', e.dataMonth);
        onNavigate('data');
      }),
    );
  } else if (e.status === 'arrived') {
    actions.push(
      note === 'no parser linked'
        ? action('Link a parser', () => onNavigate('sources'))
        : action('Read now', () => void readNow(e.month)),
    );
  }
  // A saved file that failed is there already: fetching it again brings the same file, so it is
  // removed instead (which also clears a file added by hand).
  const failedFile = e.status === 'failed' && (e.path ?? '') !== '';
  if (failedFile) actions.push(action('Remove…', () => void removeFailedFile(e, props.onReload)));
  else if (e.status === 'missing' || e.status === 'failed') {
    actions.push(action('Fetch again', () => void syncOneSender(e.month, e.accountId, e.senderId)));
  }
  if (e.status === 'failed' && isPasswordProblem(note)) {
    actions.push(
      action('Set the file password', () => {
        showOnSources({ accountId: e.accountId, senderId: e.senderId });
        onNavigate('sources');
      }),
    );
  }
  if (e.status === 'failed') {
    actions.push(
      parser !== ''
        ? action(
            'Open parser',
            () => {
              writeKey('parser.selected', parser);
              onNavigate('parsers');
            },
            `Open ${parser} on the Parsers page`,
          )
        : action('Parsers', () => onNavigate('parsers')),
    );
  }
  return (
    <tr>
      <td>{e.institution}</td>
      <td>{e.account}</td>
      <td title={file !== '' ? file : e.sender}>
        {file !== '' ? shortFileName(file) : <span className="muted">{e.sender}</span>}
        {note !== '' && <div className="cell-note">{note}</div>}
      </td>
      <td className="mono amount">{e.status === 'read' ? formatCount(e.rows) : ''}</td>
      <td>
        <StatusBadge status={e.status} />
      </td>
      <td>
        <div className="row-actions">{actions}</div>
      </td>
    </tr>
  );
}
