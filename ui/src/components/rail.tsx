// The navigation rail: the mark, the main and set-up pages, and the Sync button with its two
// status lines.
import { formatShortDay } from '../format';
import { pageTable, type PageKey } from '../pages';
import { readKey, isText } from '../storage';
import { dataUpdate, fetchRun, syncCurrentMonth, type DataUpdateState, type FetchRunState } from '../sync';
import { useShared } from '../observable';
import { Icon } from './icons';

/** The two lines under the Sync button. */
export function railStatus(fetch: FetchRunState, update: DataUpdateState, storedLast: string | null): [string, string] {
  if (fetch.running) return ['Fetching', fetch.current];
  if (update.running) return ['Reading', '& classifying'];
  const last = update.finishedAt !== '' ? update.finishedAt : storedLast;
  if (last !== null && last !== '') {
    const time = new Date(last);
    if (!Number.isNaN(time.getTime())) return ['Synced', formatShortDay(time)];
  }
  return ['Not synced', 'yet'];
}

export function Rail(props: { page: PageKey; onNavigate: (page: PageKey) => void }) {
  const fetch = useShared(fetchRun);
  const update = useShared(dataUpdate);
  const busy = fetch.running || update.running;
  const [line1, line2] = railStatus(fetch, update, readKey<string | null>('sync.last', null, isText));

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
        <div className="rail-status" data-testid="rail-status">
          <span>{line1}</span>
          <span>{line2}</span>
        </div>
      </div>
    </nav>
  );
}
