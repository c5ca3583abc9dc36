import { describe, expect, it } from 'vitest';
import {
  changeRequest,
  csvFileName,
  csvText,
  figures,
  joinRows,
  knownSources,
  listing,
  period,
  sourceKey,
  sourceName,
  type Pages,
  type Row,
} from './model';
import type { DataRow, MonthFigures, RowPage } from '../../lib/commands';

const row = (kind: Row['kind'], monthYear: string, more: Partial<DataRow> = {}): Row => ({
  kind,
  id: `${kind}-${monthYear}`,
  type: 'Food',
  category: 'Groceries',
  description: 'Big Basket',
  amount: 100,
  monthYear,
  isEmergencyFund: false,
  source: { bank: 'HDFC', account: 'Savings', month: monthYear, date: `${monthYear}-05`, fileName: 'a.pdf', text: 'BIGBASKET' },
  ...more,
});

describe('joinRows', () => {
  it('tags each reply with its kind and puts the newest month first, one month in reply order', () => {
    const plain = (m: string, id: string) => ({ ...row('income', m), id });
    const joined = joinRows([[plain('2026-03', 'n1')], [plain('2026-04', 'i1')], [plain('2026-03', 'e1')], [plain('2026-04', 'g1')]]);
    expect(joined.map((r) => `${r.kind}:${r.id}`)).toEqual(['income:i1', 'ignored:g1', 'networth:n1', 'expense:e1']);
  });
});

describe('source keys', () => {
  it.each([
    [{ source: { fileName: 'manual-items.yaml' } }, 'manual', 'Manual items'],
    [{ source: null }, 'other', 'No statement'],
    [{ source: { bank: 'HDFC', account: 'Savings' } }, 'HDFC|Savings', 'HDFC · Savings'],
    [{ source: { bank: '', account: '' } }, '|', 'Unknown bank'],
  ])('%j is %s', (more, key, name) => {
    const r = row('income', '2026-04', more as Partial<DataRow>);
    expect(sourceKey(r)).toBe(key);
    expect(sourceName(key)).toBe(name);
  });
});

describe('period', () => {
  it.each([
    ['month', '2026-04', ['2026-01', '2026-01'], '2026-04', '2026-04', 'Apr 2026'],
    ['year', '2026-04', ['2026-01', '2026-01'], '2026-01', '2026-12', '2026'],
    ['custom', '2026-04', ['2026-05', '2026-02'], '2026-02', '2026-05', 'Feb 2026 – May 2026'],
    ['custom', '2026-04', ['2026-05', '2026-05'], '2026-05', '2026-05', 'May 2026'],
  ] as const)('%s around %s with %j', (kind, focus, custom, from, to, label) => {
    expect(period(kind, focus, [...custom])).toEqual({ from, to, label });
  });
});

const answer = (more: Partial<RowPage> = {}): RowPage => ({ rows: [], listed: 0, total: 0, months: [], sources: [], byMonth: [], ...more });
const pages = (more: Partial<Pages> = {}): Pages => ({
  networth: answer(),
  income: answer(),
  expense: answer(),
  ignored: answer(),
  ...more,
});
const month = (m: string, more: Partial<MonthFigures>): MonthFigures => ({
  month: m,
  rows: 1,
  amount: 0,
  assets: 0,
  liabilities: 0,
  emergencyFund: 0,
  ...more,
});

describe('listing', () => {
  const plain = (m: string, id: string) => ({ ...row('income', m), id });
  const four = pages({
    networth: answer({ rows: [plain('2026-04', 'n1')], listed: 1 }),
    income: answer({ rows: [plain('2026-04', 'i1'), plain('2026-03', 'i2')], listed: 40 }),
    expense: answer({ rows: [plain('2026-03', 'e1')], listed: 7 }),
  });

  it('merges the kinds newest month first, counts what each kind lists and shows the first rows', () => {
    const all = listing(four, 'all', 3);
    expect(all.rows.map((r) => `${r.kind}:${r.id}`)).toEqual(['networth:n1', 'income:i1', 'income:i2']);
    expect(all.counts).toEqual({ all: 48, networth: 1, income: 40, expense: 7, ignored: 0 });
    expect(all.listed).toBe(48);
    expect(listing(four, 'expense', 200)).toMatchObject({ listed: 7, rows: [{ id: 'e1', kind: 'expense' }] });
  });

  it('sorts the account keys of every kind by display name', () => {
    expect(knownSources(pages({ income: answer({ sources: ['other', 'manual'] }), ignored: answer({ sources: ['HDFC|', 'manual'] }) }))).toEqual([
      'HDFC|',
      'manual',
      'other',
    ]);
  });
});

describe('figures', () => {
  it('takes net worth from the latest month only while income and expenses sum the whole period', () => {
    const f = figures(
      pages({
        networth: answer({
          byMonth: [
            month('2027-01', { assets: 5 }),
            month('2026-03', { assets: 1500, liabilities: 200, emergencyFund: 1000 }),
            month('2026-02', { assets: 900 }),
          ],
        }),
        income: answer({ byMonth: [month('2026-03', { amount: 20 }), month('2026-02', { amount: 10 }), month('2025-12', { amount: 99 })] }),
        expense: answer({ byMonth: [month('2026-03', { amount: 5 })] }),
      }),
      period('year', '2026-01', ['2026-01', '2026-01']),
      ['2026-03', '2026-03', '2025-12'],
    );
    expect(f).toEqual({
      netWorth: '₹1,300.00',
      netWorthNote: 'as of Mar 2026 · emergency fund ₹1,000.00',
      income: '₹30.00',
      expenses: '₹5.00',
      unclassified: 2,
    });
  });

  it('says so when the period holds no net worth', () => {
    const f = figures(pages({ income: answer({ byMonth: [month('2026-03', { amount: 1 })] }) }), period('month', '2026-03', ['2026-03', '2026-03']), []);
    expect([f.netWorth, f.netWorthNote]).toEqual(['—', 'no data in this period']);
  });
});

describe('the CSV copy', () => {
  it('quotes values with commas, quotes or line breaks and writes amounts with two decimals', () => {
    const rows = [
      row('expense', '2026-04', { description: 'Rent, April', amount: 1234.5, source: { text: 'say "hi"\nthere', rule: 'r#1' } }),
      row('networth', '2026-04', { id: 'n', type: 'Asset', description: 'FD', isEmergencyFund: true, goal: 'Car', source: null }),
    ];
    expect(csvText(rows)).toBe(
      'kind,id,type,category,description,amount,date,monthYear,isEmergencyFund,goal,bank,statementMonth,account,statement,rule\n' +
        'expense,expense-2026-04,Food,Groceries,"Rent, April",1234.50,,2026-04,,,,,,,r#1\n' +
        'networth,n,Asset,Groceries,FD,100.00,,2026-04,1,Car,,,,,\n',
    );
  });

  it.each([
    ['all', ['2026-04', '2026-04'], 'data-2026-04.csv'],
    ['income', ['2026-01', '2026-12'], 'income-2026-01-to-2026-12.csv'],
  ] as const)('names a copy of %s over %j', (kind, [from, to], name) => {
    expect(csvFileName(kind, { from, to, label: '' })).toBe(name);
  });
});

describe('changeRequest', () => {
  const ending =
    '- Should be: <write the type, category, subcategory and a short description here>\n' +
    'Match the stable part of the text (e.g. the merchant), not reference numbers, so similar rows are classified the same way.';
  it.each([
    [
      'a transaction with its rule',
      row('expense', '2026-04', { amount: 1234.5, source: { text: 'BIGBASKET 123', rule: 'food.yaml#2' } }),
      'Change how this transaction is classified:\n- Statement text: BIGBASKET 123\n- Amount: 1,234.50 (2026-04)\n- Now: Food · Groceries (rule food.yaml#2)\n',
    ],
    [
      'an ignored balance without a source text',
      row('ignored', '2026-04', { type: 'Balance', description: 'Closing', source: { text: '' } }),
      'Change how this balance is classified:\n- Statement text: Closing\n- Amount: 100.00 (2026-04)\n- Now: ignored (kind: ignore)\n',
    ],
  ])('for %s', (_name, r, start) => {
    expect(changeRequest(r)).toBe(start + ending);
  });
});
