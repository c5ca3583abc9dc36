// The one bridge between the interface and the program: commands, framework calls and events.
// Every request is a POST to /ipc/<command> (framework calls under /ipc/__shell/) with a JSON
// object body; a failure comes back as a non-200 reply whose body is one JSON string.

/** A failed command or framework call; `message` is the error text the program sent. */
export class IpcError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'IpcError';
  }
}

type Args = Record<string, unknown>;

/** The error text of a failed reply: its JSON string, else its plain body, else the status. */
export function failureText(status: number, body: string): string {
  try {
    const parsed: unknown = JSON.parse(body);
    if (typeof parsed === 'string') return parsed;
  } catch {
    // not JSON: the plain body below
  }
  return body !== '' ? body : `request failed with status ${status}`;
}

/** Turns whatever a failed call threw into the text a page shows. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

async function post(path: string, args: Args): Promise<Response> {
  let response: Response;
  try {
    response = await fetch(path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
  } catch (error) {
    throw new IpcError(errorText(error));
  }
  if (!response.ok) throw new IpcError(failureText(response.status, await response.text()));
  return response;
}

/** Calls a command of the command table; resolves with its JSON result. */
export async function invoke<T = unknown>(name: string, args: Args = {}): Promise<T> {
  const response = await post(`/ipc/${encodeURIComponent(name)}`, args);
  return (await response.json()) as T;
}

/** Calls a command whose result is raw bytes (the content of a file). */
export async function invokeBytes(name: string, args: Args = {}): Promise<Uint8Array> {
  const response = await post(`/ipc/${encodeURIComponent(name)}`, args);
  return new Uint8Array(await response.arrayBuffer());
}

async function shellCall<T>(name: string, args: Args = {}): Promise<T> {
  const response = await post(`/ipc/__shell/${name}`, args);
  return (await response.json()) as T;
}

// Events ------------------------------------------------------------------------------------

// A listener may hand back the work the event started, so that the dispatch settles after it.
type Handler = (payload: unknown) => unknown;
const handlers = new Map<string, Set<Handler>>();

/**
 * Delivers one program event to its listeners; the program calls it through window.__odkEvent.
 * Settles once every promise a listener returned has settled (a failure is reported, not raised).
 */
export function dispatchEvent(name: string, payload: unknown): Promise<void> {
  const started: Promise<unknown>[] = [];
  for (const handler of [...(handlers.get(name) ?? [])]) {
    try {
      const work = handler(payload);
      if (work instanceof Promise) {
        started.push(work.catch((error: unknown) => console.error(`listener of ${name} failed:`, error)));
      }
    } catch (error) {
      console.error(`listener of ${name} failed:`, error);
    }
  }
  return Promise.all(started).then(() => undefined);
}

declare global {
  interface Window {
    __odkEvent?: (name: string, payload: unknown) => void;
  }
}

if (typeof window !== 'undefined') {
  window.__odkEvent = (name, payload) => {
    void dispatchEvent(name, payload);
  };
}

/**
 * Listens to a program event; the returned function stops listening. The handler may return the
 * promise of the work it starts (see dispatchEvent).
 */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  let set = handlers.get(event);
  if (set === undefined) {
    set = new Set();
    handlers.set(event, set);
  }
  const entry = handler as Handler;
  set.add(entry);
  return () => {
    set.delete(entry);
  };
}

/** The progress the fetch run reports. */
export interface FetchProgress {
  message: string;
  done: number;
  total: number;
}

/** Listens to "fetch-progress". */
export function onFetchProgress(handler: (progress: FetchProgress) => void): () => void {
  return listen<FetchProgress>('fetch-progress', handler);
}

// Framework calls ---------------------------------------------------------------------------

/** A file-type filter of the file dialogs: a name and extensions without the dot. */
export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type DialogKind = 'info' | 'warning';

export interface MessageOptions {
  title?: string;
  kind?: DialogKind;
  okLabel?: string;
}

export interface AskOptions {
  title?: string;
  kind?: DialogKind;
  okLabel?: string;
  cancelLabel?: string;
}

/** A drag over the window: enter, over and leave carry the position, drop the dropped paths. */
export interface DragDropEvent {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths: string[];
  position: { x: number; y: number };
}

/** Tells the program that the page listens; events held back until now are delivered. */
export function ready(): Promise<null> {
  return shellCall<null>('ready');
}

/** The program version, e.g. "1.0.8". */
export function getVersion(): Promise<string> {
  return shellCall<string>('version');
}

/**
 * The open-file dialog: one path, the chosen paths when `multiple` is set, or null when cancelled.
 * With `directory` set it chooses folders.
 */
export function openDialog(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function openDialog(options?: OpenDialogOptions): Promise<string | null>;
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return shellCall<string | string[] | null>('open_dialog', { ...options });
}

/** The save-file dialog: the chosen path, or null when cancelled. */
export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return shellCall<string | null>('save_dialog', { ...options });
}

/** A message dialog with one button. */
export function message(text: string, options: MessageOptions = {}): Promise<null> {
  return shellCall<null>('message', { message: text, ...options });
}

/** A question dialog with two buttons; true when the OK button was pressed. */
export function ask(text: string, options: AskOptions = {}): Promise<boolean> {
  return shellCall<boolean>('ask', { message: text, ...options });
}

/** Opens a web, mailto: or tel: address in the desktop's handler. */
export function openUrl(url: string): Promise<null> {
  return shellCall<null>('open_url', { url });
}

/** Opens a file or folder under the home folder with its default application. */
export function openPath(path: string): Promise<null> {
  return shellCall<null>('open_path', { path });
}

/** Shows a file or folder under the home folder in the file manager. */
export function revealPath(path: string): Promise<null> {
  return shellCall<null>('reveal_path', { path });
}

/** Closes the window, which ends the program. */
export function closeWindow(): Promise<null> {
  return shellCall<null>('close_window');
}

type CloseHandler = () => boolean | Promise<boolean>;
const closeHandlers = new Set<CloseHandler>();
let stopCloseListener: (() => void) | null = null;

function watchClose(enabled: boolean): void {
  shellCall<null>('watch_close', { enabled }).catch((error: unknown) => console.error('watch_close failed:', error));
}

// Asks every watcher in the order they registered; the first that keeps the window ends the round.
async function answerCloseRequest(): Promise<void> {
  for (const handler of [...closeHandlers]) {
    let close = true;
    try {
      close = await handler();
    } catch (error) {
      console.error('close handler failed:', error);
    }
    if (!close) return;
  }
  await closeWindow().catch((error: unknown) => console.error('close_window failed:', error));
}

/**
 * Watches the window's close request. The handler answers whether the window may close; while a
 * handler is registered the program asks the page first, and closes only when every registered
 * handler answers true.
 */
export function onCloseRequested(handler: CloseHandler): () => void {
  closeHandlers.add(handler);
  if (stopCloseListener === null) {
    stopCloseListener = listen('window-close-requested', () => answerCloseRequest());
    watchClose(true);
  }
  return () => {
    if (!closeHandlers.delete(handler) || closeHandlers.size > 0 || stopCloseListener === null) return;
    stopCloseListener();
    stopCloseListener = null;
    watchClose(false);
  };
}

/** Listens to files dragged over and dropped on the window. */
export function onDragDrop(handler: (event: DragDropEvent) => void): () => void {
  return listen<DragDropEvent>('window-drag-drop', handler);
}
