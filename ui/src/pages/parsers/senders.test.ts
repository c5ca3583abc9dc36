import { describe, expect, it } from 'vitest';
import type { EmailAccount, ParsedRow } from '../../lib/commands';
import { rowMatches } from './parsed_tab';
import { passwordChoices, safeFolderName, senderFolder, usedByText } from './senders';

const accounts = [
  {
    id: 'a1',
    label: '',
    email: 'me@mail.in',
    enabled: true,
    savePath: '/home/u/Statements//',
    senders: [
      { id: 's1', address: 'alerts@icici.in', institution: 'ICICI: Bank?', parserPlugin: 'icici-parser.yaml', hasFilePassword: true },
      { id: 's2', address: 'x@hdfc.in', institution: '', parserPlugin: 'hdfc-parser.yaml', hasFilePassword: false },
    ],
  },
  {
    id: 'a2',
    label: 'Work',
    email: 'w@mail.in',
    enabled: true,
    savePath: '/w',
    senders: [{ id: 's3', address: 'icici@x', institution: 'ICICI Card', parserPlugin: 'icici-parser.yaml', hasFilePassword: true }],
  },
] as EmailAccount[];

describe('senders of a parser', () => {
  it.each([
    ['ICICI Bank', 'ICICI Bank'],
    [' ..My "Bank"/Cards.. ', 'My _Bank__Cards'],
    ['a:b*c?d<e>f|g\\h', 'a_b_c_d_e_f_g_h'],
    ['tab\there', 'tab_here'],
    [' ... ', 'unnamed'],
    ['', 'unnamed'],
  ])('makes %j the folder name %j', (name, folder) => {
    expect(safeFolderName(name)).toBe(folder);
  });

  it.each([
    ['icici-parser.yaml', 'ICICI: Bank? (me@mail.in), ICICI Card (Work)', '/home/u/Statements/ICICI_ Bank_'],
    ['hdfc-parser.yaml', 'x@hdfc.in (me@mail.in)', '/home/u/Statements/x@hdfc.in'],
    ['sbi-parser.yaml', '', null],
  ])('finds the senders using %s and the first one’s folder', (fileName, usedBy, folder) => {
    expect(usedByText(accounts, fileName)).toBe(usedBy);
    expect(senderFolder(accounts, fileName)).toBe(folder);
  });

  it('offers automatic, none, each sender with a saved password and typing one', () => {
    expect(passwordChoices(accounts).map((c) => [c.label, c.source])).toEqual([
      ["Automatic (each file's sender)", { kind: 'auto' }],
      ['No password', { kind: 'none' }],
      ['me@mail.in · ICICI: Bank?', { kind: 'sender', accountId: 'a1', senderId: 's1' }],
      ['Work · ICICI Card', { kind: 'sender', accountId: 'a2', senderId: 's3' }],
      ['Type a password…', null],
    ]);
  });
});

describe('rowMatches', () => {
  const row: ParsedRow = {
    seq: 1,
    rowType: 'transaction',
    date: '2026-04-05',
    description: 'UPI/Swiggy Order',
    debit: 1234.5,
    credit: null,
    balance: 98765,
  };
  it.each([
    ['', true],
    ['  swiggy ', true],
    ['2026-04', true],
    ['1,234.5', true],
    ['₹ 1234.50', true],
    ['98765.00', true],
    ['1234.6', false],
    ['1.2.3', false],
    ['zomato', false],
  ])('search %j matches: %s', (search, matches) => {
    expect(rowMatches(row, search)).toBe(matches);
  });
});
