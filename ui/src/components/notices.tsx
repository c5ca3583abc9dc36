// The stack of notifications at the bottom right, announced politely to screen readers.
import { dismiss, notices, runAction } from '../state/notifications';
import { useShared } from '../state/observable';

export function Notices() {
  const list = useShared(notices);
  return (
    <div className="notices" role="status" aria-live="polite">
      {list.map((n) => (
        <div key={n.id} className={n.kind === 'error' ? 'notice notice-error' : 'notice notice-ok'}>
          <span className="notice-text">{n.text}</span>
          {n.action !== undefined && (
            <button type="button" className="notice-action" onClick={() => runAction(n)}>
              {n.action.label}
            </button>
          )}
          <button type="button" className="notice-dismiss" aria-label="Dismiss" onClick={() => dismiss(n.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
