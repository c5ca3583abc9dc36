// Notifications: short messages stacked at the bottom right, each removed when its time is up,
// when dismissed, or when its action button is pressed.
import { Shared } from './observable';

export type NoticeKind = 'ok' | 'error';

export interface NoticeAction {
  label: string;
  run: () => void;
}

export interface Notice {
  id: number;
  text: string;
  kind: NoticeKind;
  action?: NoticeAction;
}

export const defaultNoticeSeconds = 9;
export const notices = new Shared<Notice[]>([]);
let nextId = 1;

export function dismiss(id: number): void {
  const list = notices.get();
  if (list.some((n) => n.id === id)) notices.set(list.filter((n) => n.id !== id));
}

/** Adds a notification; a time of 0 seconds keeps it until it is dismissed. Answers its id. */
export function notify(
  text: string,
  kind: NoticeKind = 'ok',
  action?: NoticeAction,
  seconds: number = defaultNoticeSeconds,
): number {
  const id = nextId;
  nextId += 1;
  notices.set([...notices.get(), { id, text, kind, ...(action ? { action } : {}) }]);
  if (seconds > 0) setTimeout(() => dismiss(id), seconds * 1000);
  return id;
}

/** Presses a notification's action button: the notification goes, then the action runs. */
export function runAction(notice: Notice): void {
  dismiss(notice.id);
  notice.action?.run();
}
