// What the Export page makes of an export plan and the export history: counts per change kind,
// the filtered list of changes and the texts of its figures.
import type { ExportPlan, RowChange } from '../../lib/commands';
import { formatDate, newestMonthFirst } from '../../lib/format';

export type ChangeFilter = 'changes' | 'new' | 'updated' | 'removed' | 'unchanged' | 'all';

export const tableLabels: Record<string, string> = { networth: 'Net worth', income: 'Income', expense: 'Expenses' };
export const tableLabel = (table: string | undefined) => tableLabels[table ?? ''] ?? table ?? '';

export interface Change extends RowChange {
  table: string;
}

export interface PlanCounts {
  new: number;
  updated: number;
  removed: number;
  unchanged: number;
  goalsAccounts: number;
  ready: number;
}

export function allChanges(plan: ExportPlan): Change[] {
  return plan.files.flatMap((f) => (f.changes ?? []).map((c) => ({ ...c, table: f.table ?? '' })));
}

export function planCounts(plan: ExportPlan): PlanCounts {
  const counts = { new: 0, updated: 0, removed: 0, unchanged: 0 };
  for (const c of allChanges(plan)) counts[c.change] += 1;
  const goalsAccounts =
    (plan.goals?.added.length ?? 0) + (plan.accounts?.added.length ?? 0) + (plan.accounts?.updated.length ?? 0);
  return { ...counts, goalsAccounts, ready: counts.new + counts.updated + counts.removed + goalsAccounts };
}

/** The changes a filter keeps, newest month first (one month keeps the plan's order). */
export function filtered(plan: ExportPlan, filter: ChangeFilter): Change[] {
  const keep = (c: Change) =>
    filter === 'all' ? true : filter === 'changes' ? c.change !== 'unchanged' : c.change === filter;
  return newestMonthFirst(allChanges(plan).filter(keep));
}

/** "2026-04-05 14:30" as the date display, a space and the time. */
export function splitWhen(when: string): { date: string; time: string } {
  const [date, time] = [when.slice(0, 10), when.slice(11)];
  return { date: formatDate(date), time };
}

export function readyNote(c: PlanCounts): string {
  const base = `${c.new} new · ${c.updated} updated · ${c.removed} removed`;
  return c.goalsAccounts > 0 ? `${base} · ${c.goalsAccounts} goals/accounts` : base;
}

/**
 * The preview's note on the data set: an existing one by its suffix; a new one gets its name from
 * the moment the export writes it, which the preview cannot know yet.
 */
export function dataSetNote(plan: ExportPlan): string | undefined {
  if (plan.newDataSet === true) return 'New data set, named when the export writes it';
  return plan.suffix !== undefined ? `Data set ${plan.suffix}` : undefined;
}
