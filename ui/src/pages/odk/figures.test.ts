import { describe, expect, it } from 'vitest';
import { labelled, monotonePath, valueAxis } from './charts';
import { checkPlanned } from './dashboard';
import { compact, deadlineNote, emergencyFund, goalColour, ledgerMonths, longMonth, ordinal, share } from './figures';
import { readLedger, type LedgerData } from './ledger_data';

describe('compact amounts', () => {
  it.each([
    [1500, 'INR', '₹1.5K'],
    [100000, 'INR', '₹1 L'],
    [123456, 'INR', '₹1.23 L'],
    [23500000, 'INR', '₹2.35 Cr'],
    [1234500000, 'INR', '₹123.5 Cr'],
    [999, 'INR', '₹999'],
    [-2500, 'INR', '-₹2.5K'],
    [1000, 'INR', '₹1K'],
    [1500000, 'USD', '$1.5M'],
    [12345678, 'EUR', '€12.3M'],
    [2500000000, 'GBP', '£2.5B'],
    [12340000000, 'USD', '$12.3B'],
    [123456, 'USD', '$123.5K'],
    [42, 'SEK', 'SEK42'],
    [5000, 'AED', 'د.إ5K'],
  ])('%s %s shows as %s', (amount, currency, text) => {
    expect(compact(amount, currency)).toBe(text);
  });
});

describe('goals', () => {
  const now = new Date(2026, 3, 15);
  it.each([
    { deadline: '2026-04', note: 'Overdue' },
    { deadline: '2026-03', note: 'Overdue' },
    { deadline: '2026-05', note: '1m left' },
    { deadline: '2026-06', note: '2m left' },
    { deadline: '2027-04', note: '12m left' },
    { deadline: 'next year', note: null },
    { deadline: '2026-13', note: null },
    { deadline: null, note: null },
  ])('deadline $deadline gives $note', ({ deadline, note }) => {
    expect(deadlineNote(deadline, now)).toBe(note);
  });

  it.each([
    [50, 100, 0.5],
    [150, 100, 1],
    [-5, 100, 0],
    [1, 0, 1],
    [0, 0, 0],
  ])('share of %s over %s is %s', (current, target, expected) => {
    expect(share(current, target)).toBe(expected);
  });

  it.each([
    [0, '#039BE5'],
    [Number.NaN, '#039BE5'],
    [0xff26a69a, '#26A69A'],
    [0x00ef5350, '#EF5350'],
  ])('colour value %s shows as %s', (value, hex) => {
    expect(goalColour(value)).toBe(hex);
  });
});

describe('the emergency fund', () => {
  const data = (expenses: [string, number][], fund: number, months = 6): LedgerData => ({
    ...readLedger({ folder: '', suffix: '_', files: {} }),
    efTargetMonths: months,
    expense: expenses.map(([monthYear, amount], i) => ({ id: i, type: 'Essential', category: 'Food', description: '', amount, monthYear })),
    networth: [{ id: 99, type: 'Asset', category: 'Bank', description: '', amount: fund, monthYear: '2026-04', isEmergencyFund: true, goal: null }],
  });

  it.each([
    { name: 'three months', expenses: [['2026-04', 100], ['2026-03', 200], ['2026-02', 300]] as [string, number][], fund: 1200, average: 200, colour: '#26A69A' },
    { name: 'only months with expenses count', expenses: [['2026-04', 100], ['2026-02', 300]] as [string, number][], fund: 720, average: 200, colour: '#FFA726' },
    { name: 'older months are left out', expenses: [['2026-04', 100], ['2026-01', 900]] as [string, number][], fund: 100, average: 100, colour: '#EF5350' },
    { name: 'no expenses', expenses: [] as [string, number][], fund: 500, average: 0, colour: '#8a93a3' },
    { name: 'no fund', expenses: [['2026-04', 100]] as [string, number][], fund: 0, average: 100, colour: '#8a93a3' },
  ])('$name', ({ expenses, fund, average, colour }) => {
    const ef = emergencyFund(data(expenses, fund), '2026-04');
    expect(ef.average).toBe(average);
    expect(ef.target).toBe(average * 6);
    expect(ef.colour).toBe(colour);
  });
});

describe('planned percentages', () => {
  it.each([
    { name: 'total of 95', values: { A: '50', B: '30', C: '15' }, error: 'Planned % must add up to 100% — currently 95%.' },
    { name: 'total of 100', values: { A: '50', B: '30', C: '20' }, error: null },
    { name: 'within 0.01', values: { A: '33.333', B: '33.333', C: '33.333' }, error: null },
    { name: 'out of range and empty', values: { A: '120', B: '', C: 'x', D: '-1', E: '50' }, error: 'Enter a number from 0-100 for A, B, C, D.' },
  ])('$name', ({ values, error }) => {
    const checked = checkPlanned(values as Record<string, string>);
    expect('error' in checked ? checked.error : null).toBe(error);
  });
});

describe('chart geometry', () => {
  it.each([
    { values: [0, 100], lo: -12, hi: 112, step: 25 },
    { values: [-50, 50], lo: -62, hi: 62, step: 25 },
    { values: [10, 900], lo: -108, hi: 1008, step: 250 },
    { values: [0, 0], lo: -0.12, hi: 0.12, step: 0.25 },
  ])('axis of $values', ({ values, lo, hi, step }) => {
    const axis = valueAxis(values);
    expect(axis.lo).toBeCloseTo(lo);
    expect(axis.hi).toBeCloseTo(hi);
    expect(axis.step).toBeCloseTo(step);
    expect(axis.ticks.every((t) => t >= axis.lo && t <= axis.hi)).toBe(true);
  });

  it('the curve never leaves the range of its neighbouring points', () => {
    const points: [number, number][] = [[0, 0], [10, 100], [20, 100], [30, 0], [40, 5]];
    const d = monotonePath(points);
    const numbers = d.replace(/[MC]/g, ' ').trim().split(/\s+/).map(Number);
    const ys = numbers.filter((_, i) => i % 2 === 1);
    expect(Math.max(...ys)).toBeLessThanOrEqual(100);
    expect(Math.min(...ys)).toBeGreaterThanOrEqual(0);
  });

  it.each([
    [12, [0, 1, 2, 11], []],
    [24, [0, 2, 22], [1, 23]],
    [36, [0, 3, 33], [1, 2, 35]],
  ])('month labels over %s months', (count, shown, hidden) => {
    for (const i of shown) expect(labelled(i, count)).toBe(true);
    for (const i of hidden) expect(labelled(i, count)).toBe(false);
  });
});

describe('months and days', () => {
  it('works on the 24 months from the current one back', () => {
    const months = ledgerMonths(new Date(2026, 1, 10));
    expect(months.length).toBe(24);
    expect(months[0]).toBe('2026-02');
    expect(months[1]).toBe('2026-01');
    expect(months[23]).toBe('2024-03');
    expect(longMonth('2026-04')).toBe('April 2026');
  });

  it.each([
    [1, '1st'], [2, '2nd'], [3, '3rd'], [4, '4th'], [11, '11th'], [12, '12th'], [13, '13th'],
    [21, '21st'], [22, '22nd'], [23, '23rd'], [31, '31st'],
  ])('day %s is the %s', (n, text) => {
    expect(ordinal(n)).toBe(text);
  });
});
