// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hasUnsaved } from '../state/guard';
import { notices } from '../state/notifications';
import { Failure, fakeBackend, type Handler } from '../testing/fake_backend';
import { click, render, settle, typeInto, type Rendered } from '../testing/render';
import { ExportCard, ImportCard } from './settings/backup_cards';
import { SettingsPage } from './settings';

let view: Rendered | null = null;

beforeEach(() => {
  notices.set([]);
  localStorage.clear();
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.unstubAllGlobals();
});

const settings = {
  pluginsDir: '/app/Plugins',
  databasePath: '/app/Statements/transactions.sqlite',
  autoFetchOnStartup: false,
  odkFolder: '',
  autoExportAfterSync: false,
};
const thisYear = String(new Date().getFullYear());
const info = {
  folder: '/app',
  oldStatements: '',
  statementsBytes: 3145728,
  statementsFiles: 14,
  databaseBytes: 500,
  // What an export with statements stores: the plugins too, no database backups.
  exportFiles: 12,
  exportBytes: 291840,
  years: [
    { year: thisYear, files: 4, bytes: 1048576, archived: false },
    { year: '2024', files: 10, bytes: 2097152, archived: false },
    { year: '2023', files: 0, bytes: 0, archived: true },
  ],
  oldestMonth: '2023-04',
};
const backups = [{ path: '/db/b1.sqlite', when: '2026-04-05 10:22:33', reason: 'apply rules', size: 1572864 }];

async function show(handlers: Record<string, Handler> = {}) {
  const backend = fakeBackend({
    app_folder_info: () => info,
    get_settings: () => settings,
    list_db_backups: () => backups,
    '__shell/version': () => '1.0.8',
    ...handlers,
  });
  view = await render(<SettingsPage />);
  await settle();
  return backend;
}

const $ = (selector: string) => view!.container.querySelector(selector);
const all = (selector: string) => [...view!.container.querySelectorAll(selector)];
const button = (label: string) => (all('button').find((b) => b.textContent === label) as HTMLButtonElement | undefined) ?? null;
const check = (label: string) =>
  all('label.check').find((l) => l.textContent?.startsWith(label))?.querySelector('input') as HTMLInputElement;
const input = (label: string) =>
  (all('label').find((l) => l.querySelector('.field-label')?.textContent === label)?.querySelector('input') ??
    $(`input[aria-label="${label}"]`)) as HTMLInputElement;
const cardTitles = () => all('.card-title').map((t) => t.textContent);

describe('the Settings page', () => {
  it('shows the opener\'s refusal of the app folder', async () => {
    await show({ '__shell/reveal_path': () => new Failure('Not allowed to open /data/docs/App') });
    await click(button('Open folder'));
    expect(notices.get().map((n) => [n.kind, n.text])).toEqual([['error', 'Not allowed to open /data/docs/App']]);
  });

  it('shows the cards in two columns with the figures', async () => {
    await show();
    expect(cardTitles()).toEqual([
      'General',
      'Plugins and database',
      'Automatic database backups',
      'Backup & restore: export',
      'Backup & restore: import',
      'Storage',
      'About',
    ]);
    expect($('[data-testid="version"]')?.textContent).toBe('version 1.0.8');
    expect(all('.figure').map((f) => f.textContent)).toEqual([
      'Database1 KB',
      'Statement files143.0 MB',
      'Oldest statementApr 2023',
    ]);
    expect(all('table.years tbody tr').map((r) => r.textContent)).toEqual([
      `${thisYear}41.0 MBcurrent year`,
      '2024102.0 MBArchive year…',
      '202301 KBarchived',
    ]);
    expect(all('table.backups tbody tr').map((r) => r.textContent)).toEqual(['05 Apr 2026 10:22apply rules1.5 MBRestore']);
    expect(check('Include statements').parentElement?.textContent).toContain('(12 files, 285 KB)');
  });

  it('shows a failed load in the page error box and the no-backups text', async () => {
    await show({ get_settings: () => new Failure('config.yaml is unreadable'), list_db_backups: () => new Failure('x') });
    expect($('.page-error')?.textContent).toBe('config.yaml is unreadable');
    expect(cardTitles()).not.toContain('General');
    expect(view!.container.textContent).toContain(
      'None yet. One is taken before every bulk change (applying rules, removing or re-reading months, restoring).',
    );
  });

  it.each([
    ['Sync when the app starts', 'set_auto_fetch'],
    ['Export to Ondrake after each sync', 'set_auto_export'],
  ])('the switch "%s" calls %s and reloads', async (label, command) => {
    const backend = await show({ [command]: () => new Failure('could not write config.yaml') });
    await click(check(label));
    expect(backend.named(command).map((c) => c.args)).toEqual([{ enabled: true }]);
    expect(notices.get().map((n) => [n.text, n.kind])).toEqual([['could not write config.yaml', 'error']]);
    expect(backend.named('get_settings')).toHaveLength(2);
    expect(check(label).checked).toBe(false);
  });

  it('stores the display choices and applies the theme', async () => {
    await show();
    await click(button('Dark'));
    await click(button('2026-10-02'));
    await click(button('112,512.38'));
    expect([localStorage.getItem('odk.ui.theme'), localStorage.getItem('odk.ui.format.date'), localStorage.getItem('odk.ui.format.number')]).toEqual(
      ['"dark"', '"iso"', '"intl"'],
    );
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    await click(button('Light'));
  });

  it('offers "Save folders" only after a path changed, guards it, and saves the copy', async () => {
    const backend = await show({ save_settings: () => null });
    expect(button('Save folders')).toBeNull();
    await typeInto(input('Plugins folder'), '/elsewhere/Plugins');
    expect(view!.container.textContent).toContain('Parsers and Rules reload from the new plugins folder.');
    expect(hasUnsaved()).toBe(true);
    await click(button('Save folders'));
    expect(backend.named('save_settings').map((c) => c.args)).toEqual([{ settings: { ...settings, pluginsDir: '/elsewhere/Plugins' } }]);
    expect(notices.get().map((n) => n.text)).toEqual(['Folders saved.']);
    expect(hasUnsaved()).toBe(false);
  });

  it('restores a database backup after asking', async () => {
    const backend = await show({ '__shell/ask': () => true, restore_db_backup: () => '/db/b2.sqlite' });
    await click(button('Restore'));
    expect(backend.named('__shell/ask').map((c) => [c.args.message, c.args.okLabel])).toEqual([
      ['Restore the database as it was on 05 Apr 2026 10:22 (before apply rules)? The current database is backed up first.', 'Restore'],
    ]);
    expect(backend.named('restore_db_backup').map((c) => c.args)).toEqual([{ path: '/db/b1.sqlite' }]);
    expect(notices.get().map((n) => n.text)).toEqual(['Database restored. The previous one was backed up first.']);
    expect(backend.named('list_db_backups')).toHaveLength(2);
  });

  it('archives a past year after asking', async () => {
    const backend = await show({ '__shell/ask': () => true, archive_statement_year: () => 10 });
    await click(button('Archive year…'));
    expect(backend.named('__shell/ask')[0].args).toMatchObject({
      message:
        "Archive 2024? Its statement files are zipped into Statements/Archive/2024.zip and removed from the month folders. Their rows stay in your data, but they can't be re-read until you unzip them.",
      okLabel: 'Archive',
    });
    expect(backend.named('archive_statement_year').map((c) => c.args)).toEqual([{ year: '2024' }]);
    expect(notices.get().map((n) => n.text)).toEqual(['Archived 10 statement files of 2024.']);
  });
});

describe('the export card', () => {
  const summary = { path: '/home/me/b.zip', files: 12, bytes: 1572864, passwords: 2, notIncluded: ['/mnt/other'], copiedAsIs: [] };

  async function showExport(handlers: Record<string, Handler>) {
    const backend = fakeBackend({ '__shell/save_dialog': () => '/home/me/b.zip', ...handlers });
    view = await render(<ExportCard info={null} />);
    await settle();
    return backend;
  }

  it.each([
    ['1234567', '1234567', 'Use at least 8 characters.', true],
    ['12345678', '12345679', 'The two passphrases differ.', true],
    ['12345678', '12345678', null, false],
  ])('passphrase %j / %j', async (a, b, problem, disabled) => {
    await showExport({});
    await click(check('Include passwords'));
    expect(view!.container.textContent).toContain('(Argon2id + AES-256-GCM)');
    await typeInto(input('Passphrase'), a);
    await typeInto(input('Repeat passphrase'), b);
    expect($('.passphrase-problem')?.textContent ?? null).toBe(problem);
    expect(button('Export…')!.disabled).toBe(disabled);
  });

  it('exports with the passphrase, then empties it and shows the result', async () => {
    const backend = await showExport({ export_backup: () => summary });
    await click(check('Include statements'));
    await click(check('Include passwords'));
    await typeInto(input('Passphrase'), 'long enough');
    await typeInto(input('Repeat passphrase'), 'long enough');
    await click(button('Export…'));
    expect(backend.named('__shell/save_dialog')[0].args).toMatchObject({
      title: 'Export to',
      defaultPath: `ondrake-rurarozida-${new Date().toISOString().slice(0, 10)}.zip`,
      filters: [{ name: 'Zip', extensions: ['zip'] }],
    });
    expect(backend.named('export_backup').map((c) => c.args)).toEqual([
      { dest: '/home/me/b.zip', includeStatements: true, passphrase: 'long enough' },
    ]);
    expect([input('Passphrase').value, input('Repeat passphrase').value]).toEqual(['', '']);
    expect($('.export-result')?.textContent).toBe(
      'Exported 12 files (1.5 MB) plus the settings and 2 encrypted passwords to /home/me/b.zip.' +
        'Not included (statement folders outside the app folder): /mnt/other',
    );
    expect(JSON.stringify(localStorage)).not.toContain('long enough');
  });

  it('says which damaged database was stored as it is', async () => {
    const line = 'Statements/transactions.sqlite could not be read as a database (database disk image is malformed); it was stored as it is on disk, with its log';
    await showExport({ export_backup: () => ({ ...summary, notIncluded: [], copiedAsIs: [line] }) });
    await click(button('Export…'));
    expect($('.export-result .warning')?.textContent).toBe(line);
  });

  it('unticking the passwords empties the fields and sends no passphrase', async () => {
    const backend = await showExport({ export_backup: () => ({ ...summary, passwords: 0, notIncluded: [] }) });
    await click(check('Include passwords'));
    await typeInto(input('Passphrase'), 'long enough');
    await click(check('Include passwords'));
    await click(check('Include passwords'));
    expect(input('Passphrase').value).toBe('');
    await click(check('Include passwords'));
    await click(button('Export…'));
    expect(backend.named('export_backup')[0].args).toEqual({ dest: '/home/me/b.zip', includeStatements: false, passphrase: null });
  });

  it('shows a failed export in the card', async () => {
    await showExport({ export_backup: () => new Failure('disk full') });
    await click(button('Export…'));
    expect($('.error-box')?.textContent).toBe('disk full');
  });
});

describe('the import card', () => {
  const manifest = (includesPasswords: boolean, includesStatements = true) => ({
    app: 'ondrake-rurarozida',
    formatVersion: 1,
    created: '2026-04-05T10:00:00+05:30',
    sourceFolder: '/old/app',
    includesStatements,
    includesPasswords,
  });

  async function showImport(handlers: Record<string, Handler>) {
    const backend = fakeBackend({ '__shell/open_dialog': () => '/home/me/b.zip', '__shell/ask': () => true, ...handlers });
    const imported = vi.fn();
    view = await render(<ImportCard onImported={imported} />);
    await settle();
    return { backend, imported };
  }

  it.each([
    ['without passwords', false, '', null],
    ['with passwords and an empty field', true, '', null],
    ['with passwords and a typed passphrase', true, 'long enough', 'long enough'],
  ])('imports %s', async (_name, includesPasswords, typed, sent) => {
    const { backend, imported } = await showImport({
      inspect_backup: () => manifest(includesPasswords),
      import_backup: () => ({ files: 9, passwords: sent === null ? 0 : 3, backup: '/app/.backups/1' }),
    });
    expect(view!.container.textContent).toContain('No file chosen');
    localStorage.setItem('odk.ui.format.date', '"iso"');
    await click(button('Choose…'));
    expect(view!.container.querySelector('.manifest p')?.textContent).toMatch(/^Exported 2026-04-0\d \d\d:\d\d from \/old\/app$/);
    expect(backend.named('__shell/open_dialog')[0].args).toMatchObject({ title: 'Import from', filters: [{ name: 'Zip', extensions: ['zip'] }] });
    expect(view!.container.textContent).toContain('Settings and plugins, statements and the database');
    expect(view!.container.textContent).toContain(includesPasswords ? 'Encrypted passwords included' : 'No passwords');
    expect(input('Passphrase') === undefined || input('Passphrase') === null).toBe(!includesPasswords);
    if (typed !== '') await typeInto(input('Passphrase'), typed);
    await click(button('Import'));
    expect(backend.named('__shell/ask')[0].args).toMatchObject({ okLabel: 'Import', kind: 'warning' });
    expect(backend.named('import_backup').map((c) => c.args)).toEqual([{ path: '/home/me/b.zip', passphrase: sent }]);
    expect(backend.named('__shell/message')[0].args.message).toBe(
      sent === null
        ? 'Imported 9 files. The previous files are in /app/.backups/1. The app reloads now.'
        : 'Imported 9 files and 3 passwords. The previous files are in /app/.backups/1. The app reloads now.',
    );
    expect(imported).toHaveBeenCalledOnce();
  });

  it('an unreadable archive shows its text and offers no import', async () => {
    const { backend } = await showImport({ inspect_backup: () => new Failure('not a backup archive') });
    await click(button('Choose…'));
    expect($('.error-box')?.textContent).toBe('not a backup archive');
    expect(view!.container.textContent).toContain('No file chosen');
    expect(button('Import')).toBeNull();
    expect(backend.named('import_backup')).toEqual([]);
  });

  it('a failed import shows its text and does not reload', async () => {
    const { imported } = await showImport({
      inspect_backup: () => manifest(false, false),
      import_backup: () => new Failure('the backup has no config.yaml'),
    });
    await click(button('Choose…'));
    expect(view!.container.textContent).toContain('Settings and plugins (no statements or database)');
    await click(button('Import'));
    expect($('.error-box')?.textContent).toBe('the backup has no config.yaml');
    expect(imported).not.toHaveBeenCalled();
  });
});
