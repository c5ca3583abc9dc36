// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { isBool, oneOf, readKey, repointStatementPaths, writeKey } from './storage';

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('readKey', () => {
  const theme = oneOf('light', 'dark', 'system');
  const cases: [string, string | null, string][] = [
    ['a valid word', '"dark"', 'dark'],
    ['a missing key', null, 'light'],
    ['text that is not JSON', 'dark', 'light'],
    ['a word outside the set', '"blue"', 'light'],
    ['a value of another type', '1', 'light'],
  ];
  it.each(cases)('%s', (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem('odk.ui.theme', stored);
    expect(readKey('theme', 'light', theme)).toBe(expected);
  });

  it('gives the default when storage cannot be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(readKey('statements.problems', false, isBool)).toBe(false);
  });
});

describe('writeKey', () => {
  it('stores JSON text under the prefix and removes the key for null or nothing', () => {
    writeKey('statements.expanded', { '2026-04': true });
    expect(localStorage.getItem('odk.ui.statements.expanded')).toBe('{"2026-04":true}');
    writeKey('statements.expanded', null);
    expect(localStorage.getItem('odk.ui.statements.expanded')).toBeNull();
    writeKey('data.search', 'rent');
    writeKey('data.search', undefined);
    expect(localStorage.length).toBe(0);
  });

  it('drops a failed write', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(() => writeKey('theme', 'dark')).not.toThrow();
  });
});

describe('repointStatementPaths', () => {
  it('replaces every occurrence of the old path in keys under odk. only, once', () => {
    localStorage.setItem('odk.ui.parser.file.hdfc.yaml', JSON.stringify('/h/ODK Statements/a/x.pdf'));
    localStorage.setItem('odk.statementsPath.hdfc.yaml', '/h/ODK Statements|/h/ODK Statements/b');
    localStorage.setItem('other.key', '/h/ODK Statements');
    repointStatementPaths('/h/ODK Statements', '/h/Ondrake Rurarozida/Statements');
    expect(localStorage.getItem('odk.ui.parser.file.hdfc.yaml')).toBe(
      JSON.stringify('/h/Ondrake Rurarozida/Statements/a/x.pdf'),
    );
    expect(localStorage.getItem('odk.statementsPath.hdfc.yaml')).toBe(
      '/h/Ondrake Rurarozida/Statements|/h/Ondrake Rurarozida/Statements/b',
    );
    expect(localStorage.getItem('other.key')).toBe('/h/ODK Statements');
    expect(localStorage.getItem('odk.ui.repointedToAppFolder')).toBe('1');

    localStorage.setItem('odk.statementsPath.sbi.yaml', '/elsewhere/old');
    repointStatementPaths('/elsewhere/old', '/new');
    expect(localStorage.getItem('odk.statementsPath.sbi.yaml')).toBe('/elsewhere/old');
  });

  it('does nothing for an empty old path, and does not mark the repointing as done', () => {
    localStorage.setItem('odk.statementsPath.a.yaml', '/x');
    repointStatementPaths('', '/new');
    expect(localStorage.getItem('odk.statementsPath.a.yaml')).toBe('/x');
    expect(localStorage.getItem('odk.ui.repointedToAppFolder')).toBeNull();
  });
});
