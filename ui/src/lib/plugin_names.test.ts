import { describe, expect, it } from 'vitest';
import { nameValue, previewFileName, readName, writeName } from './plugin_names';

describe('reading the name line', () => {
  it.each([
    ['a bare name', 'name: ICICI Savings\nversion: 1\n', 'ICICI Savings'],
    ['a trailing comment', 'name: HDFC Card   # from the bank site\n', 'HDFC Card'],
    ['a hash inside a word stays', 'name: Account#2\n', 'Account#2'],
    ['only a comment', 'name: # to do\n', ''],
    ['tabs and blanks before the value', 'name:\t  Tabbed  \n', 'Tabbed'],
    ['a double-quoted text with escapes', 'name: "Kotak \\"811\\" \\u00e9" # note\n', 'Kotak "811" é'],
    ['a double-quoted text that is no valid JSON string', 'name: "bad \\x escape"\n', 'bad \\x escape'],
    ['a single-quoted text with a doubled quote and a comment', "name: 'Axis ''Neo'' card' # comment\n", "Axis 'Neo' card"],
    ['the first of two name lines', 'name: First\nname: Second\n', 'First'],
    ['an indented name line is not the name', 'library:\n  name: Inner\n', ''],
    ['no name line', 'version: 2\n', ''],
    ['a name line ending in a carriage return', 'name: Windows Line\r\nversion: 1\r\n', 'Windows Line'],
    ['an empty text', '', ''],
  ])('%s', (_case, yaml, name) => {
    expect(readName(yaml)).toBe(name);
  });
});

describe('writing the name line', () => {
  it.each([
    ['plain text stays bare', 'ICICI Savings Account', 'ICICI Savings Account'],
    ['a colon inside needs quotes', 'Bank: savings', '"Bank: savings"'],
    ['a hash inside needs quotes', 'Card #2', '"Card #2"'],
    ['a leading dash needs quotes', '- list', '"- list"'],
    ['a leading double quote is escaped', '"quoted"', '"\\"quoted\\""'],
    ['a leading blank needs quotes', ' padded', '" padded"'],
    ['a trailing blank needs quotes', 'padded ', '"padded "'],
    ['an empty name is written as an empty string', '', '""'],
    ['a leading at sign needs quotes', '@home', '"@home"'],
    ['a leading brace needs quotes', '{x}', '"{x}"'],
    ['other punctuation later stays bare', "O'Brien & Sons", "O'Brien & Sons"],
  ])('%s', (_case, name, value) => {
    expect(nameValue(name)).toBe(value);
  });

  it.each([
    ['replaces the first name line only', 'name: Old\nversion: 1\nname: Other\n', 'New', 'name: New\nversion: 1\nname: Other\n'],
    ['puts a name line in front when there is none', 'version: 1\n', 'New', 'name: New\nversion: 1\n'],
    ['keeps a carriage-return line ending', 'name: Old\r\nversion: 1\r\n', 'New', 'name: New\r\nversion: 1\r\n'],
    ['writes a name with a colon as a JSON string', 'name: Old\n', 'A: B', 'name: "A: B"\n'],
    ['keeps the indented library name', '  name: Inner\n', 'Top', 'name: Top\n  name: Inner\n'],
  ])('%s', (_case, yaml, name, written) => {
    expect(writeName(yaml, name)).toBe(written);
  });

  it.each(['Plain', 'With: colon', "It's # here", ' lead', '"', "'single'", 'tab\tinside', 'ünïcode ✓'])(
    'reads back what it wrote for %j',
    (name) => {
      expect(readName(writeName('version: 1\n', name))).toBe(name);
    },
  );
});

describe('previewing the file name', () => {
  it.each([
    ['ICICI Savings Account', 'parser', 'icici-savings-account-parser.yaml'],
    ['HDFC Parser', 'parser', 'hdfc-parser.yaml'],
    ['Household rules', 'rule', 'household-rules.yaml'],
    ['Household', 'rule', 'household-rule.yaml'],
    ['  --Kotak__811!! ', 'parser', 'kotak-811-parser.yaml'],
    ['', 'parser', 'plugin-parser.yaml'],
    ['€ ✓', 'rule', 'plugin-rule.yaml'],
    ['Café Crédit', 'parser', 'caf-cr-dit-parser.yaml'],
  ] as const)('%j as a %s', (name, kind, fileName) => {
    expect(previewFileName(name, kind)).toBe(fileName);
  });
});
