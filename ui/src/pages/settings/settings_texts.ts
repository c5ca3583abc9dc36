// The Settings page's figures and texts, kept out of the components: sizes, the passphrase check,
// the backup file name, and what the export and import report.
import type { BackupManifest, ExportSummary, ImportSummary } from '../../lib/commands';

/** "{k} KB" below one MiB (at least 1), else "{m} MB" with one decimal. */
export function sizeText(bytes: number): string {
  if (bytes < 1048576) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${(bytes / 1048576).toFixed(1)} MB`;
}

/** "1 file", "2 files": the "(s)" of the page's texts. */
const s = (n: number) => (n === 1 ? '' : 's');

/** What stops an export with passwords, or null. */
export function passphraseProblem(passphrase: string, repeated: string): string | null {
  if ([...passphrase].length < 8) return 'Use at least 8 characters.';
  if (passphrase !== repeated) return 'The two passphrases differ.';
  return null;
}

/** The proposed name of a backup archive, dated in UTC. */
export function backupFileName(now: Date): string {
  return `ondrake-rurarozida-${now.toISOString().slice(0, 10)}.zip`;
}

/** The export result up to the path, which the page shows as a link. */
export function exportedText(summary: ExportSummary): string {
  let text = `Exported ${summary.files} file${s(summary.files)} (${sizeText(summary.bytes)}) plus the settings`;
  if (summary.passwords > 0) text += ` and ${summary.passwords} encrypted password${s(summary.passwords)}`;
  return `${text} to `;
}

export function importQuestion(manifest: BackupManifest): string {
  const what = manifest.includesStatements
    ? 'your accounts, watched senders, settings, plugins, statements and database'
    : 'your accounts, watched senders, settings and plugins (statements and the database stay)';
  return `Importing replaces ${what} with the backup's. The current ones are moved to the app folder's .backups folder first.`;
}

export function importedText(summary: ImportSummary): string {
  let text = `Imported ${summary.files} file${s(summary.files)}`;
  if (summary.passwords > 0) text += ` and ${summary.passwords} password${s(summary.passwords)}`;
  return `${text}. The previous files are in ${summary.backup}. The app reloads now.`;
}

export function archiveQuestion(year: string): string {
  return `Archive ${year}? Its statement files are zipped into Statements/Archive/${year}.zip and removed from the month folders. Their rows stay in your data, but they can't be re-read until you unzip them.`;
}

export function archivedText(n: number, year: string): string {
  return `Archived ${n} statement file${s(n)} of ${year}.`;
}

/** What a year row offers: nothing for a fully archived or a current year, else archiving. */
export function yearAction(year: { year: string; files: number; archived: boolean }, currentYear: number): string | null {
  if (year.archived && year.files === 0) return 'archived';
  if (Number(year.year) >= currentYear) return 'current year';
  return null;
}
