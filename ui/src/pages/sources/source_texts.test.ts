import { describe, expect, it } from 'vitest';
import type { EmailAccount, ManualItem, Suggestion } from '../../lib/commands';
import {
  addressProblem,
  canSearchLibrary,
  endsInDottedDomain,
  installNotice,
  itemIncrement,
  itemMonths,
  itemNow,
  mailboxWarning,
  removeAccountQuestion,
  removeSenderQuestion,
  suggestionLine,
} from './source_texts';

const account = (over: Partial<EmailAccount> = {}): EmailAccount => ({
  id: 'a1',
  label: 'Home',
  email: 'me@gmail.com',
  enabled: true,
  senders: [],
  providerId: 'gmail',
  mailbox: 'INBOX',
  ...over,
});

describe('addressProblem', () => {
  it.each([
    ['alerts@hdfcbank.net', null],
    ['@hdfcbank.net', null],
    ['alerts @hdfcbank.net', "has a stray 'space'"],
    ['alerts\t@hdfcbank.net', "has a stray 'space'"],
    ['<alerts@hdfcbank.net>', "has a stray '<'"],
    ['"Bank" alerts@x.com', "has a stray '\"'"],
    ['a@b.com;c@d.com', "has a stray ';'"],
    ['a@b.com,', "has a stray ','"],
    ['hdfcbank.net', 'needs an @ (statements@examplebank.com or @examplebank.com)'],
    ['alerts@', "isn't an address or @domain"],
    ['a@b@c.com', "isn't an address or @domain"],
  ])('%j → %j', (address, problem) => {
    expect(addressProblem(address)).toBe(problem);
  });
});

describe('library search', () => {
  it.each([
    ['@hdfcbank.net', '', true, true],
    ['  alerts@hdfcbank.net  ', '', true, true],
    ['alerts@hdfcbank', '', false, false],
    ['alerts@hdfc .net', '', false, false],
    ['alerts@', 'HD', false, true],
    ['', 'H', false, false],
    ['', '  H  ', false, false],
  ])('%j with institution %j: dotted domain %s, searchable %s', (address, institution, dotted, searchable) => {
    expect(endsInDottedDomain(address)).toBe(dotted);
    expect(canSearchLibrary(address, institution)).toBe(searchable);
  });
});

describe('mailboxWarning', () => {
  it.each([
    ['gmail', 'INBOX', 'Gmail: INBOX misses archived statements. Use [Gmail]/All Mail (Edit account → Mailbox).'],
    ['gmail', '[Gmail]/All Mail', null],
    ['gmail', '  [Gmail]/All Mail ', null],
    ['outlook', 'INBOX', null],
  ])('%s with %j', (providerId, mailbox, warning) => {
    expect(mailboxWarning(account({ providerId, mailbox }))).toBe(warning);
  });
});

describe('removal questions', () => {
  it('an account without senders leaves the institutions out', () => {
    expect(removeAccountQuestion(account({ label: '' }))).toBe(
      'Remove the email account “me@gmail.com” (me@gmail.com)?\n\n' +
        "Deleted: the account's settings, and their saved passwords (the email app password or Microsoft sign-in, and statement file passwords) from the keyring.\n" +
        'Kept: all statement files and all your data.\n\n' +
        "This can't be undone; you'd add the account and institutions again.",
    );
  });

  it.each([
    [1, ' and its 1 institution (HDFC)'],
    [2, ' and its 2 institutions (HDFC, @axis.com)'],
  ])('%i sender(s) are named, the address standing in for a missing institution', (n, part) => {
    const senders = [
      { id: 's1', address: '@hdfc.com', institution: 'HDFC' },
      { id: 's2', address: '@axis.com', institution: '' },
    ].slice(0, n);
    expect(removeAccountQuestion(account({ senders }))).toContain(`Deleted: the account's settings${part}, and their`);
  });

  it.each([
    [true, 'Deleted: its settings and its saved PDF password; its statements are no longer fetched.'],
    [false, 'Deleted: its settings; its statements are no longer fetched.'],
  ])('a sender with a saved password %s', (hasFilePassword, line) => {
    const sender = { id: 's1', address: '@hdfc.com', institution: '', hasFilePassword };
    expect(removeSenderQuestion(account({ label: '' }), sender)).toBe(
      `Remove the institution “@hdfc.com” (@hdfc.com) from me@gmail.com?\n\n${line}\nKept: its statement files and all your data.`,
    );
  });
});

describe('library texts', () => {
  const suggestion = (author: Suggestion['author']): Suggestion => ({
    name: 'HDFC credit card',
    institution: 'HDFC Bank',
    statementType: 'credit card',
    fileTypes: ['pdf', 'csv'],
    version: 3,
    author,
    path: 'in/hdfc.yaml',
    installedAs: null,
  });

  it.each([
    [{ name: 'Asha' }, 'HDFC Bank · credit card · PDF, CSV · version 3 · by Asha'],
    [{ name: 'Anonymous' }, 'HDFC Bank · credit card · PDF, CSV · version 3'],
    [null, 'HDFC Bank · credit card · PDF, CSV · version 3'],
  ])('author %j', (author, line) => {
    expect(suggestionLine(suggestion(author))).toBe(line);
  });

  it.each([
    [
      null,
      'Installed hdfc-parser.yaml. Save the bank to use it, and check its preview on the Parsers page with one of your statements.',
    ],
    [
      'hdfc-parser.yaml',
      'Saved version 4 as hdfc-parser-2.yaml; your edited hdfc-parser.yaml is unchanged. Save the bank to use it, and check its preview on the Parsers page with one of your statements.',
    ],
  ])('install notice with kept file %j', (keptYours, text) => {
    const fileName = keptYours === null ? 'hdfc-parser.yaml' : 'hdfc-parser-2.yaml';
    expect(installNotice({ fileName, version: 4, changed: true, keptYours })).toBe(text);
  });
});

describe('manual item cells', () => {
  const item = (over: Partial<ManualItem>): ManualItem => ({
    name: 'Chit fund',
    kind: 'asset',
    type: null,
    category: 'Savings',
    start: '2026-01',
    end: null,
    amount: 5000,
    increment: 5000,
    changes: 0,
    current: ['2026-04', 20000],
    ...over,
  });

  it.each([
    [{}, 'Jan 2026 – ongoing', '+5,000.00', '20,000.00'],
    [{ end: '2026-12', changes: 1, increment: 0 }, 'Jan 2026 – Dec 2026 · 1 change', '—', '20,000.00'],
    [{ changes: 2, increment: null, current: null }, 'Jan 2026 – ongoing · 2 changes', '—', 'from Jan 2026'],
    [{ increment: -250 }, 'Jan 2026 – ongoing', '-250.00', '20,000.00'],
  ])('%j', (over, months, increment, now) => {
    const it = item(over as Partial<ManualItem>);
    expect([itemMonths(it), itemIncrement(it), itemNow(it)]).toEqual([months, increment, now]);
  });
});
