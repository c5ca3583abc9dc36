// What the fetch run reports while it works: the account, the back end's latest message and a bar
// of the messages fetched so far out of all (a moving bar while the total is not known yet).
import { useShared } from '../state/observable';
import { fetchRun } from '../state/sync';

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
