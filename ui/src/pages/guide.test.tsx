// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dataUpdate, fetchRun, idleDataUpdate, idleFetchRun } from '../state/sync';
import { Failure, fakeBackend, type Handler } from '../testing/fake_backend';
import { click, render, settle, type Rendered } from '../testing/render';
import { GuidePage } from './guide';

let view: Rendered | null = null;
const navigate = vi.fn();

beforeEach(() => {
  localStorage.clear();
  navigate.mockClear();
  fetchRun.set(idleFetchRun);
  dataUpdate.set(idleDataUpdate);
});

afterEach(() => {
  view?.unmount();
  view = null;
  vi.unstubAllGlobals();
});

async function show(handlers: Record<string, Handler> = {}) {
  const backend = fakeBackend(handlers);
  view = await render(<GuidePage onNavigate={navigate} />);
  await settle();
  return backend;
}

const buttons = () => [...view!.container.querySelectorAll('button')];
const button = (label: string) => buttons().find((b) => b.textContent === label) ?? null;
const checklist = () =>
  [...view!.container.querySelectorAll('.guide-check')].map((li) => [
    li.querySelector('.guide-mark')?.getAttribute('aria-label'),
    li.querySelector('.guide-check-label')?.textContent,
    li.querySelector('.guide-check-value')?.textContent,
    li.querySelector('.guide-link')?.textContent,
  ]);

const sender = (institution: string, address: string, parserPlugin: string | null) => ({
  id: address, address, institution, subjectContains: '', hasFilePassword: false, parserPlugin,
});

const nothingDone = [
  ['Not done', 'Email accounts connected', '0', 'Sources'],
  ['Not done', 'Banks and cards (institutions)', '0', 'Sources'],
  ['Not done', 'A parser for each institution', '0', 'Parsers'],
  ['Not done', 'Rule plugins', '0', 'Rules'],
  ['Not done', 'Ondrake data folder set', 'not set', 'Export'],
];

describe('the checklist', () => {
  it.each([
    {
      name: 'a first launch with nothing set up',
      handlers: {
        list_accounts: () => [],
        list_plugins: () => [],
        get_settings: () => ({ odkFolder: '' }),
      },
      items: nothingDone,
    },
    {
      name: 'two senders of which one has a parser',
      handlers: {
        list_accounts: () => [
          { id: 'a', label: 'Mail', email: 'me@x', enabled: true, senders: [sender('HDFC', 'alerts@hdfc', 'hdfc-parser.yaml'), sender(' ', 'card@sbi', null)] },
        ],
        list_plugins: () => [{ fileName: 'hdfc-parser.yaml', kind: 'parser' }, { fileName: 'mine-rules.yaml', kind: 'rule' }],
        get_settings: () => ({ odkFolder: '/home/me/ODK' }),
      },
      items: [
        ['Done', 'Email accounts connected', '1', 'Sources'],
        ['Done', 'Banks and cards (institutions)', '2', 'Sources'],
        ['Not done', 'A parser for each institution', '1 of 2 · missing: card@sbi', 'Parsers'],
        ['Done', 'Rule plugins', '1', 'Rules'],
        ['Done', 'Ondrake data folder set', 'set', 'Export'],
      ],
    },
    {
      name: 'failed reads count as nothing set up',
      handlers: {
        list_accounts: () => new Failure('boom'),
        list_plugins: () => new Failure('boom'),
        get_settings: () => new Failure('boom'),
      },
      items: nothingDone,
    },
  ])('$name', async ({ handlers, items }) => {
    const backend = await show(handlers);
    expect(checklist()).toEqual(items);
    expect(['list_accounts', 'list_plugins', 'get_settings'].map((n) => backend.named(n).length)).toEqual([1, 1, 1]);
  });

  it('a missing parser names the institution when there is one', async () => {
    await show({
      list_accounts: () => [{ id: 'a', label: '', email: '', enabled: true, senders: [sender('Axis Bank', 'a@axis', null)] }],
      list_plugins: () => [],
      get_settings: () => ({ odkFolder: '' }),
    });
    expect(checklist()[2][2]).toBe('0 of 1 · missing: Axis Bank');
  });

  it('shows only its title until the accounts arrive', async () => {
    let answer: (v: unknown) => void = () => undefined;
    await show({ list_accounts: () => new Promise((resolve) => (answer = resolve)) });
    expect(checklist()).toEqual([]);
    expect(view!.container.textContent).toContain('Set up once');
    answer([]);
    await settle();
    expect(checklist().length).toBe(5);
  });
});

describe('the tabs and links', () => {
  it.each([
    { stored: null, shown: 'How it works' },
    { stored: '"problems"', shown: 'Fixing problems' },
    { stored: '"elsewhere"', shown: 'How it works' },
    { stored: 'not json', shown: 'How it works' },
  ])('a stored tab of $stored opens $shown', async ({ stored, shown }) => {
    if (stored !== null) localStorage.setItem('odk.ui.guide.tab', stored);
    await show();
    expect(view!.container.querySelector('[aria-selected="true"]')?.textContent).toBe(shown);
  });

  it('remembers the chosen tab', async () => {
    await show();
    await click(button('First-time setup'));
    expect(localStorage.getItem('odk.ui.guide.tab')).toBe('"setup"');
    expect(view!.container.querySelectorAll('.guide-where').length).toBe(5);
  });

  it.each([
    { tab: null, label: 'ODK (Dashboard, Net Worth, Income, Expenses, Goals, Accounts, Auto Transfers)', page: 'odk', rulesTab: null },
    { tab: null, label: 'Rules → Tags', page: 'rules', rulesTab: '"tags"' },
    { tab: 'Fixing problems', label: 'Statements', page: 'statements', rulesTab: null },
    { tab: 'First-time setup', label: 'Go there', page: 'sources', rulesTab: null },
  ])('$label opens $page', async ({ tab, label, page, rulesTab }) => {
    await show();
    if (tab !== null) await click(button(tab));
    await click(button(label));
    expect(navigate).toHaveBeenCalledWith(page);
    expect(localStorage.getItem('odk.ui.rules.tab')).toBe(rulesTab);
  });

  it('opens the Rules page on its Tags tab from the emergency-fund problem', async () => {
    await show();
    await click(button('Fixing problems'));
    const row = [...view!.container.querySelectorAll('tr')].find((r) => r.textContent?.startsWith('Emergency fund shows 0'));
    await click(row?.querySelector('button') ?? null);
    expect(navigate).toHaveBeenCalledWith('rules');
    expect(localStorage.getItem('odk.ui.rules.tab')).toBe('"tags"');
  });
});

describe('Sync now', () => {
  it.each([
    { name: 'idle', fetch: idleFetchRun, update: idleDataUpdate, label: 'Sync now', disabled: false },
    { name: 'fetching', fetch: { ...idleFetchRun, running: true }, update: idleDataUpdate, label: 'Fetching…', disabled: true },
    { name: 'reading', fetch: idleFetchRun, update: { ...idleDataUpdate, running: true }, label: 'Reading…', disabled: true },
  ])('$name', async ({ fetch, update, label, disabled }) => {
    fetchRun.set(fetch);
    dataUpdate.set(update);
    await show();
    const b = view!.container.querySelector('.guide-primary')!;
    expect(b.textContent).toBe(label);
    expect(b.hasAttribute('disabled')).toBe(disabled);
  });

  it('starts the sync of the current month', async () => {
    const backend = await show({ list_accounts: () => [], update_data: () => [], get_settings: () => ({ odkFolder: '' }) });
    await click(button('Sync now'));
    await settle();
    const now = new Date();
    const key = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}`;
    expect(backend.named('update_data').map((c) => c.args)).toEqual([{ from: key, to: key }]);
  });
});
