// Plain hints for the connection errors a user meets most: the back end's own text stays as it is,
// and the hint under it says what to check.
import type { ReactNode } from 'react';

const hints: [RegExp, string][] = [
  [
    /authenticat|invalid credentials|login failed|\[AUTH/i,
    'The server refused the sign-in: check the user name and password. Many providers (Gmail, Yahoo, iCloud, Outlook with two-step sign-in) need an app password, made in the account\'s security settings, in place of the usual password.',
  ],
  [
    /connection refused|os error 111\)/i,
    'Nothing is listening on that host and port: check the IMAP server and the port (usually 993 for IMAP over TLS).',
  ],
  [
    /look up address|name or service not known|no address associated|temporary failure in name resolution|os error -2\)/i,
    'The host name was not found: check how the IMAP server is spelled, and the internet connection.',
  ],
  [
    /connection lost|connection reset|broken pipe|connection closed|unexpected eof/i,
    'The server closed the connection while the mailbox was being read: Sync again. When it keeps happening, check the internet connection (a VPN or firewall may cut long connections) and the IMAP server and port of the account.',
  ],
  [
    /certificate/i,
    'The server\'s certificate is not trusted: check that the IMAP server is the provider\'s own name; a server with its own certificate needs that certificate among the system\'s trusted ones.',
  ],
];

/** The hint for an error text, or null when it is none of the common cases. */
export function connectionHint(text: string): string | null {
  for (const [pattern, hint] of hints) if (pattern.test(text)) return hint;
  return null;
}

/** The error text as the back end gave it, with its hint under it when there is one. */
export function ErrorWithHint(props: { text: string }): ReactNode {
  const hint = connectionHint(props.text);
  return (
    <>
      <span className="error-with-hint-text">{props.text}</span>
      {hint !== null && <span className="error-hint">{hint}</span>}
    </>
  );
}

/** True for the two failures that the sender's statement file password mends. */
export const isPasswordProblem = (text: string) =>
  /password-protected; choose a file password|wrong statement file password/.test(text);
