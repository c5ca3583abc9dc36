// Repeats in the real window: the bank mails one statement twice (its CSV, and the same statement
// downloaded again in another layout of the same cells). A sync stores it once, says so in a
// neutral notice, keeps the rail free of "Sync problems", and the Statements page shows the copy
// as read, "the same statement as" the stored file, through every later read.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { saveArtifact, startWorld } from './harness.mjs';
import { startImap } from './imap_peer.mjs';

const statement =
  'Account: 1111\r\nDate,Text,Amount\r\n2024-04-02,Salary ACME Ltd.,1000.00\r\n2024-05-03,"Shop, Main St.",-20.50\r\n';
const download = 'Account: 1111\nDate,Text,Amount\n2024-04-02,SALARY ACME LTD,1000\n2024-05-03,SHOP MAIN ST,-20.5\n';

function message(i, name, csv) {
  const date = new Date().toUTCString().replace('GMT', '+0000');
  return [
    'From: Example Bank <statements@bank.example>',
    'To: me@example.com',
    `Subject: Your statement ${i}`,
    `Date: ${date}`,
    `Message-ID: <statement-${i}@bank.example>`,
    'MIME-Version: 1.0',
    'Content-Type: multipart/mixed; boundary="part"',
    '',
    '--part',
    'Content-Type: text/plain',
    '',
    'Your statement is attached.',
    '--part',
    `Content-Type: text/csv; name="${name}"`,
    `Content-Disposition: attachment; filename="${name}"`,
    'Content-Transfer-Encoding: base64',
    '',
    Buffer.from(csv).toString('base64'),
    '--part--',
    '',
  ].join('\r\n');
}

const parser = [
  'name: Example Bank',
  'fileTypes: [csv]',
  "dateFormats: ['%Y-%m-%d']",
  "fields: {accountNumber: 'Account: (\\d+)'}",
  'table:',
  '  columns: {date: Date, description: Text, amount: Amount}',
  '',
].join('\n');

let imap;
let world;
let session;

const invoke = (name, args) =>
  session.run(async (name, args) => (await import('/assets/ipc.js')).invoke(name, args), name, args);

const texts = (css) => session.run(async (css) => [...document.querySelectorAll(css)].map((e) => e.textContent), css);

before(async () => {
  imap = await startImap({
    user: 'me',
    password: 'me-secret',
    messages: [message(1, 'statement.csv', statement), message(2, 'download.csv', download)],
  });
  world = await startWorld(() => ({ SSL_CERT_FILE: imap.ca }));
  session = await world.openReady();
  await invoke('save_plugin', { fileName: 'bank-parser.yaml', content: parser, kind: 'parser' });
  const savePath = await invoke('default_save_path', {});
  const account = await invoke('save_account', {
    req: {
      account: {
        id: '', label: 'Me', email: 'me@example.com', enabled: true, providerId: 'custom', imapHost: 'localhost',
        imapPort: imap.port, username: 'me', mailbox: 'INBOX', savePath, signIn: 'password', senders: [],
        microsoftClientId: '',
      },
      password: 'me-secret',
    },
  });
  await invoke('save_sender', {
    accountId: account.id,
    sender: { id: '', address: 'statements@bank.example', institution: 'Example Bank', parserPlugin: 'bank-parser.yaml' },
    filePassword: null,
  });
});

after(async () => {
  await session?.delete();
  await world?.stop();
  await imap?.stop();
});

describe('a statement mailed twice', () => {
  it('is stored once, noted as a repeat, and shown as read in one stable state', async () => {
    await session.click((await session.findAll('nav.rail .rail-entry'))[1]);
    await session.click(await session.find('.rail-sync-button'));
    const notice = await session.waitFor(
      async () => (await texts('.notice-text')).find((t) => t.startsWith('Sync ')),
      { what: 'the sync notice', timeout: 60000 },
    );
    assert.match(notice, /: 2 new files, 1 statement read, 1 repeat of a stored statement \(not stored again\)\.$/);
    const kinds = await session.run(async () => [...document.querySelectorAll('.notice')].map((n) => n.className));
    assert.ok(kinds.every((k) => !k.includes('error')), JSON.stringify(kinds));
    assert.equal((await session.findAll('.sync-problems')).length, 0);
    const rail = await texts('[data-testid="rail-status"] span');
    assert.equal(rail[0], 'Synced');

    const rows = async () =>
      session.run(async () =>
        [...document.querySelectorAll('table tbody tr')]
          .filter((tr) => tr.textContent.includes('.csv'))
          .map((tr) => [tr.children[2].textContent, tr.children[4].textContent]),
      );
    const stable = async () => {
      const seen = await session.waitFor(async () => {
        const now = await rows();
        return now.length === 2 ? now : undefined;
      }, { what: 'the two files on the Statements page' });
      assert.ok(seen.every(([, status]) => status === 'Read'), JSON.stringify(seen));
      const copy = seen.find(([cell]) => cell.includes('the same statement as'));
      assert.ok(copy !== undefined, JSON.stringify(seen));
      return seen;
    };
    const first = await stable();
    saveArtifact('repeats-statements.png', await session.screenshot());

    // Reading the month again changes nothing: no file flips back to "Arrived".
    await session.click(await session.find('.rail-sync-button'));
    const again = await session.waitFor(
      async () => (await texts('.notice-text')).find((t) => t.includes(': 0 new files')),
      { what: 'the second sync notice', timeout: 60000 },
    );
    assert.match(again, /0 statements read, 1 repeat of a stored statement \(not stored again\)\.$/);
    assert.deepEqual(await stable(), first);
    assert.equal((await texts('[data-testid="rail-status"] span'))[0], 'Synced');
  });
});
