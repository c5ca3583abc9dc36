// For tests: e-mail providers shaped as the program's provider list gives them.
import type { EmailProvider } from '../../lib/commands';

/** A provider named after its id, signing in with a password unless told otherwise. */
export const provider = (id: string, over: Partial<EmailProvider> = {}): EmailProvider => ({
  id,
  name: id[0].toUpperCase() + id.slice(1),
  domains: [],
  imapHost: `imap.${id}.com`,
  imapPort: 993,
  username: 'Your full email address',
  passwordKind: 'an app password',
  helpUrl: null,
  passwordUrl: null,
  steps: [],
  notes: null,
  signIn: 'password',
  ...over,
});

/** Gmail with an app password, Outlook with the Microsoft sign-in, and a server typed by hand. */
export const providers: EmailProvider[] = [
  provider('gmail', {
    domains: ['gmail.com'],
    imapHost: 'imap.gmail.com',
    passwordUrl: 'https://myaccount.google.com/apppasswords',
    steps: ['Turn on 2-step verification.', 'Create an app password.'],
    notes: 'Pick [Gmail]/All Mail as the mailbox.',
  }),
  provider('outlook', {
    domains: ['outlook.com'],
    imapHost: 'outlook.office365.com',
    signIn: 'microsoft',
    passwordKind: 'no password: sign in with Microsoft',
    helpUrl: 'https://support.microsoft.com/outlook',
  }),
  provider('custom', { name: 'Other', imapHost: '', imapPort: 993 }),
];
