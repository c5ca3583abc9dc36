// Display formats shared by every page: dates, months, short days and amounts, following the
// date and number formats chosen on the Settings page.
import { oneOf, readKey } from './storage';

const monthNames = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export type DateFormat = 'dmy' | 'iso';
export type NumberFormat = 'in' | 'intl';

export const dateFormat = (): DateFormat => readKey('format.date', 'dmy', oneOf('dmy', 'iso'));
export const numberFormat = (): NumberFormat => readKey('format.number', 'in', oneOf('in', 'intl'));

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

/** The local calendar date of a time as YYYY-MM-DD. */
export function isoDate(date: Date): string {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** The month key (YYYY-MM) of a date: its local year and month. */
export function monthKey(date: Date): string {
  return isoDate(date).slice(0, 7);
}

function dateParts(value: Date | string): [number, number, number] | null {
  if (value instanceof Date) {
    if (Number.isNaN(value.getTime())) return null;
    return [value.getFullYear(), value.getMonth() + 1, value.getDate()];
  }
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(value);
  if (match === null) return null;
  const month = Number(match[2]);
  if (month < 1 || month > 12) return null;
  return [Number(match[1]), month, Number(match[3])];
}

/** A date as "05 Apr 2026" or "2026-04-05"; empty input gives empty text, other text stays as it is. */
export function formatDate(value: Date | string | null | undefined, format: DateFormat = dateFormat()): string {
  if (value === null || value === undefined || value === '') return '';
  const parts = dateParts(value);
  if (parts === null) return value instanceof Date ? '' : value;
  const [y, m, d] = parts;
  return format === 'iso' ? `${pad(y, 4)}-${pad(m)}-${pad(d)}` : `${pad(d)} ${monthNames[m - 1]} ${pad(y, 4)}`;
}

/** A moment as its local date in the chosen format and its time, "15 Dec 2026 09:05"; text that is no time stays. */
export function formatDateTime(value: Date | string, format: DateFormat = dateFormat()): string {
  const time = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(time.getTime())) return typeof value === 'string' ? value : '';
  const clock = `${pad(time.getHours())}:${pad(time.getMinutes())}`;
  return `${formatDate(isoDate(time), format)} ${clock}`;
}

/** A month key as "Apr 2026"; any other text unchanged. */
export function formatMonth(key: string): string {
  const match = /^(\d{4})-(\d{2})$/.exec(key);
  if (match === null) return key;
  const month = Number(match[2]);
  if (month < 1 || month > 12) return key;
  return `${monthNames[month - 1]} ${match[1]}`;
}

/** A date as its day and month, "05 Apr". */
export function formatShortDay(value: Date | string): string {
  const parts = dateParts(value);
  if (parts === null) return typeof value === 'string' ? value : '';
  return `${pad(parts[2])} ${monthNames[parts[1] - 1]}`;
}

const amountFormats: Record<NumberFormat, Intl.NumberFormat> = {
  in: new Intl.NumberFormat('en-IN', { minimumFractionDigits: 2, maximumFractionDigits: 2 }),
  intl: new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 }),
};

/** An amount with two decimals, grouped in the Indian (12,34,567.50) or international manner. */
export function formatAmount(value: number, format: NumberFormat = numberFormat()): string {
  return amountFormats[format].format(value);
}

const countFormats: Record<NumberFormat, Intl.NumberFormat> = {
  in: new Intl.NumberFormat('en-IN', { maximumFractionDigits: 0 }),
  intl: new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 }),
};

/** A count, grouped as amounts are (1,00,000 or 100,000). */
export function formatCount(value: number, format: NumberFormat = numberFormat()): string {
  return countFormats[format].format(value);
}

/** An amount behind the rupee sign. */
export function formatCurrency(value: number, format: NumberFormat = numberFormat()): string {
  return `₹${formatAmount(value, format)}`;
}

/** "1 file", "2 files", "1,200 files": the word with an s unless the number is exactly 1. */
export function plural(n: number, word: string): string {
  return `${formatCount(n)} ${word}${n === 1 ? '' : 's'}`;
}

/** Items by their month key, newest first; items of one month keep their order. */
export function newestMonthFirst<T extends { monthYear: string }>(items: T[]): T[] {
  return [...items].sort((a, b) => (a.monthYear === b.monthYear ? 0 : a.monthYear < b.monthYear ? 1 : -1));
}
