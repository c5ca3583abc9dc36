// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EmailAccount } from '../../lib/commands';
import { hasUnsaved, registerUnsaved } from '../../state/guard';
import { notices } from '../../state/notifications';
import { Failure, fakeBackend, type Handler } from '../../testing/fake_backend';
import { click, render, settle, typeInto, type Rendered } from '../../testing/render';
import { AccountEditor } from './account_editor';
import { providers } from './test_providers';

let view: Rendered | null = null;

beforeEach(() => {
  registerUnsaved('account', false);
  notices.set([]);
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const stored = (over: Partial<EmailAccount> = {}): EmailAccount => ({
  id: 'a1',
  providerId: 'outlook',
  label: 'Work',
  email: 'me@outlook.com',
  imapHost: 'outlook.office365.com',
  imapPort: 993,
  username: 'me@outlook.com',
  mailbox: 'INBOX',
  savePath: '/home/me/Statements',
  enabled: true,
  senders: [],
  signIn: 'microsoft',
  microsoftClientId: '',
  ...over,
});

async function show(account: EmailAccount | null, handlers: Record<string, Handler> = {}) {
  const backend = fakeBackend({ default_save_path: () => '/home/me/Ondrake Rurarozida/Statements', ...handlers });
  const saved = vi.fn();
  const cancelled = vi.fn();
  view = await render(<AccountEditor providers={providers} account={account} onSaved={saved} onCancelled={cancelled} />);
  await settle();
  return { backend, saved, cancelled };
}

const $ = (selector: string) => view!.container.querySelector(selector);
const all = (selector: string) => [...view!.container.querySelectorAll(selector)];
const button = (label: string) => (all('button').find((b) => b.textContent === label) as HTMLButtonElement | undefined) ?? null;
const input = (label: string) =>
  (all('label').find((l) => l.querySelector('.field-label')?.textContent === label)?.querySelector('input') ??
    $(`input[aria-label="${label}"]`)) as HTMLInputElement;
const chosenProvider = () => $('.provider-on .provider-name')?.textContent;
const submit = async () => click(button('Save account'));

describe('a new account', () => {
  it('starts with the defaults and the default save folder', async () => {
    await show(null);
    expect($('h2')?.textContent).toBe('Add email account');
    expect(all('.provider').map((b) => b.textContent)).toEqual([
      'Gmailimap.gmail.com',
      'Outlookoutlook.office365.com',
      'OtherEnter server manually',
    ]);
    expect(chosenProvider()).toBe('Other');
    expect([input('Port (TLS)').value, input('Mailbox').value, input('Save statements to').value]).toEqual([
      '993',
      'INBOX',
      '/home/me/Ondrake Rurarozida/Statements',
    ]);
    expect(input('Password').required).toBe(true);
    expect(input('IMAP server').placeholder).toBe('imap.example.com');
  });

  it('typing a known address picks its provider and fills the user name and label', async () => {
    const { backend } = await show(null, { save_account: (args) => (args.req as { account: EmailAccount }).account });
    await typeInto(input('Email address'), 'me@gmail.com');
    expect(chosenProvider()).toBe('Gmail');
    expect([input('Username').value, input('Display name').value, input('IMAP server').value]).toEqual([
      'me@gmail.com',
      'me@gmail.com',
      'imap.gmail.com',
    ]);
    expect($('.setup-steps')?.hasAttribute('open')).toBe(true);
    expect($('.setup-steps')?.textContent).toBe(
      'Setup steps for GmailUsernameYour full email addressPasswordan app passwordTurn on 2-step verification.Create an app password.Pick [Gmail]/All Mail as the mailbox.Create Gmail app password ↗',
    );
    expect($('.field-hint')?.textContent).toBe('Gmail: an app password');
    await typeInto(input('Password'), 'app-pass');
    await submit();
    expect(backend.named('save_account').map((c) => c.args.req)).toEqual([
      {
        account: {
          id: '', providerId: 'gmail', label: 'me@gmail.com', email: 'me@gmail.com', imapHost: 'imap.gmail.com',
          imapPort: 993, username: 'me@gmail.com', mailbox: 'INBOX', savePath: '/home/me/Ondrake Rurarozida/Statements',
          enabled: true, senders: [], signIn: 'password', microsoftClientId: '',
        },
        password: 'app-pass',
      },
    ]);
  });

  it('a typed server keeps the provider when the address is typed afterwards', async () => {
    await show(null);
    await typeInto(input('IMAP server'), 'mail.example.org');
    await typeInto(input('Email address'), 'me@gmail.com');
    expect([chosenProvider(), input('IMAP server').value]).toEqual(['Other', 'mail.example.org']);
  });

  it('Outlook swaps the password for the Microsoft sign-in, and Other brings it back, without Outlook’s server', async () => {
    await show(null);
    await click(all('.provider')[1]);
    expect(input('Password')).toBeNull();
    expect(button('Sign in with Microsoft')).not.toBeNull();
    expect($('.advanced summary')?.textContent).toBe('Advanced: Microsoft app');
    await click(all('.provider')[2]);
    expect(input('Password')).not.toBeNull();
    expect([input('IMAP server').value, input('Port (TLS)').value]).toEqual(['', '993']);
  });

  it('shows the link to copy when the browser cannot be opened', async () => {
    await show(null, { '__shell/open_url': () => new Failure('no browser') });
    await click(all('.provider')[1]);
    await click(button('Open Outlook help page ↗'));
    expect($('.setup-steps .error-text')?.textContent).toBe(
      "Couldn't open the browser (no browser). Copy the link instead: https://support.microsoft.com/outlook",
    );
  });
});

describe('an existing account', () => {
  it('a Microsoft provider stored with a password opens with the sign-in, and nothing follows the address', async () => {
    await show(stored({ signIn: 'password', providerId: 'outlook' }));
    expect($('h2')?.textContent).toBe('Edit Work');
    expect(button('Sign in with Microsoft')).not.toBeNull();
    expect($('.setup-steps')?.hasAttribute('open')).toBe(false);
    await typeInto(input('Email address'), 'other@gmail.com');
    expect([input('Username').value, input('Display name').value, chosenProvider()]).toEqual([
      'me@outlook.com',
      'Work',
      'Outlook',
    ]);
  });

  it('a saved sign-in reads "Signed in (saved)." until the app id changes', async () => {
    await show(stored({ microsoftClientId: 'abc' }));
    expect(button('Sign in again')).not.toBeNull();
    expect($('.sign-in-status')?.textContent).toBe('Signed in (saved).');
    await typeInto(input('Microsoft app (client) ID'), ' xyz ');
    expect(input('Microsoft app (client) ID').value).toBe('xyz');
    expect(button('Sign in with Microsoft')).not.toBeNull();
    expect($('.sign-in-status')).toBeNull();
  });

  it('a password account keeps its password when the field stays empty', async () => {
    const account = stored({ providerId: 'gmail', signIn: 'password', imapHost: 'imap.gmail.com' });
    const { backend, saved } = await show(account, { save_account: () => account });
    expect(input('Password').required).toBe(false);
    expect(input('Password').placeholder).toBe('Leave blank to keep the saved password');
    await typeInto(input('Mailbox'), '[Gmail]/All Mail');
    expect(hasUnsaved()).toBe(true);
    await submit();
    expect(backend.named('save_account').map((c) => c.args.req)).toEqual([
      { account: { ...account, mailbox: '[Gmail]/All Mail' }, password: '' },
    ]);
    expect(saved).toHaveBeenCalledOnce();
    expect(hasUnsaved()).toBe(false);
  });

  it('a failed save shows its text at the top and keeps the form', async () => {
    const { saved } = await show(stored(), { save_account: () => new Failure('Display name is required') });
    await submit();
    expect($('form > .error-box')?.textContent).toBe('Display name is required');
    expect(saved).not.toHaveBeenCalled();
  });

  it.each([
    ['connected', () => 12, 'Connected · 12 messages in INBOX'],
    ['refused', () => new Failure('IMAP sign-in failed'), 'IMAP sign-in failed'],
    ['refused with a hint', () => new Failure('mail error: Connection refused (os error 111)'), 'mail error: Connection refused (os error 111)Nothing is listening'],
  ])('tests the working copy: %s', async (_name, answer, shown) => {
    const { backend } = await show(stored({ providerId: 'gmail', signIn: 'password' }), { test_connection: answer });
    await click(button('Test connection'));
    expect(view!.container.textContent).toContain(shown);
    expect(backend.named('test_connection')[0].args.password).toBeNull();
    await typeInto(input('Mailbox'), 'Archive');
    expect(view!.container.textContent).not.toContain(shown);
  });

  it.each([
    ['keeps the form when the user keeps editing', false, 0],
    ['closes when the user discards', true, 1],
  ])('Cancel with changes %s', async (_name, answer, closes) => {
    const { backend, cancelled } = await show(stored(), { '__shell/ask': () => answer });
    await typeInto(input('Display name'), 'Office');
    await click(button('Cancel'));
    expect(backend.named('__shell/ask')).toHaveLength(1);
    expect(cancelled).toHaveBeenCalledTimes(closes);
  });
});

describe('the Microsoft sign-in', () => {
  it.each([
    ['with a built-in app asks for nothing', { builtIn: true }, 'Built-in (Ondrake Rurarozida)', false],
    ['without one asks for the id of a registered app', { builtIn: false }, 'Required: this build has no built-in app', true],
    ['when the program cannot say keeps the usual text', new Failure('Command microsoft_app_info not found'), 'Built-in (Ondrake Rurarozida)', false],
  ])('%s', async (_name, answer, placeholder, asks) => {
    await show(stored(), { microsoft_app_info: () => answer });
    expect(all('.advanced input').map((i) => i.getAttribute('placeholder'))).toEqual([placeholder]);
    expect(($('.advanced') as HTMLDetailsElement).open).toBe(asks);
    expect($('[data-testid="no-builtin-app"]') !== null).toBe(asks);
  });

  const code = {
    userCode: 'ABCD-1234',
    verificationUri: 'https://microsoft.com/devicelogin',
    deviceCode: 'device-1',
    interval: 1,
    expiresIn: 900,
  };

  it('shows the code, opens the page, and carries the token as the password', async () => {
    const account = stored({ email: '', username: '' });
    const { backend } = await show(account, {
      microsoft_sign_in_start: () => code,
      microsoft_sign_in_poll: () => ({ status: 'done', refreshToken: 'refresh-1', email: 'me@outlook.com' }),
      save_account: () => account,
    });
    await click(button('Sign in again') ?? button('Sign in with Microsoft'));
    expect($('[data-testid="user-code"]')?.textContent).toBe('ABCD-1234');
    expect(view!.container.textContent).toContain('The page is https://microsoft.com/devicelogin. Waiting for you to approve…');
    expect(backend.named('__shell/open_url').map((c) => c.args)).toEqual([{ url: 'https://microsoft.com/devicelogin' }]);
    await vi.waitFor(() => expect($('.sign-in-status')?.textContent).toBe('Signed in as me@outlook.com. Save the account to keep it.'), {
      timeout: 10000,
    });
    await settle();
    expect(backend.named('microsoft_sign_in_poll').map((c) => c.args)).toEqual([{ clientId: '', deviceCode: 'device-1' }]);
    expect([input('Email address').value, input('Username').value]).toEqual(['me@outlook.com', 'me@outlook.com']);
    expect(hasUnsaved()).toBe(true);
    await submit();
    expect(backend.named('save_account')[0].args.req).toMatchObject({ password: 'refresh-1' });
  }, 15000);

  it('a failed start shows its text under the button', async () => {
    await show(null, { microsoft_sign_in_start: () => new Failure("unexpected reply from Microsoft's sign-in") });
    await click(all('.provider')[1]);
    await click(button('Sign in with Microsoft'));
    expect($('.sign-in .error-text')?.textContent).toBe("unexpected reply from Microsoft's sign-in");
  });

  it('Cancel returns to the button and the loop polls no more', async () => {
    vi.useFakeTimers();
    const { backend } = await show(null, { microsoft_sign_in_start: () => code, microsoft_sign_in_poll: () => ({ status: 'pending' }) });
    await click(all('.provider')[1]);
    await click(button('Sign in with Microsoft'));
    await click(button('Cancel'));
    expect(button('Sign in with Microsoft')).not.toBeNull();
    // The wait before the first poll ends; the retired loop then stops without asking again.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(code.interval * 1000);
    });
    expect(vi.getTimerCount()).toBe(0);
    expect(backend.named('microsoft_sign_in_poll')).toHaveLength(0);
  });
});

describe('saved files that follow a new name or folder', () => {
  const moved = stored({ label: 'Home', savePath: '/home/me/Elsewhere' });
  const answer = (req: { account: EmailAccount; moveFiles?: boolean }) =>
    req.moveFiles === true
      ? { ...req.account, filesToMove: null, filesMoved: { moved: 35, problems: ['/a/Work - B - x.pdf was not moved: /b already exists'] } }
      : { ...req.account, filesToMove: { count: 36, folder: '/home/me/Elsewhere' }, filesMoved: null };
  it.each([
    ['declined', false, [undefined], 0, []],
    ['confirmed', true, [undefined, true], 1, ['35 saved file(s) moved. Left where they were: /a/Work - B - x.pdf was not moved: /b already exists']],
  ])('a move %s', async (_name, yes, flags, saves, notes) => {
    const { backend, saved } = await show(stored(), {
      '__shell/ask': () => yes,
      save_account: (args) => answer(args.req as { account: EmailAccount; moveFiles?: boolean }),
    });
    await typeInto(input('Display name'), 'Home');
    await typeInto(input('Save statements to'), '/home/me/Elsewhere');
    await submit();
    expect(backend.named('__shell/ask').map((c) => [c.args.message, c.args.okLabel])).toEqual([
      [
        'Move 36 saved statement file(s) to /home/me/Elsewhere, named after “Home”?\n\n' +
          'Saved files are found by the display name and the save folder, so the overview and updates see them only once they are moved. ' +
          'A file whose new name is taken stays where it is.',
        'Move and save',
      ],
    ]);
    expect(backend.named('save_account').map((c) => (c.args.req as { moveFiles?: boolean }).moveFiles)).toEqual(flags);
    expect(backend.named('save_account').map((c) => (c.args.req as { account: EmailAccount }).account)).toEqual(flags.map(() => moved));
    expect(saved).toHaveBeenCalledTimes(saves);
    expect(notices.get().map((n) => n.text)).toEqual(notes);
  });
});
