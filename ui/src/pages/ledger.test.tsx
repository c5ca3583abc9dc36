// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { monthKey } from '../lib/format';
import { notices } from '../state/notifications';
import { writeOdkExport } from '../state/sync';
import { Failure, fakeBackend, type Handler } from '../testing/fake_backend';
import { click, render, settle, type Rendered } from '../testing/render';
import { LedgerPage } from './ledger';
import { addMonths, longMonth } from './odk/figures';
import { headers, type OdkFiles } from './odk/ledger_data';

const month = monthKey(new Date());

function files(): OdkFiles {
  return {
    folder: '/home/me/ODK',
    suffix: '_',
    files: {
      networth: {
        header: headers.networth,
        rows: [
          ['1', 'Asset', 'Bank', 'Savings account', '1000', month, '1', 'House'],
          ['2', 'Liability', 'Loan', 'Car loan', '400', month, '0', ''],
        ],
        hash: 'nw-hash',
      },
      income: { header: headers.income, rows: [['3', 'Active Income', 'Salary', 'Pay', '5000', month]], hash: 'in-hash' },
      goals: { header: headers.goals, rows: [['7', 'House', '50000', '0', '', '', '0']], hash: 'goal-hash' },
      accounts: {
        header: headers.accounts,
        rows: [
          ['10', 'Savings', '100', '', '', '', '', '', ''],
          ['11', 'Current', '', '', '', '', '', '', ''],
        ],
        hash: 'acc-hash',
      },
      transfer_rules: {
        header: headers.transfer_rules,
        rows: [
          ['20', '10', '11', '50', '5', ''],
          ['21', '11', '10', '75', '21', ''],
        ],
        hash: 'tr-hash',
      },
    },
  };
}

let view: Rendered | null = null;
const navigate = vi.fn();

beforeEach(() => {
  notices.set([]);
  localStorage.clear();
  navigate.mockClear();
});

afterEach(() => {
  view?.unmount();
  view = null;
  vi.unstubAllGlobals();
});

async function show(handlers: Record<string, Handler> = {}, screen?: string) {
  if (screen !== undefined) localStorage.setItem('odk.ui.odk.screen', JSON.stringify(screen));
  const backend = fakeBackend({ odk_files: () => files(), ...handlers });
  view = await render(<LedgerPage onNavigate={navigate} />);
  await settle();
  return backend;
}

const root = () => view!.container;
const text = () => root().textContent ?? '';
const button = (label: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent === label || b.getAttribute('aria-label') === label) ?? null;
const noticeTexts = () => notices.get().map((n) => n.text);

async function type(input: Element | null, value: string) {
  if (input === null) throw new Error('no input');
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), 'value')!.set!;
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const field = (label: string) =>
  [...document.querySelectorAll('.lg-field')].find((f) => f.querySelector('.lg-field-label')?.textContent === label) ?? null;
const input = (label: string) => field(label)?.querySelector('input, textarea') ?? null;

async function openEntry(description: string) {
  const row = [...root().querySelectorAll('.lg-entry-main')].find((r) => r.textContent?.includes(description));
  await click(row ?? null);
}

describe('loading the ledger', () => {
  it('reads the files again after an export has written them', async () => {
    const backend = await show({ odk_export: () => ({ files: [] }) });
    expect(backend.named('odk_files')).toHaveLength(1);
    await act(async () => {
      await writeOdkExport();
    });
    await settle();
    expect(backend.named('odk_export').map((c) => c.args)).toEqual([{ write: true }]);
    expect(backend.named('odk_files')).toHaveLength(2);
  });

  it('shows the error with a way to the Export page when the files cannot be read', async () => {
    await show({ odk_files: () => new Failure('ODK data folder not found: /gone') });
    expect(root().querySelector('.error-box')?.textContent).toBe('ODK data folder not found: /gone');
    await click(button('Go to Export'));
    expect(navigate).toHaveBeenCalledWith('export');
    expect(root().querySelector('.lg-screen')).toBeNull();
  });

  it('says so when the folder holds no data set', async () => {
    await show({ odk_files: () => ({ folder: '/home/me/ODK', suffix: null, files: {} }) });
    expect(text()).toContain('No Ondrake data in /home/me/ODK yet.');
    expect(text()).toContain('Export from the Export page, or open Ondrake once with this folder.');
    expect(root().querySelector('.lg-screen')).toBeNull();
  });

  it('shows the dashboard of the current month with the loading time, and reloads on request', async () => {
    const backend = await show();
    expect(root().querySelector('.ledger-loaded')?.textContent).toMatch(/^Loaded \d\d \w{3} \d{4} \d\d:\d\d$/);
    expect(root().querySelector('.ledger-loaded')?.getAttribute('title')).toBe('/home/me/ODK');
    expect(root().querySelector('.ledger-screen-name')?.textContent).toBe('Dashboard');
    expect(root().querySelector('.lg-month-name')?.textContent).toBe(longMonth(month));
    expect(button('Next month')?.hasAttribute('disabled')).toBe(true);
    expect(text()).toContain('₹600');
    await click(button('Reload'));
    expect(backend.named('odk_files').length).toBe(2);
  });

  it('remembers the chosen screen', async () => {
    await show({}, 'accounts');
    expect(root().querySelector('.ledger-screen-name')?.textContent).toBe('Accounts');
    await click(button('Goals'));
    expect(localStorage.getItem('odk.ui.odk.screen')).toBe('"goals"');
  });
});

describe('writing edits', () => {
  const saveLoanAt = async (amount: string) => {
    if (button('Edit') === null) await openEntry('Car loan');
    await click(button('Edit'));
    await type(input('Amount *'), amount);
    await click(button('Save Changes'));
  };

  it('sends the touched file with its hash and works on the files the reply gives back', async () => {
    const after = files();
    after.files.networth.hash = 'nw-hash-2';
    const backend = await show({ odk_write: () => ({ files: after, backup: null }) }, 'networth');
    await saveLoanAt('250');
    const [call] = backend.named('odk_write');
    expect(call.args).toEqual({
      suffix: '_',
      writes: [
        {
          base: 'networth',
          header: headers.networth,
          rows: [files().files.networth.rows[0], ['2', 'Liability', 'Loan', 'Car loan', '250.0', month, '0', '']],
          expectedHash: 'nw-hash',
        },
      ],
    });
    expect(noticeTexts()).toEqual(['Saved in Ondrake.']);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    await saveLoanAt('300');
    expect((backend.named('odk_write')[1].args.writes as { expectedHash: string }[])[0].expectedHash).toBe('nw-hash-2');
  });

  it('offers the backup a write took, and restores it', async () => {
    const backend = await show(
      { odk_write: () => ({ files: files(), backup: '/home/me/ODK/backup/1' }), restore_odk_backup: () => '/home/me/ODK/backup/2' },
      'networth',
    );
    await saveLoanAt('250');
    const notice = notices.get()[0];
    expect(notice.text).toBe('Saved in Ondrake. Its files were backed up first.');
    expect(notice.action?.label).toBe('Restore');
    await act(async () => notice.action!.run());
    await settle();
    expect(backend.named('restore_odk_backup')[0].args).toEqual({ backup: '/home/me/ODK/backup/1' });
    expect(backend.named('odk_files').length).toBe(2);
    expect(noticeTexts()).toContain("Ondrake's files restored from the backup.");
  });

  it('a refused write is an error notice and the form stays open with its values', async () => {
    const refusal =
      "Ondrake's networth file changed since it was loaded (in ODK or by a sync). Nothing was saved: reload and make the change again.";
    await show({ odk_write: () => new Failure(refusal) }, 'networth');
    await saveLoanAt('250');
    expect(notices.get().map((n) => [n.kind, n.text])).toEqual([['error', refusal]]);
    expect(document.querySelector('[role="dialog"]')?.getAttribute('aria-label')).toBe('Edit Net Worth');
    expect((input('Amount *') as HTMLInputElement).value).toBe('250');
    expect(button('Save Changes')?.hasAttribute('disabled')).toBe(false);
  });

  it('checks the entry form without calling the back end', async () => {
    const backend = await show({}, 'income');
    await click(button('+ Add Income'));
    expect(document.querySelector('[role="dialog"]')?.getAttribute('aria-label')).toBe('Add Income');
    await type(input('Description *'), '   ');
    await type(input('Amount *'), '0');
    await click(button('Add Entry'));
    expect([...document.querySelectorAll('.lg-field-error')].map((e) => e.textContent)).toEqual(['Required', 'Required', 'Required']);
    expect(backend.named('odk_write')).toEqual([]);
  });

  it('deletes an entry only after the question', async () => {
    const answers = [false, true];
    const backend = await show({ '__shell/ask': () => answers.shift(), odk_write: () => ({ files: files() }) }, 'networth');
    await openEntry('Car loan');
    await click(button('Delete'));
    const ask = backend.named('__shell/ask')[0].args;
    expect(ask.message).toBe(
      `Delete this net worth entry?\n\nCar loan: ₹400 (Loan, ${longMonth(month)})\n\nThis changes Ondrake's files (they are backed up first).`,
    );
    expect(ask.okLabel).toBe('Delete');
    expect(ask.kind).toBe('warning');
    expect(backend.named('odk_write')).toEqual([]);
    await click(button('Delete'));
    const writes = backend.named('odk_write')[0].args.writes as { base: string; rows: string[][] }[];
    expect(writes.map((w) => [w.base, w.rows.length])).toEqual([['networth', 1]]);
  });

  it('deleting an account names its auto transfers and removes them in the same write', async () => {
    const backend = await show({ '__shell/ask': () => true, odk_write: () => ({ files: files() }) }, 'accounts');
    const row = [...root().querySelectorAll('.lg-entry-main')].find((r) => r.textContent?.includes('Savings'));
    await click(row ?? null);
    await click(button('Delete'));
    expect(backend.named('__shell/ask')[0].args.message).toBe(
      `Delete the account "Savings"?\n\nIts 2 auto transfers will be deleted too.\n\nThis changes Ondrake's files (they are backed up first).`,
    );
    const writes = backend.named('odk_write')[0].args.writes as { base: string; rows: string[][] }[];
    expect(writes.map((w) => [w.base, w.rows])).toEqual([
      ['accounts', [files().files.accounts.rows[1]]],
      ['transfer_rules', []],
    ]);
  });

  it('copies a month: the form explains what it will do', async () => {
    const backend = await show({ odk_write: () => ({ files: files() }) }, 'networth');
    await click(button('Copy Month'));
    const info = () => document.querySelector('.lg-info')?.textContent;
    expect(info()).toBe('2 entries will be copied.');
    await click(button('Copy 2 entries'));
    const rows = (backend.named('odk_write')[0].args.writes as { rows: string[][] }[])[0].rows;
    expect(rows.slice(2).map((r) => [r[3], r[5]])).toEqual([
      ['Savings account', addMonths(month, -1)],
      ['Car loan', addMonths(month, -1)],
    ]);
  });
});

describe('the account and transfer forms', () => {
  it.each([
    { name: 'a date that is not in the calendar', start: '2026-02-30', stop: '', errors: ['YYYY-MM-DD'] },
    { name: 'an end before the start', start: '2026-03-01', stop: '2026-02-01', errors: ['YYYY-MM-DD, not before the start'] },
    { name: 'a negative balance', start: '', stop: '', balance: '-1', errors: ['Enter a number of 0 or more'] },
  ])('refuses $name', async ({ start, stop, balance, errors }) => {
    const backend = await show({}, 'accounts');
    await click(button('Add account'));
    await type(input('Account Name *'), 'Fixed deposit');
    await type(input('Start Date'), start);
    await type(input('End Date'), stop);
    if (balance !== undefined) await type(input('Balance'), balance);
    await click(button('Add Account'));
    expect([...document.querySelectorAll('.lg-field-error')].map((e) => e.textContent)).toEqual(errors);
    expect(backend.named('odk_write')).toEqual([]);
  });

  it('lists the transfer rules by their from account with their days', async () => {
    const backend = await show({ '__shell/ask': () => false }, 'transfers');
    expect([...root().querySelectorAll('.lg-transfer-main')].map((r) => r.textContent)).toEqual([
      '↳Current₹50 · 5th',
      '↳Savings₹75 · 21st',
    ]);
    await click(root().querySelector('[aria-label="Delete transfer"]'));
    expect(backend.named('__shell/ask')[0].args.message).toBe(
      "Delete the transfer of ₹50 from Savings to Current on the 5th?\n\nThis changes Ondrake's files (they are backed up first).",
    );
  });
});
