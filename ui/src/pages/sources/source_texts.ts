// The Sources page's decisions and texts, kept out of the components: the address check, the
// Gmail mailbox warning, the removal questions, the library-suggestion lines and the manual items.
import type { EmailAccount, InstallResult, ManualItem, Suggestion, WatchedSender } from '../../lib/commands';
import { formatAmount, formatMonth } from '../../lib/format';

export const exampleAddress = 'statements@examplebank.com';
export const exampleDomain = '@examplebank.com';
export const libraryPageUrl = 'https://ondrake.tarvo.app/plugins/';

/** An account as the page names it: its label, or its e-mail address when the label is empty. */
export const accountName = (a: { label: string; email: string }) => (a.label !== '' ? a.label : a.email);

/** A sender as the page names it: its institution, or its address when the institution is empty. */
export const senderName = (s: WatchedSender) => (s.institution ?? '') !== '' ? (s.institution ?? '') : (s.address ?? '');

/** The warning of a Gmail account that reads a mailbox other than "[Gmail]/All Mail", else null. */
export function mailboxWarning(account: EmailAccount): string | null {
  if (account.providerId !== 'gmail') return null;
  const mailbox = account.mailbox ?? '';
  if (mailbox.trim() === '[Gmail]/All Mail') return null;
  return `Gmail: ${mailbox} misses archived statements. Use [Gmail]/All Mail (Edit account → Mailbox).`;
}

const strayCharacters = new Set(['"', '<', '>', ',', ';', '(', ')', '[', ']']);

/** What is wrong with a sender address, for display only; null when nothing is. */
export function addressProblem(address: string): string | null {
  for (const c of address) {
    if (/\s/u.test(c)) return "has a stray 'space'";
    if (strayCharacters.has(c)) return `has a stray '${c}'`;
  }
  const at = address.indexOf('@');
  if (at < 0) return `needs an @ (${exampleAddress} or ${exampleDomain})`;
  const rest = address.slice(at + 1);
  if (rest === '' || rest.includes('@')) return "isn't an address or @domain";
  return null;
}

/** True when the trimmed address ends in "@" and a domain with a dot (no blanks or "@" around it). */
export function endsInDottedDomain(address: string): boolean {
  return /@[^\s@]+\.[^\s@]+$/u.test(address.trim());
}

/** Whether the library can be searched for a sender with this address and institution. */
export function canSearchLibrary(address: string, institution: string): boolean {
  return endsInDottedDomain(address) || institution.trim().length > 1;
}

/** The question before an account is removed. */
export function removeAccountQuestion(account: EmailAccount): string {
  let deleted = "Deleted: the account's settings";
  const n = account.senders.length;
  if (n > 0) {
    deleted += ` and its ${n} ${n === 1 ? 'institution' : 'institutions'} (${account.senders.map(senderName).join(', ')})`;
  }
  deleted +=
    ', and their saved passwords (the email app password or Microsoft sign-in, and statement file passwords) from the keyring.';
  return [
    `Remove the email account “${accountName(account)}” (${account.email})?`,
    `${deleted}\nKept: all statement files and all your data.`,
    "This can't be undone; you'd add the account and institutions again.",
  ].join('\n\n');
}

/** The question before a sender is removed from its account. */
export function removeSenderQuestion(account: EmailAccount, sender: WatchedSender): string {
  const deleted = `Deleted: its settings${sender.hasFilePassword === true ? ' and its saved PDF password' : ''}; its statements are no longer fetched.`;
  return (
    `Remove the institution “${senderName(sender)}” (${sender.address ?? ''}) from ${accountName(account)}?\n\n` +
    `${deleted}\nKept: its statement files and all your data.`
  );
}

/** The line under a library suggestion's name. */
export function suggestionLine(s: Suggestion): string {
  const types = s.fileTypes.map((t) => t.toUpperCase()).join(', ');
  let line = `${s.institution} · ${s.statementType} · ${types} · version ${s.version}`;
  const author = s.author?.name ?? '';
  if (author !== '' && author !== 'Anonymous') line += ` · by ${author}`;
  return line;
}

/** The notification after "Install & use". */
export function installNotice(result: InstallResult): string {
  const first =
    result.keptYours !== null && result.keptYours !== ''
      ? `Saved version ${result.version} as ${result.fileName}; your edited ${result.keptYours} is unchanged.`
      : `Installed ${result.fileName}.`;
  return `${first} Save the bank to use it, and check its preview on the Parsers page with one of your statements.`;
}

/** The "Months" cell of a manual item. */
export function itemMonths(item: ManualItem): string {
  let text = `${formatMonth(item.start)} – ${item.end !== null ? formatMonth(item.end) : 'ongoing'}`;
  if (item.changes > 0) text += ` · ${item.changes} ${item.changes === 1 ? 'change' : 'changes'}`;
  return text;
}

/** The "Each month" cell of a manual item. */
export function itemIncrement(item: ManualItem): string {
  if (item.increment === null || item.increment === 0) return '—';
  return item.increment > 0 ? `+${formatAmount(item.increment)}` : formatAmount(item.increment);
}

/** The "Now" cell of a manual item. */
export function itemNow(item: ManualItem): string {
  return item.current !== null ? formatAmount(item.current[1]) : `from ${formatMonth(item.start)}`;
}
