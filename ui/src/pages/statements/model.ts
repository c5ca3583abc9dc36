// What the Statements page makes of the statement overview: years and mailboxes to filter by,
// month groups with their counts, and the texts of its notifications.
import type { AccountUpdate, AddStatementsReport, RemoveMonthsReport, StatementEntry, StatementStatus } from '../../lib/commands';
import { formatMonth, monthKey, plural } from '../../lib/format';
import { repeatCount, repeatsPart, ruleProblems, ruleProblemsText } from '../../state/sync';

export const problemStatuses: StatementStatus[] = ['missing', 'failed', 'arrived'];

/** A saved file's name without its "account - institution - " prefix; other names unchanged. */
export function shortFileName(name: string): string {
  const last = name.lastIndexOf(' - ');
  if (last < 0 || name.lastIndexOf(' - ', last - 1) < 0) return name;
  return name.slice(last + 3);
}

/** The distinct years of the entries, newest first. */
export function overviewYears(entries: StatementEntry[]): string[] {
  return [...new Set(entries.map((e) => e.month.slice(0, 4)))].sort().reverse();
}

/** The year filter: the remembered one when it is "all" or still occurs, else the newest year. */
export function chosenYear(remembered: string, years: string[], today: Date = new Date()): string {
  if (remembered === 'all' || years.includes(remembered)) return remembered;
  return years[0] ?? String(today.getFullYear());
}

export interface Mailbox {
  id: string;
  label: string;
}

export function overviewMailboxes(entries: StatementEntry[]): Mailbox[] {
  const seen = new Map<string, string>();
  for (const e of entries) if (!seen.has(e.accountId)) seen.set(e.accountId, e.account);
  return [...seen].map(([id, label]) => ({ id, label }));
}

export interface Filters {
  year: string;
  mailbox: string;
  problems: boolean;
}

export interface MonthGroup {
  month: string;
  entries: StatementEntry[];
}

/** The shown entries grouped by month, months and entries in reply order. */
export function monthGroups(entries: StatementEntry[], filters: Filters): MonthGroup[] {
  const groups = new Map<string, StatementEntry[]>();
  for (const e of entries) {
    if (filters.year !== 'all' && !e.month.startsWith(filters.year)) continue;
    if (filters.mailbox !== 'all' && e.accountId !== filters.mailbox) continue;
    if (filters.problems && !problemStatuses.includes(e.status)) continue;
    const list = groups.get(e.month);
    if (list === undefined) groups.set(e.month, [e]);
    else list.push(e);
  }
  return [...groups].map(([month, list]) => ({ month, entries: list }));
}

/** Open as the user left it, else open for the current month or one with a missing or failed entry. */
export function groupOpen(group: MonthGroup, expanded: Record<string, boolean>, today: Date = new Date()): boolean {
  const chosen = expanded[group.month];
  if (chosen !== undefined) return chosen;
  return group.month === monthKey(today) || group.entries.some((e) => e.status === 'missing' || e.status === 'failed');
}

export function statusCounts(entries: StatementEntry[]): Record<StatementStatus, number> {
  const counts: Record<StatementStatus, number> = { read: 0, failed: 0, arrived: 0, missing: 0, expected: 0 };
  for (const e of entries) counts[e.status] += 1;
  return counts;
}

export function rereadNotice(month: string, updates: AccountUpdate[]): { text: string; kind: 'ok' | 'error' } {
  const read = updates.reduce((n, u) => n + u.summary.parsed, 0);
  const failed = updates.reduce((n, u) => n + u.summary.errors.length, 0);
  const failedPart = failed !== 0 ? `, ${failed} failed` : '';
  const rules = ruleProblems(updates.map((u) => u.summary));
  return {
    text:
      `Re-read ${formatMonth(month)}: ${plural(read, 'statement')} read again` +
      `${repeatsPart(repeatCount(updates.map((u) => u.summary)))}${failedPart}. ` +
      `A database backup was taken first.${ruleProblemsText(rules)}`,
    kind: failed !== 0 || rules.length > 0 ? 'error' : 'ok',
  };
}

/** The answer to "Read now" for one month: what was read, what was read before, what failed. */
export function readNowNotice(month: string, updates: AccountUpdate[], error: string): { text: string; kind: 'ok' | 'error' } {
  const label = formatMonth(month);
  if (error !== '') return { text: `Read ${label} failed: ${error}`, kind: 'error' };
  const count = (value: unknown) => (typeof value === 'number' ? value : 0);
  const read = updates.reduce((n, u) => n + u.summary.parsed, 0);
  const rows = updates.reduce((n, u) => n + count(u.summary.rows), 0);
  const already = updates.reduce((n, u) => n + count(u.summary.alreadyParsed), 0);
  const repeats = repeatsPart(repeatCount(updates.map((u) => u.summary)));
  const errors = updates.flatMap((u) => u.summary.errors.map((e) => String(e)));
  if (read === 0 && errors.length === 0) {
    const text = already > 0 ? `nothing new, ${plural(already, 'statement')} already read` : 'nothing new to read';
    return { text: `Read ${label}: ${text}${repeats}.`, kind: 'ok' };
  }
  let text = `Read ${label}: ${plural(read, 'statement')} read`;
  if (read > 0) text += ` (${rows} rows)`;
  if (already > 0) text += `, ${already} already read`;
  text += repeats;
  if (errors.length === 0) return { text: `${text}.`, kind: 'ok' };
  return { text: `${text}, ${errors.length} failed: ${errors.join('; ')}`, kind: 'error' };
}

/** The stored statements of a month that a removal takes. */
export function removable(entries: StatementEntry[]): StatementEntry[] {
  return entries.filter((e) => e.statementId !== null && e.statementId !== undefined);
}

export function removalText(entries: StatementEntry[]): string {
  const taken = removable(entries);
  const rows = taken.reduce((n, e) => n + e.rows, 0);
  const institutions = [...new Set(taken.map((e) => e.institution))].join(', ');
  return (
    `Takes ${plural(taken.length, 'statement')} (${rows} rows: ${institutions}) out of your data, with their net worth, ` +
    'income and expense rows. The database is backed up first, and you can restore it from the message that ' +
    `follows or from Settings. Fetch again or Re-read brings the month back.`
  );
}

export function removedNotice(month: string, report: RemoveMonthsReport): string {
  const files = report.filesDeleted !== 0 ? `, ${plural(report.filesDeleted, 'file')} deleted` : '';
  return (
    `Removed ${plural(report.statements.length, 'statement')} of ${formatMonth(month)} (${report.rows} rows)${files}. ` +
    'A database backup was taken.'
  );
}

/** The question before a saved file that could not be read is deleted. */
export function removeFailedText(name: string): string {
  return `Remove ${name}? The saved file is deleted and no longer reported as failed. Add statement… or Fetch again brings it back.`;
}

export interface AddOutcome {
  text: string;
  kind: 'ok' | 'error';
  problems: string[];
  /** The chosen paths whose file failed, kept for another try. */
  failedPaths: string[];
}

export function addOutcome(
  report: AddStatementsReport,
  paths: string[],
  institution: string,
  month: string,
): AddOutcome {
  const saved = report.files.filter((f) => f.save === 'saved').length;
  const already = report.files.filter((f) => f.save === 'alreadySaved').length;
  const problems = [
    ...report.files.filter((f) => f.save === 'failed').map((f) => `${f.fileName ?? ''}: ${f.message ?? ''}`),
    ...report.summary.errors.map((e) => String(e)),
    ...ruleProblems([report.summary]).map((p) => `rules not used: ${p}`),
  ];
  const parts = [`${plural(saved, 'statement')} added to ${institution} for ${formatMonth(month)}`];
  if (already !== 0) parts.push(`${already} already there`);
  parts.push(
    report.parserLinked
      ? `${report.summary.parsed} read (${report.summary.rows ?? 0} rows)`
      : 'not read: no parser linked yet (Sources)',
  );
  const repeats = repeatCount([report.summary]);
  if (repeats > 0) parts.push(`${plural(repeats, 'repeat')} of a stored statement (not stored again)`);
  let text = `${parts.join(', ')}.`;
  if (problems.length > 0) text += ` ${plural(problems.length, 'problem')}, listed under Add statement.`;
  const failedPaths = paths.filter((_, i) => report.files[i]?.save === 'failed');
  return { text, kind: problems.length > 0 ? 'error' : 'ok', problems, failedPaths };
}

/** The month keys from the current month back, `count` of them. */
export function recentMonths(count: number, today: Date = new Date()): string[] {
  const months: string[] = [];
  for (let i = 0; i < count; i += 1) months.push(monthKey(new Date(today.getFullYear(), today.getMonth() - i, 1)));
  return months;
}

/** A file's name after its last slash or backslash. */
export function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}
