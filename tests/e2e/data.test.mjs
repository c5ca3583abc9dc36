// A store of 20,000 rows in the real window: the Data page shows placeholders, never zeros, until
// the back end's answers arrive, then the figures and the first 200 rows of the month, the first
// of them at once and the rest in later steps under columns that stay put. A month's Re-read shows
// itself on the rail and the page, and "Remove month…" takes what the store holds when it is
// pressed, even after a re-read stored the month's statements anew. A hand-added file that cannot
// be read is removed from its entry, and is then neither shown nor read again.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { saveArtifact, startWorldWithDialogs } from './harness.mjs';

let world;
let session;
let shellDir;
let accountId;
let senderId;

const parserYaml = [
  'name: Example Bank',
  'fileTypes: [csv]',
  'table:',
  '  columns:',
  '    date: Date',
  '    description: Narration',
  '    debit: Withdrawal',
  '    credit: Deposit',
  '',
].join('\n');

const ruleYaml = [
  'name: Main',
  'rules:',
  '- {kind: income, type: active, category: Salary, match: {description: SALARY}}',
  '- {kind: expense, type: essential, category: Shopping, match: {description: SHOP}}',
  '',
].join('\n');

const month = '2025-06';
const statement = (n) =>
  `Date,Narration,Withdrawal,Deposit\n${month}-02,SALARY ${n},,1075.00\n${month}-03,SHOP ${n},258.53,\n`;

const invoke = (name, args) =>
  session.run(async (name, args) => (await import('/assets/ipc.js')).invoke(name, args), name, args);

before(async () => {
  ({ world, shellDir } = await startWorldWithDialogs());
  const bank = join(world.home.root, 'Bank');
  mkdirSync(bank, { recursive: true });
  writeFileSync(join(bank, 'one.csv'), statement(1));
  writeFileSync(join(bank, 'two.csv'), statement(2));
  session = await world.openReady();
  await session.setWindowSize(1100, 760);
  const settings = await invoke('get_settings', {});
  mkdirSync(settings.pluginsDir, { recursive: true });
  writeFileSync(join(settings.pluginsDir, 'example-bank-parser.yaml'), parserYaml);
  writeFileSync(join(settings.pluginsDir, 'main-rules.yaml'), ruleYaml);
  const account = await invoke('save_account', {
    req: {
      account: {
        id: '', label: 'Main mailbox', email: 'me@example.com', enabled: false, providerId: 'custom',
        imapHost: '127.0.0.1', imapPort: 993, username: 'me', mailbox: 'INBOX',
        savePath: await invoke('default_save_path', {}), signIn: 'password', senders: [], microsoftClientId: '',
      },
      password: 'not-used',
    },
  });
  const sender = await invoke('save_sender', {
    accountId: account.id,
    sender: { id: '', address: 'statements@bank.example', institution: 'Example Bank', parserPlugin: 'example-bank-parser.yaml' },
    filePassword: null,
  });
  accountId = account.id;
  senderId = sender.id;
  const added = await invoke('add_statements', {
    accountId: account.id, senderId: sender.id, month, paths: [join(bank, 'one.csv'), join(bank, 'two.csv')],
  });
  assert.equal(added.summary.parsed, 2, JSON.stringify(added));
  // 20,000 more rows in the first statement, over ten years.
  execFileSync('sqlite3', [
    settings.databasePath,
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
     INSERT INTO transactions (statement_id, seq, date, description, debit, amount, row_type)
     SELECT (SELECT min(id) FROM statements), 1000 + i, printf('%04d-%02d-%02d', 2016 + i % 10, 1 + i % 12, 1 + i % 28),
            printf('SHOP %d', i), 10, -10, 'transaction' FROM n;`,
  ]);
  await invoke('apply_rules', {});
});

after(async () => {
  await session?.delete();
  await world?.stop();
});

const openPage = async (index) => session.click((await session.findAll('nav.rail .rail-entry'))[index]);

describe('the Data page on a large store', () => {
  it('shows placeholders until the answers arrive, never zeros, then the month and its first rows', async () => {
    await session.run(async (m) => localStorage.setItem('odk.ui.data.month', JSON.stringify(m)), month);
    await openPage(0);
    const seen = await session.run(async () => {
      const snapshots = [];
      document.querySelectorAll('nav.rail .rail-entry')[2].click();
      const figures = () => [...document.querySelectorAll('.figure-value')].map((f) => f.textContent);
      for (;;) {
        const values = figures();
        const count = document.querySelector('[data-testid="row-count"]')?.textContent ?? '';
        snapshots.push({ values, count });
        if (values.length === 4 && values.every((v) => v !== '…') && document.querySelectorAll('.data-table tbody tr').length > 0) break;
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      return snapshots;
    });
    const loading = seen.slice(0, -1);
    assert.ok(loading.every((s) => !s.values.includes('₹0.00') && !/^0 rows · 0 in database/.test(s.count)), JSON.stringify(loading));
    const last = seen[seen.length - 1];
    assert.equal(last.values[1], '₹2,150.00');
    const count = await session.text(await session.find('[data-testid="row-count"]'));
    assert.match(count, /^\d+ rows · 20,?004 in database$/);
    const drawn = (await session.findAll('.data-table tbody tr')).length;
    assert.ok(drawn > 0 && drawn <= 200, `${drawn} rows drawn`);
    saveArtifact('data-large-store-1100.png', await session.screenshot());
  });

  it('draws the rest of the first 200 rows after the first ones, the columns staying where they were', async () => {
    await openPage(0);
    const seen = await session.run(async () => {
      document.querySelectorAll('nav.rail .rail-entry')[2].click();
      const rows = () => document.querySelectorAll('.data-table tbody tr').length;
      const edges = () => [...document.querySelectorAll('.data-table thead th')].map((th) => Math.round(th.getBoundingClientRect().left));
      while (rows() === 0) await new Promise((resolve) => requestAnimationFrame(resolve));
      const first = { rows: rows(), edges: edges() };
      while (rows() < 200) await new Promise((resolve) => requestAnimationFrame(resolve));
      return { first, last: { rows: rows(), edges: edges() } };
    });
    assert.ok(seen.first.rows < 200, `${seen.first.rows} rows drawn at first`);
    assert.equal(seen.last.rows, 200);
    assert.deepEqual(seen.last.edges, seen.first.edges);
  });
});

describe("a month's Re-read", () => {
  const head = () => session.find(`[aria-label="More actions for Jun 2025"]`);
  const menuItem = async (text) => {
    for (const item of await session.findAll('[role="menuitem"]')) if ((await session.text(item)) === text) return item;
    throw new Error(`no menu item ${text}`);
  };
  const notices = () => session.run(async () => [...document.querySelectorAll('.notice')].map((n) => n.textContent));

  it('shows on the rail and the page while it runs, then the month again', async () => {
    await session.run(async () => localStorage.setItem('odk.ui.statements.year', '"2025"'));
    await openPage(1);
    await session.waitFor(() => head(), { what: 'the month of June 2025' });
    await session.click(await head());
    await session.click(await menuItem('Re-read'));
    const during = await session.run(async () => {
      for (;;) {
        const rail = document.querySelector('[data-testid="rail-status"]')?.textContent ?? '';
        const page = document.querySelector('[data-testid="read-progress"]')?.textContent ?? '';
        if (rail !== '' && rail.startsWith('Reading')) return { rail, page };
        await new Promise((resolve) => setTimeout(resolve, 2));
      }
    });
    assert.deepEqual(during, { rail: 'Reading& classifying', page: 'Reading and classifying Jun 2025…' });
    await session.waitFor(async () => (await notices()).some((n) => n.startsWith('Re-read Jun 2025: 2 statements read again')), {
      what: 'the re-read notice',
    });
  });

  it('removes the statements the store holds when Remove month is pressed', async () => {
    // The notices of the re-read may stand over the menu: press the buttons from the page.
    await session.run(async () => {
      document.querySelector('[aria-label="More actions for Jun 2025"]').click();
      await new Promise((resolve) => setTimeout(resolve, 50));
      [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent === 'Remove month…').click();
    });
    await session.waitFor(() => session.find('.removal-box'), { what: 'the removal box' });
    // Meanwhile the month is re-read again: its statements are stored anew, under new ids.
    await invoke('reread_statements', { from: month, to: month });
    await session.run(async () => {
      [...document.querySelectorAll('.removal-box button')].find((b) => b.textContent === 'Remove month').click();
    });
    await session.waitFor(async () => (await notices()).some((n) => n.startsWith('Removed 2 statements of Jun 2025')), {
      what: 'the removal notice',
      timeout: 20000,
    });
    assert.deepEqual(await invoke('stored_statements', {}), []);
    saveArtifact('statements-after-removal.png', await session.screenshot());
  });
});

describe('a hand-added file that cannot be read', () => {
  const notices = () => session.run(async () => [...document.querySelectorAll('.notice')].map((n) => n.textContent));
  const failedRow = () =>
    session.run(async () => {
      const row = [...document.querySelectorAll('tbody tr')].find((r) => r.textContent.includes('wrong-header.csv'));
      return row === undefined ? null : [...row.querySelectorAll('.row-actions button')].map((b) => b.textContent);
    });

  it('offers Remove in place of Fetch again, and once removed is gone and read no more', async () => {
    const file = join(world.home.root, 'Bank', 'wrong-header.csv');
    writeFileSync(file, 'When,What,Sum\n2025-06-04,COFFEE,3\n');
    const added = await invoke('add_statements', { accountId, senderId, month, paths: [file] });
    assert.equal(added.summary.errors.length, 1, JSON.stringify(added));
    const saved = added.files[0].path;
    await openPage(0);
    await openPage(1);
    const actions = await session.waitFor(failedRow, { what: 'the failed file on Statements' });
    assert.deepEqual(actions, ['Remove…', 'Open parser']);
    writeFileSync(join(shellDir, 'dialogs.json'), JSON.stringify([true]));
    await session.run(async () => {
      [...document.querySelectorAll('tbody tr')]
        .find((r) => r.textContent.includes('wrong-header.csv'))
        .querySelector('.row-actions button')
        .click();
    });
    await session.waitFor(async () => ((await notices()).some((n) => n.startsWith('Removed wrong-header.csv.')) ? true : undefined), {
      what: 'the removal notice',
    });
    await session.waitFor(async () => ((await failedRow()) === null ? true : undefined), { what: 'the entry to go' });
    assert.equal(existsSync(saved), false);
    const update = await invoke('update_data', { from: month, to: month });
    assert.deepEqual(update.flatMap((u) => u.summary.errors), []);
    saveArtifact('statements-failed-file-removed.png', await session.screenshot());
  });
});
