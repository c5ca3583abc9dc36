// What the Parsers page reads of the accounts: the senders that use a parser, the folder a sender's
// statements are saved in, and the file-password choices.
import type { EmailAccount, PasswordSource, WatchedSender } from '../../lib/commands';
import { withoutTrailingSlashes } from './editor_view';

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const or = (first: string, second: string) => (first.trim() !== '' ? first : second);

export const accountName = (a: EmailAccount) => or(text(a.label), text(a.email));
export const institutionName = (s: WatchedSender) => or(text(s.institution), text(s.address));

/** The senders whose parser is this file, in account and sender order. */
export function sendersUsing(accounts: EmailAccount[], fileName: string): { account: EmailAccount; sender: WatchedSender }[] {
  return accounts.flatMap((account) =>
    account.senders.filter((s) => s.parserPlugin === fileName).map((sender) => ({ account, sender })),
  );
}

/** "ICICI Bank (Main), HDFC (me@x.in)": the senders that use the parser; empty when none does. */
export function usedByText(accounts: EmailAccount[], fileName: string): string {
  return sendersUsing(accounts, fileName)
    .map(({ account, sender }) => `${institutionName(sender)} (${accountName(account)})`)
    .join(', ');
}

/**
 * A name made safe as a folder name, as the program names sender folders: control characters, the
 * double quote and / \ : * ? < > | become underscores, dots and blanks go from both ends.
 */
export function safeFolderName(name: string): string {
  // eslint-disable-next-line no-control-regex
  const replaced = name.trim().replace(/[\u0000-\u001f\u007f"/\\:*?<>|]/g, '_');
  const cut = replaced.replace(/^[.\s]+|[.\s]+$/g, '');
  return cut === '' ? 'unnamed' : cut;
}

/** The folder the first sender using the parser saves to; null when no sender uses it. */
export function senderFolder(accounts: EmailAccount[], fileName: string): string | null {
  const first = sendersUsing(accounts, fileName)[0];
  if (first === undefined) return null;
  return `${withoutTrailingSlashes(text(first.account.savePath))}/${safeFolderName(institutionName(first.sender))}`;
}

/** A choice of the "File password" list, keyed by its value in the list. */
export interface PasswordChoice {
  value: string;
  label: string;
  source: PasswordSource | null;
}

/** "Automatic", "No password", every sender with a saved file password, and "Type a password…". */
export function passwordChoices(accounts: EmailAccount[]): PasswordChoice[] {
  const senders = accounts.flatMap((account) =>
    account.senders
      .filter((s) => s.hasFilePassword === true)
      .map((s) => ({
        value: `sender:${account.id}:${s.id}`,
        label: `${accountName(account)} · ${institutionName(s)}`,
        source: { kind: 'sender' as const, accountId: account.id, senderId: s.id },
      })),
  );
  return [
    { value: 'auto', label: "Automatic (each file's sender)", source: { kind: 'auto' } },
    { value: 'none', label: 'No password', source: { kind: 'none' } },
    ...senders,
    { value: 'typed', label: 'Type a password…', source: null },
  ];
}
