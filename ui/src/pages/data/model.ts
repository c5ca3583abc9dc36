// What the Data page makes of the stored rows: their kinds and sources, the period and search
// that choose the listed rows, the figures, the CSV copy and the request to change a category.
import type { DataRow, MonthFigures, RowPage } from '../../lib/commands';
import { formatAmount, formatCurrency, formatMonth, monthKey, newestMonthFirst } from '../../lib/format';

export type Kind = 'networth' | 'income' | 'expense' | 'ignored';
export type KindFilter = 'all' | Kind;
export type PeriodKind = 'month' | 'year' | 'custom';

export interface Row extends DataRow {
  kind: Kind;
}

export const kindLabels: Record<Kind, string> = {
  networth: 'Net worth',
  income: 'Income',
  expense: 'Expense',
  ignored: 'Ignored',
};

export const kinds: Kind[] = ['networth', 'income', 'expense', 'ignored'];

/** The four replies tagged with their kind, newest month first; rows of one month keep their order. */
export function joinRows(replies: [DataRow[], DataRow[], DataRow[], DataRow[]]): Row[] {
  return newestMonthFirst(replies.flatMap((list, i) => list.map((r) => ({ ...r, kind: kinds[i] }))));
}

export const isManual = (row: DataRow) => row.source?.fileName === 'manual-items.yaml';

/** The account filter's key of a row: "manual", "other", or bank and account joined by "|". */
export function sourceKey(row: DataRow): string {
  if (isManual(row)) return 'manual';
  if (row.source === null || row.source === undefined) return 'other';
  return `${row.source.bank ?? ''}|${row.source.account ?? ''}`;
}

export function sourceName(key: string): string {
  if (key === 'manual') return 'Manual items';
  if (key === 'other') return 'No statement';
  const cut = key.indexOf('|');
  const bank = key.slice(0, cut);
  const account = key.slice(cut + 1);
  return `${bank !== '' ? bank : 'Unknown bank'}${account !== '' ? ` · ${account}` : ''}`;
}

export const isMonthKey = (value: unknown): value is string =>
  typeof value === 'string' && /^\d{4}-(0[1-9]|1[0-2])$/.test(value);

export function focusMonth(remembered: string, months: string[], today: Date = new Date()): string {
  if (isMonthKey(remembered)) return remembered;
  return months[0] ?? monthKey(today);
}

/** The month key `steps` months after (or before) a month. */
export function addMonths(key: string, steps: number): string {
  const [y, m] = key.split('-').map(Number);
  return monthKey(new Date(y, m - 1 + steps, 1));
}

export interface Period {
  from: string;
  to: string;
  label: string;
}

export function period(kind: PeriodKind, focus: string, custom: [string, string]): Period {
  if (kind === 'year') {
    const year = focus.slice(0, 4);
    return { from: `${year}-01`, to: `${year}-12`, label: year };
  }
  if (kind === 'custom') {
    const [a, b] = custom[0] <= custom[1] ? custom : [custom[1], custom[0]];
    return { from: a, to: b, label: a === b ? formatMonth(a) : `${formatMonth(a)} – ${formatMonth(b)}` };
  }
  return { from: focus, to: focus, label: formatMonth(focus) };
}

export const inPeriod = (month: string, p: Period) => month >= p.from && month <= p.to;

export type Pages = Record<Kind, RowPage>;

/** The rows a kind needs shown: all of the first `shown` for the listed kinds, none for the others. */
export const limitFor = (kind: Kind, filter: KindFilter, shown: number) => (filter === 'all' || filter === kind ? shown : 0);

export interface Listing {
  /** The first rows of the listing, newest month first, in the order of the kinds within a month. */
  rows: Row[];
  /** How many rows the listing holds, whatever is shown of it. */
  listed: number;
  counts: Record<KindFilter, number>;
}

/** The listed rows of the four answers; each answer holds at least the rows shown of its kind. */
export function listing(pages: Pages, kind: KindFilter, shown: number): Listing {
  const counts: Record<KindFilter, number> = {
    all: 0,
    networth: pages.networth.listed,
    income: pages.income.listed,
    expense: pages.expense.listed,
    ignored: pages.ignored.listed,
  };
  counts.all = kinds.reduce((n, k) => n + counts[k], 0);
  const joined = joinRows([pages.networth.rows, pages.income.rows, pages.expense.rows, pages.ignored.rows]);
  const rows = (kind === 'all' ? joined : joined.filter((r) => r.kind === kind)).slice(0, shown);
  return { rows, listed: counts[kind], counts };
}

/** The months with rows, newest first, and the source keys by display name, over every kind. */
export function knownMonths(pages: Pages): string[] {
  return [...new Set(kinds.flatMap((k) => pages[k].months))].sort().reverse();
}

export function knownSources(pages: Pages): string[] {
  return [...new Set(kinds.flatMap((k) => pages[k].sources))].sort((a, b) => sourceName(a).localeCompare(sourceName(b)));
}

/** The rows the store holds: the four kinds and the transactions no rule classified. */
export const storedRows = (pages: Pages, unclassified: number) => kinds.reduce((n, k) => n + pages[k].total, unclassified);

export interface Figures {
  netWorth: string;
  netWorthNote: string;
  income: string;
  expenses: string;
  unclassified: number;
}

/** The figure tiles from the chosen account's monthly sums in the period. */
export function figures(pages: Pages, p: Period, unclassified: string[]): Figures {
  const within = (k: Kind) => pages[k].byMonth.filter((m) => m.rows > 0 && inPeriod(m.month, p));
  const latest = within('networth').reduce<MonthFigures | null>((best, m) => (best === null || m.month > best.month ? m : best), null);
  const sum = (k: Kind) => within(k).reduce((n, m) => n + m.amount, 0);
  return {
    netWorth: latest !== null ? formatCurrency(latest.assets - latest.liabilities) : '—',
    netWorthNote:
      latest !== null
        ? `as of ${formatMonth(latest.month)} · emergency fund ${formatCurrency(latest.emergencyFund)}`
        : 'no data in this period',
    income: formatCurrency(sum('income')),
    expenses: formatCurrency(sum('expense')),
    unclassified: unclassified.filter((m) => inPeriod(m, p)).length,
  };
}

const csvCell = (value: string) => (/[",\n\r]/.test(value) ? `"${value.replace(/"/g, '""')}"` : value);

export const csvHeader =
  'kind,id,type,category,description,amount,date,monthYear,isEmergencyFund,goal,bank,statementMonth,account,statement,rule';

export function csvText(rows: Row[]): string {
  const lines = rows.map((r) => {
    const net = r.kind === 'networth';
    const s = r.source ?? {};
    return [
      r.kind,
      r.id,
      r.type,
      r.category,
      r.description,
      r.amount.toFixed(2),
      s.date ?? '',
      r.monthYear,
      net ? (r.isEmergencyFund ? '1' : '0') : '',
      net ? (r.goal ?? '') : '',
      s.bank ?? '',
      s.month ?? '',
      s.account ?? '',
      s.fileName ?? '',
      s.rule ?? '',
    ]
      .map((v) => csvCell(String(v ?? '')))
      .join(',');
  });
  return [csvHeader, ...lines].map((l) => `${l}\n`).join('');
}

export function csvFileName(kind: KindFilter, p: Period): string {
  const name = kind === 'all' ? 'data' : kind;
  return p.from === p.to ? `${name}-${p.from}.csv` : `${name}-${p.from}-to-${p.to}.csv`;
}

/** The request the assistant gets for a better classification of one row. */
export function changeRequest(row: Row): string {
  const what = row.kind === 'networth' || row.type === 'Balance' ? 'balance' : 'transaction';
  const text = (row.source?.text ?? '') !== '' ? (row.source?.text as string) : row.description;
  const rule = (row.source?.rule ?? '') !== '' ? ` (rule ${row.source?.rule})` : '';
  const now = `${row.kind === 'ignored' ? 'ignored (kind: ignore)' : `${row.type} · ${row.category}`}${rule}`;
  return [
    `Change how this ${what} is classified:`,
    `- Statement text: ${text}`,
    `- Amount: ${formatAmount(row.amount)} (${row.monthYear})`,
    `- Now: ${now}`,
    '- Should be: <write the type, category, subcategory and a short description here>',
    'Match the stable part of the text (e.g. the merchant), not reference numbers, so similar rows are classified the same way.',
  ].join('\n');
}
