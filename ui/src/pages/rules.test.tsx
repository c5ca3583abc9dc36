// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RulePreview } from '../lib/commands';
import { registerUnsaved } from '../state/guard';
import { chooseRulePlugin, handOver, takeRulePlugin } from '../state/handover';
import { notices } from '../state/notifications';
import { Failure, fakeBackend, type Handler } from '../testing/fake_backend';
import { click, render, settle, settleUntil, typeInto, type Rendered } from '../testing/render';
import { RulesPage } from './rules';

let view: Rendered | null = null;
beforeEach(() => {
  localStorage.clear();
  notices.set([]);
  handOver('');
  takeRulePlugin();
});
afterEach(() => {
  view?.unmount();
  view = null;
  registerUnsaved('rule', false);
  vi.unstubAllGlobals();
});

const plugin = (fileName: string, name: string, kind = 'rule') => ({
  fileName,
  path: `/p/${fileName}`,
  kind,
  name,
  description: null,
  errors: [],
});

const preview = (over: Partial<RulePreview> = {}): RulePreview => ({
  errors: [],
  otherProblems: [],
  ruleFiles: ['b-rule.yaml', 'a-rule.yaml'],
  total: 3,
  categorised: 1,
  changed: 0,
  changedMonths: [],
  changedRows: [],
  rows: [
    { rowType: 'transaction', date: '2026-04-01', description: 'RENT', amount: -1000, statement: 'x.pdf', kind: 'expense' },
    { rowType: 'transaction', date: '2026-04-02', description: 'SWIGGY 1', amount: -250, statement: '2026-04 - ICICI - april.pdf', kind: null },
    { rowType: 'balance', date: '2026-04-30', description: 'PPF', amount: 5000, statement: 'y.pdf', kind: null },
  ],
  ruleCounts: { 'b-rule.yaml#1': 1 },
  tagCounts: {},
  ...over,
});

const bText = 'name: B rules\nrules:\n  - match: { description: RENT }\n    kind: expense\n    category: Rent\n';

function backend(over: Record<string, Handler> = {}) {
  return fakeBackend({
    list_plugins: () => [plugin('icici-parser.yaml', 'ICICI', 'parser'), plugin('a-rule.yaml', 'A'), plugin('b-rule.yaml', 'B rules')],
    read_plugin: (args) => (args.fileName === 'b-rule.yaml' ? bText : 'name: A\nrules: []\n'),
    rule_preview: () => preview(),
    parse_rule_plugin: (args) => ({
      name: 'B rules',
      appliesTo: { parsers: [] },
      rules: String(args.content).includes('RENT') ? [{ match: { description: 'RENT' }, kind: 'expense', category: 'Rent' }] : [],
      tags: [],
    }),
    validate_plugin: () => [],
    ...over,
  });
}

const text = (css: string) => view?.container.querySelector(css)?.textContent ?? null;
const yamlArea = () => view?.container.querySelector('textarea[aria-label="YAML"]') ?? null;
const tab = (label: string) =>
  [...(view?.container.querySelectorAll('.tab') ?? [])].find((t) => t.textContent?.startsWith(label)) ?? null;
const button = (label: string) =>
  [...(view?.container.querySelectorAll('button') ?? [])].find((b) => b.textContent === label) as HTMLButtonElement | undefined;

const navigated: string[] = [];

async function open(fake = backend()) {
  navigated.length = 0;
  view = await render(<RulesPage onNavigate={(page) => navigated.push(page)} />);
  await settleUntil(() => text('.rules-table tbody') !== null, 'the rules table');
  return fake;
}

describe('the Rules page', () => {
  it('lists the rule plugins in application order and shows the first one’s rules with their counts', async () => {
    await open();
    const entries = [...view!.container.querySelectorAll('.plugin-entry-file')].map((e) => e.textContent);
    expect(entries).toEqual(['b-rule.yaml', 'a-rule.yaml']);
    expect(text('.editor-file')).toBe('File b-rule.yaml · Saved');
    const cells = [...view!.container.querySelectorAll('.rules-table tbody td')].map((c) => c.textContent);
    expect(cells).toEqual(['1', 'matches RENT', 'expense', 'Rent', 'statement text', '1']);
    expect(tab('Unmatched rows')?.textContent).toBe('Unmatched rows (2)');
    expect(localStorage.getItem('odk.ui.rule.selected')).toBe('"b-rule.yaml"');
  });

  it('keeps the newest dry run when an older one answers last', async () => {
    let releaseOld: () => void = () => undefined;
    const fake = backend({
      rule_preview: (args) => {
        const content = String(args.content);
        if (content.includes('OLD'))
          return new Promise((resolve) => {
            releaseOld = () => resolve(preview({ changed: 9, changedMonths: ['2026-01'], errors: ['rules[0]: bad'] }));
          });
        if (content.includes('NEW')) return preview({ changed: 2, changedMonths: ['2026-03', '2026-04'] });
        return preview();
      },
    });
    // Notes when the page has read the older answer's body; what it does with it is then one turn away.
    let markRead: () => void = () => undefined;
    const oldRead = new Promise<void>((resolve) => (markRead = resolve));
    const answer = globalThis.fetch;
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      const response = await answer(url, init);
      if (url.endsWith('/rule_preview') && String(init.body).includes('OLD')) {
        const read = response.json.bind(response);
        response.json = () => read().finally(markRead);
      }
      return response;
    });
    await open(fake);
    await click(tab('YAML'));
    await typeInto(yamlArea(), `${bText}# OLD\n`);
    await settleUntil(() => fake.named('rule_preview').some((c) => String(c.args.content).includes('OLD')), 'the older dry run');
    await typeInto(yamlArea(), `${bText}# NEW\n`);
    await settleUntil(() => text('.banner-changes')?.includes('2 rows') === true, 'the newer dry run');
    await act(async () => {
      releaseOld();
      await oldRead;
    });
    await settle();
    expect(text('.banner-changes')).toBe('Re-classifies 2 rows across 2 months (Mar 2026, Apr 2026). See affected rows');
    expect(button('Save & apply')?.disabled).toBe(false);
  });

  it('keeps Save & apply disabled while the dry run reports errors for the edited text', async () => {
    await open(backend({ rule_preview: (args) => preview(String(args.content).includes('oops') ? { errors: ['rules[0].kind: unknown kind oops'] } : {}) }));
    await click(tab('YAML'));
    await typeInto(yamlArea(), `${bText}    type: oops\n`);
    await settleUntil(() => text('.banner-errors') !== null, 'the errors');
    expect(text('.banner-errors')).toBe('rules[0].kind: unknown kind oops');
    expect(button('Save & apply')?.disabled).toBe(true);
  });

  it('dry-runs a new plugin with a blank name as new-rule.yaml', async () => {
    const fake = await open();
    await click(button('+ New') ?? null);
    await settleUntil(() => fake.named('rule_preview').some((c) => c.args.fileName === 'new-rule.yaml'), 'the new plugin’s dry run');
    expect(text('.editor-file')).toBe('Name the plugin; it also decides the file name. · Not saved yet');
  });

  it('keeps the file saved and says so when applying the rules fails', async () => {
    const fake = await open(backend({
      save_plugin: () => plugin('b-rule.yaml', 'B rules'),
      apply_rules: () => new Failure('No parsed transactions yet: run a parser plugin first'),
    }));
    await click(tab('YAML'));
    await typeInto(yamlArea(), `${bText}    type: essential\n`);
    await settleUntil(() => button('Save & apply')?.disabled === false, 'Save & apply');
    await click(button('Save & apply')!);
    await settleUntil(() => notices.get().length > 0, 'the notification');
    expect(notices.get()[0]).toMatchObject({
      kind: 'error',
      text: 'Saved b-rule.yaml, but applying the rules failed: No parsed transactions yet: run a parser plugin first',
    });
    expect(fake.named('save_plugin')[0].args).toEqual({ fileName: 'b-rule.yaml', content: `${bText}    type: essential\n`, kind: 'rule' });
    await settleUntil(() => text('.editor-file') === 'File b-rule.yaml · Saved', 'the saved state');
  });

  it('offers Restore after applying, which restores the backup once confirmed', async () => {
    const fake = await open(backend({
      save_plugin: () => plugin('b-rule.yaml', 'B rules'),
      apply_rules: () => ({ total: 3, categorised: 2, ruleProblems: [], backup: '/b/apply rules.sqlite' }),
      restore_db_backup: () => '/b/before restore.sqlite',
      '__shell/ask': () => true,
    }));
    await click(tab('YAML'));
    await typeInto(yamlArea(), `${bText}    type: essential\n`);
    await settleUntil(() => button('Save & apply')?.disabled === false, 'Save & apply');
    await click(button('Save & apply')!);
    await settleUntil(() => notices.get().length > 0, 'the notification');
    const notice = notices.get()[0];
    expect(notice.text).toBe('Saved b-rule.yaml and applied the rules: 2 of 3 rows classified. A database backup was taken first.');
    await act(async () => {
      notice.action?.run();
      await new Promise((resolve) => setTimeout(resolve, 20));
    });
    expect(fake.named('restore_db_backup')[0]?.args).toEqual({ path: '/b/apply rules.sqlite' });
    await settleUntil(() => notices.get().some((n) => n.text.startsWith('Database restored.')), 'the restore notice');
    expect(notices.get().find((n) => n.text.startsWith('Database restored.'))?.text).toBe(
      'Database restored. b-rule.yaml stays saved: its rules apply again at the next data update or with “Re-apply to all history”.',
    );
    // The store went back to the rows as they were, so the page runs its dry run again.
    const runs = fake.named('rule_preview').length;
    await settleUntil(() => fake.named('rule_preview').length > runs, 'a new dry run');
  });

  it('clears a refused save’s error at the next edit', async () => {
    await open(backend({ save_plugin: () => new Failure('b-rule.yaml: rules[0]: unknown key "kindd"') }));
    await click(tab('YAML'));
    await typeInto(yamlArea(), `${bText}    kindd: x\n`);
    await settleUntil(() => button('Save & apply')?.disabled === false, 'Save & apply');
    await click(button('Save & apply')!);
    await settleUntil(() => text('.message-error') !== null, 'the refusal');
    expect(text('.message-error')).toBe('b-rule.yaml: rules[0]: unknown key "kindd"');
    await typeInto(yamlArea(), `${bText}    type: essential\n`);
    expect(text('.message-error')).toBeNull();
  });

  it('says how many of the changed rows the affected-rows table lists, in a box of its own', async () => {
    const changedRows = Array.from({ length: 300 }, (_, i) => ({
      date: '2026-04-02',
      description: `SHOP ${i}`,
      amount: -1 - i,
      before: 'expense · Food',
      after: 'expense · Shopping',
    }));
    await open(backend({ rule_preview: () => preview({ changed: 890, changedMonths: ['2026-04'], changedRows }) }));
    await click(tab('YAML'));
    await typeInto(yamlArea(), `${bText}    type: essential\n`);
    await settleUntil(() => button('See affected rows') !== undefined, 'the banner');
    await click(button('See affected rows')!);
    expect(text('.changed-note')).toBe('Showing the first 300 of 890 rows.');
    const box = view!.container.querySelector('.changed-box');
    expect(box?.querySelector('table.changed-table')).not.toBeNull();
    expect(box?.querySelectorAll('tbody tr:not(.spacer-row)').length).toBeLessThan(100);
    expect(box?.contains(button('Save & apply')!)).toBe(false);
  });

  it('lists every changed row without a note when the table holds them all', async () => {
    const changedRows = [{ date: '2026-04-02', description: 'SHOP', amount: -1, before: 'unmatched', after: 'expense · Food' }];
    await open(backend({ rule_preview: () => preview({ changed: 1, changedMonths: ['2026-04'], changedRows }) }));
    await click(tab('YAML'));
    await typeInto(yamlArea(), `${bText}    type: essential\n`);
    await settleUntil(() => button('See affected rows') !== undefined, 'the banner');
    await click(button('See affected rows')!);
    expect(text('.changed-note')).toBeNull();
    expect(view!.container.querySelectorAll('.changed-table tbody tr:not(.spacer-row)')).toHaveLength(1);
  });

  it('hands the unmatched rows to the assistant tab, which takes them once', async () => {
    await open();
    await click(tab('Unmatched rows'));
    const statements = [...view!.container.querySelectorAll('.unmatched-table tbody td:last-child')].map((c) => c.textContent);
    expect(statements).toEqual(['april.pdf', 'y.pdf']);
    await click(button('Ask AI to classify these')!);
    const request = view!.container.querySelector('textarea[aria-label="Request"]') as HTMLTextAreaElement;
    expect(request.value.split('\n')).toEqual([
      'Add rules for these rows that no rule matches yet (one rule per merchant or kind of payment, matching the stable part of the text):',
      '- 2026-04-02 · -250.00 · SWIGGY 1',
      '- 2026-04-30 · 5,000.00 · PPF',
    ]);
    await click(tab('Rules'));
    await click(tab('Improve with AI'));
    expect((view!.container.querySelector('textarea[aria-label="Request"]') as HTMLTextAreaElement).value).toBe('');
  });

  it('draws only the first unmatched rows of a long dry run, while the sentence and the hand-over count them all', async () => {
    const rows = Array.from({ length: 1000 }, (_, i) => ({
      rowType: 'transaction' as const,
      date: '2026-04-02',
      description: `SHOP ${i}`,
      amount: -1 - i,
      statement: 'x.pdf',
      kind: null,
    }));
    await open(backend({ rule_preview: () => preview({ total: 1000, categorised: 0, rows }) }));
    await click(tab('Unmatched rows'));
    expect(text('.unmatched-tab > p')).toBe("1,000 rows no rule matches. They're left out of Ondrake until a rule classifies them.");
    expect(text('.unmatched-note')).toBeNull();
    const drawn = [...view!.container.querySelectorAll('.unmatched-table tbody tr:not(.spacer-row) td:nth-child(3)')].map(
      (c) => c.textContent,
    );
    expect(drawn.length).toBeLessThan(100);
    expect(drawn).toEqual(rows.slice(0, drawn.length).map((r) => r.description));
    expect(view!.container.querySelectorAll('.unmatched-table tbody tr.spacer-row')).toHaveLength(1);
    await click(button('Ask AI to classify these')!);
    const request = (view!.container.querySelector('textarea[aria-label="Request"]') as HTMLTextAreaElement).value.split('\n');
    expect(request).toHaveLength(41);
    expect(request[40]).toBe('- 2026-04-02 · -40.00 · SHOP 39');
  });

  it('counts the unmatched rows of the whole store when the dry run lists only some of them', async () => {
    // The dry run lists at most 5,000 stored rows; the store holds 10,965, of which 6,072 are classified.
    const rows = Array.from({ length: 5000 }, (_, i) => ({
      rowType: 'transaction' as const,
      date: '2026-04-02',
      description: `SHOP ${i}`,
      amount: -1,
      statement: 'x.pdf',
      kind: i % 5 === 0 ? 'expense' : null,
    }));
    await open(backend({ rule_preview: () => preview({ total: 10965, categorised: 6072, rows }) }));
    expect(tab('Unmatched rows')?.textContent).toBe('Unmatched rows (4,893)');
    await click(tab('Unmatched rows'));
    expect(text('.unmatched-tab > p')).toBe("4,893 rows no rule matches. They're left out of Ondrake until a rule classifies them.");
    expect(text('.unmatched-note')).toBe('Showing the first 4,000 of 4,893 rows.');
  });

  it('says that no statements are stored yet, and where to add one', async () => {
    await open(backend({ rule_preview: () => preview({ total: 0, categorised: 0, rows: [] }) }));
    await click(tab('Unmatched rows'));
    expect(text('.unmatched-tab')).toBe(
      'No statements are stored yet, so there are no rows to match. Add one with “Add statement” on the Statements page, or sync your mail.',
    );
    await click(button('Statements page')!);
    expect(navigated).toEqual(['statements']);
  });

  it('draws a long rule plugin a window at a time', async () => {
    const many = Array.from({ length: 1000 }, (_, i) => ({
      match: { description: `MERCHANT${i}` },
      kind: 'expense',
      category: `C${i}`,
      month: i % 3 === 0 ? 'previous' : undefined,
    }));
    await open(backend({ parse_rule_plugin: () => ({ name: 'B rules', appliesTo: { parsers: [] }, rules: many, tags: [] }) }));
    await settleUntil(() => text('.rules-table tbody td:nth-child(2)') === 'matches MERCHANT0', 'the long plugin');
    const drawn = [...view!.container.querySelectorAll('.rules-table tbody tr:not(.spacer-row) td:first-child')].map((c) => c.textContent);
    expect(drawn.length).toBeLessThan(100);
    expect(drawn).toEqual(many.slice(0, drawn.length).map((_, i) => String(i + 1)));
    expect(view!.container.querySelectorAll('.rules-table tbody tr.spacer-row')).toHaveLength(1);
  });

  it.each([
    ['the plugin whose rule classified the row', 'a-rule.yaml', 'a-rule.yaml'],
    ['the first plugin in application order when no rule did', null, 'b-rule.yaml'],
  ])('opens, from “Change category”, %s', async (_, chosen, shown) => {
    localStorage.setItem('odk.ui.rules.tab', '"ai"');
    // The page last showed the other plugin.
    if (chosen === null) localStorage.setItem('odk.ui.rule.selected', '"a-rule.yaml"');
    else localStorage.setItem('odk.ui.rule.selected', '"b-rule.yaml"');
    chooseRulePlugin(chosen);
    handOver('Change how this transaction is classified:');
    backend();
    view = await render(<RulesPage onNavigate={() => undefined} />);
    await settleUntil(() => text('.editor-file')?.startsWith('File ') === true, 'the editor');
    expect(text('.editor-file')).toBe(`File ${shown} · Saved`);
    expect((view.container.querySelector('textarea[aria-label="Request"]') as HTMLTextAreaElement).value).toBe(
      'Change how this transaction is classified:',
    );
  });

  it('names the button that saves a rule plugin after the reply is used', async () => {
    await open();
    await click(tab('Improve with AI'));
    expect(text('.assistant-reply p')).toBe('The YAML goes into the editor and the preview re-runs. Check it, then Save & apply.');
  });

  it('asks the assistant for tags with the four-line request', async () => {
    await open();
    await click(tab('Tags'));
    expect([...view!.container.querySelectorAll('.figure-note')].map((n) => n.textContent)).toEqual([
      'tags marking the emergency fund',
      'none',
      'none',
    ]);
    await click(button('Add or change tags with AI')!);
    expect(view!.container.querySelector('[aria-selected="true"]')?.textContent).toBe('Improve with AI');
    expect((view!.container.querySelector('textarea[aria-label="Request"]') as HTMLTextAreaElement).value).toBe(
      'Add tags for my net worth rows:\n- Emergency fund: <which accounts>\n- Goals: <account → goal name in Ondrake>\n- Accounts: <holdings → Ondrake account name>',
    );
  });

  it('opens on the tab and with the request another page prepared', async () => {
    localStorage.setItem('odk.ui.rules.tab', '"ai"');
    handOver('Change how this transaction is classified:');
    backend();
    view = await render(<RulesPage onNavigate={() => undefined} />);
    await settleUntil(() => view!.container.querySelector('textarea[aria-label="Request"]') !== null, 'the assistant tab');
    expect((view.container.querySelector('textarea[aria-label="Request"]') as HTMLTextAreaElement).value).toBe(
      'Change how this transaction is classified:',
    );
  });
});
