// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { entry } from './fixtures';
import { notices } from '../../state/notifications';
import { dataUpdate, fetchRun, idleDataUpdate, idleFetchRun, syncProblems } from '../../state/sync';
import { Failure, fakeBackend, type Handler } from '../../testing/fake_backend';
import { resetShared } from '../../testing/reset';
import { click, render, settle, type Rendered } from '../../testing/render';
import { takeSourceTarget } from '../../state/source_link';
import { StatementsPage } from '../statements';

let view: Rendered | null = null;
const navigated: string[] = [];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date(2026, 5, 10));
  resetShared();
  navigated.length = 0;
});

afterEach(() => {
  view?.unmount();
  view = null;
  vi.useRealTimers();
  vi.unstubAllGlobals();
});


const april = [
  entry('2026-04', 'read', { statementId: 4, rows: 10, fileName: 'Main - HDFC Bank - April.pdf', path: '/s/a.pdf', dataMonth: '2026-03' }),
  entry('2026-04', 'read', { statementId: 5, rows: 3, institution: 'Axis' }),
  entry('2026-04', 'read', { statementId: 6, rows: 1, institution: 'SBI' }),
  entry('2026-04', 'missing', { institution: 'ICICI', senderId: 's9' }),
];

async function show(handlers: Record<string, Handler>) {
  const backend = fakeBackend(handlers);
  view = await render(<StatementsPage onNavigate={(p) => navigated.push(p)} />);
  await settle();
  return backend;
}

const q = (s: string) => view!.container.querySelector(s);
const buttons = (text: string) => [...view!.container.querySelectorAll('button')].filter((b) => b.textContent === text);
const button = (text: string) => buttons(text)[0] ?? null;
const noticeTexts = () => notices.get().map((n) => `${n.kind}: ${n.text}`);

describe('StatementsPage', () => {
  it.each([
    ['no entries at all', [], 'No statements yet. Add your banks on Sources, then Sync now (or Add statement… for files you already have).'],
    ['entries but none of the problems', [entry('2026-04', 'read')], 'Nothing matches these filters.'],
  ])('with %s says so', async (_name, entries, text) => {
    localStorage.setItem('odk.ui.statements.problems', 'true');
    await show({ statement_overview: () => entries });
    expect(q('.empty')?.textContent).toBe(text);
  });

  it('shows a month of three read entries and one missing one, open although it is not the current month', async () => {
    await show({ statement_overview: () => april });
    expect(q('.month-read')?.textContent).toBe('3 of 4 read');
    expect([...view!.container.querySelectorAll('.chip')].map((c) => c.textContent)).toEqual(['1 missing']);
    const cells = [...view!.container.querySelectorAll('tbody tr')][0].querySelectorAll('td');
    expect(cells[2].textContent).toBe('April.pdf');
    expect(cells[2].getAttribute('title')).toBe('Main - HDFC Bank - April.pdf');
    expect(cells[3].textContent).toBe('10');
    expect(cells[4].textContent).toBe('Read');
    expect(q('[aria-label="More actions for Apr 2026"]')).not.toBeNull();
  });

  it('lists the problems of the last sync with their accounts, and the progress of a fetch under way', async () => {
    syncProblems.set([
      { label: 'HDFC mail', text: 'mail error: connection refused (os error 111)' },
      { label: 'Main', text: 'april.pdf: no table found' },
    ]);
    await show({ statement_overview: () => april });
    expect([...view!.container.querySelectorAll('.sync-problems li .error-with-hint-text')].map((l) => l.textContent)).toEqual([
      'HDFC mail: mail error: connection refused (os error 111)',
      'Main: april.pdf: no table found',
    ]);
    expect([...view!.container.querySelectorAll('.sync-problems li')].map((l) => l.querySelector('.error-hint') !== null)).toEqual([
      true,
      false,
    ]);
    expect(q('.sync-problems-title')?.textContent).toBe('The last sync had 2 problems:');
    await act(async () =>
      fetchRun.set({ ...idleFetchRun, running: true, current: 'HDFC mail', progress: { message: 'Searching…', done: 0, total: 0 } }),
    );
    expect(q('.sync-problems')).toBeNull();
    expect(q('[data-testid="fetch-progress"]')?.textContent).toBe('HDFC mailSearching…');
  });

  it('links each problem of the last sync to its account, and a password failure to the sender\'s password', async () => {
    syncProblems.set([
      { label: 'HDFC mail', text: 'mail error: Connection Lost', accountId: 'a1' },
      { label: 'Reading statements', text: 'database: locked' },
    ]);
    await show({ statement_overview: () => [entry('2026-06', 'failed', { note: 'the PDF is password-protected; choose a file password' })] });
    expect([...view!.container.querySelectorAll('.sync-problems li')].map((l) => l.querySelector('button')?.textContent ?? null)).toEqual([
      'Open HDFC mail on Sources',
      null,
    ]);
    await click(button('Open HDFC mail on Sources'));
    expect(navigated).toEqual(['sources']);
    expect(takeSourceTarget()).toEqual({ accountId: 'a1' });
    await click(button('Set the file password'));
    expect(navigated).toEqual(['sources', 'sources']);
    expect(takeSourceTarget()).toEqual({ accountId: 'a1', senderId: 's1' });
  });

  it('loads when opened during a data update, and again when the update ends', async () => {
    dataUpdate.set({ ...idleDataUpdate, running: true, period: ['2026-04', '2026-04'] });
    const backend = await show({ statement_overview: () => april });
    expect(q('[data-testid="read-progress"]')?.textContent).toBe('Reading and classifying Apr 2026…');
    expect(backend.named('statement_overview')).toHaveLength(1);
    expect(q('.month-read')?.textContent).toBe('3 of 4 read');
    await act(async () => dataUpdate.set({ ...idleDataUpdate, finishedAt: '2026-06-10T10:00:00Z' }));
    await settle();
    expect(backend.named('statement_overview')).toHaveLength(2);
  });

  it('shows the failed load in an error box until a later load succeeds', async () => {
    let fail = true;
    await show({ statement_overview: () => (fail ? new Failure('database: locked') : april) });
    expect(q('[role="alert"]')?.textContent).toBe('database: locked');
    fail = false;
    await act(async () => dataUpdate.set({ ...idleDataUpdate, finishedAt: '2026-06-10T10:00:00Z' }));
    await settle();
    expect(q('[role="alert"]')).toBeNull();
  });

  it('removes the stored statements of a month, then offers the restore of the backup', async () => {
    const backend = await show({
      statement_overview: () => april,
      remove_statements: () => ({ statements: [{}, {}, {}], rows: 14, filesDeleted: 1, backup: '/db/.db-backups/b1' }),
      '__shell/ask': () => true,
      restore_db_backup: () => '/db/.db-backups/b2',
    });
    await click(q('[aria-label="More actions for Apr 2026"]'));
    await click(button('Remove month…'));
    expect(q('.removal-title')?.textContent).toBe('Remove Apr 2026?');
    await click(q('.removal-box input[type="checkbox"]'));
    await click(button('Remove month'));
    expect(backend.named('remove_statements').map((c) => c.args)).toEqual([{ ids: [4, 5, 6], deleteFiles: true }]);
    expect(noticeTexts()).toEqual(['ok: Removed 3 statements of Apr 2026 (14 rows), 1 file deleted. A database backup was taken.']);
    expect(q('.removal-box')).toBeNull();
    // Once on opening, once for the statements the removal takes, once after it.
    expect(backend.named('statement_overview').length).toBe(3);
    await act(async () => notices.get()[0].action?.run());
    await settle();
    expect(backend.named('__shell/ask')[0].args.message).toBe(
      'Restore the database from the backup taken before this removal? The current database is backed up first.',
    );
    expect(backend.named('restore_db_backup').map((c) => c.args)).toEqual([{ path: '/db/.db-backups/b1' }]);
    expect(noticeTexts()).toContain('ok: Database restored.');
  });

  it('removes what the store holds now, not the list a re-read has replaced, and waits while one runs', async () => {
    let overview = april;
    const backend = await show({
      statement_overview: () => overview,
      remove_statements: (args) => ({ statements: (args.ids as number[]).map(() => ({})), rows: 3, filesDeleted: 0, backup: '/b' }),
    });
    await click(q('[aria-label="More actions for Apr 2026"]'));
    await click(button('Remove month…'));
    // A re-read elsewhere stored the month's statements anew, under new ids.
    overview = april.map((e) => (e.statementId ? { ...e, statementId: (e.statementId as number) + 40 } : e));
    await act(async () => dataUpdate.set({ ...idleDataUpdate, running: true, period: ['2026-04', '2026-04'] }));
    expect((button('Remove month') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => dataUpdate.set({ ...idleDataUpdate, running: false }));
    await click(button('Remove month'));
    expect(backend.named('remove_statements').map((c) => c.args.ids)).toEqual([[44, 45, 46]]);
  });

  it('cannot remove a month in which nothing is read', async () => {
    await show({ statement_overview: () => [entry('2026-03', 'missing')] });
    await click(q('[aria-label="More actions for Mar 2026"]'));
    expect((button('Remove month…') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(button('Remove month…')).toBeNull();
  });

  it('re-reads one month as a data update that the page shows, and reloads the overview when it ends', async () => {
    let during: unknown = null;
    const backend = await show({
      statement_overview: () => april,
      reread_statements: () => {
        during = dataUpdate.get();
        return [{ account: 'Main', summary: { parsed: 3, errors: [] } }];
      },
    });
    await click(q('[aria-label="More actions for Apr 2026"]'));
    await click(button('Re-read'));
    expect(during).toMatchObject({ running: true, period: ['2026-04', '2026-04'] });
    expect(dataUpdate.get().running).toBe(false);
    expect(backend.named('reread_statements').map((c) => c.args)).toEqual([{ from: '2026-04', to: '2026-04' }]);
    expect(noticeTexts()).toEqual(['ok: Re-read Apr 2026: 3 statements read again. A database backup was taken first.']);
    expect(backend.named('statement_overview').length).toBe(2);
  });

  it.each([
    ['Rows', entry('2026-04', 'read', { dataMonth: '2026-03' }), 'data', 'data.month', '"2026-03"'],
    ['Open parser', entry('2026-04', 'failed', { parser: 'hdfc-parser.yaml' }), 'parsers', 'parser.selected', '"hdfc-parser.yaml"'],
    ['Parsers', entry('2026-04', 'failed'), 'parsers', 'parser.selected', null],
    ['Link a parser', entry('2026-04', 'arrived', { note: 'no parser linked' }), 'sources', 'parser.selected', null],
  ])('"%s" opens its page', async (label, e, page, key, stored) => {
    localStorage.setItem('odk.ui.statements.expanded', '{"2026-04":true}');
    await show({ statement_overview: () => [e] });
    await click(button(label));
    expect(navigated).toEqual([page]);
    expect(localStorage.getItem(`odk.ui.${key}`)).toBe(stored);
  });

  it.each([
    ['/s/Main - HDFC - April.pdf', 'Open PDF'],
    ['/s/Main - HDFC - April.PDF', 'Open PDF'],
    ['/s/Main - HDFC - April.csv', 'Open file'],
  ])('offers to open %s as "%s"', async (path, label) => {
    localStorage.setItem('odk.ui.statements.expanded', '{"2026-04":true}');
    const backend = await show({ statement_overview: () => [entry('2026-04', 'read', { path, statementId: 1 })] });
    await click(button(label));
    expect(backend.named('__shell/open_path').map((c) => c.args.path)).toEqual([path]);
  });

  it('reads an arrived file now and always answers', async () => {
    localStorage.setItem('odk.ui.statements.expanded', '{"2026-04":true}');
    const backend = await show({
      statement_overview: () => [entry('2026-04', 'arrived')],
      update_data: () => [{ account: 'Main', summary: { parsed: 0, alreadyParsed: 1, errors: [] } }],
    });
    await click(button('Read now'));
    await settle();
    expect(backend.named('update_data').map((c) => c.args)).toEqual([{ from: '2026-04', to: '2026-04' }]);
    expect(noticeTexts()).toEqual(['ok: Read Apr 2026: nothing new, 1 statement already read.']);
  });

  it('removes a failed file after asking, and offers no fetch for it', async () => {
    let overview = [
      entry('2026-04', 'failed', { fileName: 'Main - HDFC Bank - mine.csv', path: '/s/HDFC Bank/2026-04/mine.csv', note: 'no table found' }),
      entry('2026-04', 'missing', { institution: 'ICICI', senderId: 's9' }),
    ];
    let answer = false;
    const backend = await show({
      statement_overview: () => overview,
      '__shell/ask': () => answer,
      remove_statements: () => ({ statements: [], rows: 0, filesDeleted: 1, backup: '' }),
    });
    const [failed, missing] = [...view!.container.querySelectorAll('tbody tr')].map((r) =>
      [...r.querySelectorAll('.row-actions button')].map((b) => b.textContent),
    );
    expect(failed).toEqual(['Remove…', 'Parsers']);
    expect(missing).toEqual(['Fetch again']);
    await click(button('Remove…'));
    expect(backend.named('__shell/ask')[0].args.message).toBe(
      'Remove mine.csv? The saved file is deleted and no longer reported as failed. Add statement… or Fetch again brings it back.',
    );
    expect(backend.named('remove_statements')).toEqual([]);
    answer = true;
    overview = overview.slice(1);
    await click(button('Remove…'));
    await settle();
    expect(backend.named('remove_statements').map((c) => c.args)).toEqual([
      { ids: [], deleteFiles: true, failedFiles: ['/s/HDFC Bank/2026-04/mine.csv'] },
    ]);
    expect(noticeTexts()).toEqual(['ok: Removed mine.csv.']);
    expect(button('Remove…')).toBeNull();
  });

  it('says why a failed file could not be removed', async () => {
    await show({
      statement_overview: () => [entry('2026-04', 'failed', { fileName: 'x.pdf', path: '/s/x.pdf' })],
      '__shell/ask': () => true,
      remove_statements: () => new Failure('Nothing to remove'),
    });
    await click(button('Remove…'));
    await settle();
    expect(noticeTexts()).toEqual(['error: Nothing to remove']);
  });

  it('fetches one sender of one month again', async () => {
    const backend = await show({
      statement_overview: () => [entry('2026-04', 'missing', { accountId: 'a2', senderId: 's7' })],
      list_accounts: () => [{ id: 'a2', label: 'Main', email: 'm@x', enabled: false, senders: [{ id: 's7' }] }],
      fetch_statements: () => ({ mailbox: 'INBOX', emailsFound: 0, emailsWithoutFiles: 0, files: [], missing: [] }),
      update_data: () => [],
    });
    await click(buttons('Fetch again').find((b) => b.closest('tbody') !== null) ?? null);
    await settle();
    expect(backend.named('fetch_statements').map((c) => c.args)).toEqual([
      { req: { accountId: 'a2', from: '2026-04-01', to: '2026-04-30', senderIds: ['s7'] } },
    ]);
    expect(backend.named('update_data').map((c) => c.args)).toEqual([{ from: '2026-04', to: '2026-04' }]);
  });
});

describe('the Add statement card', () => {
  const hdfc = { id: 's1', address: 'a@hdfc', institution: 'HDFC Bank', parserPlugin: 'hdfc.yaml', hasFilePassword: true };

  it('asks for an institution on Sources when no account watches a sender', async () => {
    await show({ statement_overview: () => [], list_accounts: () => [{ id: 'a1', label: 'Main', email: 'm@x', enabled: true, senders: [] }] });
    await click(button('Add statement…'));
    expect(q('.card')?.textContent).toContain('Add the institution on Sources first: its parser reads the statement.');
  });

  it('adds chosen files to the sender month, lists the problems and keeps the failed file for another try', async () => {
    const backend = await show({
      statement_overview: () => [],
      list_accounts: () => [{ id: 'a1', label: 'Main', email: 'm@x', enabled: true, senders: [hdfc] }],
      '__shell/open_dialog': () => ['/d/a.pdf', '/d/b.pdf', '/d/a.pdf'],
      add_statements: () => ({
        files: [{ save: 'saved' }, { save: 'failed', fileName: 'b.pdf', message: 'not a PDF' }],
        parserLinked: true,
        summary: { parsed: 1, rows: 12, errors: [] },
      }),
    });
    await click(button('Add statement…'));
    expect(q('[aria-label="Mailbox"]')).toBeNull();
    expect(q('.hint')?.textContent).toBe(
      "The month the bank sent it, as this page lists statements. Its rows keep their own dates.  Protected PDFs are opened with this institution's saved file password.",
    );
    expect((button('Add and read') as HTMLButtonElement).disabled).toBe(true);
    await click(button('choose files…'));
    expect(backend.named('__shell/open_dialog')[0].args).toEqual({
      multiple: true,
      filters: [{ name: 'Statements', extensions: ['pdf', 'csv', 'xls', 'xlsx', 'PDF', 'CSV', 'XLS', 'XLSX'] }],
    });
    expect([...view!.container.querySelectorAll('.file-list li')].map((li) => li.textContent)).toEqual(['a.pdf×', 'b.pdf×']);
    await click(button('Add and read 2 files'));
    expect(backend.named('add_statements').map((c) => c.args)).toEqual([
      { accountId: 'a1', senderId: 's1', month: '2026-06', paths: ['/d/a.pdf', '/d/b.pdf'] },
    ]);
    expect(noticeTexts()).toEqual([
      'error: 1 statement added to HDFC Bank for Jun 2026, 1 read (12 rows). 1 problem, listed under Add statement.',
    ]);
    expect(q('.card [role="alert"]')?.textContent).toBe('b.pdf: not a PDF');
    expect([...view!.container.querySelectorAll('.file-list li')].map((li) => li.textContent)).toEqual(['b.pdf×']);
  });
  it('links a statement password failure among its problems to the sender\'s password', async () => {
    await show({
      statement_overview: () => [],
      list_accounts: () => [{ id: 'a1', label: 'Main', email: 'm@x', enabled: true, senders: [hdfc] }],
      '__shell/open_dialog': () => ['/d/a.pdf', '/d/b.pdf'],
      add_statements: () => ({
        files: [{ save: 'saved' }, { save: 'saved' }],
        parserLinked: true,
        summary: { parsed: 1, rows: 12, errors: ['a.pdf: the PDF is password-protected; choose a file password', 'b.pdf: no table found'] },
      }),
    });
    await click(button('Add statement…'));
    await click(button('choose files…'));
    await click(button('Add and read 2 files'));
    expect([...view!.container.querySelectorAll('.card [role="alert"] > div')].map((li) => li.querySelector('button')?.textContent ?? null)).toEqual([
      'Set the file password',
      null,
    ]);
    await click(button('Set the file password'));
    expect(navigated).toEqual(['sources']);
    expect(takeSourceTarget()).toEqual({ accountId: 'a1', senderId: 's1' });
  });
});

describe('after adding a statement', () => {
  const scrolled: string[] = [];
  beforeEach(() => {
    scrolled.length = 0;
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.getAttribute('data-month') ?? this.tagName);
    };
  });

  it('shows the year and the month it was added to, opened and scrolled into view', async () => {
    localStorage.setItem('odk.ui.statements.year', '"2026"');
    const hdfc = { id: 's1', address: 'a@hdfc', institution: 'HDFC Bank', parserPlugin: 'hdfc.yaml', hasFilePassword: false };
    const missing2026 = ['2026-06', '2026-05', '2026-04'].map((m) => entry(m, 'missing'));
    let overview = missing2026;
    await show({
      statement_overview: () => overview,
      list_accounts: () => [{ id: 'a1', label: 'Main', email: 'm@x', enabled: true, senders: [hdfc] }],
      '__shell/open_dialog': () => ['/d/feb.pdf'],
      add_statements: () => {
        overview = [...missing2026, entry('2025-02', 'read', { statementId: 9, rows: 120 })];
        return { files: [{ save: 'saved' }], parserLinked: true, summary: { parsed: 1, rows: 120, errors: [] } };
      },
    });
    await click(button('Add statement…'));
    await click(q('[aria-label="Month it arrived"]'));
    const option = [...view!.container.querySelectorAll('[role="option"]')].find((o) => o.textContent === 'Feb 2025')!;
    await act(async () => option.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    await click(button('choose files…'));
    await click(button('Add and read 1 file'));
    await settle();
    expect(q('.pills [aria-checked="true"]')?.textContent).toBe('2025');
    expect([...view!.container.querySelectorAll('.month-read')].map((m) => m.textContent)).toEqual(['1 of 1 read']);
    expect(view!.container.querySelectorAll('tbody tr')).toHaveLength(1);
    expect(localStorage.getItem('odk.ui.statements.expanded')).toBe('{"2025-02":true}');
    expect(scrolled).toEqual(['2025-02']);
  });
});

describe('the Sync a past period card', () => {
  it('starts two months back, and cannot sync a period whose from month is after its to month', async () => {
    localStorage.setItem('odk.ui.statements.syncFrom', '"2026-07"');
    await show({ statement_overview: () => [] });
    await click(button('Sync a past period…'));
    expect(button('Sync Apr 2026 – Jun 2026')).not.toBeNull();
    await click(q('[aria-label="To"]'));
    const option = [...view!.container.querySelectorAll('[role="option"]')].find((o) => o.textContent === 'Mar 2026')!;
    await act(async () => option.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(q('.card .error-box')?.textContent).toBe('From must be before To.');
    expect((button('Sync') as HTMLButtonElement).disabled).toBe(true);
  });
});
