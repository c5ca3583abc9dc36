// The Ondrake data set as records: reading the CSV files that odk_files answers, the edits the
// ledger page makes, and the files each edit writes back (only the files it touches).

import type { OdkFile, OdkFiles, OdkWrite as CommandWrite, OdkWriteResult } from '../../lib/commands';

export type { OdkFile, OdkFiles, OdkWriteResult };

export type Base = 'networth' | 'income' | 'expense' | 'goals' | 'accounts' | 'transfer_rules' | 'planned';
export type Kind = 'networth' | 'income' | 'expense';

export interface OdkWrite extends CommandWrite {
  base: Base;
}

export interface Entry {
  id: number;
  type: string;
  category: string;
  description: string;
  amount: number;
  monthYear: string;
  /** Net worth only. */
  isEmergencyFund?: boolean;
  /** Net worth only: the goal's name. */
  goal?: string | null;
}

export interface Goal {
  id: number;
  name: string;
  target: number;
  current: number;
  deadline: string | null;
  description: string | null;
  colorValue: number;
}

export interface Account {
  id: number;
  name: string;
  balance: number | null;
  note: string | null;
  startDate: string | null;
  stopDate: string | null;
  interestRate: number | null;
  comments: string | null;
  nominee: string | null;
}

export interface TransferRule {
  id: number;
  fromAccountId: number;
  toAccountId: number;
  amount: number;
  dayOfMonth: number;
  note: string | null;
}

export interface LedgerData {
  networth: Entry[];
  income: Entry[];
  expense: Entry[];
  goals: Goal[];
  accounts: Account[];
  transfers: TransferRule[];
  planned: Record<string, number>;
  currency: string;
  efTargetMonths: number;
}

/** A new copy of the data and, per base it touches, the ids whose rows are written afresh. */
export interface Edit {
  data: LedgerData;
  touched: Partial<Record<Base, Set<number>>>;
}

export const headers: Record<Base, string[]> = {
  networth: ['id', 'type', 'category', 'description', 'amount', 'monthYear', 'isEmergencyFund', 'goal'],
  income: ['id', 'type', 'category', 'description', 'amount', 'monthYear'],
  expense: ['id', 'type', 'category', 'description', 'amount', 'monthYear'],
  goals: ['id', 'name', 'target', 'current', 'deadline', 'description', 'colorValue'],
  accounts: ['id', 'name', 'balance', 'note', 'startDate', 'stopDate', 'interestRate', 'comments', 'nominee'],
  transfer_rules: ['id', 'fromAccountId', 'toAccountId', 'amount', 'dayOfMonth', 'note'],
  planned: ['category', 'pct'],
};

export const kindTypes: Record<Kind, [string, string]> = {
  networth: ['Asset', 'Liability'],
  income: ['Active Income', 'Passive Income'],
  expense: ['Essential', 'Non Essential'],
};

export const kindNames: Record<Kind, string> = { networth: 'Net Worth', income: 'Income', expense: 'Expense' };

/** The default goal colour, blue at full opacity. */
export const defaultColorValue = 0xff039be5;

// Cell readers.
const cell = (row: string[], i: number) => row[i] ?? '';
const optText = (row: string[], i: number) => {
  const t = cell(row, i).trim();
  return t === '' ? null : t;
};
function optNumber(row: string[], i: number): number | null {
  const t = cell(row, i).trim();
  if (t === '') return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}
const num = (row: string[], i: number) => optNumber(row, i) ?? 0;
const int = (row: string[], i: number) => Math.trunc(num(row, i));

/** Whether a goal text names the goal: equal ignoring case and surrounding spaces. */
export function sameName(a: string | null | undefined, b: string | null | undefined): boolean {
  if (a === null || a === undefined || b === null || b === undefined) return false;
  return a.trim().toLowerCase() === b.trim().toLowerCase();
}

function readGoals(file: OdkFile | undefined): Goal[] {
  return (file?.rows ?? []).map((row) => {
    const o = row.length >= 8 ? 1 : 0;
    return {
      id: int(row, 0),
      name: cell(row, 1),
      target: num(row, 2 + o),
      current: num(row, 3 + o),
      deadline: optText(row, 4 + o),
      description: optText(row, 5 + o),
      colorValue: row.length > 6 + o ? num(row, 6 + o) : defaultColorValue,
    };
  });
}

function readNetworth(file: OdkFile | undefined, goals: Goal[]): Entry[] {
  const byId = file?.header.includes('goalId') ?? false;
  return (file?.rows ?? []).map((row) => {
    const o = row.length >= 12 ? 4 : 0;
    let goal = optText(row, 7 + o);
    if (byId) {
      const goalId = int(row, 7 + o);
      goal = goalId === 0 ? null : (goals.find((g) => g.id === goalId)?.name ?? null);
    }
    return { ...entryOf(row), isEmergencyFund: cell(row, 6 + o) === '1', goal };
  });
}

// The six cells every entry starts with.
const entryOf = (row: string[]): Entry => ({
  id: int(row, 0),
  type: cell(row, 1),
  category: cell(row, 2),
  description: cell(row, 3),
  amount: num(row, 4),
  monthYear: cell(row, 5),
});

const readFlow = (file: OdkFile | undefined): Entry[] => (file?.rows ?? []).map(entryOf);

/** The records of every file of the data set; files that are missing read as empty. */
export function readLedger(files: OdkFiles): LedgerData {
  const f = files.files;
  const goals = readGoals(f.goals);
  const settings = new Map<string, string>();
  for (const row of f.settings?.rows ?? []) settings.set(cell(row, 0).trim(), cell(row, 1));
  const currency = (settings.get('currency') ?? '').trim();
  const ef = Math.trunc(Number((settings.get('efTargetMonths') ?? '').trim()));
  const planned: Record<string, number> = {};
  for (const row of f.planned?.rows ?? []) planned[cell(row, 0)] = num(row, 1);
  return {
    networth: readNetworth(f.networth, goals),
    income: readFlow(f.income),
    expense: readFlow(f.expense),
    goals,
    accounts: (f.accounts?.rows ?? []).map((row) => ({
      id: int(row, 0),
      name: cell(row, 1),
      balance: optNumber(row, 2),
      note: optText(row, 3),
      startDate: optText(row, 4),
      stopDate: optText(row, 5),
      interestRate: optNumber(row, 6),
      comments: optText(row, 7),
      nominee: optText(row, 8),
    })),
    transfers: (f.transfer_rules?.rows ?? []).map((row) => ({
      id: int(row, 0),
      fromAccountId: int(row, 1),
      toAccountId: int(row, 2),
      amount: num(row, 3),
      dayOfMonth: int(row, 4),
      note: optText(row, 5),
    })),
    planned,
    currency: currency === '' ? 'INR' : currency,
    efTargetMonths: Number.isFinite(ef) && ef !== 0 ? ef : 6,
  };
}

// Cell writers.
/** A decimal number as Ondrake writes it: whole numbers end in ".0" (250 → "250.0"). */
export function decimalText(n: number): string {
  const t = String(n);
  return Number.isInteger(n) && !/[e.]/.test(t) ? `${t}.0` : t;
}
const intText = (n: number) => String(Math.trunc(n));
const optDecimal = (n: number | null) => (n === null ? '' : decimalText(n));
const opt = (t: string | null | undefined) => t ?? '';

const entryCells = (kind: Kind, e: Entry): string[] => {
  const cells = [intText(e.id), e.type, e.category, e.description, decimalText(e.amount), e.monthYear];
  if (kind === 'networth') cells.push(e.isEmergencyFund === true ? '1' : '0', opt(e.goal));
  return cells;
};

const goalCells = (g: Goal) => [
  intText(g.id),
  g.name,
  decimalText(g.target),
  decimalText(g.current),
  opt(g.deadline),
  opt(g.description),
  intText(g.colorValue),
];

const accountCells = (a: Account) => [
  intText(a.id),
  a.name,
  optDecimal(a.balance),
  opt(a.note),
  opt(a.startDate),
  opt(a.stopDate),
  optDecimal(a.interestRate),
  opt(a.comments),
  opt(a.nominee),
];

const transferCells = (t: TransferRule) => [
  intText(t.id),
  intText(t.fromAccountId),
  intText(t.toAccountId),
  decimalText(t.amount),
  intText(t.dayOfMonth),
  opt(t.note),
];

function records(data: LedgerData, base: Exclude<Base, 'planned'>): { id: number; cells: () => string[] }[] {
  switch (base) {
    case 'networth':
    case 'income':
    case 'expense':
      return data[base].map((e) => ({ id: e.id, cells: () => entryCells(base, e) }));
    case 'goals':
      return data.goals.map((g) => ({ id: g.id, cells: () => goalCells(g) }));
    case 'accounts':
      return data.accounts.map((a) => ({ id: a.id, cells: () => accountCells(a) }));
    case 'transfer_rules':
      return data.transfers.map((t) => ({ id: t.id, cells: () => transferCells(t) }));
  }
}

// A file in an older layout (twelve net-worth columns, goal ids, eight goal columns) is written
// whole in the current layout: keeping its old rows would mix two layouts in one file.
function needsRelayout(base: Base, file: OdkFile | undefined): boolean {
  if (file === undefined) return false;
  if (base === 'networth') return file.header.includes('goalId') || file.rows.some((r) => r.length >= 12);
  if (base === 'goals') return file.rows.some((r) => r.length >= 8);
  return false;
}

/** The files an edit writes: each touched base rebuilt whole, untouched rows as they were read. */
export function buildWrites(loaded: OdkFiles, edit: Edit): OdkWrite[] {
  const writes: OdkWrite[] = [];
  for (const base of Object.keys(edit.touched) as Base[]) {
    const file = loaded.files[base];
    let rows: string[][];
    if (base === 'planned') {
      rows = Object.entries(edit.data.planned).map(([category, pct]) => [category, decimalText(pct)]);
    } else {
      const fresh = edit.touched[base] ?? new Set<number>();
      const relayout = needsRelayout(base, file);
      const old = new Map<number, string[]>();
      if (!relayout) {
        for (const row of file?.rows ?? []) {
          const id = int(row, 0);
          if (!old.has(id)) old.set(id, row);
        }
      }
      rows = records(edit.data, base).map((r) => {
        const kept = fresh.has(r.id) ? undefined : old.get(r.id);
        return kept !== undefined ? [...kept] : r.cells();
      });
    }
    writes.push({ base, header: [...headers[base]], rows, expectedHash: file?.hash ?? null });
  }
  return writes;
}

function usedIds(data: LedgerData): Set<number> {
  const used = new Set<number>();
  for (const list of [data.networth, data.income, data.expense, data.goals, data.accounts, data.transfers])
    for (const r of list) used.add(r.id);
  return used;
}

/** Ids for new records: the time in milliseconds plus the position, raised past every id in use. */
export function newIds(data: LedgerData, count: number, now: number = Date.now()): number[] {
  const used = usedIds(data);
  const out: number[] = [];
  for (let i = 0; i < count; i += 1) {
    let id = now + i;
    while (used.has(id)) id += 1;
    used.add(id);
    out.push(id);
  }
  return out;
}

export const newId = (data: LedgerData, now?: number) => newIds(data, 1, now)[0];

const replaceOrAdd = <T extends { id: number }>(list: T[], item: T) =>
  list.some((x) => x.id === item.id) ? list.map((x) => (x.id === item.id ? item : x)) : [...list, item];

// The edits. Each answers the new data and what it touches.
export function saveEntry(data: LedgerData, kind: Kind, entry: Entry): Edit {
  return { data: { ...data, [kind]: replaceOrAdd(data[kind], entry) }, touched: { [kind]: new Set([entry.id]) } };
}

export function deleteEntry(data: LedgerData, kind: Kind, id: number): Edit {
  return { data: { ...data, [kind]: data[kind].filter((e) => e.id !== id) }, touched: { [kind]: new Set() } };
}

export function copyMonth(data: LedgerData, kind: Kind, from: string, to: string, now?: number): Edit {
  const source = data[kind].filter((e) => e.monthYear === from);
  const ids = newIds(data, source.length, now);
  const copies = source.map((e, i) => ({ ...e, id: ids[i], monthYear: to }));
  return { data: { ...data, [kind]: [...data[kind], ...copies] }, touched: { [kind]: new Set(ids) } };
}

export function saveGoal(data: LedgerData, goal: Goal): Edit {
  const before = data.goals.find((g) => g.id === goal.id);
  let networth = data.networth;
  const renamed = new Set<number>();
  if (before !== undefined && !sameName(before.name, goal.name)) {
    networth = networth.map((e) => {
      if (!sameName(e.goal, before.name)) return e;
      renamed.add(e.id);
      return { ...e, goal: goal.name };
    });
  }
  const touched: Edit['touched'] = { goals: new Set([goal.id]) };
  if (renamed.size > 0) touched.networth = renamed;
  return { data: { ...data, goals: replaceOrAdd(data.goals, goal), networth }, touched };
}

export function deleteGoal(data: LedgerData, id: number): Edit {
  const goal = data.goals.find((g) => g.id === id);
  const unlinked = new Set<number>();
  const networth = data.networth.map((e) => {
    if (goal === undefined || !sameName(e.goal, goal.name)) return e;
    unlinked.add(e.id);
    return { ...e, goal: null };
  });
  const touched: Edit['touched'] = { goals: new Set() };
  if (unlinked.size > 0) touched.networth = unlinked;
  return { data: { ...data, goals: data.goals.filter((g) => g.id !== id), networth }, touched };
}

export function saveAccount(data: LedgerData, account: Account): Edit {
  return { data: { ...data, accounts: replaceOrAdd(data.accounts, account) }, touched: { accounts: new Set([account.id]) } };
}

/** The transfer rules from or to an account. */
export const rulesOf = (data: LedgerData, accountId: number) =>
  data.transfers.filter((t) => t.fromAccountId === accountId || t.toAccountId === accountId);

export function deleteAccount(data: LedgerData, id: number): Edit {
  const transfers = data.transfers.filter((t) => t.fromAccountId !== id && t.toAccountId !== id);
  const touched: Edit['touched'] = { accounts: new Set() };
  if (transfers.length !== data.transfers.length) touched.transfer_rules = new Set();
  return { data: { ...data, accounts: data.accounts.filter((a) => a.id !== id), transfers }, touched };
}

export function saveTransfer(data: LedgerData, rule: TransferRule): Edit {
  return { data: { ...data, transfers: replaceOrAdd(data.transfers, rule) }, touched: { transfer_rules: new Set([rule.id]) } };
}

export function deleteTransfer(data: LedgerData, id: number): Edit {
  return { data: { ...data, transfers: data.transfers.filter((t) => t.id !== id) }, touched: { transfer_rules: new Set() } };
}

export function savePlanned(data: LedgerData, pct: Record<string, number>): Edit {
  return { data: { ...data, planned: { ...data.planned, ...pct } }, touched: { planned: new Set() } };
}
