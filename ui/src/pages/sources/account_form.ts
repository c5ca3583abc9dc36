// The account editor's working copy and how it follows the user's typing: the new-account
// defaults, the provider choice, the e-mail address filling the other fields, and a Microsoft
// sign-in handing over its token. Pure functions, so each rule can be tested alone.
import type { EmailAccount, EmailProvider, SignIn } from '../../lib/commands';

export interface Touched {
  provider: boolean;
  host: boolean;
  username: boolean;
  label: boolean;
}

/** The working copy of an account with every field the editor shows. */
export type WorkingAccount = EmailAccount & {
  providerId: string;
  imapHost: string;
  imapPort: number;
  username: string;
  mailbox: string;
  savePath: string;
  signIn: SignIn;
  microsoftClientId: string;
};

export const exampleImapHost = 'imap.example.com';

export function newAccount(): WorkingAccount {
  return {
    id: '',
    providerId: 'custom',
    label: '',
    email: '',
    imapHost: '',
    imapPort: 993,
    username: '',
    mailbox: 'INBOX',
    savePath: '',
    enabled: true,
    senders: [],
    signIn: 'password',
    microsoftClientId: '',
  };
}

/** The working copy an editor opens with: the stored account (or the defaults), signing in with
 * Microsoft whenever its provider does. */
export function openAccount(stored: EmailAccount | null, providers: EmailProvider[]): WorkingAccount {
  const base = newAccount();
  const working: WorkingAccount =
    stored === null
      ? base
      : {
          ...base,
          ...stored,
          providerId: stored.providerId ?? base.providerId,
          imapHost: stored.imapHost ?? '',
          imapPort: stored.imapPort ?? base.imapPort,
          username: stored.username ?? '',
          mailbox: stored.mailbox ?? base.mailbox,
          savePath: stored.savePath ?? '',
          signIn: stored.signIn ?? 'password',
          microsoftClientId: stored.microsoftClientId ?? '',
        };
  const provider = providers.find((p) => p.id === working.providerId);
  if (provider?.signIn === 'microsoft' && working.signIn !== 'microsoft') working.signIn = 'microsoft';
  return working;
}

export const touchedFor = (existing: boolean): Touched => ({
  provider: existing,
  host: existing,
  username: existing,
  label: existing,
});

/**
 * Applies a provider's IMAP settings. "custom" keeps the port and signs in with a password; it keeps
 * the host too, unless that is still the one the provider left (`previous`) filled in.
 */
export function applyProvider(
  working: WorkingAccount,
  provider: EmailProvider | null,
  previous: EmailProvider | null,
): WorkingAccount {
  if (provider === null || provider.id === 'custom') {
    const filled = previous !== null && previous.imapHost !== '' && working.imapHost === previous.imapHost;
    return { ...working, providerId: 'custom', signIn: 'password', imapHost: filled ? '' : working.imapHost };
  }
  return {
    ...working,
    providerId: provider.id,
    imapHost: provider.imapHost,
    imapPort: provider.imapPort,
    signIn: provider.signIn ?? 'password',
  };
}

/** The lower-cased domain of an address: the text between the first "@" and the next one or the end. */
export function emailDomain(email: string): string | null {
  const at = email.indexOf('@');
  if (at < 0) return null;
  const rest = email.slice(at + 1);
  const next = rest.indexOf('@');
  return (next < 0 ? rest : rest.slice(0, next)).toLowerCase();
}

/** Typing the e-mail address: the user name and label follow unless touched, and a known domain
 * picks its provider while neither a provider nor a server was chosen by hand. */
export function typeEmail(
  working: WorkingAccount,
  touched: Touched,
  providers: EmailProvider[],
  email: string,
): WorkingAccount {
  let next: WorkingAccount = { ...working, email };
  if (!touched.username) next.username = email;
  if (!touched.label) next.label = email;
  const domain = emailDomain(email);
  if (domain !== null && !touched.provider && !touched.host) {
    const provider = providers.find((p) => p.domains.includes(domain));
    if (provider !== undefined) next = applyProvider(next, provider, null);
  }
  return next;
}

/** The working copy after a Microsoft sign-in that returned this e-mail (possibly empty). */
export function afterSignIn(working: WorkingAccount, touched: Touched, email: string): WorkingAccount {
  if (email === '') return working;
  const next = { ...working, username: email };
  if (next.email.trim() === '') next.email = email;
  if (!touched.label && next.label.trim() === '') next.label = email;
  return next;
}

/** Whether the stored account already holds a Microsoft sign-in for the working copy's app id. */
export function hasSavedSignIn(stored: EmailAccount | null, working: WorkingAccount): boolean {
  if (stored === null) return false;
  return stored.signIn === 'microsoft' && (stored.microsoftClientId ?? '') === working.microsoftClientId;
}
