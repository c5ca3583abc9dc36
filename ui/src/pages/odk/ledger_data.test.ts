import { describe, expect, it } from 'vitest';
import {
  buildWrites,
  copyMonth,
  decimalText,
  deleteAccount,
  deleteGoal,
  headers,
  newIds,
  readLedger,
  saveEntry,
  saveGoal,
  savePlanned,
  type OdkFile,
  type OdkFiles,
} from './ledger_data';

const file = (header: string[], rows: string[][], hash = `hash-${header[0]}-${rows.length}`): OdkFile => ({ header, rows, hash });

function dataSet(files: Record<string, OdkFile>): OdkFiles {
  return { folder: '/ledger', suffix: '_', files };
}

const networthRows = [
  ['1', 'Asset', 'Bank', 'Savings account', '1000', '2026-03', '1', 'House'],
  ['2', 'Liability', 'Loan', 'Car loan', '500.50', '2026-03', '0', ''],
  // written by hand in Ondrake: spacing and number form that a rewrite would change
  ['3', 'Asset', 'Stocks', 'Index fund', ' 2e3 ', '2026-02', '0', ''],
];

const sample = () =>
  dataSet({
    networth: file(headers.networth, networthRows.map((r) => [...r])),
    goals: file(headers.goals, [['7', 'House', '50000', '100', '2027-01', 'Down payment', '4278229990']]),
    accounts: file(headers.accounts, [
      ['10', 'Savings', '100', 'main', '2024-01-01', '', '3.5', '', ''],
      ['11', 'Current', '', '', '', '', '', '', ''],
    ]),
    transfer_rules: file(headers.transfer_rules, [
      ['20', '10', '11', '50', '5', ''],
      ['21', '11', '10', '75', '15', 'back'],
      ['22', '11', '12', '5', '1', ''],
    ]),
    settings: file(['key', 'value'], [['currency', 'USD'], ['efTargetMonths', '3']]),
  });

describe('reading the data set', () => {
  it('reads each record from its cells, with missing files as empty lists', () => {
    const data = readLedger(sample());
    expect(data.networth[0]).toEqual({
      id: 1, type: 'Asset', category: 'Bank', description: 'Savings account', amount: 1000,
      monthYear: '2026-03', isEmergencyFund: true, goal: 'House',
    });
    expect(data.networth[1].goal).toBeNull();
    expect(data.networth[2].amount).toBe(2000);
    expect(data.goals[0]).toEqual({
      id: 7, name: 'House', target: 50000, current: 100, deadline: '2027-01', description: 'Down payment', colorValue: 4278229990,
    });
    expect(data.accounts[0]).toMatchObject({ balance: 100, note: 'main', startDate: '2024-01-01', stopDate: null, interestRate: 3.5 });
    expect(data.accounts[1]).toMatchObject({ balance: null, note: null, interestRate: null });
    expect(data.transfers[1]).toEqual({ id: 21, fromAccountId: 11, toAccountId: 10, amount: 75, dayOfMonth: 15, note: 'back' });
    expect(data.income).toEqual([]);
    expect(data.currency).toBe('USD');
    expect(data.efTargetMonths).toBe(3);
  });

  it.each([
    { name: 'no settings file', rows: null, currency: 'INR', months: 6 },
    { name: 'blank currency, zero months', rows: [['currency', '  '], ['efTargetMonths', '0']], currency: 'INR', months: 6 },
    { name: 'months not a number', rows: [['currency', 'EUR'], ['efTargetMonths', 'six']], currency: 'EUR', months: 6 },
    { name: 'fractional months cut', rows: [['efTargetMonths', '4.7']], currency: 'INR', months: 4 },
  ])('settings: $name', ({ rows, currency, months }) => {
    const data = readLedger(dataSet(rows === null ? {} : { settings: file(['key', 'value'], rows) }));
    expect(data.currency).toBe(currency);
    expect(data.efTargetMonths).toBe(months);
  });

  it.each([
    { name: 'empty cell', cell: '', amount: 0 },
    { name: 'not a number', cell: 'abc', amount: 0 },
    { name: 'infinite', cell: 'Infinity', amount: 0 },
    { name: 'spaces around', cell: ' 12.5 ', amount: 12.5 },
  ])('a number cell: $name', ({ cell, amount }) => {
    const data = readLedger(dataSet({ income: file(headers.income, [['1', 'Active Income', 'Salary', 'Pay', cell, '2026-03']]) }));
    expect(data.income[0].amount).toBe(amount);
  });

  it('reads the twelve-column net-worth layout and goal ids', () => {
    const data = readLedger(
      dataSet({
        networth: file(
          ['id', 'type', 'category', 'description', 'amount', 'monthYear', 'a', 'b', 'c', 'd', 'isEmergencyFund', 'goalId'],
          [
            ['1', 'Asset', 'Bank', 'A', '10', '2026-03', 'x', 'x', 'x', 'x', '1', '7'],
            ['2', 'Asset', 'Bank', 'B', '10', '2026-03', 'x', 'x', 'x', 'x', '0', '0'],
            ['3', 'Asset', 'Bank', 'C', '10', '2026-03', 'x', 'x', 'x', 'x', '1', '99'],
          ],
        ),
        goals: file(headers.goals, [['7', 'House', '1', '0', '', '', '0']]),
      }),
    );
    expect(data.networth.map((e) => [e.isEmergencyFund, e.goal])).toEqual([[true, 'House'], [false, null], [true, null]]);
  });

  it('reads goals with an extra cell after the name, and the default colour when it is missing', () => {
    const data = readLedger(
      dataSet({
        goals: file(headers.goals, [
          ['1', 'Car', 'extra', '900', '10', '2026-09', 'notes', '255'],
          ['2', 'Trip', '300', '0'],
        ]),
      }),
    );
    expect(data.goals[0]).toMatchObject({ target: 900, current: 10, deadline: '2026-09', description: 'notes', colorValue: 255 });
    expect(data.goals[1]).toMatchObject({ target: 300, deadline: null, colorValue: 0xff039be5 });
  });
});

describe('writing an edit', () => {
  it('rewrites only the edited entry; every other row stays as it was read', () => {
    const loaded = sample();
    const data = readLedger(loaded);
    const edited = { ...data.networth[1], amount: 250 };
    const writes = buildWrites(loaded, saveEntry(data, 'networth', edited));
    expect(writes).toEqual([
      {
        base: 'networth',
        header: headers.networth,
        rows: [networthRows[0], ['2', 'Liability', 'Loan', 'Car loan', '250.0', '2026-03', '0', ''], networthRows[2]],
        expectedHash: loaded.files.networth.hash,
      },
    ]);
  });

  it.each([
    {
      name: 'a goalId column',
      header: ['id', 'type', 'category', 'description', 'amount', 'monthYear', 'isEmergencyFund', 'goalId'],
      rows: [['1', 'Asset', 'Bank', 'A', '10', '2026-03', '1', '7'], ['2', 'Asset', 'Bank', 'B', '5', '2026-03', '0', '0']],
    },
    {
      name: 'twelve-column rows',
      header: headers.networth,
      rows: [['1', 'Asset', 'Bank', 'A', '10', '2026-03', 'x', 'x', 'x', 'x', '1', 'House'], ['2', 'Asset', 'Bank', 'B', '5', '2026-03', '0', '']],
    },
  ])('a net-worth file with $name is written whole in the eight-column layout with goal names', ({ header, rows }) => {
    const loaded = dataSet({ networth: file(header, rows), goals: file(headers.goals, [['7', 'House', '1', '0', '', '', '0']]) });
    const data = readLedger(loaded);
    const writes = buildWrites(loaded, saveEntry(data, 'networth', { ...data.networth[1], description: 'B2' }));
    expect(writes[0].header).toEqual(headers.networth);
    expect(writes[0].rows).toEqual([
      ['1', 'Asset', 'Bank', 'A', '10.0', '2026-03', '1', 'House'],
      ['2', 'Asset', 'Bank', 'B2', '5.0', '2026-03', '0', ''],
    ]);
  });

  it('a goals file with eight-cell rows is written whole in the current layout', () => {
    const loaded = dataSet({ goals: file(headers.goals, [['1', 'Car', 'x', '900', '10', '', '', '255'], ['2', 'Trip', '300', '0', '', '', '0']]) });
    const data = readLedger(loaded);
    const writes = buildWrites(loaded, saveGoal(data, { ...data.goals[1], target: 400 }));
    expect(writes[0].rows).toEqual([['1', 'Car', '900.0', '10.0', '', '', '255'], ['2', 'Trip', '400.0', '0.0', '', '', '0']]);
  });

  it.each([
    [250, '250.0'],
    [99.5, '99.5'],
    [0, '0.0'],
    [-3, '-3.0'],
    [0.1, '0.1'],
  ])('the amount %s is written %s', (n, text) => {
    expect(decimalText(n)).toBe(text);
  });

  it('a file that did not exist is written with a null hash', () => {
    const loaded = dataSet({});
    const data = readLedger(loaded);
    const writes = buildWrites(loaded, saveEntry(data, 'expense', { id: 5, type: 'Essential', category: 'Food', description: 'Rice', amount: 12, monthYear: '2026-03' }));
    expect(writes).toEqual([{ base: 'expense', header: headers.expense, rows: [['5', 'Essential', 'Food', 'Rice', '12.0', '2026-03']], expectedHash: null }]);
  });

  it('renaming a goal renames every linked entry, and both files go in one write', () => {
    const loaded = sample();
    loaded.files.networth.rows.push(['4', 'Asset', 'Gold', 'Coins', '10', '2026-01', '0', ' house ']);
    const data = readLedger(loaded);
    const writes = buildWrites(loaded, saveGoal(data, { ...data.goals[0], name: 'Home' }));
    expect(writes.map((w) => w.base).sort()).toEqual(['goals', 'networth']);
    const networth = writes.find((w) => w.base === 'networth')!;
    expect(networth.rows.map((r) => r[7])).toEqual(['Home', '', '', 'Home']);
    expect(networth.rows[1]).toEqual(networthRows[1]);
    expect(writes.find((w) => w.base === 'goals')!.rows[0][1]).toBe('Home');
  });

  it('saving a goal under the same name in other letters touches no entry', () => {
    const data = readLedger(sample());
    expect(Object.keys(saveGoal(data, { ...data.goals[0], name: ' HOUSE ' }).touched)).toEqual(['goals']);
  });

  it('deleting a goal clears the link of its entries', () => {
    const loaded = sample();
    const data = readLedger(loaded);
    const writes = buildWrites(loaded, deleteGoal(data, 7));
    expect(writes.find((w) => w.base === 'goals')!.rows).toEqual([]);
    expect(writes.find((w) => w.base === 'networth')!.rows[0]).toEqual(['1', 'Asset', 'Bank', 'Savings account', '1000.0', '2026-03', '1', '']);
  });

  it('deleting an account removes the transfer rules from and to it', () => {
    const loaded = sample();
    const data = readLedger(loaded);
    const edit = deleteAccount(data, 10);
    expect(edit.data.transfers.map((t) => t.id)).toEqual([22]);
    const writes = buildWrites(loaded, edit);
    expect(writes.map((w) => w.base)).toEqual(['accounts', 'transfer_rules']);
    expect(writes[1].rows).toEqual([['22', '11', '12', '5', '1', '']]);
    expect(Object.keys(deleteAccount(readLedger(dataSet({ accounts: loaded.files.accounts })), 10).touched)).toEqual(['accounts']);
  });

  it('copying into a month with entries keeps them and adds copies with new ids', () => {
    const loaded = sample();
    const data = readLedger(loaded);
    const edit = copyMonth(data, 'networth', '2026-03', '2026-02', 1);
    const february = edit.data.networth.filter((e) => e.monthYear === '2026-02');
    expect(february.map((e) => e.description)).toEqual(['Index fund', 'Savings account', 'Car loan']);
    const ids = february.map((e) => e.id);
    expect(new Set(ids).size).toBe(3);
    expect(ids.slice(1).some((id) => [1, 2, 3, 7, 10, 11, 20, 21, 22].includes(id))).toBe(false);
    const rows = buildWrites(loaded, edit)[0].rows;
    expect(rows.slice(0, 3)).toEqual(networthRows);
    expect(rows[3]).toEqual([String(ids[1]), 'Asset', 'Bank', 'Savings account', '1000.0', '2026-02', '1', 'House']);
  });

  it('planned percentages merge into the map and are written whole', () => {
    const loaded = dataSet({ planned: file(headers.planned, [['Bank', '40'], ['Gold', '60']]) });
    const data = readLedger(loaded);
    const writes = buildWrites(loaded, savePlanned(data, { Gold: 50, Stocks: 10 }));
    expect(writes[0].rows).toEqual([['Bank', '40.0'], ['Gold', '50.0'], ['Stocks', '10.0']]);
  });
});

describe('new ids', () => {
  it('start at the time, step by position and skip every id in use', () => {
    const data = readLedger(sample());
    expect(newIds(data, 3, 0)).toEqual([0, 4, 5]);
    expect(newIds(data, 3, 9)).toEqual([9, 12, 13]);
  });
});
