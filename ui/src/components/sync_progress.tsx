// What a sync or a re-read reports while it works: for the fetch, the account, the back end's
// latest message and a bar of the messages fetched so far out of all (a moving bar while the total
// is not known yet); for the reading of saved files, the months being read.
import { formatMonth } from '../lib/format';
import { useShared } from '../state/observable';
import { dataUpdate, fetchRun } from '../state/sync';

export function FetchProgressBar(props: { compact?: boolean }) {
  const fetch = useShared(fetchRun);
  if (!fetch.running) return null;
  const progress = fetch.progress;
  const known = progress !== null && progress.total > 0;
  return (
    <div className={props.compact ? 'fetch-progress fetch-progress-compact' : 'fetch-progress'} data-testid="fetch-progress">
      {!props.compact && fetch.current !== '' && <span className="fetch-progress-account">{fetch.current}</span>}
      {progress !== null && progress.message !== '' && <span className="fetch-progress-message">{progress.message}</span>}
      <progress
        aria-label={known ? `${progress.done} of ${progress.total}` : 'Fetching'}
        max={known ? progress.total : undefined}
        value={known ? Math.min(progress.done, progress.total) : undefined}
      />
    </div>
  );
}

/** While saved files are read and classified (a sync's second step, Read now, a re-read): which months. */
export function ReadProgress() {
  const update = useShared(dataUpdate);
  if (!update.running) return null;
  const [from, to] = update.period ?? ['', ''];
  const months = from === to ? formatMonth(from) : `${formatMonth(from)} – ${formatMonth(to)}`;
  return (
    <div className="fetch-progress" role="status" data-testid="read-progress">
      <span className="fetch-progress-message">Reading and classifying {months}…</span>
      <progress aria-label="Reading" />
    </div>
  );
}
