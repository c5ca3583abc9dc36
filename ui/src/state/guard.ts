// The platform's dialogs as the pages use them, and the unsaved-changes guard that asks before
// a page switch or the window's close would lose an editor's changes.
import { ask, message } from '../ipc';
import { productName } from '../lib/pages';

export interface ConfirmOptions {
  danger?: boolean;
  okLabel?: string;
  cancelLabel?: string;
}

/** A question dialog; true only when its OK button was pressed, false when it cannot be shown. */
export async function confirm(text: string, options: ConfirmOptions = {}): Promise<boolean> {
  try {
    return (
      (await ask(text, {
        title: productName,
        kind: options.danger ? 'warning' : 'info',
        okLabel: options.okLabel ?? 'OK',
        cancelLabel: options.cancelLabel ?? 'Cancel',
      })) === true
    );
  } catch {
    return false;
  }
}

/** A message dialog with the one button "OK"; a failure to show it is ignored. */
export async function inform(text: string, warning = false): Promise<void> {
  try {
    await message(text, { title: productName, kind: warning ? 'warning' : 'info', okLabel: 'OK' });
  } catch {
    // nothing to tell the user with
  }
}

const unsaved = new Set<string>();

/** An editor reports whether it holds unsaved changes (false too when it goes away). */
export function registerUnsaved(key: string, hasChanges: boolean): void {
  if (hasChanges) unsaved.add(key);
  else unsaved.delete(key);
}

export function hasUnsaved(): boolean {
  return unsaved.size > 0;
}

export const discardMessage = 'You have unsaved changes. They will be lost if you continue.';
export const closeMessage = 'You have unsaved changes. They will be lost if you close the app.';

/** True at once without unsaved changes; otherwise asks, and forgets every editor's changes on "Discard changes". */
export async function confirmDiscard(text: string = discardMessage): Promise<boolean> {
  if (unsaved.size === 0) return true;
  const discard = await confirm(text, { okLabel: 'Discard changes', cancelLabel: 'Keep editing', danger: true });
  if (discard) unsaved.clear();
  return discard;
}
