// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DataRow, RowPage, RowQuery } from '../../lib/commands';
import { takeHandOver, takeRulePlugin } from '../../state/handover';
import { notices } from '../../state/notifications';
import { Failure, fakeBackend, type Handler } from '../../testing/fake_backend';
import { resetShared } from '../../testing/reset';
import { click, render, settle, typeInto, type Rendered } from '../../testing/render';
import { DataPage } from '../data';
import { stepRows } from './drawing';
import { sourceKey } from './model';

let view: Rendered | null = null;
const navigated: string[] = [];

beforeEach(() => {
  resetShared();
  navigated.length = 0;
});

afterEach(() => {
  view?.unmount();
  view = null;
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const row = (monthYear: string, more: Partial<DataRow> = {}): DataRow => ({
  id: `id-${monthYear}`,
  type: 'Food',
  category: 'Groceries',
  description: 'Big Basket',
  amount: 250,
  monthYear,
  isEmergencyFund: false,
  source: { bank: 'HDFC', account: 'Savings', month: monthYear, date: `${monthYear}-05`, fileName: 'a.pdf', text: 'BIGBASKET' },
  ...more,
});

type Table = 'networth' | 'income' | 'expense';

/** The back end's page of one kind, worked out from its whole list as the store does it. */
function pageOf(list: DataRow[], query: RowQuery): RowPage {
  const mine = list.filter((r) => query.account === 'all' || sourceKey(r) === query.account);
  const term = query.search.toLowerCase();
  const listed = mine.filter((r) =>
    term !== ''
      ? [r.description, r.source?.text ?? ''].some((t) => t.toLowerCase().includes(term))
      : query.from === undefined || (r.monthYear >= query.from && r.monthYear <= (query.to ?? '')),
  );
  const byMonth = [...new Set(mine.map((r) => r.monthYear))].sort().reverse().map((month) => {
    const of = mine.filter((r) => r.monthYear === month);
    const sum = (rows: DataRow[]) => rows.reduce((n, r) => n + r.amount, 0);
    const assets = of.filter((r) => r.type === 'Asset');
    return {
      month,
      rows: of.length,
      amount: sum(of),
      assets: sum(assets),
      liabilities: sum(of.filter((r) => r.type === 'Liability')),
      emergencyFund: sum(assets.filter((r) => r.isEmergencyFund)),
    };
  });
  return {
    rows: listed.slice(query.offset, query.offset + query.limit),
    listed: listed.length,
    total: list.length,
    months: [...new Set(list.map((r) => r.monthYear))],
    sources: [...new Set(list.map(sourceKey))],
    byMonth,
  };
}

function tables(rows: Partial<Record<Table, DataRow[]>>, ignored: DataRow[] = []): Record<string, Handler> {
  return {
    data_rows: (args) => pageOf(rows[args.table as Table] ?? [], args.query as RowQuery),
    ignored_rows: (args) => pageOf(ignored, args.query as RowQuery),
    unclassified_months: () => [],
  };
}

async function show(handlers: Record<string, Handler>) {
  const backend = fakeBackend(handlers);
  view = await render(<DataPage onNavigate={(p) => navigated.push(p)} />);
  await settle();
  return backend;
}

const q = (s: string) => view!.container.querySelector(s);
const button = (text: string) => [...view!.container.querySelectorAll('button')].find((b) => b.textContent === text) ?? null;
const bodyRows = () => [...view!.container.querySelectorAll('tbody tr')];

describe('DataPage', () => {
  it('asks the back end for a page of each kind in the newest month and shows its counts', async () => {
    const backend = await show(tables({ expense: [row('2026-04'), row('2026-03')] }));
    expect(backend.named('data_rows').slice(-3).map((c) => c.args.table)).toEqual(['networth', 'income', 'expense']);
    expect(backend.named('ignored_rows').at(-1)?.args.query).toEqual({
      account: 'all',
      from: '2026-04',
      to: '2026-04',
      search: '',
      numberFormat: 'in',
      offset: 0,
      limit: 200,
    });
    expect(q('.stepper-label')?.textContent).toBe('Apr 2026');
    expect(q('[data-testid="row-count"]')?.textContent).toBe('1 row · 2 in database');
  });

  it('shows placeholders, never zeros, until the back end has answered', async () => {
    let answer: () => void = () => undefined;
    const held = new Promise<void>((resolve) => {
      answer = resolve;
    });
    const ready = tables({ income: [row('2026-04', { amount: 1075 })] });
    const later = (name: string) => async (args: Record<string, unknown>) => {
      await held;
      return ready[name](args);
    };
    await show({ data_rows: later('data_rows'), ignored_rows: later('ignored_rows'), unclassified_months: () => [] });
    const figureValues = () => [...view!.container.querySelectorAll('.figure-value')].map((f) => f.textContent);
    expect(figureValues()).toEqual(['…', '…', '…', '…']);
    expect(q('[data-testid="row-count"]')?.textContent).toBe('Counting rows…');
    expect(q('.card .pills button')?.textContent).toBe('All (…)');
    expect(view!.container.textContent).not.toContain('0.00');
    answer();
    await settle();
    await settle();
    expect(figureValues()[1]).toBe('₹1,075.00');
    expect(q('[data-testid="row-count"]')?.textContent).toBe('1 row · 1 in database');
  });

  it.each([
    ['only classified rows', [], '1 row · 2 in database'],
    ['transactions no rule matched as well', ['2026-04', '2026-04', '2026-01'], '1 row · 5 in database (3 not classified)'],
    ['nothing classified yet', ['2026-04'], '1 row · 3 in database (1 not classified)'],
    ['counts grouped by the Numbers setting', Array<string>(1234).fill('2026-01'), '1 row · 1,236 in database (1,234 not classified)'],
  ])('counts what the store holds with %s', async (_name, unclassified, text) => {
    await show({ ...tables({ expense: [row('2026-04'), row('2026-03')] }), unclassified_months: () => unclassified });
    expect(q('[data-testid="row-count"]')?.textContent).toBe(text);
  });

  it('shows a failed row call as an error box with no rows', async () => {
    await show({ ...tables({ expense: [row('2026-04')] }), ignored_rows: () => new Failure('database: locked') });
    expect(q('[role="alert"]')?.textContent).toBe('database: locked');
    expect(q('.empty')?.textContent).toBe('No rows in ' + q('.stepper-label')?.textContent + '.');
  });

  it('marks a row a rule moved to another month, and steps the period back', async () => {
    await show(tables({ expense: [row('2026-04', { source: { date: '2026-03-30', bank: 'HDFC', month: '2026-03' } }), row('2026-03')] }));
    const moved = bodyRows()[0].querySelector('[title="A rule\'s month: moves this row to another month"]');
    expect(moved?.textContent).toBe('moved by rule');
    expect(bodyRows()[0].querySelector('button[title="Open the Statements page"]')?.textContent).toBe('HDFC · Mar 2026');
    await click(q('button[aria-label="Previous"]'));
    expect(q('.stepper-label')?.textContent).toBe('Mar 2026');
    expect(bodyRows().length).toBe(1);
    expect(bodyRows()[0].textContent).not.toContain('moved by rule');
  });

  it('searches every year and brings the period back when the search is cleared', async () => {
    vi.useFakeTimers();
    await show(tables({ income: [row('2026-04', { description: 'Salary' })], expense: [row('2023-02', { description: 'Salary refund' })] }));
    const box = q('input[type="search"]');
    // The page asks once the typing pauses for 250 ms.
    const type = async (text: string) => {
      await typeInto(box, text);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(250);
      });
      await settle();
    };
    await type('salary');
    expect(bodyRows().map((r) => r.children[3].textContent)).toEqual(['SalaryBIGBASKET', 'Salary refundBIGBASKET']);
    await type('nothing like it');
    expect(q('.empty')?.textContent).toBe('No rows match the search.');
    await type('');
    expect(bodyRows().length).toBe(1);
  });

  it('draws a long page a step at a time, in order, and goes on from the drawn rows when more are shown', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    const many = (month: string) => Array.from({ length: 260 }, (_, i) => row(month, { id: `${month}-${i}`, description: `Shop ${month} ${i}` }));
    await show(tables({ expense: [...many('2026-04'), ...many('2026-03')] }));
    const descriptions = () => bodyRows().map((r) => r.children[3].textContent);
    const wanted = (month: string, n: number) => many(month).slice(0, n).map((r) => `${r.description}BIGBASKET`);
    // Each frame drawn lets the next step in; the counts seen from one frame to the next.
    const drawnUntilStill = async () => {
      const seen = [bodyRows().length];
      for (;;) {
        await settle();
        await act(async () => {
          await vi.advanceTimersByTimeAsync(20);
        });
        if (bodyRows().length === seen[seen.length - 1]) return seen;
        seen.push(bodyRows().length);
      }
    };
    expect(descriptions()).toEqual(wanted('2026-04', stepRows));
    const steps = await drawnUntilStill();
    expect(steps[0]).toBe(stepRows);
    expect(steps.slice(1).every((n, i) => n - steps[i] <= stepRows)).toBe(true);
    expect(descriptions()).toEqual(wanted('2026-04', 200));
    await click(button('Show more (60 more rows)'));
    const more = await drawnUntilStill();
    expect(more.every((n) => n >= 200)).toBe(true);
    expect(descriptions()).toEqual(wanted('2026-04', 260));
    // Another month starts again with the first step.
    await click(q('button[aria-label="Previous"]'));
    expect(descriptions()).toEqual(wanted('2026-03', stepRows));
  });

  it('hands a row to the assistant on the Rules page', async () => {
    await show(tables({ expense: [row('2026-04', { source: { text: 'BIGBASKET 42', rule: 'food.yaml#1' } })] }));
    await click(button('Change category'));
    expect(navigated).toEqual(['rules']);
    expect(localStorage.getItem('odk.ui.rules.tab')).toBe('"ai"');
    expect(takeHandOver().split('\n').slice(0, 4)).toEqual([
      'Change how this transaction is classified:',
      '- Statement text: BIGBASKET 42',
      '- Amount: 250.00 (2026-04)',
      '- Now: Food · Groceries (rule food.yaml#1)',
    ]);
    expect(takeRulePlugin()).toBe('food.yaml');
  });

  it('asks the Rules page for its first plugin when no rule classified the row', async () => {
    await show(tables({ expense: [row('2026-04', { source: { text: 'BIGBASKET 42', rule: null } })] }));
    await click(button('Change category'));
    expect(takeRulePlugin()).toBeNull();
  });

  it('offers no category change on a manual item, which links to Sources', async () => {
    await show(tables({ expense: [row('2026-04', { source: { fileName: 'manual-items.yaml' } })] }));
    expect(button('Change category')).toBeNull();
    await click(button('Manual item'));
    expect(navigated).toEqual(['sources']);
  });

  it.each([
    ['saved', () => null, 'ok: Saved 1 rows to /home/u/expense.csv'],
    ['failed', () => new Failure('Permission denied'), 'error: Permission denied'],
  ])('copies the listed rows to a CSV file: %s', async (_name, save, notice) => {
    localStorage.setItem('odk.ui.data.kind', '"expense"');
    const backend = await show({
      ...tables({ expense: [row('2026-04')], income: [row('2026-04')] }),
      '__shell/save_dialog': () => '/home/u/expense.csv',
      save_text_file: save,
    });
    await click(button('Export CSV'));
    expect(backend.named('__shell/save_dialog')[0].args).toEqual({
      title: 'Save as CSV',
      defaultPath: 'expense-2026-04.csv',
      filters: [{ name: 'CSV', extensions: ['csv'] }],
    });
    const text = backend.named('save_text_file')[0].args.text as string;
    expect(text.split('\n').length).toBe(3);
    expect(notices.get().map((n) => `${n.kind}: ${n.text}`)).toEqual([notice]);
  });
});
