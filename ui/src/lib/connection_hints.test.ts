import { describe, expect, it } from 'vitest';
import { connectionHint } from './connection_hints';

describe('connectionHint', () => {
  it.each([
    ['mail error: No Response: Authentication failed.', 'app password'],
    ['mail error: No Response: [AUTHENTICATIONFAILED] Invalid credentials (Failure)', 'app password'],
    ['mail error: Connection refused (os error 111)', 'Nothing is listening'],
    ['mail error: failed to look up address information: Name or service not known', 'host name was not found'],
    ['mail error: failed to look up address information: Temporary failure in name resolution', 'host name was not found'],
    ['mail error: certificate verify failed: self-signed certificate', 'certificate is not trusted'],
    ['mail error: Connection Lost', 'closed the connection'],
    ['mail error: Connection reset by peer (os error 104)', 'closed the connection'],
    ['mail error: Connection timed out (os error 110)', null],
    ['No saved password for this account; edit the account and enter it', null],
    ['mail error: Network is unreachable (os error 1111)', null],
  ])('%s', (text, part) => {
    const hint = connectionHint(text);
    if (part === null) expect(hint).toBeNull();
    else expect(hint).toContain(part);
  });
});
