// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EmailAccount, ManualInfo } from '../lib/commands';
import { hasUnsaved } from '../state/guard';
import { notices } from '../state/notifications';
import { dataUpdate, idleDataUpdate } from '../state/sync';
import { Failure, fakeBackend, type Handler } from '../testing/fake_backend';
import { click, leave, render, settle, typeInto, type Rendered } from '../testing/render';
import { showOnSources } from '../state/source_link';
import { SourcesPage } from './sources';
import { providers } from './sources/test_providers';

let view: Rendered | null = null;

beforeEach(() => {
  notices.set([]);
  dataUpdate.set(idleDataUpdate);
  localStorage.clear();
});

afterEach(() => {
  view?.unmount();
  view = null;
  vi.unstubAllGlobals();
});

const hdfc = {
  id: 's1',
  address: '@hdfcbank.net',
  institution: 'HDFC card',
  subjectContains: 'Statement',
  hasFilePassword: true,
  parserPlugin: 'hdfc-parser.yaml',
};
const axis = { id: 's2', address: 'alerts axis.com', institution: '', subjectContains: '', hasFilePassword: false, parserPlugin: null };

const gmailAccount = (): EmailAccount => ({
  id: 'a1',
  providerId: 'gmail',
  label: 'Home mail',
  email: 'me@gmail.com',
  imapHost: 'imap.gmail.com',
  imapPort: 993,
  username: 'me@gmail.com',
  mailbox: 'INBOX',
  savePath: '/home/me/Statements',
  enabled: false,
  senders: [hdfc, axis],
  signIn: 'password',
  microsoftClientId: '',
});

const noManualFile: ManualInfo = { path: '/p/manual-items.yaml', exists: false, items: [], errors: [] };

async function show(handlers: Record<string, Handler> = {}, onNavigate = vi.fn()) {
  const backend = fakeBackend({
    list_accounts: () => [gmailAccount()],
    list_email_providers: () => providers,
    list_plugins: () => [
      { fileName: 'hdfc-parser.yaml', path: '/p/hdfc-parser.yaml', kind: 'parser', name: 'HDFC card', errors: [] },
      { fileName: 'broken-parser.yaml', path: '/p/broken-parser.yaml', kind: 'parser', name: null, errors: ['bad'] },
      { fileName: 'my-rules.yaml', path: '/p/my-rules.yaml', kind: 'rule', name: 'Mine', errors: [] },
    ],
    manual_items_info: () => noManualFile,
    ...handlers,
  });
  view = await render(<SourcesPage onNavigate={onNavigate} />);
  await settle();
  return { backend, onNavigate };
}

const $ = (selector: string) => view!.container.querySelector(selector);
const all = (selector: string) => [...view!.container.querySelectorAll(selector)];
const text = (selector: string) => $(selector)?.textContent ?? null;
const button = (label: string) =>
  all('button').find((b) => b.textContent === label) as HTMLButtonElement | undefined ?? null;
const field = (label: string) => {
  const found = all('label').find((l) => l.querySelector('.field-label')?.textContent?.startsWith(label));
  return found?.querySelector('input') ?? $(`input[aria-label="${label}"]`);
};
const rows = () => all('table.senders tbody tr').map((r) => [...r.querySelectorAll('td')].map((c) => c.textContent));

describe('the account list', () => {
  it('shows each account with its state, warning and senders', async () => {
    await show();
    expect(text('h1')).toBe('Sources');
    expect(text('.page-subtitle')).toBe('Email accounts, and the banks and cards whose statements arrive in each.');
    expect(text('.account-card .card-head')).toBe('Home mailPaused');
    expect(text('.account-card .muted')).toBe('me@gmail.com · mailbox INBOX');
    expect(text('.account-card .warning')).toBe(
      'Gmail: INBOX misses archived statements. Use [Gmail]/All Mail (Edit account → Mailbox).',
    );
    expect(all('table.senders th').map((h) => h.textContent)).toEqual([
      'Institution', 'Sender', 'Subject filter', 'Parser', 'PDF password', '',
    ]);
    expect(rows()).toEqual([
      ['HDFC card', '@hdfcbank.net', 'Statement', 'HDFC card', 'Saved', 'EditRemove'],
      ['—', "alerts axis.comAddress has a stray 'space': edit to fix", 'any', 'none: files are only saved', 'none', 'EditRemove'],
    ]);
  });

  it.each([
    ['no accounts', () => [], 'No email accounts yet. Add one to start collecting statements.'],
    ['a failed list', () => new Failure('config.yaml is unreadable'), 'config.yaml is unreadable'],
  ])('%s', async (_name, answer, shown) => {
    await show({ list_accounts: answer });
    expect(view!.container.textContent).toContain(shown);
  });

  it('names the parser by its file when the plugin list has no name for it', async () => {
    await show({ list_plugins: () => new Failure('no plugins folder') });
    expect(rows()[0][3]).toBe('hdfc-parser.yaml');
  });

  it('opens the parser on the Parsers page', async () => {
    const { onNavigate } = await show();
    await click(all('table.senders .link').find((b) => b.textContent === 'HDFC card')!);
    expect(localStorage.getItem('odk.ui.parser.selected')).toBe('"hdfc-parser.yaml"');
    expect(onNavigate).toHaveBeenCalledWith('parsers');
  });

  it.each([
    ['ok', () => 42, 'Connection OK · 42 messages'],
    ['failed', () => new Failure('LOGIN failed: invalid credentials'), 'LOGIN failed: invalid credentials'],
  ])('tests the stored account without a password: %s', async (_name, answer, shown) => {
    let finish: (v: unknown) => void = () => undefined;
    const { backend } = await show({ test_connection: () => new Promise((resolve) => (finish = () => resolve(answer()))) });
    await click(button('Test connection'));
    expect(text('.account-card p.muted:nth-of-type(2)')).toBe('Testing…');
    expect(button('Test connection')!.disabled).toBe(true);
    finish(null);
    await settle();
    expect(view!.container.textContent).toContain(shown);
    expect(button('Test connection')!.disabled).toBe(false);
    expect(backend.named('test_connection').map((c) => c.args)).toEqual([{ account: gmailAccount(), password: null }]);
  });
});

describe('removing', () => {
  it('asks before removing an account, then deletes it and reloads', async () => {
    const { backend } = await show({ '__shell/ask': () => true, delete_account: () => null });
    await click(all('.account-card > .button-row button').find((b) => b.textContent === 'Remove')!);
    expect(backend.named('__shell/ask').map((c) => [c.args.message, c.args.okLabel, c.args.kind])).toEqual([
      [
        'Remove the email account “Home mail” (me@gmail.com)?\n\n' +
          "Deleted: the account's settings and its 2 institutions (HDFC card, alerts axis.com), and their saved passwords (the email app password or Microsoft sign-in, and statement file passwords) from the keyring.\n" +
          'Kept: all statement files and all your data.\n\n' +
          "This can't be undone; you'd add the account and institutions again.",
        'Remove account',
        'warning',
      ],
    ]);
    expect(backend.named('delete_account').map((c) => c.args)).toEqual([{ id: 'a1' }]);
    expect(backend.named('list_accounts')).toHaveLength(2);
  });

  it.each([
    ['declined', false, [], 1],
    ['confirmed', true, [{ accountId: 'a1', senderId: 's1' }], 2],
  ])('a sender removal %s', async (_name, answer, deletes, lists) => {
    const { backend } = await show({ '__shell/ask': () => answer, delete_sender: () => null });
    await click(all('table.senders tbody tr')[0].querySelectorAll('button')[2]);
    expect(backend.named('__shell/ask')[0].args.okLabel).toBe('Remove institution');
    expect(backend.named('delete_sender').map((c) => c.args)).toEqual(deletes);
    expect(backend.named('list_accounts')).toHaveLength(lists);
    expect(notices.get().map((n) => n.text)).toEqual(answer ? ['HDFC card removed from Home mail.'] : []);
  });

  it('shows a failed removal in the page error box', async () => {
    await show({ '__shell/ask': () => true, delete_sender: () => new Failure('Email account not found') });
    await click(all('table.senders tbody tr')[0].querySelectorAll('button')[2]);
    expect(text('.page-error')).toBe('Email account not found');
  });
});

describe('a link from another page', () => {
  it("opens the sender's editor at its statement file password", async () => {
    showOnSources({ accountId: 'a1', senderId: 's1' });
    await show();
    expect(text('.sender-panel .card-title')).toBe('Edit HDFC card');
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Statement file password');
    expect(hasUnsaved()).toBe(false);
  });

  it('shows the account it names', async () => {
    const scrolled: string[] = [];
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.getAttribute('data-account') ?? '');
    };
    showOnSources({ accountId: 'a1' });
    await show();
    expect(scrolled).toEqual(['a1']);
    expect($('.sender-panel')).toBeNull();
  });
});

describe('the sender editor', () => {
  const editFirst = async () => click(all('table.senders tbody tr')[0].querySelectorAll('button')[1]);

  it('opens beside the list with the steps and the saved password', async () => {
    const { backend } = await show();
    const before = backend.named('list_plugins').length;
    await editFirst();
    expect(text('.sender-panel .card-title')).toBe('Edit HDFC card');
    expect(text('.sender-panel .form-title')).toBe('Edit HDFC card');
    expect(all('.steps li').map((li) => li.textContent)).toEqual([
      '1 Mailbox · Home mail', '2 Sender', '3 Subject filter', '4 PDF password', '5 Parser',
    ]);
    expect(backend.named('list_plugins')).toHaveLength(before + 1);
    expect(view!.container.textContent).toContain('Saved in keyring');
    expect(text('.dropdown-button')).toContain('HDFC card');
    expect(button('Save sender')).not.toBeNull();
  });

  it('removing the saved file password sends no password and tells it is deleted on save', async () => {
    const { backend } = await show({ save_sender: () => hdfc });
    await editFirst();
    await click(button('Remove') && all('.sender-panel button').find((b) => b.textContent === 'Remove')!);
    expect(view!.container.textContent).toContain('The saved password is deleted when you save.');
    expect((field('Statement file password') as HTMLInputElement).placeholder).toBe('None');
    expect(hasUnsaved()).toBe(true);
    await click(button('Save sender'));
    expect(backend.named('save_sender').map((c) => c.args)).toEqual([
      { accountId: 'a1', sender: { ...hdfc, hasFilePassword: false }, filePassword: null },
    ]);
    expect($('.sender-panel')).toBeNull();
    expect(hasUnsaved()).toBe(false);
  });

  it('"Change" shows the password box without marking the form unsaved', async () => {
    await show();
    await editFirst();
    await click(button('Change'));
    expect((field('Statement file password') as HTMLInputElement).placeholder).toBe('Enter new password');
    expect(hasUnsaved()).toBe(false);
  });

  it('a new sender sends the typed password and the chosen parser', async () => {
    const { backend } = await show({ save_sender: () => ({ ...hdfc, id: 'new' }) });
    await click(button('+ Add institution'));
    expect(text('.sender-panel .card-title')).toBe('Add institution');
    expect(text('.sender-panel .form-title')).toBe('Add sender');
    expect(document.activeElement).toBe(field('Sender address or domain'));
    await typeInto(field('Sender address or domain'), 'alerts@axisbank.com');
    await typeInto(field('Institution'), 'Axis');
    await typeInto(field('Statement file password'), 'secret1');
    await click($('.dropdown-button'));
    expect(all('.dropdown-option').map((o) => o.textContent)).toEqual([
      'None: only save the files',
      'HDFC card hdfc-parser.yaml',
      'broken-parser.yaml broken-parser.yamlinvalid',
    ]);
    await act(async () => {
      all('.dropdown-option')[1].dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    });
    await click(button('Add sender'));
    expect(backend.named('save_sender').map((c) => c.args)).toEqual([
      {
        accountId: 'a1',
        sender: {
          id: '',
          address: 'alerts@axisbank.com',
          institution: 'Axis',
          subjectContains: '',
          hasFilePassword: false,
          parserPlugin: 'hdfc-parser.yaml',
        },
        filePassword: 'secret1',
      },
    ]);
  });

  it('shows a failed save at the top of the form and keeps it open', async () => {
    await show({ save_sender: () => new Failure('Sender address is required') });
    await click(button('+ Add institution'));
    await typeInto(field('Sender address or domain'), '@hdfcbank.net');
    await click(button('Add sender'));
    expect(text('.sender-panel .error-box')).toBe('Sender address is required');
    expect(button('Add sender')).not.toBeNull();
  });

  it('asks before a cancel throws changes away', async () => {
    const { backend } = await show({ '__shell/ask': () => true });
    await click(button('+ Add institution'));
    await typeInto(field('Institution'), 'Axis');
    await click(all('.sender-panel button').find((b) => b.textContent === 'Cancel')!);
    expect(backend.named('__shell/ask')).toHaveLength(1);
    expect($('.sender-panel')).toBeNull();
  });
});

describe('library suggestions', () => {
  const suggestion = {
    name: 'Axis Bank savings',
    institution: 'Axis Bank',
    statementType: 'savings',
    fileTypes: ['pdf'],
    version: 2,
    author: { name: 'Ravi' },
    path: 'in/axis-savings-parser.yaml',
    installedAs: null,
  };

  it('leaving the address box of a new sender searches once', async () => {
    const { backend } = await show({ library_suggest: () => [] });
    await click(button('+ Add institution'));
    const address = field('Sender address or domain');
    await typeInto(address, 'alerts@axisbank');
    await leave(address);
    expect(backend.named('library_suggest')).toHaveLength(0);
    await typeInto(address, 'alerts@axisbank.com');
    await leave(address);
    await leave(address);
    expect(backend.named('library_suggest').map((c) => c.args)).toEqual([
      { address: 'alerts@axisbank.com', institution: '' },
    ]);
    expect(view!.container.textContent).toContain(
      'No plugin for this bank in the library yet. Make one on the Parsers page (the AI prompt helps) and share it, or browse the library.',
    );
  });

  it('the search link needs a dotted domain or an institution of two characters', async () => {
    await show();
    await click(button('+ Add institution'));
    const link = () => button('Find a plugin for this bank in the library')!;
    expect(link().disabled).toBe(true);
    await typeInto(field('Institution'), 'A');
    expect(link().disabled).toBe(true);
    await typeInto(field('Institution'), 'Ax');
    expect(link().disabled).toBe(false);
  });

  it('"Install & use" installs, picks the plugin and turns into "Use it"', async () => {
    const { backend } = await show({
      library_suggest: () => [suggestion],
      library_install: () => ({ fileName: 'axis-savings-parser.yaml', version: 2, changed: true, keptYours: null }),
    });
    await click(button('+ Add institution'));
    await typeInto(field('Institution'), 'Axis');
    await click(button('Find a plugin for this bank in the library'));
    expect(text('.suggestion')).toBe('Axis Bank savingsAxis Bank · savings · PDF · version 2 · by RaviInstall & use');
    const lists = backend.named('list_plugins').length;
    await click(button('Install & use'));
    expect(backend.named('library_install').map((c) => c.args)).toEqual([{ path: 'in/axis-savings-parser.yaml' }]);
    expect(backend.named('list_plugins').length).toBe(lists + 1);
    expect(notices.get().map((n) => [n.text, n.kind])).toEqual([
      [
        'Installed axis-savings-parser.yaml. Save the bank to use it, and check its preview on the Parsers page with one of your statements.',
        'ok',
      ],
    ]);
    expect(button('Use it')).not.toBeNull();
    expect(text('.dropdown-button')).toBe('axis-savings-parser.yaml');
    expect(hasUnsaved()).toBe(true);
  });

  it('a failed search shows its text under the link', async () => {
    await show({ library_suggest: () => new Failure("couldn't reach the plugin library") });
    await click(button('+ Add institution'));
    await typeInto(field('Institution'), 'Axis');
    await click(button('Find a plugin for this bank in the library'));
    expect(text('.suggestions .error-text')).toBe("couldn't reach the plugin library");
  });
});

describe('the manual-items card', () => {
  const info = (errors: string[]): ManualInfo => ({
    path: '/p/manual-items.yaml',
    exists: true,
    errors,
    items: [
      {
        name: 'Chit fund', kind: 'asset', type: null, category: 'Savings', start: '2026-01', end: null,
        amount: 5000, increment: 1000, changes: 1, current: ['2026-03', 7000],
      },
    ],
  });

  it('creates the file, opens it and reloads', async () => {
    let created = false;
    const { backend } = await show({
      manual_items_info: () => (created ? info([]) : noManualFile),
      create_manual_items_file: () => {
        created = true;
        return '/p/manual-items.yaml';
      },
    });
    await click(button('Create the file (with an example)'));
    expect(backend.named('__shell/open_path').map((c) => c.args)).toEqual([{ path: '/p/manual-items.yaml' }]);
    expect(all('.manual-items tbody td').map((c) => c.textContent)).toEqual([
      'Chit fund', 'asset', 'Savings', 'Jan 2026 – ongoing · 1 change', '5,000.00', '+1,000.00', '7,000.00',
    ]);
  });

  it.each([
    ['no problems', [], false],
    ['problems', ['items[0].amount: must be a number'], true],
  ])('with %s "Update data now" is disabled: %s', async (_name, errors, disabled) => {
    const { backend } = await show({ manual_items_info: () => info(errors), update_data: () => [] });
    if (errors.length > 0) {
      expect(text('.manual-items .error-box')).toBe(
        "Problems in manual-items.yaml (nothing changes until they're fixed)items[0].amount: must be a number",
      );
    }
    const update = button('Update data now')!;
    expect(update.disabled).toBe(disabled);
    await click(update);
    const month = new Date().toISOString().slice(0, 7);
    expect(backend.named('update_data').map((c) => c.args)).toEqual(disabled ? [] : [{ from: month, to: month }]);
    if (!disabled) await vi.waitFor(() => expect(backend.named('manual_items_info')).toHaveLength(2));
  });
});
