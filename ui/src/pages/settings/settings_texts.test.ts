import { describe, expect, it } from 'vitest';
import {
  archivedText,
  backupFileName,
  exportedText,
  importedText,
  importQuestion,
  passphraseProblem,
  sizeText,
  yearAction,
} from './settings_texts';

describe('sizeText', () => {
  it.each([
    [0, '1 KB'],
    [500, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [1572864, '1.5 MB'],
  ])('%i bytes → %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});

describe('passphraseProblem', () => {
  it.each([
    ['1234567', '1234567', 'Use at least 8 characters.'],
    ['12345678', '1234567', 'The two passphrases differ.'],
    ['12345678', '12345678', null],
    ['ñandú—ok', 'ñandú—ok', null],
  ])('%j / %j', (a, b, problem) => {
    expect(passphraseProblem(a, b)).toBe(problem);
  });
});

describe('backup texts', () => {
  it('names the archive after the UTC date', () => {
    expect(backupFileName(new Date('2026-12-31T23:30:00-05:00'))).toBe('ondrake-rurarozida-2027-01-01.zip');
  });

  it.each([
    [{ files: 1, bytes: 2048, passwords: 0 }, 'Exported 1 file (2 KB) plus the settings to '],
    [{ files: 12, bytes: 1572864, passwords: 1 }, 'Exported 12 files (1.5 MB) plus the settings and 1 encrypted password to '],
    [{ files: 3, bytes: 10, passwords: 4 }, 'Exported 3 files (1 KB) plus the settings and 4 encrypted passwords to '],
  ])('export %j', (figures, text) => {
    expect(exportedText({ path: '/b.zip', notIncluded: [], copiedAsIs: [], ...figures })).toBe(text);
  });

  it.each([
    [{ files: 1, passwords: 0 }, 'Imported 1 file. The previous files are in /app/.backups/x. The app reloads now.'],
    [{ files: 5, passwords: 2 }, 'Imported 5 files and 2 passwords. The previous files are in /app/.backups/x. The app reloads now.'],
  ])('import %j', (figures, text) => {
    expect(importedText({ backup: '/app/.backups/x', ...figures })).toBe(text);
  });

  it.each([
    [true, 'your accounts, watched senders, settings, plugins, statements and database'],
    [false, 'your accounts, watched senders, settings and plugins (statements and the database stay)'],
  ])('import question with statements %s', (includesStatements, what) => {
    const manifest = { app: 'x', formatVersion: 1, created: '', sourceFolder: '', includesStatements, includesPasswords: false };
    expect(importQuestion(manifest)).toBe(
      `Importing replaces ${what} with the backup's. The current ones are moved to the app folder's .backups folder first.`,
    );
  });

  it.each([
    [1, 'Archived 1 statement file of 2024.'],
    [7, 'Archived 7 statement files of 2024.'],
  ])('archived %i', (n, text) => {
    expect(archivedText(n, '2024')).toBe(text);
  });
});

describe('yearAction', () => {
  it.each([
    [{ year: '2024', files: 0, archived: true }, 'archived'],
    [{ year: '2024', files: 3, archived: true }, null],
    [{ year: '2024', files: 3, archived: false }, null],
    [{ year: '2026', files: 3, archived: false }, 'current year'],
    [{ year: '2027', files: 1, archived: false }, 'current year'],
  ])('%j', (year, action) => {
    expect(yearAction(year, 2026)).toBe(action);
  });
});
