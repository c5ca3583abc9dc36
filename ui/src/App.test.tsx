// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { hasUnsaved, registerUnsaved } from './state/guard';
import { dispatchEvent } from './ipc';
import { notices } from './state/notifications';
import { dataUpdate, fetchRun, idleDataUpdate, idleFetchRun, syncProblems } from './state/sync';
import { Failure, fakeBackend, type Handler } from './testing/fake_backend';
import { click, render, settle, type Rendered } from './testing/render';

let view: Rendered | null = null;

beforeEach(() => {
  fetchRun.set(idleFetchRun);
  dataUpdate.set(idleDataUpdate);
  syncProblems.set([]);
  notices.set([]);
  localStorage.clear();
});

afterEach(() => {
  view?.unmount();
  view = null;
  registerUnsaved('editor', false);
  vi.unstubAllGlobals();
});

async function show(handlers: Record<string, Handler> = {}) {
  const backend = fakeBackend({ get_settings: () => ({ autoFetchOnStartup: false }), ...handlers });
  view = await render(<App />);
  await settle();
  return backend;
}

const entries = () => [...(view?.container.querySelectorAll('.rail-entry') ?? [])];
const entry = (label: string) => entries().find((e) => e.textContent === label) ?? null;
const current = () => view?.container.querySelector('[aria-current="page"]')?.textContent;
const heading = () => view?.container.querySelector('main h1')?.textContent;

describe('the frame', () => {
  it('shows the mark, the nine entries in order with a divider before the set-up pages, and opens on the Guide', async () => {
    await show();
    const rail = view!.container.querySelector('nav.rail')!;
    expect(rail.querySelector('.rail-mark')?.textContent).toBe('ODKRurarozida');
    expect(entries().map((e) => e.textContent)).toEqual([
      'Guide', 'Statements', 'Data', 'Export', 'ODK', 'Sources', 'Parsers', 'Rules', 'Settings',
    ]);
    const children = [...rail.children].map((c) => c.textContent);
    expect(children.indexOf('')).toBe(children.indexOf('ODK') + 1);
    expect(current()).toBe('Guide');
    expect(heading()).toBe('How Ondrake Rurarozida works');
    const button = rail.querySelector('.rail-sync-button')!;
    expect(button.getAttribute('aria-label')).toBe('Sync now');
    expect(button.getAttribute('title')).toBe("Sync now: fetch, read and classify this month's statements");
  });

  it('switches page through the rail, and the ledger page fills the page area', async () => {
    await show();
    await click(entry('Settings'));
    expect(current()).toBe('Settings');
    expect(heading()).toBe('Settings');
    await click(entry('ODK'));
    expect(view!.container.querySelector('main')!.className).toBe('page page-full');
  });

  it('does nothing when the shown page is chosen again, not even with unsaved changes', async () => {
    const backend = await show();
    registerUnsaved('editor', true);
    await click(entry('Guide'));
    expect(backend.named('__shell/ask')).toEqual([]);
    expect(current()).toBe('Guide');
  });

  it.each([
    ['Keep editing keeps the page and the changes', false, 'Guide', true],
    ['Discard changes switches and forgets them', true, 'Data', false],
  ])('%s', async (_name, answer, page, stillUnsaved) => {
    const backend = await show({ '__shell/ask': () => answer });
    registerUnsaved('editor', true);
    await click(entry('Data'));
    expect(backend.named('__shell/ask').map((c) => c.args)).toEqual([
      {
        message: 'You have unsaved changes. They will be lost if you continue.',
        title: 'Ondrake Rurarozida',
        kind: 'warning',
        okLabel: 'Discard changes',
        cancelLabel: 'Keep editing',
      },
    ]);
    expect(current()).toBe(page);
    expect(hasUnsaved()).toBe(stillUnsaved);
  });

  it('keeps the page when the question dialog cannot be shown', async () => {
    await show({ '__shell/ask': () => new Failure('no dialog service') });
    registerUnsaved('editor', true);
    await click(entry('Rules'));
    expect(current()).toBe('Guide');
  });
});

describe('window close', () => {
  it.each([
    ['closes at once without unsaved changes', false, null, ['__shell/close_window'], []],
    ['asks, and stays when the user keeps editing', true, false, [], ['You have unsaved changes. They will be lost if you close the app.']],
    ['asks, and closes when the user discards', true, true, ['__shell/close_window'], ['You have unsaved changes. They will be lost if you close the app.']],
  ])('%s', async (_name, unsaved, answer, closes, asked) => {
    const backend = await show({ '__shell/ask': () => answer });
    expect(backend.named('__shell/watch_close').at(-1)?.args).toEqual({ enabled: true });
    registerUnsaved('editor', unsaved);
    // The dispatch settles once the question, if any, is answered and the window closed or kept.
    await act(async () => {
      await dispatchEvent('window-close-requested', null);
    });
    expect(backend.named('__shell/ask').map((c) => c.args.message)).toEqual(asked);
    expect(backend.named('__shell/close_window').map((c) => c.name)).toEqual(closes);
  });
});

describe('rail status', () => {
  const status = () => [...view!.container.querySelectorAll('[data-testid="rail-status"] span')].map((s) => s.textContent);
  const button = () => view!.container.querySelector<HTMLButtonElement>('.rail-sync-button')!;

  it.each([
    ['nothing yet', () => undefined, ['Not synced', 'yet'], false],
    ['a stored last sync', () => localStorage.setItem('odk.ui.sync.last', '"2026-04-05T10:00:00.000Z"'), ['Synced', '05 Apr'], false],
    ['a stored text that is not a time', () => localStorage.setItem('odk.ui.sync.last', '"soon"'), ['Not synced', 'yet'], false],
    ['a data update since the start, over the stored time', () => {
      localStorage.setItem('odk.ui.sync.last', '"2026-04-05T10:00:00.000Z"');
      dataUpdate.set({ ...idleDataUpdate, finishedAt: '2026-05-02T10:00:00.000Z' });
    }, ['Synced', '02 May'], false],
    ['a fetch under way', () => fetchRun.set({ ...idleFetchRun, running: true, current: 'HDFC mail' }), ['Fetching', 'HDFC mail'], true],
    ['a data update under way', () => dataUpdate.set({ ...idleDataUpdate, running: true }), ['Reading', '& classifying'], true],
    ['a last sync with problems', () => {
      dataUpdate.set({ ...idleDataUpdate, finishedAt: '2026-05-02T10:00:00.000Z' });
      syncProblems.set([{ label: 'HDFC mail', text: 'connection refused' }]);
    }, ['Sync problems', '02 May'], false],
  ])('%s', async (_name, prepare, lines, busy) => {
    prepare();
    await show();
    expect(status()).toEqual(lines);
    expect(button().disabled).toBe(busy);
    expect(button().querySelector('svg')!.classList.contains('spin')).toBe(busy);
  });

  it('starts the current-month sync from the Sync button and shows its summary', async () => {
    const backend = await show({ list_accounts: () => [], update_data: () => [] });
    await click(button());
    await vi.waitFor(() => expect(notices.get()).toHaveLength(1));
    expect(backend.named('update_data')).toHaveLength(1);
    await settle();
    expect(view!.container.querySelector('.notice')?.textContent).toMatch(/^Sync .+: 0 new files, 0 statements read\.×$/);
    expect(status()[0]).toBe('Synced');
  });
});

describe('fetch progress', () => {
  const bar = () => view!.container.querySelector<HTMLProgressElement>('.rail [data-testid="fetch-progress"] progress');

  it('shows the latest message with a bar of done of total under the Sync button while fetching', async () => {
    await show();
    expect(bar()).toBeNull();
    await act(async () => fetchRun.set({ ...idleFetchRun, running: true, current: 'HDFC mail' }));
    expect(bar()!.hasAttribute('value')).toBe(false);
    await act(async () => dispatchEvent('fetch-progress', { message: 'Downloading emails 1–50 of 120…', done: 0, total: 120 }));
    await act(async () => dispatchEvent('fetch-progress', { message: 'Downloading emails 51–100 of 120…', done: 50, total: 120 }));
    expect([bar()!.value, bar()!.max]).toEqual([50, 120]);
    expect(view!.container.querySelector('.rail .fetch-progress-message')?.textContent).toBe('Downloading emails 51–100 of 120…');
    await act(async () => fetchRun.set({ ...fetchRun.get(), running: false }));
    expect(bar()).toBeNull();
  });
});

describe('notifications', () => {
  it('runs an action after removing the notification, and dismisses with ×', async () => {
    const { notify } = await import('./state/notifications');
    await show();
    const ran: number[] = [];
    await act(async () => {
      notify('Saved.', 'ok', { label: 'Undo', run: () => ran.push(notices.get().length) }, 0);
      notify('Broken.', 'error', undefined, 0);
    });
    const shown = () => [...view!.container.querySelectorAll('.notice')];
    expect(shown().map((n) => [n.className, n.querySelector('.notice-text')?.textContent])).toEqual([
      ['notice notice-ok', 'Saved.'],
      ['notice notice-error', 'Broken.'],
    ]);
    await click(view!.container.querySelector('.notice-action'));
    expect(ran).toEqual([1]);
    await click(view!.container.querySelector('[aria-label="Dismiss"]'));
    expect(shown()).toEqual([]);
  });

  it('removes a notification when its time is up', async () => {
    vi.useFakeTimers();
    try {
      const { notify } = await import('./state/notifications');
      notify('a');
      notify('b', 'ok', undefined, 20);
      vi.advanceTimersByTime(9000);
      expect(notices.get().map((n) => n.text)).toEqual(['b']);
      vi.advanceTimersByTime(11000);
      expect(notices.get()).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });
});
