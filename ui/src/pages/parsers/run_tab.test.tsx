// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { EmailAccount, RunFile, RunReport } from '../../lib/commands';
import { Failure, fakeBackend, type Handler } from '../../testing/fake_backend';
import { click, render, settle, type Rendered } from '../../testing/render';
import type { ParserEditorView } from './editor_view';
import { csvPathFor, isWholeStatementsFolder, RunTab, runFigures } from './run_tab';

let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  vi.unstubAllGlobals();
});

function editor(over: Partial<ParserEditorView> = {}): ParserEditorView {
  return {
    fileName: 'icici-parser.yaml',
    name: 'ICICI',
    newFileName: 'icici-parser.yaml',
    text: 'name: ICICI\n',
    unsaved: false,
    save: async () => true,
    statementsPath: '/home/u/Statements/ICICI Bank',
    password: { kind: 'none' },
    selectedFile: null,
    lastPreview: null,
    databasePath: '/home/u/Statements/transactions.sqlite',
    accounts: [],
    ...over,
  };
}

const file = (over: Partial<RunFile>): RunFile => ({
  path: '/home/u/Statements/ICICI Bank/2026-04/a.pdf',
  relative: '2026-04/a.pdf',
  transactions: 0,
  categorised: 0,
  networth: false,
  unmatched: 0,
  error: null,
  skipped: null,
  storedBy: null,
  ...over,
});

const report = (files: RunFile[], over: Partial<RunReport> = {}): RunReport => ({
  database: '/home/u/Statements/transactions.sqlite',
  files,
  ruleFiles: [],
  ruleProblems: [],
  backup: null,
  ...over,
});

async function show(ed: ParserEditorView, handlers: Record<string, Handler> = {}) {
  const backend = fakeBackend(handlers);
  view = await render(<RunTab editor={ed} />);
  await settle();
  return backend;
}

const text = () => view!.container.textContent ?? '';
const button = (label: string) =>
  [...view!.container.querySelectorAll('button')].find((b) => b.textContent === label) ?? null;
const figures = () =>
  Object.fromEntries(
    [...view!.container.querySelectorAll('.figure')].map((f) => [
      f.querySelector('.figure-label')?.textContent,
      f.querySelector('.figure-value')?.textContent,
    ]),
  );
const cells = () =>
  [...view!.container.querySelectorAll('tbody tr')].map((r) => [...r.querySelectorAll('td')].map((c) => c.textContent));

describe('run tab texts', () => {
  it.each([
    ['the database path with .sqlite', '/d/transactions.sqlite', '/d/transactions.csv'],
    ['a path without .sqlite', '/d/data.db', '/d/data.db.csv'],
    ['.sqlite only at the end', '/d/x.sqlite.bak', '/d/x.sqlite.bak.csv'],
  ])('proposes the CSV file for %s', (_name, db, csv) => {
    expect(csvPathFor(db)).toBe(csv);
  });

  const accounts = [{ id: 'a', label: 'Main', email: 'm@x', enabled: true, senders: [], savePath: '/home/u/Statements/' }] as EmailAccount[];
  it.each([
    ['the save folder', '/home/u/Statements', true],
    ['the save folder with a trailing slash', ' /home/u/Statements// ', true],
    ["one institution's folder", '/home/u/Statements/ICICI Bank', false],
    ['a blank path', '  ', false],
  ])('judges %s as the whole statements folder or not', (_name, path, whole) => {
    expect(isWholeStatementsFolder(path, accounts)).toBe(whole);
  });

  it.each([
    {
      name: 'a saved plugin without edits',
      ed: editor(),
      shown: "Reads every file of this plugin's types under /home/u/Statements/ICICI Bank and stores the rows in /home/u/Statements/transactions.sqlite. Parsing a file again replaces its earlier rows.",
      enabled: true,
    },
    {
      name: 'a new plugin',
      ed: editor({ fileName: null }),
      shown: 'Save the plugin first.',
      enabled: false,
    },
    {
      name: 'unsaved edits',
      ed: editor({ unsaved: true }),
      shown: "The plugin has unsaved changes. You'll be asked to save them before it runs.",
      enabled: true,
    },
    {
      name: 'a blank path',
      ed: editor({ statementsPath: ' ' }),
      shown: "Reads every file of this plugin's types under — and stores the rows",
      enabled: false,
    },
  ])('shows what a run does for $name', async ({ ed, shown, enabled }) => {
    await show(ed);
    expect(text()).toContain(shown);
    expect(button('Parse statements')?.disabled).toBe(!enabled);
  });

  it('warns when the path is the whole statements folder', async () => {
    await show(editor({ statementsPath: '/home/u/Statements/', accounts }));
    expect(view!.container.querySelector('.warning-box')?.textContent).toBe(
      "This is the whole statements folder, with every institution's files. Other institutions' statements are skipped, but choosing this plugin's own folder (e.g. …/ICICI Bank) is quicker and clearer.",
    );
  });
});

describe('parse statements', () => {
  it('runs the saved plugin and shows the report', async () => {
    const files = [
      file({ relative: 'a.pdf', path: '/s/a.pdf', transactions: 10, categorised: 7, unmatched: 1, networth: true }),
      file({ relative: 'b.pdf', path: '/s/b.pdf', transactions: 5, categorised: 5 }),
      file({ relative: 'c.pdf', path: '/s/c.pdf', skipped: 'no rows read' }),
      file({ relative: 'd.pdf', path: '/s/d.pdf', error: 'could not open the PDF' }),
    ];
    const backend = await show(editor({ password: { kind: 'typed', password: 'pw' } }), {
      run_plugin: () =>
        report(files, { ruleFiles: ['a-rule.yaml', 'b-rule.yaml'], ruleProblems: ['c-rule.yaml: bad', 'd-rule.yaml: worse'], backup: '/b/x.sqlite' }),
    });
    await click(button('Parse statements'));
    expect(backend.named('run_plugin')[0]!.args).toEqual({
      fileName: 'icici-parser.yaml',
      statementsPath: '/home/u/Statements/ICICI Bank',
      password: { kind: 'typed', password: 'pw' },
      replaceOther: false,
    });
    expect(figures()).toEqual({ 'files stored': '2', 'rows stored': '15', categorised: '12', skipped: '1', failed: '1' });
    expect(view!.container.querySelector('.figure:last-child .error-text')).not.toBeNull();
    expect(cells()).toEqual([
      ['a.pdf', '10', '7', '1', 'Stored · net worth'],
      ['b.pdf', '5', '5', '0', 'Stored'],
      ['c.pdf', '', '', '', 'Skipped: no rows read'],
      ['d.pdf', '0', '0', '0', 'could not open the PDF'],
    ]);
    expect(text()).toContain(
      'Rule plugins applied after parsing: a-rule.yaml → b-rule.yaml. Skipped (invalid): c-rule.yaml: bad; d-rule.yaml: worse. The database before this run was copied to /b/x.sqlite.',
    );
    await click(button('a.pdf'));
    expect(backend.named('__shell/reveal_path')[0]!.args).toEqual({ path: '/s/a.pdf' });
  });

  it('writes large counts in the Numbers setting', async () => {
    localStorage.setItem('odk.ui.format.number', '"intl"');
    await show(editor(), { run_plugin: () => report([file({ relative: 'a.csv', transactions: 93260, categorised: 93000, unmatched: 260 })]) });
    await click(button('Parse statements'));
    expect(figures()).toMatchObject({ 'rows stored': '93,260', categorised: '93,000' });
    expect(cells()[0]!.slice(0, 4)).toEqual(['a.csv', '93,260', '93,000', '260']);
  });

  it('says when no rule plugins were applied', async () => {
    await show(editor(), { run_plugin: () => report([file({ transactions: 1 })]) });
    await click(button('Parse statements'));
    expect(text()).toContain('No rule plugins yet, so nothing was categorised. Create a rule plugin to add categories.');
    expect(view!.container.querySelector('.figure:last-child .error-text')).toBeNull();
  });

  it.each([
    { name: 'refused', answer: false, saved: true, saves: 0, runs: 0 },
    { name: 'confirmed, and the save fails', answer: true, saved: false, saves: 1, runs: 0 },
    { name: 'confirmed and saved', answer: true, saved: true, saves: 1, runs: 1 },
  ])('asks to save unsaved edits before a run: $name', async ({ answer, saved, saves, runs }) => {
    const save = vi.fn(async () => saved);
    const backend = await show(editor({ unsaved: true, save }), {
      '__shell/ask': () => answer,
      run_plugin: () => report([]),
    });
    await click(button('Parse statements'));
    expect(backend.named('__shell/ask')[0]!.args).toMatchObject({
      message: 'The plugin has unsaved changes. Save them and run?',
      okLabel: 'Save and run',
    });
    expect(save).toHaveBeenCalledTimes(saves);
    expect(backend.named('run_plugin').length).toBe(runs);
  });

  it('shows a failed run and drops the earlier report', async () => {
    let fail = false;
    await show(editor(), { run_plugin: () => (fail ? new Failure("No files of this plugin's types (fileTypes) were found") : report([file({})])) });
    await click(button('Parse statements'));
    expect(cells().length).toBe(1);
    fail = true;
    await click(button('Parse statements'));
    expect(cells().length).toBe(0);
    expect(view!.container.querySelector('.error-box')?.textContent).toBe("No files of this plugin's types (fileTypes) were found");
  });

  it.each([
    {
      name: 'one statement',
      storedBy: ['hdfc-parser.yaml'],
      warning: '1 statement was already read by hdfc-parser.yaml and was left alone. Re-read it with this plugin…',
      link: 'Re-read it with this plugin…',
      question: "Re-read 1 statement now stored by hdfc-parser.yaml with icici-parser.yaml? Their rows are replaced with this plugin's result (statements it reads nothing from are still left alone).",
    },
    {
      name: 'three statements of two plugins',
      storedBy: ['hdfc-parser.yaml', 'sbi-parser.yaml', 'hdfc-parser.yaml'],
      warning: '3 statements were already read by hdfc-parser.yaml, sbi-parser.yaml and were left alone. Re-read them with this plugin…',
      link: 'Re-read them with this plugin…',
      question: "Re-read 3 statements now stored by hdfc-parser.yaml, sbi-parser.yaml with icici-parser.yaml? Their rows are replaced with this plugin's result (statements it reads nothing from are still left alone).",
    },
  ])('offers to re-read $name stored by another parser', async ({ storedBy, warning, link, question }) => {
    const files = storedBy.map((by, i) => file({ path: `/s/${i}.pdf`, relative: `${i}.pdf`, skipped: 'stored by another parser', storedBy: by }));
    const backend = await show(editor(), { run_plugin: () => report(files), '__shell/ask': () => true });
    await click(button('Parse statements'));
    expect(view!.container.querySelector('.warning-box')?.textContent).toBe(warning);
    await click(button(link));
    expect(backend.named('__shell/ask')[0]!.args).toMatchObject({ message: question, kind: 'warning', okLabel: 'Re-read them' });
    expect(backend.named('run_plugin').map((c) => c.args.replaceOther)).toEqual([false, true]);
  });

  it('offers no re-read for files skipped for other reasons', async () => {
    await show(editor(), { run_plugin: () => report([file({ skipped: 'no rows read' })]) });
    await click(button('Parse statements'));
    expect(view!.container.querySelector('.warning-box')).toBeNull();
  });
});

describe('export CSV', () => {
  it('proposes the CSV beside the database and reports the export', async () => {
    const backend = await show(editor(), { '__shell/save_dialog': () => '/home/u/out.csv', export_csv: () => 42 });
    await click(button('Export CSV…'));
    expect(backend.named('__shell/save_dialog')[0]!.args).toEqual({
      defaultPath: '/home/u/Statements/transactions.csv',
      filters: [{ name: 'CSV', extensions: ['csv'] }],
    });
    expect(backend.named('export_csv')[0]!.args).toEqual({ outPath: '/home/u/out.csv' });
    expect(view!.container.querySelector('.ok-text')?.textContent).toBe('Exported 42 transactions to /home/u/out.csv');
  });

  it('does nothing when the dialog is cancelled', async () => {
    const backend = await show(editor(), { '__shell/save_dialog': () => null });
    await click(button('Export CSV…'));
    expect(backend.named('export_csv').length).toBe(0);
  });

  it('shows a failed export and keeps the earlier message and report', async () => {
    let fail = false;
    await show(editor(), {
      '__shell/save_dialog': () => '/home/u/out.csv',
      export_csv: () => (fail ? new Failure('disk full') : 3),
      run_plugin: () => report([file({})]),
    });
    await click(button('Parse statements'));
    await click(button('Export CSV…'));
    fail = true;
    await click(button('Export CSV…'));
    expect(view!.container.querySelector('.error-box')?.textContent).toBe('disk full');
    expect(view!.container.querySelector('.ok-text')?.textContent).toBe('Exported 3 transactions to /home/u/out.csv');
    expect(cells().length).toBe(1);
  });
});

describe('runFigures', () => {
  const report = (files: RunFile[]): RunReport => ({ database: '/db', files, ruleFiles: [], ruleProblems: [], backup: null });
  const stored = (path: string, rows: number) => file({ path, relative: path, transactions: rows, categorised: rows });
  it.each([
    ['one statement', [stored('a.csv', 120)], [1, 120, 0, 0, 0]],
    ['the same statement twice, the repeat not stored', [stored('a.csv', 120), file({ path: 'b.csv', transactions: 120, skipped: 'repeats a.csv' })], [1, 120, 1, 0, 0]],
    ['a repeat of a stored statement, counted as a repeat', [stored('a.csv', 120), file({ path: 'b.xlsx', repeatOf: 'a.csv' })], [1, 120, 0, 0, 1]],
    ['a failed file with rows counted nowhere', [stored('a.csv', 10), file({ path: 'c.csv', transactions: 5, error: 'bad' })], [1, 10, 0, 1, 0]],
  ])('counts only what was stored: %s', (_name, files, [filesStored, rowsStored, skipped, failed, repeats]) => {
    expect(runFigures(report(files))).toMatchObject({ filesStored, rowsStored, skipped, failed, repeats });
  });
});
