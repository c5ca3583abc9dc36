// The navigation rail: the mark, the main and set-up pages, and the Sync button with its two
// status lines.
import { formatShortDay } from '../lib/format';
import { pageTable, type PageKey } from '../lib/pages';
import { readKey, isText } from '../lib/storage';
import {
  dataUpdate,
  fetchRun,
  syncCurrentMonth,
  syncProblems,
  type DataUpdateState,
  type FetchRunState,
} from '../state/sync';
import { useShared } from '../state/observable';
import { Icon } from './icons';
import { FetchProgressBar } from './sync_progress';

/** The two lines under the Sync button; a last sync with problems never reads as "Synced". */
export function railStatus(
  fetch: FetchRunState,
  update: DataUpdateState,
  storedLast: string | null,
  problems = 0,
): [string, string] {
  if (fetch.running) return ['Fetching', fetch.current];
  if (update.running) return ['Reading', '& classifying'];
  const last = update.finishedAt !== '' ? update.finishedAt : storedLast;
  const time = last !== null && last !== '' ? new Date(last) : null;
  const day = time !== null && !Number.isNaN(time.getTime()) ? formatShortDay(time) : null;
  if (problems > 0) return ['Sync problems', day ?? 'see Statements'];
  if (day !== null) return ['Synced', day];
  return ['Not synced', 'yet'];
}

export function Rail(props: { page: PageKey; onNavigate: (page: PageKey) => void }) {
  const fetch = useShared(fetchRun);
  const update = useShared(dataUpdate);
  const problems = useShared(syncProblems);
  const busy = fetch.running || update.running;
  const [line1, line2] = railStatus(fetch, update, readKey<string | null>('sync.last', null, isText), problems.length);

  const entry = (key: PageKey, label: string) => (
    <button
      key={key}
      type="button"
      className={key === props.page ? 'rail-entry rail-current' : 'rail-entry'}
      aria-current={key === props.page ? 'page' : undefined}
      onClick={() => props.onNavigate(key)}
    >
      <Icon name={key} />
      <span className="rail-label">{label}</span>
    </button>
  );

  return (
    <nav className="rail" aria-label="Pages">
      <div className="rail-mark">
        <span className="rail-mark-main">ODK</span>
        <span className="rail-mark-sub">Rurarozida</span>
      </div>
      {pageTable.filter((p) => p.group === 'main').map((p) => entry(p.key, p.label))}
      <hr className="rail-divider" />
      {pageTable.filter((p) => p.group === 'setup').map((p) => entry(p.key, p.label))}
      <div className="rail-sync">
        <button
          type="button"
          className="rail-sync-button"
          aria-label="Sync now"
          title="Sync now: fetch, read and classify this month's statements"
          disabled={busy}
          onClick={() => void syncCurrentMonth(false)}
        >
          <Icon name="sync" className={busy ? 'icon spin' : 'icon'} />
        </button>
        <div
          className={problems.length > 0 && !busy ? 'rail-status rail-status-problems' : 'rail-status'}
          data-testid="rail-status"
        >
          <span>{line1}</span>
          <span>{line2}</span>
        </div>
        <FetchProgressBar compact />
      </div>
    </nav>
  );
}
