// The ledger's figures and display forms: the 24 months, compact amounts in the data set's
// currency, colours, goal shares and deadlines, and the emergency fund.
import { monthKey } from '../../lib/format';
import { sameName, type Entry, type Goal, type LedgerData } from './ledger_data';

const fullMonths = [
  'January', 'February', 'March', 'April', 'May', 'June',
  'July', 'August', 'September', 'October', 'November', 'December',
];
export const shortMonths = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export const monthKeyRe = /^(\d{4})-(0[1-9]|1[0-2])$/;

/** A month key moved by a number of months. */
export function addMonths(key: string, delta: number): string {
  const [y, m] = key.split('-').map(Number);
  return monthKey(new Date(y, m - 1 + delta, 1));
}

/** The 24 months from the current one back, current first. */
export function ledgerMonths(now: Date = new Date()): string[] {
  const current = monthKey(now);
  return Array.from({ length: 24 }, (_, i) => addMonths(current, -i));
}

/** "April 2026"; other text unchanged. */
export function longMonth(key: string): string {
  const m = monthKeyRe.exec(key);
  return m === null ? key : `${fullMonths[Number(m[2]) - 1]} ${m[1]}`;
}

export const shortMonthName = (key: string) => {
  const m = monthKeyRe.exec(key);
  return m === null ? key : shortMonths[Number(m[2]) - 1];
};

const symbols: Record<string, string> = {
  INR: '₹', USD: '$', EUR: '€', GBP: '£', JPY: '¥', CAD: 'CA$', AUD: 'A$', CHF: 'Fr', CNY: '¥',
  SGD: 'S$', AED: 'د.إ', HKD: 'HK$', MYR: 'RM', BRL: 'R$', ZAR: 'R', MXN: 'MX$', KRW: '₩', THB: '฿',
};

export const currencySymbol = (code: string) => symbols[code] ?? code;

const trimmed = (value: number, decimals: number) => value.toFixed(decimals).replace(/\.?0+$/, '');

/** The compact amount: ₹1.5K, ₹1 L, ₹2.35 Cr; $1.2M, $12.5B. */
export function compact(amount: number, currency: string): string {
  const sign = amount < 0 ? '-' : '';
  const a = Math.abs(amount);
  let body: string;
  if (currency === 'INR') {
    if (a >= 1e7) body = `${trimmed(a / 1e7, a >= 1e9 ? 1 : 2)} Cr`;
    else if (a >= 1e5) body = `${trimmed(a / 1e5, 2)} L`;
    else if (a >= 1e3) body = `${trimmed(a / 1e3, 1)}K`;
    else body = String(Math.round(a));
  } else if (a >= 1e9) body = `${trimmed(a / 1e9, a >= 1e10 ? 1 : 2)}B`;
  else if (a >= 1e6) body = `${trimmed(a / 1e6, a >= 1e7 ? 1 : 2)}M`;
  else if (a >= 1e3) body = `${trimmed(a / 1e3, 1)}K`;
  else body = String(Math.round(a));
  return `${sign}${currencySymbol(currency)}${body}`;
}

export const palette = [
  '#039BE5', '#26A69A', '#7E57C2', '#FFA726', '#26C6DA', '#66BB6A',
  '#EC407A', '#8D6E63', '#78909C', '#42A5F5', '#AB47BC', '#EF5350',
];
export const paletteAt = (i: number) => palette[((i % palette.length) + palette.length) % palette.length];

const typeColours: Record<string, string> = {
  Asset: '#26A69A',
  Liability: '#EF5350',
  'Active Income': '#039BE5',
  'Passive Income': '#66BB6A',
  Essential: '#78909C',
  'Non Essential': '#FFA726',
};
export const otherColour = '#2f5fd0';
export const typeColour = (type: string) => typeColours[type] ?? otherColour;
export const good = '#26A69A';
export const bad = '#EF5350';
export const warn = '#FFA726';
export const grey = '#8a93a3';

/** A goal's colour as #RRGGBB from the low 24 bits of its ARGB value; blue for 0 or no number. */
export function goalColour(colorValue: number): string {
  if (!Number.isFinite(colorValue) || colorValue === 0) return '#039BE5';
  const rgb = Math.trunc(colorValue) & 0xffffff;
  return `#${((rgb >>> 0) & 0xffffff).toString(16).toUpperCase().padStart(6, '0')}`;
}

/** A #RRGGBB colour as its ARGB value at full opacity. */
export const argb = (hex: string) => (0xff000000 + parseInt(hex.slice(1), 16)) >>> 0;

export const sum = (entries: { amount: number }[]) => entries.reduce((n, e) => n + e.amount, 0);

export const ofMonth = (entries: Entry[], month: string) => entries.filter((e) => e.monthYear === month);

/** Sums by category, largest first, keeping only what has an amount. */
export function byCategory(entries: Entry[]): { name: string; value: number }[] {
  const sums = new Map<string, number>();
  for (const e of entries) sums.set(e.category, (sums.get(e.category) ?? 0) + e.amount);
  return [...sums].map(([name, value]) => ({ name, value })).sort((a, b) => b.value - a.value);
}

/** Net worth of a month: its assets minus its liabilities. */
export function netWorth(entries: Entry[]): { assets: number; liabilities: number; net: number } {
  const assets = sum(entries.filter((e) => e.type === 'Asset'));
  const liabilities = sum(entries.filter((e) => e.type === 'Liability'));
  return { assets, liabilities, net: assets - liabilities };
}

/** The month's net-worth entries linked to a goal. */
export const linkedEntries = (data: LedgerData, goal: Goal, month: string) =>
  data.networth.filter((e) => e.monthYear === month && sameName(e.goal, goal.name));

/** A goal's current amount for a month: the linked entries' sum when there are any, else stored. */
export function goalCurrent(data: LedgerData, goal: Goal, month: string): number {
  const linked = linkedEntries(data, goal, month);
  return linked.length > 0 ? sum(linked) : goal.current;
}

/** Current over target between 0 and 1; a target of 0 is reached by any amount above 0. */
export function share(current: number, target: number): number {
  if (target === 0) return current > 0 ? 1 : 0;
  return Math.min(1, Math.max(0, current / target));
}

/** The deadline note: "{n}m left" or "Overdue"; none when the deadline is not a month key. */
export function deadlineNote(deadline: string | null, now: Date = new Date()): string | null {
  if (deadline === null) return null;
  const m = monthKeyRe.exec(deadline);
  if (m === null) return null;
  const start = new Date(Number(m[1]), Number(m[2]) - 1, 1);
  const days = Math.trunc((start.getTime() - now.getTime()) / 86400000);
  const months = Math.round(days / 30);
  return months > 0 ? `${months}m left` : 'Overdue';
}

export interface EmergencyFund {
  fund: number;
  average: number;
  target: number;
  /** Between 0 and 1; shown only when the fund and the target are above 0. */
  share: number;
  colour: string;
}

/** The emergency fund of a month against its target of average monthly expenses. */
export function emergencyFund(data: LedgerData, month: string): EmergencyFund {
  const fund = sum(data.networth.filter((e) => e.monthYear === month && e.isEmergencyFund === true));
  const totals = [0, -1, -2].map((d) => sum(ofMonth(data.expense, addMonths(month, d)))).filter((t) => t !== 0);
  const average = totals.length > 0 ? sum(totals.map((amount) => ({ amount }))) / totals.length : 0;
  const target = average * data.efTargetMonths;
  const s = target > 0 ? Math.min(1, fund / target) : 0;
  let colour = bad;
  if (fund === 0 || average === 0) colour = grey;
  else if (s >= 1) colour = good;
  else if (s >= 0.6) colour = warn;
  return { fund, average, target, share: s, colour };
}

/** 1st, 2nd, 3rd, 4th, 11th, 12th, 13th, 21st… */
export function ordinal(n: number): string {
  const tens = n % 100;
  if (tens >= 11 && tens <= 13) return `${n}th`;
  return `${n}${({ 1: 'st', 2: 'nd', 3: 'rd' } as Record<number, string>)[n % 10] ?? 'th'}`;
}

/** "entry" or "entries" after a number. */
export const entries = (n: number) => `${n} ${n === 1 ? 'entry' : 'entries'}`;
