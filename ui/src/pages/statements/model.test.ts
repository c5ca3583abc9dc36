import { describe, expect, it } from 'vitest';
import { entry } from './fixtures';
import {
  addOutcome,
  chosenYear,
  groupOpen,
  monthGroups,
  removalText,
  removedNotice,
  readNowNotice,
  rereadNotice,
  shortFileName,
} from './model';


describe('shortFileName', () => {
  it.each([
    ['Main - Bank - Statement - April.pdf', 'April.pdf'],
    ['Main - Bank - April.pdf', 'April.pdf'],
    ['Bank - April.pdf', 'Bank - April.pdf'],
    ['report.pdf', 'report.pdf'],
  ])('%s shows as %s', (name, shown) => {
    expect(shortFileName(name)).toBe(shown);
  });
});

describe('chosenYear', () => {
  it.each([
    ['all', ['2026', '2025'], 'all'],
    ['2025', ['2026', '2025'], '2025'],
    ['2019', ['2026', '2025'], '2026'],
    ['2019', [], '2026'],
  ])('remembered %s among %j gives %s', (remembered, years, chosen) => {
    expect(chosenYear(remembered, years, new Date(2026, 3, 10))).toBe(chosen);
  });
});

describe('monthGroups', () => {
  const entries = [
    entry('2026-04', 'read', { accountId: 'a1' }),
    entry('2026-03', 'expected', { accountId: 'a2' }),
    entry('2026-04', 'missing', { accountId: 'a2' }),
    entry('2025-12', 'arrived', { accountId: 'a1' }),
  ];
  it.each([
    ['every entry', { year: 'all', mailbox: 'all', problems: false }, [['2026-04', 2], ['2026-03', 1], ['2025-12', 1]]],
    ['one year', { year: '2026', mailbox: 'all', problems: false }, [['2026-04', 2], ['2026-03', 1]]],
    ['one mailbox', { year: 'all', mailbox: 'a2', problems: false }, [['2026-03', 1], ['2026-04', 1]]],
    ['only problems', { year: 'all', mailbox: 'all', problems: true }, [['2026-04', 1], ['2025-12', 1]]],
  ])('with %s', (_name, filters, expected) => {
    expect(monthGroups(entries, filters).map((g) => [g.month, g.entries.length])).toEqual(expected);
  });
});

describe('groupOpen', () => {
  const today = new Date(2026, 4, 2);
  it.each([
    ['the current month', [entry('2026-05', 'expected')], {}, true],
    ['an old month with a missing entry', [entry('2026-01', 'read'), entry('2026-01', 'missing')], {}, true],
    ['an old month with a failed entry', [entry('2026-01', 'failed')], {}, true],
    ['an old month all read', [entry('2026-01', 'read')], {}, false],
    ['a month the user closed', [entry('2026-01', 'missing')], { '2026-01': false }, false],
    ['a month the user opened', [entry('2026-01', 'read')], { '2026-01': true }, true],
  ])('%s', (_name, entries, expanded, open) => {
    expect(groupOpen({ month: entries[0].month, entries }, expanded, today)).toBe(open);
  });
});

describe('notices', () => {
  it.each([
    [[{ parsed: 1, errors: [] }], 'Re-read Apr 2026: 1 statement read again. A database backup was taken first.', 'ok'],
    [
      [{ parsed: 2, errors: ['x'] }, { parsed: 1, errors: ['y', 'z'] }],
      'Re-read Apr 2026: 3 statements read again, 3 failed. A database backup was taken first.',
      'error',
    ],
    [
      [{ parsed: 1, errors: [], ruleProblems: ['bad-rule.yaml: 1 problem(s), skipped'] }],
      'Re-read Apr 2026: 1 statement read again. A database backup was taken first. ' +
        'Rules not used: bad-rule.yaml: 1 problem(s), skipped.',
      'error',
    ],
    [
      [{ parsed: 0, errors: [], repeats: 2 }],
      'Re-read Apr 2026: 0 statements read again, 2 repeats of a stored statement (not stored again). ' +
        'A database backup was taken first.',
      'ok',
    ],
  ])('re-read of %j', (summaries, text, kind) => {
    const updates = summaries.map((summary) => ({ account: 'Main', summary }));
    expect(rereadNotice('2026-04', updates)).toEqual({ text, kind });
  });

  it('counts only stored statements in the removal box', () => {
    const entries = [
      entry('2026-04', 'read', { statementId: 4, rows: 10 }),
      entry('2026-04', 'read', { statementId: 5, rows: 3, institution: 'Axis' }),
      entry('2026-04', 'missing', { institution: 'SBI' }),
    ];
    expect(removalText(entries)).toBe(
      'Takes 2 statements (13 rows: HDFC Bank, Axis) out of your data, with their net worth, income and expense rows. ' +
        'The database is backed up first, and you can restore it from the message that follows or from Settings. ' +
        'Fetch again or Re-read brings the month back.',
    );
  });

  const stored = { id: 1, month: '2026-04', fileName: 'a.pdf', filePath: '/s/a.pdf', plugin: 'p', rows: 12 };
  it.each([
    [0, 'Removed 1 statement of Apr 2026 (12 rows). A database backup was taken.'],
    [2, 'Removed 1 statement of Apr 2026 (12 rows), 2 files deleted. A database backup was taken.'],
  ])('removal with %i files deleted', (filesDeleted, text) => {
    expect(removedNotice('2026-04', { statements: [stored], rows: 12, filesDeleted, backup: '/b' })).toBe(text);
  });

  it.each([
    {
      name: 'read with a parser',
      files: [{ save: 'saved' as const }, { save: 'alreadySaved' as const }],
      parserLinked: true,
      errors: [] as string[],
      text: '1 statement added to HDFC Bank for Apr 2026, 1 already there, 1 read (40 rows).',
      failed: [] as string[],
    },
    {
      name: 'only saved without a parser',
      files: [{ save: 'saved' as const }, { save: 'saved' as const }],
      parserLinked: false,
      errors: [],
      text: '2 statements added to HDFC Bank for Apr 2026, not read: no parser linked yet (Sources).',
      failed: [],
    },
    {
      name: 'a failed file and a read error',
      files: [{ save: 'failed' as const, fileName: 'b.pdf', message: 'disk full' }, { save: 'saved' as const }],
      parserLinked: true,
      errors: ['a.pdf: no rows'],
      text: '1 statement added to HDFC Bank for Apr 2026, 1 read (40 rows). 2 problems, listed under Add statement.',
      failed: ['/x/b.pdf'],
    },
    {
      name: 'a rule plugin that could not be used',
      files: [{ save: 'saved' as const }],
      parserLinked: true,
      errors: [],
      ruleProblems: ['bad-rule.yaml: 1 problem(s), skipped'],
      text: '1 statement added to HDFC Bank for Apr 2026, 1 read (40 rows). 1 problem, listed under Add statement.',
      failed: [],
    },
    {
      name: 'the same statement as a stored one, a note and no problem',
      files: [{ save: 'saved' as const }, { save: 'saved' as const }],
      parserLinked: true,
      errors: [],
      repeats: 1,
      text: '2 statements added to HDFC Bank for Apr 2026, 1 read (40 rows), 1 repeat of a stored statement (not stored again).',
      failed: [],
    },
  ])('adding: $name', ({ files, parserLinked, errors, ruleProblems, repeats, text, failed }) => {
    const report = { files, parserLinked, summary: { parsed: 1, rows: 40, errors, ruleProblems, repeats } };
    const outcome = addOutcome(report, ['/x/b.pdf', '/x/a.pdf'].slice(0, files.length), 'HDFC Bank', '2026-04');
    expect(outcome.text).toBe(text);
    expect(outcome.kind).toBe(errors.length + failed.length + (ruleProblems?.length ?? 0) > 0 ? 'error' : 'ok');
    if (ruleProblems) expect(outcome.problems).toEqual(ruleProblems.map((p) => `rules not used: ${p}`));
    expect(outcome.failedPaths).toEqual(failed);
  });
});

describe('readNowNotice', () => {
  const update = (parsed: number, alreadyParsed: number, errors: string[], rows = 0, repeats = 0) => ({
    account: 'Main',
    summary: { parsed, alreadyParsed, rows, errors, repeats },
  });
  it.each([
    ['a statement read', [update(1, 0, [], 120)], '', ['ok', 'Read Apr 2026: 1 statement read (120 rows).']],
    ['a file already read from another copy', [update(0, 1, [])], '', ['ok', 'Read Apr 2026: nothing new, 1 statement already read.']],
    ['nothing to read at all', [], '', ['ok', 'Read Apr 2026: nothing new to read.']],
    ['a failed file', [update(0, 0, ['april.pdf: no table found'])], '', ['error', 'Read Apr 2026: 0 statements read, 1 failed: april.pdf: no table found']],
    ['two accounts', [update(1, 0, [], 10), update(1, 2, [], 5)], '', ['ok', 'Read Apr 2026: 2 statements read (15 rows), 2 already read.']],
    [
      'a copy of a stored statement, not a failure',
      [update(0, 0, [], 0, 1)],
      '',
      ['ok', 'Read Apr 2026: nothing new to read, 1 repeat of a stored statement (not stored again).'],
    ],
    ['a failed update', [], 'database: locked', ['error', 'Read Apr 2026 failed: database: locked']],
  ])('%s', (_name, results, error, [kind, text]) => {
    expect(readNowNotice('2026-04', results, error)).toEqual({ kind, text });
  });
});
