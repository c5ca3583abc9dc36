// The public plugin library's web page and the links that open web addresses from the plugin panels.
import type { ReactNode } from 'react';
import { errorText, openUrl } from '../ipc';
import { notify } from '../state/notifications';

export const libraryPage = 'https://ondrake.tarvo.app/plugins';
/** The account that looks after a library plugin whose author named no GitHub user of their own. */
export const defaultMaintainer = 'tarvo';

/** Opens a web address in the user's browser; a failure is notified as an error. */
export function openAddress(url: string): void {
  openUrl(url).catch((e: unknown) => notify(errorText(e), 'error'));
}

export function WebLink(props: { url: string; children?: ReactNode }) {
  return (
    <button type="button" className="link" onClick={() => openAddress(props.url)}>
      {props.children ?? props.url}
    </button>
  );
}
