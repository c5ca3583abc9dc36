// The sync: fetch the watched senders' statements account by account, read and classify them,
// optionally export to the Ondrake data folder, and report the outcome in one notification.
// The fetch-run and data-update states are shared by every page.
import {
  fetchStatements,
  getSettings,
  listAccounts,
  odkExport,
  rereadStatements,
  updateData,
  type AccountUpdate,
  type ExportPlan,
  type FetchReport,
  type PipelineSummary,
  type Settings,
} from '../lib/commands';
import { formatMonth, isoDate, monthKey, plural } from '../lib/format';
import { errorText, onFetchProgress, type FetchProgress } from '../ipc';
import { notify } from './notifications';
import { Shared } from './observable';
import { writeKey } from '../lib/storage';

export interface FetchResult {
  accountId: string;
  label: string;
  report?: FetchReport;
  error?: string;
}

export interface FetchRunState {
  running: boolean;
  auto: boolean;
  from: string;
  to: string;
  current: string;
  progress: FetchProgress | null;
  results: FetchResult[];
  finishedAt: string;
}

export interface DataUpdateState {
  running: boolean;
  auto: boolean;
  results: AccountUpdate[];
  period: [string, string] | null;
  error: string;
  finishedAt: string;
}

export const idleFetchRun: FetchRunState = {
  running: false,
  auto: false,
  from: '',
  to: '',
  current: '',
  progress: null,
  results: [],
  finishedAt: '',
};

export const idleDataUpdate: DataUpdateState = {
  running: false,
  auto: false,
  results: [],
  period: null,
  error: '',
  finishedAt: '',
};

export const fetchRun = new Shared<FetchRunState>(idleFetchRun);
export const dataUpdate = new Shared<DataUpdateState>(idleDataUpdate);

/** One thing that went wrong in a sync: whose it was and the back end's text. */
export interface SyncProblem {
  label: string;
  text: string;
  /** The account it belongs to, when one does. */
  accountId?: string;
}

/** The problems of the last sync, kept until the next one starts. */
export const syncProblems = new Shared<SyncProblem[]>([]);

/** The end time of the last export written to Ondrake's folder; pages showing its files read them again. */
export const odkWritten = new Shared<string>('');

/** Writes the export to Ondrake's folder and tells the pages that show its files. */
export async function writeOdkExport(): Promise<ExportPlan> {
  const written = await odkExport(true);
  odkWritten.set(new Date().toISOString());
  return written;
}

const patchFetch = (change: Partial<FetchRunState>) => fetchRun.set({ ...fetchRun.get(), ...change });
const patchUpdate = (change: Partial<DataUpdateState>) => dataUpdate.set({ ...dataUpdate.get(), ...change });

// Every progress event lands in the fetch-run state, whether or not a run is under way.
onFetchProgress((progress) => patchFetch({ progress }));

export const syncBusy = () => fetchRun.get().running || dataUpdate.get().running;

/** One watched sender to fetch alone: the account and the sender's id. */
export interface OneSender {
  accountId: string;
  senderId: string;
}

const accountLabel = (a: { label: string; email: string }) => (a.label !== '' ? a.label : a.email);

/** One reading of saved files through the data-update state, whose pages and rail follow it. */
async function readThrough(period: [string, string], auto: boolean, read: () => Promise<AccountUpdate[]>): Promise<void> {
  dataUpdate.set({ running: true, auto, results: [], period, error: '', finishedAt: dataUpdate.get().finishedAt });
  let results: AccountUpdate[] = [];
  let error = '';
  try {
    results = await read();
  } catch (e) {
    error = errorText(e);
  }
  patchUpdate({ running: false, results, error, finishedAt: new Date().toISOString() });
}

/** Runs the data update alone for a pair of month keys; ignored while one is under way. */
export async function runDataUpdate(period: [string, string], auto = false): Promise<void> {
  if (dataUpdate.get().running) return;
  await readThrough(period, auto, () => updateData(period[0], period[1]));
}

/**
 * Re-reads one month's saved files as a data update: the rail shows it, the sync buttons wait and
 * every page reloads when it ends. Refused (false) while a sync or another reading runs.
 */
export async function rereadMonth(month: string): Promise<boolean> {
  if (syncBusy()) return false;
  await readThrough([month, month], false, () => rereadStatements(month, month));
  return true;
}

function periodLabel(from: Date, to: Date): string {
  const a = monthKey(from);
  const b = monthKey(to);
  return a === b ? formatMonth(a) : `${formatMonth(a)} – ${formatMonth(b)}`;
}

/**
 * What went wrong in a sync: each failed account with its error, then each reading error by the
 * account it belongs to; a failed data update counts as one problem of its own.
 */
export function problemsOf(
  fetched: FetchResult[],
  update: DataUpdateState,
  accounts: { id: string; label: string; email: string }[] = [],
): SyncProblem[] {
  const problems: SyncProblem[] = [];
  for (const result of fetched) {
    if (result.error !== undefined) problems.push({ label: result.label, text: result.error, accountId: result.accountId });
  }
  if (update.error !== '') problems.push({ label: 'Reading statements', text: update.error });
  // The data update names each account as the back end shows it: its label, else its address.
  const idOf = (name: string) => accounts.find((a) => (a.label.trim() !== '' ? a.label : a.email) === name)?.id;
  for (const entry of update.results) {
    const accountId = idOf(entry.account);
    for (const line of entry.summary.errors) {
      const problem: SyncProblem = { label: entry.account, text: String(line) };
      if (accountId !== undefined) problem.accountId = accountId;
      problems.push(problem);
    }
  }
  return problems;
}

/** The rule plugins that the runs could not use, each named once, in the order first met. */
export function ruleProblems(summaries: PipelineSummary[]): string[] {
  return [...new Set(summaries.flatMap((s) => s.ruleProblems ?? []))];
}

/** The sentence that names the unusable rule plugins, or nothing when there are none. */
export function ruleProblemsText(problems: string[]): string {
  return problems.length > 0 ? ` Rules not used: ${problems.join('; ')}.` : '';
}

/** How many files the runs found to repeat a stored statement (not stored again, not a problem). */
export function repeatCount(summaries: PipelineSummary[]): number {
  return summaries.reduce((n, s) => n + (typeof s.repeats === 'number' ? s.repeats : 0), 0);
}

/** The neutral part of a notice that counts the repeats, or nothing when there are none. */
export function repeatsPart(repeats: number): string {
  return repeats > 0 ? `, ${plural(repeats, 'repeat')} of a stored statement (not stored again)` : '';
}

/** The one-line outcome of a sync and whether it counts as an error; one problem is named in it. */
export function syncSummary(
  period: string,
  fetched: FetchResult[],
  update: DataUpdateState,
): { text: string; kind: 'ok' | 'error' } {
  let files = 0;
  for (const result of fetched) {
    if (result.report) files += result.report.files.filter((f) => f.save === 'saved').length;
  }
  let read = 0;
  for (const entry of update.results) read += entry.summary.parsed;
  const problems = problemsOf(fetched, update);
  let text = `Sync ${period}: ${plural(files, 'new file')}, ${plural(read, 'statement')} read`;
  text += repeatsPart(repeatCount(update.results.map((entry) => entry.summary)));
  if (problems.length > 0) text += `, ${plural(problems.length, 'problem')} (see Statements)`;
  text += '.';
  if (problems.length === 1) text += ` ${problemLine(problems[0])}`;
  const rules = ruleProblems(update.results.map((entry) => entry.summary));
  text += ruleProblemsText(rules);
  return { text, kind: problems.length > 0 || rules.length > 0 ? 'error' : 'ok' };
}

/** A problem as one line: the account (or step) and the error text. */
export const problemLine = (p: SyncProblem) => (p.label !== '' ? `${p.label}: ${p.text}` : p.text);

/** The whole sync over a range of local calendar dates, optionally for one watched sender. */
export async function sync(from: Date, to: Date, auto = false, one: OneSender | null = null): Promise<void> {
  if (syncBusy()) return;
  let accounts;
  try {
    accounts = await listAccounts();
  } catch {
    return;
  }
  const chosen = one
    ? accounts.filter((a) => a.id === one.accountId).slice(0, 1).map((a) => ({ account: a, senderIds: [one.senderId] }))
    : accounts
        .filter((a) => a.enabled && a.senders.length > 0)
        .map((a) => ({ account: a, senderIds: a.senders.map((s) => s.id) }));

  const fromText = isoDate(from);
  const toText = isoDate(to);
  const fetched: FetchResult[] = [];
  syncProblems.set([]);
  if (chosen.length > 0) {
    fetchRun.set({ ...idleFetchRun, running: true, auto, from: fromText, to: toText });
    for (const { account, senderIds } of chosen) {
      const label = accountLabel(account);
      patchFetch({ current: label, progress: null });
      let result: FetchResult;
      try {
        const report = await fetchStatements({ accountId: account.id, from: fromText, to: toText, senderIds });
        result = { accountId: account.id, label, report };
      } catch (e) {
        result = { accountId: account.id, label, error: errorText(e) };
      }
      fetched.push(result);
      patchFetch({ results: [...fetched] });
    }
    patchFetch({ running: false, current: '', progress: null, finishedAt: new Date().toISOString() });
  }

  await runDataUpdate([monthKey(from), monthKey(to)], auto);

  if (one === null) {
    writeKey('sync.last', new Date().toISOString());
    let settings: Settings | null = null;
    try {
      settings = await getSettings();
    } catch {
      settings = null;
    }
    if (settings?.autoExportAfterSync === true && settings.odkFolder !== '') {
      try {
        const plan = await writeOdkExport();
        const changes = plan.files.reduce((n, f) => n + f.added + f.updated + f.removed, 0);
        // An export that changed nothing is not news: every sync would say so.
        if (changes > 0) notify(`Exported ${plural(changes, 'change')} to Ondrake after the sync.`);
      } catch (e) {
        notify(`Sync done, but the export to Ondrake failed: ${errorText(e)}`, 'error');
      }
    }
  }

  syncProblems.set(problemsOf(fetched, dataUpdate.get(), accounts));
  const summary = syncSummary(periodLabel(from, to), fetched, dataUpdate.get());
  notify(summary.text, summary.kind);
}

const firstOfMonth = (d: Date) => new Date(d.getFullYear(), d.getMonth(), 1);
const earlier = (a: Date, b: Date) => (a.getTime() < b.getTime() ? a : b);

function monthStart(key: string): Date {
  const [y, m] = key.split('-').map(Number);
  return new Date(y, m - 1, 1);
}

function monthEnd(key: string, today: Date): Date {
  const [y, m] = key.split('-').map(Number);
  return earlier(new Date(y, m, 0), today);
}

const startOfToday = () => {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate());
};

/** From the first day of this month to today. */
export function syncCurrentMonth(auto = false): Promise<void> {
  const today = startOfToday();
  return sync(firstOfMonth(today), today, auto);
}

/** One month: to its last day, or to today while the month is not over. */
export function syncMonth(key: string): Promise<void> {
  return sync(monthStart(key), monthEnd(key, startOfToday()));
}

/** From the first day of one month to the last day of another (today at the latest). */
export function syncPastPeriod(fromMonth: string, toMonth: string): Promise<void> {
  return sync(monthStart(fromMonth), monthEnd(toMonth, startOfToday()));
}

/** One month for one watched sender only. */
export function syncOneSender(key: string, accountId: string, senderId: string): Promise<void> {
  return sync(monthStart(key), monthEnd(key, startOfToday()), false, { accountId, senderId });
}
