// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ExportPlan, RowChange } from '../../lib/commands';
import { notices } from '../../state/notifications';
import { Failure, fakeBackend, type Handler } from '../../testing/fake_backend';
import { resetShared } from '../../testing/reset';
import { click, render, settle, type Rendered } from '../../testing/render';
import { ExportPage } from '../export';

let view: Rendered | null = null;

beforeEach(() => {
  resetShared();
});

afterEach(() => {
  view?.unmount();
  view = null;
  vi.unstubAllGlobals();
});

const change = (monthYear: string, kind: RowChange['change'], description = 'Salary'): RowChange => ({
  monthYear,
  type: 'Active',
  category: 'Job',
  description,
  amount: 1000,
  change: kind,
});

const plan = (more: Partial<ExportPlan> = {}): ExportPlan => ({
  suffix: 'a1b2',
  newDataSet: false,
  otherSuffixes: [],
  files: [
    { table: 'income', added: 1, updated: 0, removed: 0, changes: [change('2026-03', 'new'), change('2026-04', 'unchanged', 'Bonus')], skippedDuplicates: [] },
    { table: 'expense', added: 0, updated: 1, removed: 1, changes: [change('2026-04', 'updated', 'Rent'), change('2026-02', 'removed', 'Gym')], skippedDuplicates: ['Groceries 2026-04'] },
  ],
  goals: { added: ['Car'] },
  accounts: { added: [], updated: [{ name: 'FD', balance: 5000, monthYear: '2026-04', previous: null }] },
  ...more,
});

const info = {
  history: [
    { when: '2026-04-05 14:30', folder: '/odk', months: ['2026-03', '2026-04'], changes: 7, backup: '/odk/backups/b2' },
    { when: '2026-03-01 09:00', folder: '/odk', months: [], changes: 0, backup: '/odk/backups/b1' },
    { when: '2026-02-01 09:00', folder: '/odk', months: [], changes: 0 },
  ],
  backups: ['/odk/backups/b2'],
};

async function show(handlers: Record<string, Handler>) {
  const backend = fakeBackend({ export_info: () => info, ...handlers });
  view = await render(<ExportPage onNavigate={() => undefined} />);
  await settle();
  await settle();
  return backend;
}

const q = (s: string) => view!.container.querySelector(s);
const button = (text: string) => [...view!.container.querySelectorAll('button')].find((b) => b.textContent === text) ?? null;
const exportButton = () => q('.page-actions .button-main') as HTMLButtonElement;
const cells = (tableIndex: number) =>
  [...view!.container.querySelectorAll('table')[tableIndex].querySelectorAll('tbody tr')].map((r) =>
    [...r.children].map((c) => c.textContent),
  );

describe('ExportPage', () => {
  it.each([
    ['an existing data set by its suffix', plan(), 'Data set a1b2'],
    ['a new data set without a name the write would not use', plan({ suffix: '_20261215_153904', newDataSet: true }), 'New data set, named when the export writes it'],
  ])('notes %s', async (_name, answer, note) => {
    await show({ get_settings: () => ({ odkFolder: '/odk' }), odk_export: () => answer });
    expect([...view!.container.querySelectorAll('.card-note')].map((n) => n.textContent)).toContain(note);
  });

  it('without a folder calls no preview and keeps the export button disabled', async () => {
    const backend = await show({ get_settings: () => ({ odkFolder: '' }) });
    expect(backend.named('odk_export')).toEqual([]);
    expect(exportButton().disabled).toBe(true);
    expect(view!.container.textContent).toContain("Choose Ondrake's data folder (Destination) to see what an export would change.");
    expect(button('Choose…')).not.toBeNull();
  });

  it('previews the changes, newest month first, with the counts and the goals and accounts', async () => {
    const backend = await show({ get_settings: () => ({ odkFolder: '/odk' }), odk_export: () => plan() });
    expect(backend.named('odk_export').map((c) => c.args)).toEqual([{ write: false }]);
    expect(exportButton().textContent).toBe('Export 5 changes');
    expect([...view!.container.querySelectorAll('.figure')].map((f) => f.textContent)).toEqual([
      'Last export05 Apr 202614:30 · 7 changes',
      'Ready to send51 new · 1 updated · 1 removed · 2 goals/accounts',
      'ODK backups kept1taken before each export',
    ]);
    expect(cells(0)).toEqual([
      ['Apr 2026', 'Expenses', 'RentActive · Job', '1,000.00', 'Updated'],
      ['Mar 2026', 'Income', 'SalaryActive · Job', '1,000.00', 'New'],
      ['Feb 2026', 'Expenses', 'GymActive · Job', '1,000.00', 'Removed'],
    ]);
    expect(q('.badge-missing')?.textContent).toBe('Removed');
    expect(q('details summary')?.textContent).toBe('1 not exported: Ondrake already has a matching entry made in ODK');
    expect(q('details li')?.textContent).toBe('Expenses: Groceries 2026-04');
    expect([...view!.container.querySelectorAll('.plain-list li')].map((l) => l.textContent)).toEqual([
      'Goal Car New',
      'Account FD: none → 5,000.00 Updated',
    ]);
    await click(button('Unchanged (1)'));
    expect(cells(0).map((r) => r[2])).toEqual(['BonusActive · Job']);
    expect(localStorage.getItem('odk.ui.export.filter')).toBe('"unchanged"');
  });

  it('lists the history with Restore only for backups still kept', async () => {
    await show({ get_settings: () => ({ odkFolder: '' }) });
    expect(cells(0)).toEqual([
      ['05 Apr 2026 14:30', 'Mar 2026, Apr 2026', '7', 'Restore'],
      ['01 Mar 2026 09:00', 'no changes', '0', 'no longer kept'],
      ['01 Feb 2026 09:00', 'no changes', '0', 'none'],
    ]);
  });

  it('says when there is nothing to export', async () => {
    await show({
      get_settings: () => ({ odkFolder: '/odk' }),
      odk_export: () => plan({ files: [{ table: 'income', added: 0, updated: 0, removed: 0, changes: [change('2026-04', 'unchanged')] }], goals: { added: [] }, accounts: { added: [], updated: [] } }),
    });
    expect(view!.container.textContent).toContain('Nothing to export: Ondrake already has all of it.');
    expect(exportButton().disabled).toBe(true);
    expect(exportButton().textContent).toBe('Export 0 changes');
  });

  it('shows a failed preview as an error box and disables the export', async () => {
    await show({ get_settings: () => ({ odkFolder: '/gone' }), odk_export: () => new Failure('ODK data folder not found: /gone') });
    expect(q('[role="alert"]')?.textContent).toBe('ODK data folder not found: /gone');
    expect(exportButton().disabled).toBe(true);
  });

  it('exports after the confirmation, offers the restore of the backup and loads again', async () => {
    const backend = await show({
      get_settings: () => ({ odkFolder: '/odk' }),
      odk_export: (args) => (args.write === true ? plan({ backup: '/odk/backups/b3' }) : plan()),
      '__shell/ask': () => true,
      restore_odk_backup: () => '/odk/backups/b4',
    });
    await click(exportButton());
    await settle();
    expect(backend.named('__shell/ask')[0].args.message).toBe(
      'Export 5 changes to Ondrake?\n\nClose Ondrake first on every device that uses this data folder, and reopen it once the new files have reached that device. ODK\'s current files are backed up first.',
    );
    expect(backend.named('__shell/ask')[0].args.okLabel).toBe('Export');
    expect(backend.named('odk_export').map((c) => c.args.write)).toEqual([false, true, false]);
    expect(notices.get().map((n) => [n.text, n.action?.label])).toEqual([
      ["Exported 5 changes to Ondrake. ODK's previous files were backed up.", 'Restore'],
    ]);
    await act(async () => notices.get()[0].action?.run());
    await settle();
    expect(backend.named('restore_odk_backup').map((c) => c.args)).toEqual([{ backup: '/odk/backups/b3' }]);
    expect(notices.get().map((n) => n.text)).toContain("Ondrake's files restored from the backup.");
  });

  it('stores a chosen folder and loads again', async () => {
    let folder = '';
    const backend = await show({
      get_settings: () => ({ odkFolder: folder }),
      '__shell/open_dialog': () => '/home/u/ODK',
      set_odk_folder: (args) => {
        folder = args.folder as string;
        return null;
      },
      odk_export: () => plan(),
    });
    await click(button('Choose…'));
    await settle();
    expect(backend.named('__shell/open_dialog')[0].args).toEqual({ directory: true, title: "Ondrake's data folder" });
    expect(backend.named('set_odk_folder').map((c) => c.args)).toEqual([{ folder: '/home/u/ODK' }]);
    expect(backend.named('odk_export').length).toBe(1);
    expect(button('Change…')).not.toBeNull();
  });
});
