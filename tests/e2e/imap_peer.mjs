// A private Dovecot on 127.0.0.1 for the end-to-end tests: a test CA and a certificate for
// localhost, one user with a seeded inbox, started as nobody and stopped again.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const peers = join(dirname(fileURLToPath(import.meta.url)), '..', 'peers');

export const freePort = () => Number(execFileSync('python3', [join(peers, 'free-port.py')]).toString().trim());

const answers = (port) =>
  new Promise((resolve) => {
    const socket = connect({ host: '127.0.0.1', port }, () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });

/**
 * Starts Dovecot with `user`:`password` whose inbox holds `messages` (RFC 5322 texts, arriving
 * now). Resolves with { port, ca, stop }.
 */
export async function startImap({ user, password, messages }) {
  const dir = mkdtempSync('/tmp/odk-e2e-imap-');
  execFileSync(join(peers, 'make-certs.sh'), [dir]);
  const port = freePort();
  writeFileSync(join(dir, 'passwd'), `${user}:{PLAIN}${password}\n`);
  const inbox = join(dir, 'mail', user, 'Maildir');
  for (const sub of ['new', 'cur', 'tmp']) mkdirSync(join(inbox, sub), { recursive: true });
  messages.forEach((text, i) => writeFileSync(join(inbox, 'new', `m${i}.eml`), text));
  const conf = [
    'protocols = imap',
    'listen = 127.0.0.1',
    `base_dir = ${dir}/run`,
    `state_dir = ${dir}/state`,
    `log_path = ${dir}/dovecot.log`,
    `info_log_path = ${dir}/dovecot.log`,
    'default_internal_user = nobody',
    'default_internal_group = nogroup',
    'default_login_user = nobody',
    'first_valid_uid = 1',
    'ssl = required',
    `ssl_cert = <${dir}/cert.pem`,
    `ssl_key = <${dir}/key.pem`,
    'disable_plaintext_auth = yes',
    'auth_mechanisms = plain login',
    'passdb {',
    '  driver = passwd-file',
    `  args = scheme=PLAIN ${dir}/passwd`,
    '}',
    'userdb {',
    '  driver = static',
    `  args = uid=nobody gid=nogroup home=${dir}/mail/%u`,
    '}',
    'mail_location = maildir:~/Maildir',
    'service imap-login {',
    '  chroot =',
    '  inet_listener imap {',
    '    port = 0',
    '  }',
    '  inet_listener imaps {',
    `    port = ${port}`,
    '  }',
    '}',
    'service anvil {',
    '  chroot =',
    '}',
    '',
  ].join('\n');
  writeFileSync(join(dir, 'dovecot.conf'), conf);
  execFileSync('chown', ['-R', 'nobody:nogroup', dir]);
  chmodSync(dir, 0o755);
  const master = spawn(
    'setpriv',
    ['--reuid=nobody', '--regid=nogroup', '--clear-groups', '/usr/sbin/dovecot', '-F', '-c', join(dir, 'dovecot.conf')],
    { stdio: 'ignore' },
  );
  const end = Date.now() + 10000;
  while (!(await answers(port))) {
    if (master.exitCode !== null) throw new Error(`dovecot ended (${master.exitCode})`);
    if (Date.now() > end) throw new Error('dovecot did not start');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return {
    port,
    ca: join(dir, 'ca.pem'),
    async stop() {
      if (master.exitCode === null) {
        const gone = new Promise((resolve) => master.once('exit', resolve));
        master.kill('SIGTERM');
        await gone;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
