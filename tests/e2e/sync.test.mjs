// A sync in the real window against a real IMAP server: the fetch shows its progress as a bar that
// ends at done = total, and an account whose server refuses the connection is named with its
// error on the Statements page, while the rail does not say "Synced".
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { saveArtifact, startWorld } from './harness.mjs';
import { freePort, startImap } from './imap_peer.mjs';

const messages = 35; // four batches of downloads

function message(i) {
  const date = new Date().toUTCString().replace('GMT', '+0000');
  return [
    'From: Example Bank <statements@bank.example>',
    'To: me@example.com',
    `Subject: Account alert ${i}`,
    `Date: ${date}`,
    `Message-ID: <alert-${i}@bank.example>`,
    '',
    `Alert ${i}.`,
    '',
  ].join('\r\n');
}

let imap;
let world;
let session;

const invoke = (name, args) =>
  session.run(async (name, args) => (await import('/assets/ipc.js')).invoke(name, args), name, args);

async function addAccount(label, port, password) {
  const savePath = await invoke('default_save_path', {});
  const account = await invoke('save_account', {
    req: {
      account: {
        id: '', label, email: 'me@example.com', enabled: true, providerId: 'custom', imapHost: 'localhost',
        imapPort: port, username: 'me', mailbox: 'INBOX', savePath: `${savePath}/${label}`, signIn: 'password',
        senders: [], microsoftClientId: '',
      },
      password,
    },
  });
  await invoke('save_sender', {
    accountId: account.id,
    sender: { id: '', address: 'statements@bank.example', institution: 'Example Bank', parserPlugin: null },
    filePassword: null,
  });
}

before(async () => {
  imap = await startImap({ user: 'me', password: 'me-secret', messages: Array.from({ length: messages }, (_, i) => message(i)) });
  world = await startWorld(() => ({ SSL_CERT_FILE: imap.ca }));
  session = await world.openReady();
  await addAccount('Bank mail', imap.port, 'me-secret');
  await addAccount('Closed mail', freePort(), 'any');
});

after(async () => {
  await session?.delete();
  await world?.stop();
  await imap?.stop();
});

describe('a sync', () => {
  it('shows the fetch progress, then names the refused account on Statements', async () => {
    // Every state of the rail's bar, as the page draws it.
    await session.run(async () => {
      window.seenBars = [];
      const look = () => {
        const bar = document.querySelector('.rail [data-testid="fetch-progress"] progress');
        if (bar === null) return;
        const seen = bar.hasAttribute('value') ? [bar.value, bar.max] : ['moving'];
        const last = window.seenBars.at(-1);
        if (last === undefined || last.join() !== seen.join()) window.seenBars.push(seen);
      };
      new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await session.click((await session.findAll('nav.rail .rail-entry'))[1]);
    await session.click(await session.find('.rail-sync-button'));
    await session.waitFor(() => session.find('.rail [data-testid="fetch-progress"]'), { what: 'the progress bar' });
    saveArtifact('sync-progress.png', await session.screenshot());
    await session.waitFor(
      async () => (await session.findAll('.sync-problems')).length === 1,
      { what: 'the problems of the sync', timeout: 60000 },
    );
    const bars = await session.run(async () => window.seenBars);
    const counted = bars.filter((b) => b.length === 2);
    assert.ok(counted.length >= 3, `the bar moved: ${JSON.stringify(bars)}`);
    assert.deepEqual(counted.at(-1), [messages, messages]);
    for (let i = 1; i < counted.length; i += 1) assert.ok(counted[i][0] >= counted[i - 1][0], 'the bar never goes back');

    const problems = await session.run(async () =>
      [...document.querySelectorAll('.sync-problems li')].map((li) => [
        li.querySelector('.error-with-hint-text').textContent,
        li.querySelector('.error-hint')?.textContent ?? '',
      ]),
    );
    assert.equal(problems.length, 1, JSON.stringify(problems));
    assert.match(problems[0][0], /^Closed mail: .*Connection refused \(os error 111\)$/);
    assert.match(problems[0][1], /^Nothing is listening/);
    const rail = await session.run(async () =>
      [...document.querySelectorAll('[data-testid="rail-status"] span')].map((s) => s.textContent),
    );
    assert.equal(rail[0], 'Sync problems');
    const notice = await session.run(async () => document.querySelector('.notice-text')?.textContent ?? '');
    assert.match(notice, /1 problem \(see Statements\)\. Closed mail: .*Connection refused/);
    saveArtifact('sync-problems.png', await session.screenshot());
  });
});
