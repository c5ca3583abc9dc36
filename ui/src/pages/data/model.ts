// What the Data page makes of the stored rows: their kinds and sources, the period and search
// that choose the listed rows, the figures, the CSV copy and the request to change a category.
import type { DataRow } from '../../commands';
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

export function sourceKeys(rows: DataRow[]): string[] {
  return [...new Set(rows.map(sourceKey))].sort((a, b) => sourceName(a).localeCompare(sourceName(b)));
}

export function monthsWithRows(rows: DataRow[]): string[] {
  return [...new Set(rows.map((r) => r.monthYear))].sort().reverse();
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

/** The amount as a plain number: no grouping, the decimals only where they are. */
const plainAmount = (n: number) => String(n);

export function matches(row: Row, term: string): boolean {
  const texts = [
    kindLabels[row.kind],
    row.type,
    row.category,
    row.description,
    row.goal ?? '',
    row.source?.text ?? '',
    row.source?.bank ?? '',
    row.source?.account ?? '',
    formatAmount(row.amount),
    plainAmount(row.amount),
  ];
  return texts.some((t) => t.toLowerCase().includes(term));
}

export interface Listing {
  /** The rows of the account that the search or the period keeps, before the kind filter. */
  beforeKind: Row[];
  listed: Row[];
  counts: Record<KindFilter, number>;
}

export function listRows(rows: Row[], account: string, search: string, p: Period, kind: KindFilter): Listing {
  const term = search.trim().toLowerCase();
  const beforeKind = rows.filter(
    (r) => (account === 'all' || sourceKey(r) === account) && (term !== '' ? matches(r, term) : inPeriod(r.monthYear, p)),
  );
  const counts: Record<KindFilter, number> = { all: beforeKind.length, networth: 0, income: 0, expense: 0, ignored: 0 };
  for (const r of beforeKind) counts[r.kind] += 1;
  return { beforeKind, listed: kind === 'all' ? beforeKind : beforeKind.filter((r) => r.kind === kind), counts };
}

export interface Figures {
  netWorth: string;
  netWorthNote: string;
  income: string;
  expenses: string;
  unclassified: number;
}

export function figures(rows: Row[], account: string, p: Period, unclassified: string[]): Figures {
  const mine = rows.filter((r) => (account === 'all' || sourceKey(r) === account) && inPeriod(r.monthYear, p));
  const networth = mine.filter((r) => r.kind === 'networth');
  const latest = networth.reduce((m, r) => (r.monthYear > m ? r.monthYear : m), '');
  const last = networth.filter((r) => r.monthYear === latest);
  const sum = (list: Row[]) => list.reduce((n, r) => n + r.amount, 0);
  const assets = last.filter((r) => r.type === 'Asset');
  const worth = sum(assets) - sum(last.filter((r) => r.type === 'Liability'));
  const emergency = sum(assets.filter((r) => r.isEmergencyFund));
  return {
    netWorth: latest !== '' ? formatCurrency(worth) : '—',
    netWorthNote:
      latest !== '' ? `as of ${formatMonth(latest)} · emergency fund ${formatCurrency(emergency)}` : 'no data in this period',
    income: formatCurrency(sum(mine.filter((r) => r.kind === 'income'))),
    expenses: formatCurrency(sum(mine.filter((r) => r.kind === 'expense'))),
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
