// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackend, Failure, type Handler } from './testing/fake_backend';
import { render, settle, type Rendered } from './testing/render';

// The roots the page's script creates, so that each test takes its interface down again: left
// mounted, its scheduled work would run after the test environment is gone.
const scriptRoots = vi.hoisted(() => [] as { unmount(): void }[]);
vi.mock('react-dom/client', async (importOriginal) => {
  const original = await importOriginal<typeof import('react-dom/client')>();
  return {
    ...original,
    createRoot: (...args: Parameters<typeof original.createRoot>) => {
      const root = original.createRoot(...args);
      if ((args[0] as Element).id === 'root') scriptRoots.push(root);
      return root;
    },
  };
});

let views: Rendered[] = [];
// Each test loads the whole interface afresh; on a busy machine that alone can take seconds.
const slow = { timeout: 20000 };

// The tests import the interface afresh; the first import transforms every page, which on a busy
// machine takes longer than a test may, so it happens once before the tests.
beforeAll(async () => {
  await import('./App');
}, 120000);

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
});

afterEach(() => {
  for (const v of views) v.unmount();
  views = [];
  vi.unstubAllGlobals();
});

async function mountTwice(handlers: Record<string, Handler>) {
  const backend = fakeBackend({ list_accounts: () => [], update_data: () => [], ...handlers });
  const { App } = await import('./App');
  views.push(await render(<App />));
  await settle();
  views.push(await render(<App />));
  await settle();
  return backend;
}

describe('start-up sync', () => {
  it('runs the current-month sync marked automatic once per page load when the settings ask for it', async () => {
    const backend = await mountTwice({ get_settings: () => ({ autoFetchOnStartup: true, odkFolder: '' }) });
    await vi.waitFor(() => expect(backend.named('update_data')).toHaveLength(1), slow);
    const { dataUpdate } = await import('./state/sync');
    await vi.waitFor(() => expect(dataUpdate.get().finishedAt).not.toBe(''), slow);
    expect(dataUpdate.get().auto).toBe(true);
    // the Guide page reads the accounts too, for its checklist; the sync itself ran once
    expect(backend.named('update_data')).toHaveLength(1);
  });

  it.each([
    ['off in the settings', () => ({ autoFetchOnStartup: false })],
    ['settings that cannot be read', () => new Failure('could not read YAML')],
  ])('does not sync with %s', async (_name, answer) => {
    const backend = await mountTwice({ get_settings: answer });
    // one read for the start-up check, one per opening of the Guide page for its checklist
    await vi.waitFor(() => expect(backend.named('get_settings')).toHaveLength(3), slow);
    expect(backend.named('update_data')).toEqual([]);
  });
});

describe('script start', () => {
  // The script renders by itself, outside React's test helpers.
  afterEach(async () => {
    for (const root of scriptRoots.splice(0)) root.unmount();
    await new Promise((resolve) => setTimeout(resolve, 0));
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  });

  async function start(handlers: Record<string, Handler>) {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
    document.body.innerHTML = '<div id="root"></div>';
    const backend = fakeBackend({ get_settings: () => ({ autoFetchOnStartup: false }), ...handlers });
    await import('./main');
    await vi.waitFor(() => expect(document.querySelector('nav.rail')).not.toBeNull(), slow);
    return backend;
  }

  it('repoints the remembered statement paths, then shows the interface', async () => {
    localStorage.setItem('odk.statementsPath.a.yaml', '/home/u/ODK Statements/hdfc');
    localStorage.setItem('odk.ui.theme', '"dark"');
    await start({ app_folder_info: () => ({ folder: '/home/u/Ondrake Rurarozida', oldStatements: '/home/u/ODK Statements' }) });
    expect(localStorage.getItem('odk.statementsPath.a.yaml')).toBe('/home/u/Ondrake Rurarozida/Statements/hdfc');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
  });

  it('shows the interface when app_folder_info fails', async () => {
    const backend = await start({});
    expect(backend.named('app_folder_info')).toHaveLength(1);
    expect(localStorage.getItem('odk.ui.repointedToAppFolder')).toBeNull();
  });
});
