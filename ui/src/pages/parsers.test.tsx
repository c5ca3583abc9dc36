// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Preview, StatementFileInfo } from '../lib/commands';
import { hasUnsaved, registerUnsaved } from '../state/guard';
import { notices } from '../state/notifications';
import { Failure, fakeBackend, type Handler } from '../testing/fake_backend';
import { click, render, settle, settleUntil, typeInto, type Rendered } from '../testing/render';
import { ParsersPage } from './parsers';
import { newParserText } from './parsers/parser_editor';

let view: Rendered | null = null;
beforeEach(() => {
  localStorage.clear();
  notices.set([]);
});
afterEach(() => {
  view?.unmount();
  view = null;
  registerUnsaved('plugin', false);
  vi.unstubAllGlobals();
});

const plugin = (fileName: string, name: string, kind = 'parser', errors: string[] = []) => ({
  fileName,
  path: `/p/${fileName}`,
  kind,
  name,
  description: null,
  errors,
});

const accounts = [
  {
    id: 'a1',
    label: 'Main',
    email: 'me@mail.in',
    enabled: true,
    savePath: '/home/u/Statements/',
    senders: [{ id: 's1', address: 'alerts@icici.in', institution: 'ICICI Bank', parserPlugin: 'icici-parser.yaml', hasFilePassword: true }],
  },
];

const iciciText = 'name: ICICI\nfileTypes: [csv]\ntable:\n  columns: {}\n';
const files: StatementFileInfo[] = [
  { path: '/home/u/Statements/ICICI Bank/2026-03/a.csv', relative: '2026-03/a.csv', fileType: 'csv', size: 10 },
  { path: '/home/u/Statements/ICICI Bank/2026-04/b.csv', relative: '2026-04/b.csv', fileType: 'csv', size: 10 },
];

const preview = (over: Partial<Preview> = {}): Preview => ({
  fileType: 'csv',
  pages: ['Date,Desc,Amount'],
  rows: [['Date', 'Desc', 'Amount']],
  readError: null,
  pluginErrors: [],
  output: {
    fields: [['account', 'XX1234']],
    rows: [
      { seq: 1, rowType: 'transaction', date: '2026-04-01', description: 'Rent', debit: 1234.5, credit: null, page: null },
      { seq: 2, rowType: 'transaction', date: '2026-04-02', description: 'Salary', debit: null, credit: 5000, page: null },
      { seq: 3, rowType: 'balance', date: '2026-04-30', description: 'Closing', balance: 9000, page: null },
    ],
    unmatched: [{ page: 2, reason: "pdf.pattern didn't match", text: 'B/F 100.00' }],
    warnings: ['a warning'],
    skipped: 0,
  },
  ...over,
});

function backendWith(handlers: Record<string, Handler> = {}) {
  return fakeBackend({
    get_settings: () => ({ databasePath: '/home/u/Statements/transactions.sqlite' }),
    list_accounts: () => accounts,
    library_installed: () => ({ 'icici-parser.yaml': { path: 'in/icici', version: 3, sha256: 'x' } }),
    list_plugins: () => [
      plugin('hdfc-parser.yaml', 'HDFC', 'parser', ['pdf: required because fileTypes includes pdf']),
      plugin('icici-parser.yaml', 'ICICI'),
      plugin('main-rule.yaml', 'Main rules', 'rule'),
    ],
    read_plugin: ({ fileName }) => (fileName === 'icici-parser.yaml' ? iciciText : 'name: HDFC\n'),
    list_statement_files: () => files,
    resolve_password: () => null,
    preview_parse: () => preview(),
    validate_plugin: () => [],
    ...handlers,
  });
}

async function show(handlers: Record<string, Handler> = {}) {
  const backend = backendWith(handlers);
  view = await render(<ParsersPage />);
  await settle();
  return backend;
}

const q = <E extends Element = HTMLElement>(selector: string) => view!.container.querySelector<E>(selector);
const text = () => view!.container.textContent ?? '';
const button = (label: string) => [...view!.container.querySelectorAll('button')].find((b) => b.textContent === label) ?? null;
const nameField = () => q('.editor-name input');
const fileLine = () => q('.editor-file')?.textContent;
// The listing waits 300 ms after the path last changed; its answer and the preview it starts then settle.
async function waitDebounce() {
  await act(async () => new Promise((resolve) => setTimeout(resolve, 350)));
  for (let i = 0; i < 3; i += 1) await settle();
}

describe('the Parsers page', () => {
  it('lists the parsers with who uses them and opens the first one', async () => {
    const backend = await show();
    expect(q('h1')?.textContent).toBe('Parsers');
    expect(q('.page-subtitle')?.textContent).toBe('Each parser reads one bank\'s statements into rows: transactions and account balances.');
    expect([...view!.container.querySelectorAll('.plugin-entry-detail')].map((e) => e.textContent)).toEqual([
      'Not linked to an institution',
      'Used by ICICI Bank (Main) · Library v3',
    ]);
    expect(text()).not.toContain('Main rules');
    expect(backend.named('read_plugin')[0]!.args).toEqual({ fileName: 'hdfc-parser.yaml' });
    expect(localStorage.getItem('odk.ui.parser.selected')).toBe('"hdfc-parser.yaml"');
  });

  it.each([
    { name: 'a remembered parser', stored: '"icici-parser.yaml"', list: undefined, read: 'icici-parser.yaml' },
    { name: 'a remembered parser that is gone', stored: '"gone-parser.yaml"', list: undefined, read: 'hdfc-parser.yaml' },
    { name: 'no parser at all', stored: null, list: () => [plugin('main-rule.yaml', 'Main rules', 'rule')], read: null },
  ])('selects $name', async ({ stored, list, read }) => {
    if (stored !== null) localStorage.setItem('odk.ui.parser.selected', stored);
    const backend = await show(list !== undefined ? { list_plugins: list } : {});
    expect(backend.named('read_plugin').map((c) => c.args.fileName)).toEqual(read === null ? [] : [read]);
    if (read === null) expect(fileLine()).toBe('Name the plugin; it also decides the file name. · Not saved yet');
  });

  it('shows a failed plugin list in the page error box', async () => {
    await show({ list_plugins: () => new Failure('plugins folder unreadable') });
    expect(q('.error-box')?.textContent).toBe('plugins folder unreadable');
  });

  it('shows no editor without the settings', async () => {
    await show({ get_settings: () => new Failure('config broken') });
    expect(q('.error-box')?.textContent).toBe('config broken');
    expect(q('.parser-editor')).toBeNull();
  });
});

describe('a new parser', () => {
  async function showNew(handlers: Record<string, Handler> = {}) {
    const backend = await show({ list_plugins: () => [], ...handlers });
    return backend;
  }

  it('starts with the three lines, no unsaved changes and "Save" disabled', async () => {
    await showNew();
    await click(button('YAML'));
    expect(q<HTMLTextAreaElement>('textarea[aria-label="YAML"]')?.value).toBe(newParserText);
    expect(fileLine()).toBe('Name the plugin; it also decides the file name. · Not saved yet');
    expect(button('Save')?.disabled).toBe(true);
    expect(hasUnsaved()).toBe(false);
  });

  it('puts the focus in the name field', async () => {
    await showNew();
    expect(document.activeElement).toBe(nameField());
  });

  it('previews the file name from the typed name and writes it into the YAML', async () => {
    await showNew();
    await typeInto(nameField(), 'ICICI Savings Account');
    expect(fileLine()).toBe('Will be saved as icici-savings-account-parser.yaml · Unsaved changes');
    expect(button('Save')?.disabled).toBe(false);
    expect(hasUnsaved()).toBe(true);
    await click(button('YAML'));
    expect(q<HTMLTextAreaElement>('textarea[aria-label="YAML"]')?.value).toBe(
      'name: ICICI Savings Account\ndescription: ""\nfileTypes: [pdf]\n',
    );
  });

  it('refuses to save without parsing rules and sends nothing', async () => {
    const backend = await showNew();
    await typeInto(nameField(), 'ICICI');
    await click(button('Save'));
    expect(q('.message')?.textContent).toBe(
      'Add the parsing rules first: use the Create with AI tab, or write a pdf: (or table:) section in the YAML tab. Then save.',
    );
    expect(backend.named('save_plugin')).toEqual([]);
  });

  it('saves with rules, remembers the path under the new file and selects it', async () => {
    let saved = false;
    const backend = await showNew({
      save_plugin: () => {
        saved = true;
        return plugin('icici-parser.yaml', 'ICICI');
      },
      list_plugins: () => (saved ? [plugin('icici-parser.yaml', 'ICICI')] : []),
    });
    await click(button('YAML'));
    await typeInto(q('textarea[aria-label="YAML"]'), 'name: ICICI\nfileTypes: [csv]\ntable:\n  columns: {}\n');
    await typeInto(q('.test-statement input'), '/home/u/Statements/ICICI Bank');
    await click(button('Save'));
    expect(backend.named('save_plugin')[0]!.args).toEqual({
      fileName: null,
      content: 'name: ICICI\nfileTypes: [csv]\ntable:\n  columns: {}\n',
      kind: 'parser',
    });
    expect(localStorage.getItem('odk.statementsPath.icici-parser.yaml')).toBe('/home/u/Statements/ICICI Bank');
    await settle();
    expect(fileLine()).toBe('File icici-parser.yaml · Saved');
    expect(q('.message-ok')?.textContent).toBe('Saved icici-parser.yaml');
    expect(backend.named('read_plugin').map((c) => c.args.fileName)).toEqual(['icici-parser.yaml']);
  });

  it('puts the AI reply into the editor with the typed name and re-runs the preview', async () => {
    const backend = await showNew({ yaml_from_ai_reply: () => 'name: Something else\nfileTypes: [csv]\ntable:\n  columns: {}\n' });
    await typeInto(nameField(), 'ICICI Savings');
    await typeInto(q('.test-statement input'), '/s');
    await waitDebounce();
    const previews = backend.named('preview_parse').length;
    await click(button('Improve with AI'));
    await typeInto(q('textarea[aria-label="AI reply"]'), 'reply');
    backend.handlers['__shell/ask'] = () => true;
    await click(button('Use this YAML'));
    await settle();
    expect(backend.named('__shell/ask').length).toBe(1);
    expect(q('.tab-on')?.textContent).toBe('Parsed rows');
    const wanted = 'name: ICICI Savings\nfileTypes: [csv]\ntable:\n  columns: {}\n';
    expect(backend.named('preview_parse').length).toBe(previews + 1);
    expect(backend.named('preview_parse').at(-1)!.args.content).toBe(wanted);
    await click(button('YAML'));
    expect(q<HTMLTextAreaElement>('textarea[aria-label="YAML"]')?.value).toBe(wanted);
  });
});

describe('the statement being tested', () => {
  it('stays on the chosen file when a new parser is saved', async () => {
    let saved = false;
    const backend = await show({
      list_plugins: () => (saved ? [plugin('icici-parser.yaml', 'ICICI')] : []),
      save_plugin: () => {
        saved = true;
        return plugin('icici-parser.yaml', 'ICICI');
      },
    });
    await typeInto(q('.test-statement input'), '/home/u/Statements/ICICI Bank');
    await waitDebounce();
    await click(q('button[aria-label="Statement file"]'));
    await act(async () => {
      [...view!.container.querySelectorAll('[role="option"]')][1]!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    });
    await waitDebounce();
    expect(backend.named('preview_parse').at(-1)!.args.filePath).toBe(files[1]!.path);
    await click(button('YAML'));
    await typeInto(q('textarea[aria-label="YAML"]'), iciciText);
    await click(button('Save'));
    await waitDebounce();
    expect(fileLine()).toBe('File icici-parser.yaml · Saved');
    expect(backend.named('preview_parse').at(-1)!.args.filePath).toBe(files[1]!.path);
  });

  it('keeps the folder of the parser shown before for “+ New”', async () => {
    await show({ list_plugins: () => [plugin('icici-parser.yaml', 'ICICI')] });
    await waitDebounce();
    await click(button('+ New'));
    await settle();
    expect(fileLine()).toBe('Name the plugin; it also decides the file name. · Not saved yet');
    expect(q<HTMLInputElement>('.test-statement input')?.value).toBe('/home/u/Statements/ICICI Bank');
  });

  it('shows, as the folder’s example, the statements folder the program uses', async () => {
    await show({ list_plugins: () => [] });
    expect(q<HTMLInputElement>('.test-statement input')?.placeholder).toBe('/home/u/Statements/ICICI Bank');
  });

  it('shows date, description and the amounts first, in the Numbers setting', async () => {
    localStorage.setItem('odk.ui.format.number', '"in"');
    const big = preview();
    big.output!.rows[0] = { ...big.output!.rows[0]!, debit: 123456.5 };
    await show({ list_plugins: () => [plugin('icici-parser.yaml', 'ICICI')], preview_parse: () => big });
    await waitDebounce();
    const heads = [...view!.container.querySelectorAll('.parsed-rows th')].map((h) => h.textContent);
    expect(heads).toEqual(['Date', 'Description', 'Out', 'In', 'Balance', 'Row type', 'Pg']);
    const first = [...view!.container.querySelectorAll('.parsed-rows tbody tr:first-child td')].map((c) => c.textContent);
    expect(first).toEqual(['2026-04-01', 'Rent', '1,23,456.50', '', '', 'transaction', '']);
    const money = [...view!.container.querySelectorAll('.parsed .figure')].find((f) => f.querySelector('.figure-label')?.textContent === 'money out');
    expect(money?.querySelector('.figure-value')?.textContent).toBe('1,23,456.50');
  });
});

describe('an existing parser', () => {
  it('opens with its sender\'s folder, lists the files and previews the first', async () => {
    const backend = await show({ list_plugins: () => [plugin('icici-parser.yaml', 'ICICI')] });
    expect(q<HTMLInputElement>('.test-statement input')?.value).toBe('/home/u/Statements/ICICI Bank');
    await waitDebounce();
    expect(backend.named('list_statement_files')[0]!.args).toEqual({ path: '/home/u/Statements/ICICI Bank' });
    expect(q('.files-hint')?.textContent).toBe('2 PDF/CSV/Excel files found (sub-folders included)');
    expect(localStorage.getItem('odk.statementsPath.icici-parser.yaml')).toBe('/home/u/Statements/ICICI Bank');
    expect(localStorage.getItem('odk.ui.parser.file.icici-parser.yaml')).toBe(`"${files[0]!.path}"`);
    expect(backend.named('preview_parse')[0]!.args).toEqual({ content: iciciText, filePath: files[0]!.path, password: { kind: 'auto' } });
    expect(backend.named('resolve_password').at(-1)!.args).toEqual({ source: { kind: 'auto' }, filePath: files[0]!.path });
  });

  it('prefers the remembered path and file', async () => {
    localStorage.setItem('odk.statementsPath.icici-parser.yaml', '/elsewhere');
    localStorage.setItem('odk.ui.parser.file.icici-parser.yaml', JSON.stringify(files[1]!.path));
    const backend = await show({ list_plugins: () => [plugin('icici-parser.yaml', 'ICICI')] });
    expect(q<HTMLInputElement>('.test-statement input')?.value).toBe('/elsewhere');
    await waitDebounce();
    expect(backend.named('preview_parse')[0]!.args.filePath).toBe(files[1]!.path);
  });

  it('shows a failed listing under the path', async () => {
    await show({ list_plugins: () => [plugin('icici-parser.yaml', 'ICICI')], list_statement_files: () => new Failure('No such folder') });
    await waitDebounce();
    expect(q('.files-hint')?.textContent).toBe('No such folder');
    expect(text()).toContain('Choose this plugin\'s statements folder or a file above.');
  });

  it('does not re-run on edits; the button then reads "Re-run with edits"', async () => {
    const backend = await show({ list_plugins: () => [plugin('icici-parser.yaml', 'ICICI')] });
    await waitDebounce();
    expect(button('Re-run')).not.toBeNull();
    await click(button('YAML'));
    await typeInto(q('textarea[aria-label="YAML"]'), `${iciciText}# more\n`);
    expect(backend.named('preview_parse').length).toBe(1);
    expect(button('Re-run with edits')).not.toBeNull();
    expect(fileLine()).toBe('File icici-parser.yaml · Unsaved changes');
    await click(button('Re-run with edits'));
    expect(backend.named('preview_parse').at(-1)!.args.content).toBe(`${iciciText}# more\n`);
    expect(q('.tab-on')?.textContent).toBe('Parsed rows');
    expect(button('Re-run')).not.toBeNull();
  });

  it('shows the parsed rows, figures and unmatched records, and searches them', async () => {
    await show({ list_plugins: () => [plugin('icici-parser.yaml', 'ICICI')] });
    await waitDebounce();
    const figures = Object.fromEntries(
      [...view!.container.querySelectorAll('.parsed .figure')].map((f) => [f.querySelector('.figure-label')?.textContent, f.querySelector('.figure-value')?.textContent]),
    );
    expect(figures).toEqual({ transactions: '2', 'balance rows': '1', 'money in': '5,000.00', 'money out': '1,234.50', unmatched: '1' });
    expect(q('.parsed-warnings summary')?.textContent).toBe('1 warning');
    expect(q('.parsed-unmatched summary')?.textContent).toBe('1 unmatched record');
    expect(q('.parsed-unmatched li')?.textContent).toBe("p2 · pdf.pattern didn't matchB/F 100.00");
    expect(view!.container.querySelectorAll('.parsed-rows tbody tr').length).toBe(3);
    await typeInto(q('input[type="search"]'), '1,234.5');
    expect(q('.search-count')?.textContent).toBe('1 of 3');
    expect(localStorage.getItem('odk.ui.parser.search.icici-parser.yaml')).toBe('"1,234.5"');
    await typeInto(q('input[type="search"]'), 'nothing like it');
    expect(text()).toContain('No transactions match.');
  });

  it('says so when the previewed text has no parsing rules', async () => {
    localStorage.setItem('odk.statementsPath.hdfc-parser.yaml', '/s');
    await show({ list_plugins: () => [plugin('hdfc-parser.yaml', 'HDFC')] });
    await settleUntil(() => text().includes('No parsing rules yet'));
    expect(text()).toContain('No parsing rules yet, so nothing is parsed.');
  });

  it('shows a failed preview above the split view', async () => {
    await show({ list_plugins: () => [plugin('icici-parser.yaml', 'ICICI')], preview_parse: () => new Failure('file vanished') });
    await waitDebounce();
    expect(q('.preview > .error-box')?.textContent).toBe('file vanished');
  });

  it('asks before deleting, names the senders and notifies', async () => {
    let gone = false;
    const backend = await show({
      list_plugins: () => (gone ? [] : [plugin('icici-parser.yaml', 'ICICI')]),
      '__shell/ask': () => true,
      delete_plugin: () => {
        gone = true;
        return '/p/.deleted/icici-parser 2026-12-15 12-00-00.yaml';
      },
    });
    await click(button('Delete'));
    expect(backend.named('__shell/ask')[0]!.args).toMatchObject({
      message:
        "Delete the parser “ICICI” (icici-parser.yaml)?\n\nIt's used by: ICICI Bank (Main). Their new statements can't be read until you link another parser (Sources → Edit).\nRows it already read stay in your data.\n\nThe file is moved to the plugins folder's .deleted folder, so it can be put back.",
      okLabel: 'Delete parser',
      kind: 'warning',
    });
    expect(backend.named('delete_plugin')[0]!.args).toEqual({ fileName: 'icici-parser.yaml' });
    expect(notices.get().map((n) => n.text)).toEqual([
      'Deleted the parser “ICICI”. The file was moved to /p/.deleted/icici-parser 2026-12-15 12-00-00.yaml.',
    ]);
    await settle();
    expect(fileLine()).toBe('Name the plugin; it also decides the file name. · Not saved yet');
  });

  it('sends the chosen file password to the preview', async () => {
    const backend = await show({ list_plugins: () => [plugin('icici-parser.yaml', 'ICICI')] });
    await waitDebounce();
    await click(q('[aria-label="File password"]'));
    const options = [...view!.container.querySelectorAll('[role="option"]')];
    expect(options.map((o) => o.textContent)).toEqual([
      "Automatic (each file's sender)",
      'No password',
      'Main · ICICI Bank saved password',
      'Type a password…',
    ]);
    await act(async () => {
      options[3]!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    });
    await settle();
    expect(q<HTMLInputElement>('input[type="password"]')?.placeholder).toBe('Password (not saved)');
    await typeInto(q('input[type="password"]'), 'pw');
    expect(backend.named('preview_parse').at(-1)!.args.password).toEqual({ kind: 'typed', password: 'pw' });
    expect(backend.named('resolve_password').at(-1)!.args.source).toEqual({ kind: 'typed', password: 'pw' });
  });
});
