// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dispatchEvent } from '../ipc';
import { notices } from './notifications';
import {
  dataUpdate,
  fetchRun,
  idleDataUpdate,
  idleFetchRun,
  runDataUpdate,
  sync,
  syncCurrentMonth,
  syncMonth,
  syncOneSender,
  syncPastPeriod,
  syncProblems,
} from './sync';
import { Failure, fakeBackend, type Handler } from '../testing/fake_backend';

const account = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  label: `Bank ${id}`,
  email: `${id}@example.com`,
  enabled: true,
  senders: [{ id: `${id}-s1` }, { id: `${id}-s2` }],
  ...over,
});

const report = (saves: string[]) => ({
  mailbox: 'INBOX',
  emailsFound: saves.length,
  emailsWithoutFiles: 0,
  files: saves.map((save) => ({ save })),
  missing: [],
});

const update = (parsed: number, errors: number) => ({
  account: 'Bank a',
  summary: { parsed, errors: Array.from({ length: errors }, (_, i) => `bad ${i}`) },
});

const settings = (over: Record<string, unknown> = {}) => ({
  autoFetchOnStartup: false,
  autoExportAfterSync: false,
  odkFolder: '',
  ...over,
});

const texts = () => notices.get().map((n) => [n.kind, n.text]);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(2026, 3, 15, 10, 30));
  fetchRun.set(idleFetchRun);
  dataUpdate.set(idleDataUpdate);
  syncProblems.set([]);
  notices.set([]);
  localStorage.clear();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function backend(over: Record<string, Handler> = {}) {
  return fakeBackend({
    list_accounts: () => [],
    update_data: () => [],
    get_settings: () => settings(),
    ...over,
  });
}

describe('sync', () => {
  it('fetches every enabled account with watched senders, one after another, then reads and summarises', async () => {
    const order: string[] = [];
    const b = backend({
      list_accounts: () => [
        account('a'),
        account('off', { enabled: false }),
        account('none', { senders: [] }),
        account('b', { label: '' }),
      ],
      fetch_statements: (args) => {
        const req = args.req as { accountId: string };
        order.push(`${req.accountId}:${fetchRun.get().current}`);
        return report(req.accountId === 'a' ? ['saved', 'alreadySaved', 'saved'] : ['saved', 'failed']);
      },
      update_data: () => [update(2, 0), update(1, 0)],
    });
    await syncCurrentMonth();
    expect(b.named('fetch_statements').map((c) => c.args)).toEqual([
      { req: { accountId: 'a', from: '2026-04-01', to: '2026-04-15', senderIds: ['a-s1', 'a-s2'] } },
      { req: { accountId: 'b', from: '2026-04-01', to: '2026-04-15', senderIds: ['b-s1', 'b-s2'] } },
    ]);
    expect(order).toEqual(['a:Bank a', 'b:b@example.com']);
    expect(b.named('update_data').map((c) => c.args)).toEqual([{ from: '2026-04', to: '2026-04' }]);
    expect(texts()).toEqual([['ok', 'Sync Apr 2026: 3 new files, 3 statements read.']]);
    const run = fetchRun.get();
    expect(run).toMatchObject({ running: false, current: '', progress: null, from: '2026-04-01', to: '2026-04-15' });
    expect(run.results.map((r) => r.label)).toEqual(['Bank a', 'b@example.com']);
    expect(run.finishedAt).not.toBe('');
    expect(dataUpdate.get()).toMatchObject({ running: false, period: ['2026-04', '2026-04'], error: '' });
    expect(JSON.parse(localStorage.getItem('odk.ui.sync.last') ?? 'null')).toBe(new Date().toISOString());
  });

  it('without an account to fetch, still reads the month and counts no new files', async () => {
    const b = backend({ list_accounts: () => [account('off', { enabled: false })] });
    await syncCurrentMonth();
    expect(b.named('fetch_statements')).toEqual([]);
    expect(b.named('update_data')).toHaveLength(1);
    expect(fetchRun.get()).toEqual(idleFetchRun);
    expect(texts()).toEqual([['ok', 'Sync Apr 2026: 0 new files, 0 statements read.']]);
  });

  it('counts failed accounts and read errors as problems, and goes on after a failed account', async () => {
    const b = backend({
      list_accounts: () => [account('a'), account('b')],
      fetch_statements: (args) =>
        (args.req as { accountId: string }).accountId === 'a' ? new Failure('Mail error: login refused') : report(['saved']),
      update_data: () => [update(1, 2)],
    });
    await syncCurrentMonth();
    expect(b.named('fetch_statements')).toHaveLength(2);
    expect(fetchRun.get().results[0]).toEqual({ accountId: 'a', label: 'Bank a', error: 'Mail error: login refused' });
    expect(texts()).toEqual([
      ['error', 'Sync Apr 2026: 1 new file, 1 statement read, 3 problems (see Statements).'],
    ]);
    expect(syncProblems.get()).toEqual([
      { label: 'Bank a', text: 'Mail error: login refused', accountId: 'a' },
      { label: 'Bank a', text: 'bad 0', accountId: 'a' },
      { label: 'Bank a', text: 'bad 1', accountId: 'a' },
    ]);
  });

  it('tells a repeat of a stored statement apart from the problems, as a note', async () => {
    // What broke: the copy that was not stored again counted as "1 problem", in red.
    backend({
      list_accounts: () => [account('a')],
      fetch_statements: () => report(['saved', 'saved']),
      update_data: () => [
        {
          account: 'a',
          summary: { parsed: 1, errors: [], repeats: 1, repeatNotes: ['b.csv: the same statement as X/2026-04/a.pdf, which is stored; not stored again'] },
        },
      ],
    });
    await syncCurrentMonth();
    expect(texts()).toEqual([
      ['ok', 'Sync Apr 2026: 2 new files, 1 statement read, 1 repeat of a stored statement (not stored again).'],
    ]);
    expect(syncProblems.get()).toEqual([]);
  });

  it('forgets the problems of the last sync when the next one starts', async () => {
    syncProblems.set([{ label: 'Bank a', text: 'old' }]);
    let during: unknown = null;
    backend({
      update_data: () => {
        during = syncProblems.get();
        return [];
      },
    });
    await syncCurrentMonth();
    expect(during).toEqual([]);
    expect(syncProblems.get()).toEqual([]);
  });

  it('says 1 problem for exactly one problem and makes it an error', async () => {
    backend({ update_data: () => [update(0, 1)] });
    await syncCurrentMonth();
    expect(texts()).toEqual([['error', 'Sync Apr 2026: 0 new files, 0 statements read, 1 problem (see Statements). Bank a: bad 0']]);
  });

  it('names each rule plugin it could not use once, however many accounts report it', async () => {
    const broken = 'broken-rule.yaml: 1 problem(s), skipped';
    const withRules = (parsed: number, ruleProblems: string[]) => ({ account: 'a', summary: { parsed, errors: [], ruleProblems } });
    backend({ update_data: () => [withRules(1, [broken]), withRules(0, [broken, 'old-rules.yaml: 2 problem(s), skipped'])] });
    await syncCurrentMonth();
    expect(texts()).toEqual([
      [
        'error',
        'Sync Apr 2026: 0 new files, 1 statement read. ' +
          'Rules not used: broken-rule.yaml: 1 problem(s), skipped; old-rules.yaml: 2 problem(s), skipped.',
      ],
    ]);
  });

  it('records a failed data update as a problem and still ends with the summary', async () => {
    backend({ update_data: () => new Failure('database: disk I/O error') });
    await syncCurrentMonth();
    expect(dataUpdate.get()).toMatchObject({ running: false, results: [], error: 'database: disk I/O error' });
    expect(texts()).toEqual([
      ['error', 'Sync Apr 2026: 0 new files, 0 statements read, 1 problem (see Statements). Reading statements: database: disk I/O error'],
    ]);
  });

  it('shows commands the program does not have yet as their error, without crashing', async () => {
    const b = fakeBackend({ list_accounts: () => [account('a')] });
    await syncCurrentMonth();
    expect(fetchRun.get().results).toEqual([
      { accountId: 'a', label: 'Bank a', error: 'Command fetch_statements not found' },
    ]);
    expect(dataUpdate.get().error).toBe('Command update_data not found');
    expect(b.named('odk_export')).toEqual([]);
    expect(texts()).toEqual([['error', 'Sync Apr 2026: 0 new files, 0 statements read, 2 problems (see Statements).']]);
  });

  it('ends at once, touching nothing, when the accounts cannot be listed', async () => {
    const b = fakeBackend({});
    await syncCurrentMonth();
    expect(b.calls.map((c) => c.name)).toEqual(['list_accounts']);
    expect(fetchRun.get()).toBe(idleFetchRun);
    expect(dataUpdate.get()).toBe(idleDataUpdate);
    expect(notices.get()).toEqual([]);
    expect(localStorage.getItem('odk.ui.sync.last')).toBeNull();
  });

  it.each([
    ['2026-03-01 to 2026-04-15', new Date(2026, 2, 1), new Date(2026, 3, 15), 'Mar 2026 – Apr 2026', ['2026-03', '2026-04']],
    ['within April', new Date(2026, 3, 2), new Date(2026, 3, 9), 'Apr 2026', ['2026-04', '2026-04']],
  ])('names the period of a sync from %s', async (_name, from, to, label, months) => {
    const b = backend();
    await sync(from, to);
    expect(b.named('update_data')[0].args).toEqual({ from: months[0], to: months[1] });
    expect(texts()[0][1]).toBe(`Sync ${label}: 0 new files, 0 statements read.`);
  });
});

describe('ranges of the sync forms', () => {
  const cases: [string, () => Promise<void>, string, string][] = [
    ['the current month', () => syncCurrentMonth(), '2026-04-01', '2026-04-15'],
    ['a month not over yet', () => syncMonth('2026-04'), '2026-04-01', '2026-04-15'],
    ['a past month of 31 days', () => syncMonth('2026-01'), '2026-01-01', '2026-01-31'],
    ['February of a common year', () => syncMonth('2026-02'), '2026-02-01', '2026-02-28'],
    ['February of a leap year', () => syncMonth('2024-02'), '2024-02-01', '2024-02-29'],
    ['a month of 30 days', () => syncMonth('2025-11'), '2025-11-01', '2025-11-30'],
    ['a past period', () => syncPastPeriod('2025-10', '2026-02'), '2025-10-01', '2026-02-28'],
    ['a past period up to this month', () => syncPastPeriod('2026-01', '2026-04'), '2026-01-01', '2026-04-15'],
  ];
  it.each(cases)('%s', async (_name, start, from, to) => {
    const b = backend({ list_accounts: () => [account('a')], fetch_statements: () => report([]) });
    await start();
    const req = b.named('fetch_statements')[0].args.req as { from: string; to: string };
    expect([req.from, req.to]).toEqual([from, to]);
  });
});

describe('one-sender sync', () => {
  it('fetches that sender of that account even when disabled, keeps sync.last and never exports', async () => {
    localStorage.setItem('odk.ui.sync.last', JSON.stringify('2026-04-01T08:00:00.000Z'));
    const b = backend({
      list_accounts: () => [account('a'), account('b', { enabled: false })],
      fetch_statements: () => report(['saved']),
      get_settings: () => settings({ autoExportAfterSync: true, odkFolder: '/odk' }),
      odk_export: () => ({ files: [] }),
    });
    await syncOneSender('2026-03', 'b', 'b-s2');
    expect(b.named('fetch_statements').map((c) => c.args.req)).toEqual([
      { accountId: 'b', from: '2026-03-01', to: '2026-03-31', senderIds: ['b-s2'] },
    ]);
    expect(b.named('update_data')[0].args).toEqual({ from: '2026-03', to: '2026-03' });
    expect(b.named('get_settings')).toEqual([]);
    expect(b.named('odk_export')).toEqual([]);
    expect(localStorage.getItem('odk.ui.sync.last')).toBe(JSON.stringify('2026-04-01T08:00:00.000Z'));
    expect(texts()).toEqual([['ok', 'Sync Mar 2026: 1 new file, 0 statements read.']]);
  });
});

describe('export after the sync', () => {
  const plan = { files: [{ added: 2, updated: 1, removed: 0 }, { added: 0, updated: 0, removed: 1 }] };
  const cases: [string, Record<string, unknown> | Failure, Handler | undefined, string[][]][] = [
    ['exports and counts the changes', settings({ autoExportAfterSync: true, odkFolder: '/odk' }), () => plan, [
      ['ok', 'Exported 4 changes to Ondrake after the sync.'],
    ]],
    ['says 1 change in the singular', settings({ autoExportAfterSync: true, odkFolder: '/odk' }),
      () => ({ files: [{ added: 1, updated: 0, removed: 0 }] }), [['ok', 'Exported 1 change to Ondrake after the sync.']]],
    ['says nothing when the export changed nothing', settings({ autoExportAfterSync: true, odkFolder: '/odk' }),
      () => ({ files: [{ added: 0, updated: 0, removed: 0 }] }), []],
    ['reports a failed export', settings({ autoExportAfterSync: true, odkFolder: '/odk' }),
      () => new Failure('ODK data folder not found: /odk'),
      [['error', 'Sync done, but the export to Ondrake failed: ODK data folder not found: /odk']]],
    ['skips the export without a data folder', settings({ autoExportAfterSync: true, odkFolder: '' }), () => plan, []],
    ['skips the export when it is off', settings({ odkFolder: '/odk' }), () => plan, []],
    ['skips the export when the settings cannot be read', new Failure('could not read YAML'), () => plan, []],
  ];
  it.each(cases)('%s', async (_name, answer, exporter, expected) => {
    const b = backend({ get_settings: () => answer, ...(exporter ? { odk_export: exporter } : {}) });
    await syncCurrentMonth();
    const wrote = !(answer instanceof Failure) && answer.autoExportAfterSync === true && answer.odkFolder !== '';
    expect(b.named('odk_export').map((c) => c.args)).toEqual(wrote ? [{ write: true }] : []);
    expect(texts()).toEqual([...expected, ['ok', 'Sync Apr 2026: 0 new files, 0 statements read.']]);
  });
});

describe('states under way', () => {
  it('refuses a second sync or data update while one runs, and copies progress events into the state', async () => {
    let release: (value: unknown) => void = () => undefined;
    const b = backend({
      list_accounts: () => [account('a')],
      fetch_statements: () => new Promise((resolve) => (release = resolve)),
    });
    const first = syncCurrentMonth(true);
    await vi.waitFor(() => expect(b.named('fetch_statements')).toHaveLength(1));
    expect(fetchRun.get()).toMatchObject({ running: true, auto: true, current: 'Bank a' });
    dispatchEvent('fetch-progress', { message: 'Downloading', done: 1, total: 3 });
    expect(fetchRun.get().progress).toEqual({ message: 'Downloading', done: 1, total: 3 });
    await syncCurrentMonth();
    expect(b.named('list_accounts')).toHaveLength(1);
    release(report(['saved']));
    await first;
    expect(dataUpdate.get().auto).toBe(true);

    let finish: (value: unknown) => void = () => undefined;
    b.handlers.update_data = () => new Promise((resolve) => (finish = resolve));
    const reading = runDataUpdate(['2026-04', '2026-04']);
    await vi.waitFor(() => expect(b.named('update_data')).toHaveLength(2));
    await runDataUpdate(['2026-03', '2026-03']);
    await syncCurrentMonth();
    expect(b.named('update_data')).toHaveLength(2);
    expect(b.named('list_accounts')).toHaveLength(1);
    finish([update(4, 0)]);
    await reading;
    expect(dataUpdate.get()).toMatchObject({ running: false, results: [update(4, 0)] });
  });
});
