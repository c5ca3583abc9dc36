import { describe, expect, it } from 'vitest';
import type { PluginInfo, Rule, RulePreviewRow } from '../../lib/commands';
import {
  changedText,
  conditionsLine,
  deleteQuestion,
  hasNonEmptyList,
  inApplicationOrder,
  statementName,
  tagTiles,
  tagWhen,
  unmatchedRequest,
  unmatchedRows,
} from './rule_text';

describe('the conditions of a rule', () => {
  const cases: [string, Rule, string][] = [
    ['only dayMin', { kind: 'expense', match: { dayMin: 25 } }, 'on day 25 or later'],
    ['only dayMax', { kind: 'expense', match: { dayMax: 5 } }, 'on day 5 or earlier'],
    ['a day range', { kind: 'expense', match: { dayMin: 1, dayMax: 5 } }, 'on day 1–5'],
    ['money in', { kind: 'income', match: { direction: 'in' } }, 'money in'],
    ['money out', { kind: 'expense', match: { direction: 'out' } }, 'money out'],
    ['any direction adds nothing', { kind: 'expense', match: { direction: 'any' } }, 'anything: a catch-all'],
    ['no match at all', { kind: 'expense' }, 'anything: a catch-all'],
    ['a balance catch-all', { kind: 'asset', match: {} }, 'anything (any balance row): a catch-all'],
    ['a liability catch-all', { kind: 'liability', match: { description: null } }, 'anything (any balance row): a catch-all'],
    [
      'all of them in order',
      { kind: 'expense', match: { description: 'SWIGGY', direction: 'out', amountMin: 100, amountMax: 250000, dayMax: 10 } },
      'matches SWIGGY · money out · at least 100.00 · at most 2,50,000.00 · on day 10 or earlier',
    ],
  ];
  it.each(cases)('%s', (_, rule, line) => {
    expect(conditionsLine(rule)).toBe(line);
  });
});

describe('the before-save banner', () => {
  const cases: [string, number, string[], string][] = [
    ['one row, one month', 1, ['2026-04'], 'Re-classifies 1 row across 1 month (Apr 2026).'],
    ['three months, sorted', 12, ['2026-05', '2026-03', '2026-04'], 'Re-classifies 12 rows across 3 months (Mar 2026, Apr 2026, May 2026).'],
    ['four months all listed', 4, ['2026-01', '2026-02', '2026-03', '2026-04'], 'Re-classifies 4 rows across 4 months (Jan 2026, Feb 2026, Mar 2026, Apr 2026).'],
    [
      'seven months as first – last',
      30,
      ['2026-09', '2026-03', '2026-05', '2026-04', '2026-07', '2026-06', '2026-08'],
      'Re-classifies 30 rows across 7 months (Mar 2026 – Sep 2026).',
    ],
    ['nothing changes', 0, [], 'Re-classifies 0 rows.'],
  ];
  it.each(cases)('%s', (_, changed, changedMonths, text) => {
    expect(changedText({ changed, changedMonths })).toBe(text);
  });
});

describe('whether the text has a non-empty list', () => {
  const cases: [string, string, boolean][] = [
    ['the start text', 'name: ""\ndescription: ""\npriority: 100\nrules: []\n', false],
    ['a block list', 'rules:\n  - kind: ignore\n', true],
    ['past blank lines and comments', 'tags:\n\n  # the savings\n\n  - goal: House\n', true],
    ['a flow list with an element', 'networth: [ {kind: asset} ]\n', true],
    ['an empty flow list with blanks', 'rules: [  ]\n', false],
    ['a key that is not a list', 'rules:\n  kind: ignore\n', false],
    ['an indented key', 'library:\n  rules:\n    - x\n', false],
    ['a key only named like one', 'rulesx:\n  - x\n', false],
    ['a later non-empty list', 'rules: []\ntags:\n- goal: Car\n', true],
  ];
  it.each(cases)('%s', (_, text, has) => {
    expect(hasNonEmptyList(text)).toBe(has);
  });
});

describe('the statement name without its saved-file prefix', () => {
  const cases: [string, string][] = [
    ['2026-04 - ICICI Bank - statement.pdf', 'statement.pdf'],
    ['2026-04 - ICICI Bank - a - b.pdf', 'b.pdf'],
    ['ICICI Bank - statement.pdf', 'ICICI Bank - statement.pdf'],
    ['statement.pdf', 'statement.pdf'],
  ];
  it.each(cases)('%s', (name, shown) => {
    expect(statementName(name)).toBe(shown);
  });
});

describe('the order of the plugin list', () => {
  const plugin = (fileName: string): PluginInfo => ({ fileName, path: `/p/${fileName}`, kind: 'rule', errors: [] });
  const names = (list: PluginInfo[]) => list.map((p) => p.fileName);
  const cases: [string, string[], string[], string[]][] = [
    ['the application order, not the names', ['a-rule.yaml', 'b-rule.yaml'], ['b-rule.yaml', 'a-rule.yaml'], ['b-rule.yaml', 'a-rule.yaml']],
    [
      'unknown plugins after, by name',
      ['z-rule.yaml', 'm-rule.yaml', 'bad-rule.yaml', 'k-rule.yaml'],
      ['m-rule.yaml'],
      ['m-rule.yaml', 'bad-rule.yaml', 'k-rule.yaml', 'z-rule.yaml'],
    ],
    ['no order known', ['b-rule.yaml', 'a-rule.yaml'], [], ['a-rule.yaml', 'b-rule.yaml']],
  ];
  it.each(cases)('%s', (_, listed, ruleFiles, shown) => {
    expect(names(inApplicationOrder(listed.map(plugin), ruleFiles, 'en'))).toEqual(shown);
  });
});

describe('the unmatched rows handed to the assistant', () => {
  const row = (i: number, kind: string | null = null): RulePreviewRow => ({
    rowType: 'transaction',
    date: `2026-04-${String((i % 28) + 1).padStart(2, '0')}`,
    description: `SHOP ${i}`,
    amount: -(i + 0.5),
    statement: 's.pdf',
    kind,
  });

  it('hands over the first 40 of 55 unmatched rows', () => {
    const rows = [row(0, 'expense'), ...Array.from({ length: 55 }, (_, i) => row(i + 1))];
    const lines = unmatchedRequest(unmatchedRows(rows)).split('\n');
    expect(lines).toHaveLength(41);
    expect(lines[0]).toBe(
      'Add rules for these rows that no rule matches yet (one rule per merchant or kind of payment, matching the stable part of the text):',
    );
    expect(lines[1]).toBe('- 2026-04-02 · -1.50 · SHOP 1');
    expect(lines[40]).toBe('- 2026-04-13 · -40.50 · SHOP 40');
  });
});

describe('the Tags tab', () => {
  it('counts emergency-fund tags and distinct goals and accounts', () => {
    expect(
      tagTiles([
        { isEmergencyFund: true, goal: 'House' },
        { isEmergencyFund: false, goal: 'House', account: 'Savings' },
        { isEmergencyFund: true, account: 'FD' },
        { goal: '' },
      ]),
    ).toEqual({ emergency: 2, goals: ['House'], accounts: ['Savings', 'FD'] });
  });

  const cases: [string, Parameters<typeof tagWhen>[0], string][] = [
    ['no match', {}, 'every asset'],
    ['every part', { match: { description: 'PPF', category: 'Savings', subcategory: 'Long', parser: 'sbi-parser.yaml' } }, 'description PPF · category Savings · subcategory Long · read by sbi-parser.yaml'],
    ['one part', { match: { category: 'Savings' } }, 'category Savings'],
  ];
  it.each(cases)('says when a tag applies: %s', (_, tag, when) => {
    expect(tagWhen(tag)).toBe(when);
  });
});

describe('the delete confirmation', () => {
  it('names the plugin and counts its rules and tags, falling back to the file name', () => {
    expect(deleteQuestion('', 'x-rule.yaml', { rules: [{}], tags: [] }).split('\n')[0]).toBe(
      'Delete the rule plugin “x-rule.yaml” (x-rule.yaml) with 1 rule and 0 tags?',
    );
    expect(deleteQuestion('Mine', 'mine-rule.yaml', null).split('\n')[0]).toBe(
      'Delete the rule plugin “Mine” (mine-rule.yaml) with 0 rules and 0 tags?',
    );
  });
});
