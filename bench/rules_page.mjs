// The Rules page's dry run in the real window, on a generated store of 100,000 rows and a plugin of
// 1,000 rules: the round trip of `rule_preview` after an edit, and the page's own work from its
// answer (5,000 rows, 300 changed rows) to the banner and the Unmatched table on screen, both read
// from the page's performance measures. Anchor from the same run: the same `rule_preview` called
// straight through the bridge, without the page.
// The round trip starts when the page sends `rule_preview` (the 600 ms pause after the last edit
// has run out; the pause itself is not counted) and ends when its answer is parsed. It is split by
// hooks on the page's fetch and JSON reading: until the reply's headers (the hand-off to the
// program's main thread, anything queued before the command there, the command itself), the
// transfer of the reply's body, and its JSON parsing. The hooks only time; they change nothing.
// The page is watched from inside (no driver calls while a dry run is under way), so that the
// driver's own traffic on the program's main thread does not slow the reply down.
// Targets: the page's own work under 100 ms; the round trip under 1 s.
// Run: ODK_E2E_PROGRAM=build/ondrake-rurarozida scripts/with-node node bench/rules_page.mjs
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { csvParserYaml, startWorld } from '../tests/e2e/harness.mjs';

const rows = 100000;
const rules = 1000;
const edits = 7;

/** Rule i matches descriptions holding "merchant<i>"; rows of merchants 1000 and above match none. */
function pluginText(round) {
  const lines = ['name: Generated', 'description: ""', 'priority: 100', 'rules:'];
  for (let i = 0; i < rules; i += 1) {
    // The first four rules' categories change with each edit: about 360 rows change class.
    const category = i < 4 ? `C${i}-${round}` : `C${i}`;
    lines.push(`  - match: { description: '(?i)\\bmerchant${i}\\b' }`, '    kind: expense', '    type: essential', `    category: ${category}`);
  }
  return `${lines.join('\n')}\n`;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const world = await startWorld();
try {
  const session = await world.openReady();
  const ipc = (name, args = {}) => session.run(async (n, a) => (await import('/assets/ipc.js')).invoke(n, a), name, args);

  // A store made by the program from one small statement, then filled to 100,000 rows.
  const folder = join(world.home.root, 'Bank');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'seed.csv'), 'Date,Narration,Withdrawal,Deposit\n2024-01-01,SEED,1.00,\n');
  const parser = await ipc('save_plugin', { fileName: null, content: csvParserYaml, kind: 'parser' });
  await ipc('run_plugin', { fileName: parser.fileName, statementsPath: folder, password: { kind: 'none' }, replaceOther: false });
  const { databasePath } = await ipc('get_settings');
  execFileSync('sqlite3', [
    databasePath,
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${rows})
     INSERT INTO transactions (statement_id, seq, date, description, debit, amount, row_type)
     SELECT (SELECT min(id) FROM statements), 1000 + i,
            printf('%04d-%02d-%02d', 2016 + i % 10, 1 + i % 12, 1 + i % 28),
            printf('UPI/%d/MERCHANT%d PAYMENT REF %d', 100000 + i, (i * 7) % 1100, i * 7919 % 100000),
            1 + i % 5000, -(1 + i % 5000), 'transaction'
     FROM n;`,
  ]);
  const saved = await ipc('save_plugin', { fileName: null, content: pluginText(0), kind: 'rule' });
  await ipc('apply_rules');

  // Timing hooks: for every command, when it was sent, when its reply's headers arrived, when its
  // body was read and when it was parsed.
  await session.run(async () => {
    window.benchCalls = [];
    const send = window.fetch;
    window.fetch = async (path, init) => {
      const call = { name: String(path).replace('/ipc/', ''), sent: performance.now() };
      window.benchCalls.push(call);
      const response = await send(path, init);
      call.headers = performance.now();
      Object.defineProperty(response, 'json', {
        value: async () => {
          const body = await response.text();
          call.read = performance.now();
          call.bytes = body.length;
          const value = JSON.parse(body);
          call.parsed = performance.now();
          return value;
        },
      });
      return response;
    };
  });
  const takeCalls = () => session.run(async () => window.benchCalls.splice(0));
  const hops = { headers: [], transfer: [], parse: [] };
  const direct = { trip: [], ...structuredClone(hops) };
  const page = { trip: [], ...structuredClone(hops) };
  let bytes = 0;
  const split = (into, calls) => {
    const call = calls.find((c) => c.name === 'rule_preview');
    into.headers.push(call.headers - call.sent);
    into.transfer.push(call.read - call.headers);
    into.parse.push(call.parsed - call.read);
    bytes = call.bytes;
  };

  // Anchor: the dry run called straight through the bridge.
  for (let round = 1; round <= 3; round += 1) {
    direct.trip.push(
      await session.run(async (file, text) => {
        const bridge = await import('/assets/ipc.js');
        const start = performance.now();
        await bridge.invoke('rule_preview', { fileName: file, content: text });
        return performance.now() - start;
      }, saved.fileName, pluginText(round)),
    );
    split(direct, await takeCalls());
  }

  await session.run(async () => localStorage.setItem('odk.ui.rules.tab', '"unmatched"'));
  await session.click((await session.findAll('nav.rail .rail-entry'))[7]);
  await session.waitFor(async () => (await session.findAll('.unmatched-table tbody tr')).length > 0, {
    timeout: 60000,
    what: 'the Unmatched table',
  });

  const painted = [];
  const committed = [];
  let shown = { banner: '', unmatched: 0, drawn: 0 };
  for (let round = 1; round <= edits; round += 1) {
    await session.run(async () => {
      performance.clearMeasures();
      window.benchCalls.length = 0;
    });
    await session.click((await session.findAll('.tab'))[3]);
    await session.run(async (yaml) => {
      const area = document.querySelector('textarea[aria-label="YAML"]');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, yaml);
      area.dispatchEvent(new Event('input', { bubbles: true }));
    }, pluginText(round));
    await session.click((await session.findAll('.tab'))[2]);
    const figures = await session.run(async () => {
      for (;;) {
        const trip = performance.getEntriesByName('rules:preview-round-trip');
        const paint = performance.getEntriesByName('rules:preview-painted');
        const commit = performance.getEntriesByName('rules:preview-committed');
        if (trip.length > 0 && paint.length > 0 && commit.length > 0)
          return {
            trip: trip[trip.length - 1].duration,
            paint: paint[paint.length - 1].duration,
            commit: commit[commit.length - 1].duration,
            banner: document.querySelector('.banner-changes')?.textContent ?? '',
            unmatched: Number.parseInt(document.querySelector('.unmatched-tab > p')?.textContent ?? '0', 10),
            drawn: document.querySelectorAll('.unmatched-table tbody tr:not(.spacer-row)').length,
          };
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    });
    page.trip.push(figures.trip);
    split(page, await takeCalls());
    painted.push(figures.paint);
    committed.push(figures.commit);
    shown = { banner: figures.banner, unmatched: figures.unmatched, drawn: figures.drawn };
  }

  const row = (what, ms, target) =>
    `${what.padEnd(44)} ${ms.toFixed(1).padStart(9)} ms   target ${String(target).padStart(5)} ms   ratio ${(ms / target).toFixed(2)}`;
  console.log(`Rules page dry run: ${rows} rows, ${rules} rules, median of ${edits} edits`);
  console.log(`  banner: ${shown.banner}; ${shown.unmatched} rows in the Unmatched table, ${shown.drawn} of them drawn`);
  const ms = (what, values) => `${what.padEnd(44)} ${median(values).toFixed(1).padStart(9)} ms`;
  const parts = (figures) => [
    ms('  of it: until the reply\'s headers', figures.headers),
    ms(`  of it: transfer of the reply (${Math.round(bytes / 1024)} KiB)`, figures.transfer),
    ms('  of it: JSON.parse', figures.parse),
  ];
  console.log(row('round trip of rule_preview from the page', median(page.trip), 1000));
  for (const line of parts(page)) console.log(line);
  console.log(row("page's own work, answer to painted", median(painted), 100));
  console.log(row('  of it: rendered by the components', median(committed), 100));
  console.log(row('anchor: rule_preview through the bridge', median(direct.trip), 1000));
  for (const line of parts(direct)) console.log(line);
  console.log(`  round trip / anchor: ${(median(page.trip) / median(direct.trip)).toFixed(2)}`);
  await session.delete();
} finally {
  await world.stop();
}
