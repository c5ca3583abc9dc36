// The command layer: one function per command of the program's command table, named in camelCase,
// taking the command's camelCase argument keys. Failures reject with the command's error text.
import { invoke, invokeBytes } from '../ipc';

export interface WatchedSender {
  id: string;
  address?: string;
  institution?: string;
  subjectContains?: string;
  hasFilePassword?: boolean;
  parserPlugin?: string | null;
  [key: string]: unknown;
}

export type SignIn = 'password' | 'microsoft';

export interface EmailAccount {
  id: string;
  label: string;
  email: string;
  enabled: boolean;
  senders: WatchedSender[];
  providerId?: string;
  imapHost?: string;
  imapPort?: number;
  username?: string;
  mailbox?: string;
  savePath?: string;
  signIn?: SignIn;
  microsoftClientId?: string | null;
  [key: string]: unknown;
}

/** One built-in e-mail provider: its IMAP settings and how the user sets up a password. */
export interface EmailProvider {
  id: string;
  name: string;
  domains: string[];
  imapHost: string;
  imapPort: number;
  username: string;
  passwordKind: string;
  helpUrl: string | null;
  passwordUrl: string | null;
  steps: string[];
  notes: string | null;
  signIn: SignIn;
}

/** The start of a Microsoft device-code sign-in. */
export interface DeviceCode {
  userCode: string;
  verificationUri: string;
  deviceCode: string;
  interval: number;
  expiresIn: number;
}

export type SignInPoll = { status: 'pending' } | { status: 'done'; refreshToken: string; email: string };

export interface Settings {
  autoFetchOnStartup: boolean;
  autoExportAfterSync: boolean;
  odkFolder: string;
  pluginsDir: string;
  databasePath: string;
  [key: string]: unknown;
}

export interface FetchRequest {
  accountId: string;
  from: string;
  to: string;
  senderIds: string[];
}

export interface FetchedFile {
  save: 'saved' | 'alreadySaved' | 'failed';
  fileName?: string;
  message?: string;
  [key: string]: unknown;
}

/** A watched sender's month that has no statement yet. */
export interface MissingStatement {
  senderId: string;
  sender: string;
  institution: string;
  month: string;
  /** The current month or later: it may still arrive. */
  notYet: boolean;
}

export interface FetchReport {
  mailbox: string;
  emailsFound: number;
  emailsWithoutFiles: number;
  /** Found messages the server never sent. */
  emailsNotReceived?: number;
  files: FetchedFile[];
  missing: MissingStatement[];
}

export interface PipelineSummary {
  parsed: number;
  alreadyParsed?: number;
  noParser?: number;
  rows?: number;
  categorised?: number;
  networth?: number;
  errors: string[];
  /** Rule plugins the run could not use, each with its problem. */
  ruleProblems?: string[];
  /** Files that hold a statement already stored from another file; not stored again, not a problem. */
  repeats?: number;
  repeatNotes?: string[];
  [key: string]: unknown;
}

export interface AccountUpdate {
  account: string;
  summary: PipelineSummary;
}

export interface RowChange {
  monthYear: string;
  type: string;
  category: string;
  description: string;
  amount: number;
  change: 'new' | 'updated' | 'removed' | 'unchanged';
}

export interface FilePlan {
  table?: string;
  added: number;
  updated: number;
  removed: number;
  changes?: RowChange[];
  skippedDuplicates?: string[];
  [key: string]: unknown;
}

export interface AccountBalance {
  name: string;
  balance: number;
  monthYear: string;
  previous: number | null;
}

export interface ExportPlan {
  files: FilePlan[];
  suffix?: string;
  newDataSet?: boolean;
  otherSuffixes?: string[];
  goals?: { added: string[] };
  accounts?: { added: AccountBalance[]; updated: AccountBalance[] };
  backup?: string | null;
  [key: string]: unknown;
}

export interface YearFiles {
  year: string;
  files: number;
  bytes: number;
  archived: boolean;
}

export interface ExportRecord {
  when: string;
  folder: string;
  months: string[];
  changes: number;
  backup?: string | null;
}

export interface ExportInfo {
  history: ExportRecord[];
  backups: string[];
}

export type StatementStatus = 'read' | 'failed' | 'arrived' | 'missing' | 'expected';

export interface StatementEntry {
  accountId: string;
  account: string;
  senderId: string;
  institution: string;
  sender: string;
  month: string;
  status: StatementStatus;
  fileName?: string | null;
  path?: string | null;
  rows: number;
  statementId: number | null;
  dataMonth?: string | null;
  note?: string | null;
  parser?: string | null;
}

export interface AddStatementsReport {
  files: FetchedFile[];
  parserLinked: boolean;
  summary: PipelineSummary;
}

/** A statement the store holds rows of. */
export interface StoredStatement {
  id: number;
  month: string;
  fileName: string;
  filePath: string;
  plugin: string;
  rows: number;
}

export interface RemoveMonthsReport {
  statements: StoredStatement[];
  rows: number;
  filesDeleted: number;
  backup: string;
}

export interface RowSource {
  statementId?: number | null;
  fileName?: string | null;
  rule?: string | null;
  text?: string | null;
  bank?: string | null;
  month?: string | null;
  account?: string | null;
  date?: string | null;
}

export interface DataRow {
  id: string;
  sourceId?: string | null;
  type: string;
  category: string;
  description: string;
  amount: number;
  monthYear: string;
  isEmergencyFund: boolean;
  goal?: string | null;
  account?: string | null;
  source?: RowSource | null;
}

/** The figures of one month of one table, summed by the back end for the chosen account. */
export interface MonthFigures {
  month: string;
  rows: number;
  amount: number;
  assets: number;
  liabilities: number;
  emergencyFund: number;
}

/** The back end's answer for one kind: a window of the listed rows and the figures around it. */
export interface RowPage {
  rows: DataRow[];
  listed: number;
  total: number;
  months: string[];
  sources: string[];
  byMonth: MonthFigures[];
}

/** What one kind is asked for: the chosen account, the period or the search, and a window. */
export interface RowQuery {
  account: string;
  from?: string;
  to?: string;
  search: string;
  numberFormat: 'in' | 'intl';
  offset: number;
  limit: number;
}

export interface AppFolderInfo {
  folder: string;
  oldStatements: string;
  statementsBytes?: number;
  statementsFiles?: number;
  databaseBytes?: number;
  /** What an export with statements stores from Plugins and Statements. */
  exportFiles?: number;
  exportBytes?: number;
  years?: YearFiles[];
  oldestMonth?: string | null;
  [key: string]: unknown;
}

export interface DbBackup {
  path: string;
  when: string;
  reason: string;
  size: number;
}

export interface ExportSummary {
  path: string;
  files: number;
  bytes: number;
  passwords: number;
  notIncluded: string[];
  /** Databases the engine could not read (damaged), stored as their bytes on disk instead. */
  copiedAsIs: string[];
}

export interface BackupManifest {
  app: string;
  formatVersion: number;
  created: string;
  sourceFolder: string;
  includesStatements: boolean;
  includesPasswords: boolean;
}

export interface ImportSummary {
  files: number;
  passwords: number;
  backup: string;
}

export interface ManualItem {
  name: string;
  kind: string;
  type: string | null;
  category: string;
  start: string;
  end: string | null;
  amount: number;
  increment: number | null;
  changes: number;
  current: [string, number] | null;
}

export interface ManualInfo {
  path: string;
  exists: boolean;
  items: ManualItem[];
  errors: string[];
}

/** A catalogue entry that fits a watched sender. */
export interface Suggestion {
  name: string;
  institution: string;
  statementType: string;
  fileTypes: string[];
  version: number;
  author: { name: string } | null;
  path: string;
  installedAs: string | null;
  [key: string]: unknown;
}

export type PluginKind = 'parser' | 'rule';

/** Which statement-file password a preview, a run or a prompt uses. */
export type PasswordSource =
  | { kind: 'none' }
  | { kind: 'auto' }
  | { kind: 'sender'; accountId: string; senderId: string }
  | { kind: 'typed'; password: string };

export interface StatementFileInfo {
  path: string;
  relative: string;
  fileType: 'pdf' | 'csv' | 'excel';
  size: number;
}

/** One row the parsing engine read. */
export interface ParsedRow {
  seq: number;
  rowType: 'transaction' | 'balance';
  date: string;
  description: string;
  debit?: number | null;
  credit?: number | null;
  amount?: number;
  balance?: number | null;
  page?: number | null;
}

export interface UnmatchedLine {
  page: number | null;
  reason: string;
  text: string;
}

/** What the parsing engine yields for one statement. */
export interface ParseOutput {
  fields: [string, string][];
  rows: ParsedRow[];
  unmatched: UnmatchedLine[];
  warnings: string[];
  skipped: number;
}

export interface Preview {
  fileType: 'pdf' | 'csv' | 'excel' | null;
  pages: string[];
  rows: string[][];
  readError: string | null;
  pluginErrors: string[];
  output: ParseOutput | null;
}

export interface RunFile {
  path: string;
  relative: string;
  transactions: number;
  categorised: number;
  networth: boolean;
  unmatched: number;
  error: string | null;
  skipped: string | null;
  storedBy: string | null;
  /** The stored statement's file that this file repeats; such a file is not stored again. */
  repeatOf?: string | null;
}

export interface RunReport {
  database: string;
  files: RunFile[];
  ruleFiles: string[];
  ruleProblems: string[];
  backup: string | null;
}

/** One stored row as the rules' dry run classifies it; `kind` is null when no rule matches. */
export interface RulePreviewRow {
  rowType: 'transaction' | 'balance';
  date: string;
  description: string;
  amount: number;
  statement: string;
  kind: string | null;
  [key: string]: unknown;
}

/** A row whose classification the edited rules would change. */
export interface ChangedRow {
  date: string;
  description: string;
  amount: number;
  before: string;
  after: string;
}

/** The dry run of every rule plugin, the edited text in place of its saved file. */
export interface RulePreview {
  errors: string[];
  otherProblems: string[];
  ruleFiles: string[];
  total: number;
  categorised: number;
  changed: number;
  changedMonths: string[];
  changedRows: ChangedRow[];
  rows: RulePreviewRow[];
  ruleCounts: Record<string, number>;
  tagCounts: Record<string, number>;
  [key: string]: unknown;
}

export interface RuleMatch {
  description?: string | null;
  direction?: 'in' | 'out' | 'any' | null;
  amountMin?: number | null;
  amountMax?: number | null;
  dayMin?: number | null;
  dayMax?: number | null;
}

export interface Rule {
  match?: RuleMatch | null;
  kind?: string | null;
  type?: string | null;
  category?: string | null;
  subcategory?: string | null;
  month?: string | null;
  description?: string | null;
}

export interface RuleTag {
  match?: { description?: string | null; category?: string | null; subcategory?: string | null; parser?: string | null } | null;
  isEmergencyFund?: boolean | null;
  goal?: string | null;
  account?: string | null;
}

/** A rule plugin as the program reads it. */
export interface RulePlugin {
  name?: string | null;
  appliesTo?: { parsers?: string[] | null } | null;
  rules?: Rule[] | null;
  tags?: RuleTag[] | null;
  [key: string]: unknown;
}

/** What applying every rule plugin to the stored rows did. */
export interface ApplyReport {
  total: number;
  categorised: number;
  ruleProblems: string[];
  backup: string;
  [key: string]: unknown;
}

/** What a rule prompt is built from. */
export interface RulePromptRequest {
  fileName: string | null;
  newName: string;
  request: string;
  currentYaml: string;
  includeTransactions: boolean;
}

/** The latest preview as a parser prompt describes it. */
export interface PreviewResults {
  file: string;
  transactions: number;
  moneyIn: number;
  moneyOut: number;
  fieldsFound: string[];
  warnings: string[];
  unmatched: UnmatchedLine[];
  skipped: number;
  matchesCurrent: boolean;
}

export interface PromptRequest {
  fileName: string | null;
  newName: string;
  statementsPath: string;
  password: PasswordSource;
  includeSample: boolean;
  sampleFile: string | null;
  request: string;
  currentYaml: string;
  previewResults: PreviewResults | null;
}

/** One plugin file of the plugins folder, as the plugin list and save_plugin report it. */
export interface PluginInfo {
  fileName: string;
  path: string;
  kind: PluginKind;
  name?: string | null;
  description?: string | null;
  errors: string[];
}

/** An installed library plugin compared with the catalogue. */
export interface UpdateStatus {
  fileName: string;
  path: string;
  name: string;
  kind: PluginKind;
  installedVersion: number;
  libraryVersion: number | null;
  edited: boolean;
}

export interface InstallResult {
  fileName: string;
  version: number;
  changed: boolean;
  keptYours: string | null;
}

/** The library details block of a plugin; the program leaves out keys that are empty. */
export interface LibraryInfo {
  country?: string;
  institution?: string;
  statementType?: string;
  emailDomains?: string[];
  author?: { name: string; link?: string } | null;
  maintainer?: string;
  updated?: string;
}

export interface LastShared {
  version: number;
  number: number;
  date: string;
  url: string;
}

/** What sharing a plugin would send, with the problems that stop it. */
export interface ShareDraft {
  kind: PluginKind;
  pluginName: string;
  version: number;
  library: LibraryInfo | null;
  suggestedEmailDomains?: string[];
  path: string;
  yaml: string;
  problems: string[];
  lastShared: LastShared | null;
}

/** Where an installed library plugin came from, by the plugin's file name. */
export interface InstalledRecord {
  path: string;
  version: number;
  sha256: string;
}

export type InstalledRecords = Record<string, InstalledRecord>;

export interface SaveAccountRequest {
  account: EmailAccount;
  /** For a Microsoft account, the refresh token of a new sign-in; empty or null keeps the stored one. */
  password?: string | null;
  /** Allows the saved files to follow a new display name or save folder. */
  moveFiles?: boolean;
}

/** The answer of save_account: the account, with what became of its saved files. */
export interface SavedAccount extends EmailAccount {
  /** Set when nothing was saved because saved files would move: how many, and the folder. */
  filesToMove: { count: number; folder: string } | null;
  /** Set when files were moved: how many, and one text per file left where it was. */
  filesMoved: { moved: number; problems: string[] } | null;
}

/** One CSV file of the Ondrake data set, with the hash an edit of it must match. */
export interface OdkFile {
  header: string[];
  rows: string[][];
  hash: string;
}

/** The active data set of the Ondrake folder, its files by base name. */
export interface OdkFiles {
  folder: string;
  suffix?: string | null;
  files: Record<string, OdkFile>;
}

/** One file an edit rewrites; `expectedHash` is null when the file did not exist. */
export interface OdkWrite {
  base: string;
  header: string[];
  rows: string[][];
  expectedHash: string | null;
}

export interface OdkWriteResult {
  files: OdkFiles;
  backup?: string | null;
}

export interface ShareResult {
  url: string;
  number: number;
}

const call = <T>(name: string, args: Record<string, unknown> = {}) => invoke<T>(name, args);
const orNull = (text: string | null | undefined) => (text === undefined || text === null || text === '' ? null : text);

// Accounts and mail
export const listAccounts = () => call<EmailAccount[]>('list_accounts');
export const saveAccount = (req: SaveAccountRequest) => call<SavedAccount>('save_account', { req });
export const deleteAccount = (id: string) => call<null>('delete_account', { id });
export const saveSender = (accountId: string, sender: WatchedSender, filePassword?: string | null) =>
  call<WatchedSender>('save_sender', { accountId, sender, filePassword: orNull(filePassword) });
export const deleteSender = (accountId: string, senderId: string) =>
  call<null>('delete_sender', { accountId, senderId });
export const testConnection = (account: EmailAccount, password?: string | null) =>
  call<number>('test_connection', { account, password: orNull(password) });
export const microsoftAppInfo = () => call<{ builtIn: boolean }>('microsoft_app_info');
export const microsoftSignInStart = (clientId: string) => call<DeviceCode>('microsoft_sign_in_start', { clientId });
export const microsoftSignInPoll = (clientId: string, deviceCode: string) =>
  call<SignInPoll>('microsoft_sign_in_poll', { clientId, deviceCode });
export const fetchStatements = (req: FetchRequest) => call<FetchReport>('fetch_statements', { req });
export const defaultSavePath = () => call<string>('default_save_path');
export const listEmailProviders = () => call<EmailProvider[]>('list_email_providers');

// Application folder, backups and archives
export const appFolderInfo = () => call<AppFolderInfo>('app_folder_info');
export const exportBackup = (dest: string, includeStatements: boolean, passphrase?: string | null) =>
  call<ExportSummary>('export_backup', { dest, includeStatements, passphrase: passphrase ?? null });
export const inspectBackup = (path: string) => call<BackupManifest>('inspect_backup', { path });
export const importBackup = (path: string, passphrase?: string | null) =>
  call<ImportSummary>('import_backup', { path, passphrase: passphrase ?? null });
export const archiveStatementYear = (year: string) => call<number>('archive_statement_year', { year });

// Settings and plugins
export const setAutoExport = (enabled: boolean) => call<null>('set_auto_export', { enabled });
export const getSettings = () => call<Settings>('get_settings');
export const saveSettings = (settings: Settings) => call<null>('save_settings', { settings });
export const listPlugins = () => call<PluginInfo[]>('list_plugins');
export const readPlugin = (fileName: string) => call<string>('read_plugin', { fileName });
export const savePlugin = (fileName: string | null, content: string, kind: PluginKind = 'parser') =>
  call<PluginInfo>('save_plugin', { fileName, content, kind });
export const deletePlugin = (fileName: string) => call<string>('delete_plugin', { fileName });
export const pluginFormat = () => call<string>('plugin_format');
export const validatePlugin = (content: string, kind: PluginKind = 'parser', fileName: string | null = null) =>
  call<string[]>('validate_plugin', { content, kind, fileName });
export const ruleFormat = () => call<string>('rule_format');
export const rulePreview = (fileName: string, content: string) =>
  call<RulePreview>('rule_preview', { fileName, content });
export const applyRules = () => call<ApplyReport>('apply_rules');
export const buildRulePrompt = (req: RulePromptRequest) => call<string>('build_rule_prompt', { req });
export const yamlFromAiReply = (reply: string) => call<string>('yaml_from_ai_reply', { reply });
export const resolvePassword = (source: PasswordSource, filePath: string | null = null) =>
  call<string | null>('resolve_password', { source, filePath });
export const setAutoFetch = (enabled: boolean) => call<null>('set_auto_fetch', { enabled });
export const listStatementFiles = (path: string) => call<StatementFileInfo[]>('list_statement_files', { path });
export const readFileBytes = (path: string) => invokeBytes('read_file_bytes', { path });
export const buildPrompt = (req: PromptRequest) => call<string>('build_prompt', { req });
export const previewParse = (content: string, filePath: string, password: PasswordSource) =>
  call<Preview>('preview_parse', { content, filePath, password });
export const runPlugin = (fileName: string, statementsPath: string, password: PasswordSource, replaceOther = false) =>
  call<RunReport>('run_plugin', { fileName, statementsPath, password, replaceOther });
export const exportCsv = (outPath: string) => call<number>('export_csv', { outPath });

// Statements and data
export const dataRows = (table: 'networth' | 'income' | 'expense') => call<DataRow[]>('data_rows', { table });
export const ignoredRows = () => call<DataRow[]>('ignored_rows');
/** One window of a table's rows for the chosen account and period or search, with their figures. */
export const dataRowPage = (table: 'networth' | 'income' | 'expense', query: RowQuery) =>
  call<RowPage>('data_rows', { table, query });
export const ignoredRowPage = (query: RowQuery) => call<RowPage>('ignored_rows', { query });
export const storedStatements = () => call<StoredStatement[]>('stored_statements');
export const updateData = (from: string | null, to: string | null) =>
  call<AccountUpdate[]>('update_data', { from, to });
export const manualItemsInfo = () => call<ManualInfo>('manual_items_info');
export const createManualItemsFile = () => call<string>('create_manual_items_file');
export const statementOverview = () => call<StatementEntry[]>('statement_overview');
export const unclassifiedMonths = () => call<string[]>('unclassified_months');
export const parseRulePlugin = (content: string) => call<RulePlugin>('parse_rule_plugin', { content });
export const rereadStatements = (from: string, to: string) =>
  call<AccountUpdate[]>('reread_statements', { from, to });
export const addStatements = (accountId: string, senderId: string, month: string, paths: string[]) =>
  call<AddStatementsReport>('add_statements', { accountId, senderId, month, paths });
/** `failedFiles`: saved files that could not be read, deleted with their read failures. */
export const removeStatements = (ids: number[], deleteFiles: boolean, failedFiles?: string[]) =>
  call<RemoveMonthsReport>('remove_statements', failedFiles === undefined ? { ids, deleteFiles } : { ids, deleteFiles, failedFiles });
export const listDbBackups = () => call<DbBackup[]>('list_db_backups');
export const restoreDbBackup = (path: string) => call<string>('restore_db_backup', { path });
export const removeStatementMonths = (months: string[], deleteFiles: boolean) =>
  call<RemoveMonthsReport>('remove_statement_months', { months, deleteFiles });
export const saveTextFile = (path: string, text: string) => call<null>('save_text_file', { path, text });

// Ondrake data folder
export const exportInfo = () => call<ExportInfo>('export_info');
export const odkFiles = () => call<OdkFiles>('odk_files');
export const odkWrite = (suffix: string, writes: OdkWrite[]) =>
  call<OdkWriteResult>('odk_write', { suffix, writes });
export const restoreOdkBackup = (backup: string) => call<string>('restore_odk_backup', { backup });
export const setOdkFolder = (folder: string) => call<null>('set_odk_folder', { folder });
export const odkExport = (write: boolean) => call<ExportPlan>('odk_export', { write });

// Plugin library and sharing
export const sharePrepare = (fileName: string, details: LibraryInfo | null = null) =>
  call<ShareDraft>('share_prepare', { fileName, details });
export const libraryInstalled = () => call<InstalledRecords>('library_installed');
export const librarySuggest = (address: string, institution: string) =>
  call<Suggestion[]>('library_suggest', { address, institution });
export const libraryInstall = (path: string) => call<InstallResult>('library_install', { path });
export const libraryCheck = () => call<UpdateStatus[]>('library_check');
export const shareSend = (fileName: string, details: LibraryInfo, saveDetails: boolean) =>
  call<ShareResult>('share_send', { fileName, details, saveDetails });
