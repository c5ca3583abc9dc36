import { describe, expect, it } from 'vitest';
import type { EmailProvider } from '../../lib/commands';
import { afterSignIn, applyProvider, emailDomain, newAccount, openAccount, touchedFor, typeEmail } from './account_form';
import { provider } from './test_providers';

const providers: EmailProvider[] = [
  provider('gmail', { domains: ['gmail.com', 'googlemail.com'], imapHost: 'imap.gmail.com' }),
  provider('outlook', { domains: ['outlook.com', 'hotmail.com'], imapHost: 'outlook.office365.com', signIn: 'microsoft' }),
  provider('zoho', { domains: ['zoho.com'], imapPort: 1993 }),
  provider('custom', { imapHost: '', imapPort: 993 }),
];

describe('emailDomain', () => {
  it.each([
    ['me@Gmail.COM', 'gmail.com'],
    ['me@gmail.com@x', 'gmail.com'],
    ['me@', ''],
    ['me', null],
  ])('%j → %j', (email, domain) => {
    expect(emailDomain(email)).toBe(domain);
  });
});

describe('typing the e-mail address', () => {
  it.each([
    ['a known domain picks its provider', 'me@Hotmail.com', touchedFor(false), 'outlook', 'outlook.office365.com', 'microsoft'],
    ['an unknown domain keeps the custom provider', 'me@example.org', touchedFor(false), 'custom', '', 'password'],
    ['a picked provider stays', 'me@gmail.com', { ...touchedFor(false), provider: true }, 'custom', '', 'password'],
    ['a typed server stays', 'me@gmail.com', { ...touchedFor(false), host: true }, 'custom', '', 'password'],
  ])('%s', (_name, email, touched, providerId, host, signIn) => {
    const next = typeEmail(newAccount(), touched, providers, email);
    expect([next.providerId, next.imapHost, next.signIn]).toEqual([providerId, host, signIn]);
  });

  it('fills user name and label on a new account, and never on an existing one', () => {
    const fresh = typeEmail(newAccount(), touchedFor(false), providers, 'me@zoho.com');
    expect([fresh.username, fresh.label, fresh.imapPort]).toEqual(['me@zoho.com', 'me@zoho.com', 1993]);
    const stored = { ...newAccount(), id: 'a1', username: 'old', label: 'Old', providerId: 'custom' };
    const edited = typeEmail(stored, touchedFor(true), providers, 'me@zoho.com');
    expect([edited.email, edited.username, edited.label, edited.providerId]).toEqual(['me@zoho.com', 'old', 'Old', 'custom']);
  });
});

describe('choosing a provider', () => {
  it.each([
    ['clears the server the provider left filled in', 'outlook.office365.com', ''],
    ['keeps a server typed over it', 'imap.example.org', 'imap.example.org'],
  ])('“Other (IMAP)” after a provider %s, keeps the port and signs in with a password', (_, host, kept) => {
    const outlook = applyProvider(newAccount(), providers[1], null);
    expect([outlook.imapHost, outlook.signIn]).toEqual(['outlook.office365.com', 'microsoft']);
    const custom = applyProvider({ ...outlook, imapHost: host, imapPort: 1143 }, providers[3], providers[1]);
    expect([custom.providerId, custom.imapHost, custom.imapPort, custom.signIn]).toEqual(['custom', kept, 1143, 'password']);
  });
});

describe('opening an account', () => {
  it.each([
    ['a Microsoft provider stored with a password signs in with Microsoft', 'outlook', 'password', 'microsoft'],
    ['a password provider keeps its password', 'gmail', 'password', 'password'],
    ['an unknown provider keeps what is stored', 'gone', 'microsoft', 'microsoft'],
  ] as const)('%s', (_name, providerId, signIn, expected) => {
    const stored = { id: 'a1', label: 'L', email: 'e', enabled: true, senders: [], providerId, signIn };
    expect(openAccount(stored, providers).signIn).toBe(expected);
  });

  it('a new account starts with the defaults', () => {
    expect(openAccount(null, providers)).toEqual({
      id: '', providerId: 'custom', label: '', email: '', imapHost: '', imapPort: 993, username: '',
      mailbox: 'INBOX', savePath: '', enabled: true, senders: [], signIn: 'password', microsoftClientId: '',
    });
  });
});

describe('after a Microsoft sign-in', () => {
  it.each([
    ['a blank form takes the e-mail everywhere', { email: '', label: '' }, touchedFor(false), ['ms@outlook.com', 'ms@outlook.com', 'ms@outlook.com']],
    ['a typed e-mail and label stay', { email: 'typed@x.com', label: 'Mine' }, touchedFor(false), ['typed@x.com', 'Mine', 'ms@outlook.com']],
    ['a touched blank label stays blank', { email: '', label: '' }, { ...touchedFor(false), label: true }, ['ms@outlook.com', '', 'ms@outlook.com']],
  ])('%s', (_name, over, touched, [email, label, username]) => {
    const next = afterSignIn({ ...newAccount(), ...over }, touched, 'ms@outlook.com');
    expect([next.email, next.label, next.username]).toEqual([email, label, username]);
  });

  it('an empty e-mail changes nothing', () => {
    const before = { ...newAccount(), username: 'u' };
    expect(afterSignIn(before, touchedFor(false), '')).toEqual(before);
  });
});
