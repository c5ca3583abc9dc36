// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { formatAmount, formatCount, formatCurrency, formatDate, formatDateTime, formatMonth, formatShortDay, plural } from './format';

afterEach(() => localStorage.clear());

describe('formatDate', () => {
  const cases: [string, string | null, string | Date | null, string][] = [
    ['dmy stored', '"dmy"', '2026-04-05', '05 Apr 2026'],
    ['nothing stored', null, '2026-04-05', '05 Apr 2026'],
    ['iso stored', '"iso"', '2026-04-05', '2026-04-05'],
    ['a stored value that is not a format', '"us"', '2026-04-05', '05 Apr 2026'],
    ['a stored text that is not JSON', 'iso', '2026-04-05', '05 Apr 2026'],
    ['a date-time text', null, '2026-12-31T23:59:00', '31 Dec 2026'],
    ['a date value', null, new Date(2026, 0, 9, 15), '09 Jan 2026'],
    ['an iso date value', '"iso"', new Date(2026, 0, 9, 15), '2026-01-09'],
    ['empty text', null, '', ''],
    ['null', null, null, ''],
    ['other text', null, 'pending', 'pending'],
    ['a month out of range', null, '2026-13-01', '2026-13-01'],
  ];
  it.each(cases)('%s', (_name, stored, value, expected) => {
    if (stored !== null) localStorage.setItem('odk.ui.format.date', stored);
    expect(formatDate(value)).toBe(expected);
  });
});

describe('formatDateTime', () => {
  it.each([
    ['dmy', null, new Date(2026, 11, 15, 9, 5), '15 Dec 2026 09:05'],
    ['iso', '"iso"', new Date(2026, 11, 15, 9, 5), '2026-12-15 09:05'],
    ['a local time text', '"iso"', '2026-01-02T23:59:00', '2026-01-02 23:59'],
    ['text that is no time', null, 'yesterday', 'yesterday'],
  ])('%s', (_name, stored, value, expected) => {
    if (stored !== null) localStorage.setItem('odk.ui.format.date', stored);
    expect(formatDateTime(value)).toBe(expected);
  });
});

describe('formatAmount', () => {
  const cases: [string, string | null, number, string][] = [
    ['Indian grouping', '"in"', 1234567.5, '12,34,567.50'],
    ['Indian grouping by default', null, 1234567.5, '12,34,567.50'],
    ['international grouping', '"intl"', 1234567.5, '1,234,567.50'],
    ['two decimals always', '"intl"', 3, '3.00'],
    ['a negative amount', '"in"', -100000, '-1,00,000.00'],
    ['rounding to cents', '"intl"', 0.005, '0.01'],
  ];
  it.each(cases)('%s', (_name, stored, value, expected) => {
    if (stored !== null) localStorage.setItem('odk.ui.format.number', stored);
    expect(formatAmount(value)).toBe(expected);
  });

  it.each([
    ['"in"', 279891, '2,79,891'],
    ['"intl"', 279891, '279,891'],
    ['"in"', 93260, '93,260'],
    ['"intl"', 999, '999'],
  ])('groups a count with the Numbers setting %s: %i', (stored, value, expected) => {
    localStorage.setItem('odk.ui.format.number', stored);
    expect(formatCount(value)).toBe(expected);
  });

  it('puts the rupee sign before a currency amount', () => {
    expect(formatCurrency(1500, 'in')).toBe('₹1,500.00');
  });
});

describe('months, days and plurals', () => {
  it.each([
    ['2026-04', 'Apr 2026'],
    ['2025-12', 'Dec 2025'],
    ['2026-00', '2026-00'],
    ['all', 'all'],
  ])('month %s', (key, expected) => {
    expect(formatMonth(key)).toBe(expected);
  });

  it('shows a short day as day and month', () => {
    expect(formatShortDay('2026-04-05')).toBe('05 Apr');
    expect(formatShortDay(new Date(2026, 10, 30))).toBe('30 Nov');
  });

  it.each([
    [0, '0 files'],
    [1, '1 file'],
    [2, '2 files'],
    [12000, '12,000 files'],
  ])('plural of %i', (n, expected) => {
    expect(plural(n, 'file')).toBe(expected);
  });
});
