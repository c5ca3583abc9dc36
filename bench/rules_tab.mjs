// The Rules page's Rules tab in the real window with a plugin of 1,000 rules whose rows differ in
// height (long patterns that wrap, a month note under some categories): opening the plugin from
// the list, and typing in its name field. Anchor from the same run: the same with a plugin of 15
// such rules.
// Opening is timed from the click on the plugin's list entry to the frame that shows its rules
// table painted; it includes the fixed 600 ms pause before the dry run, so the page's own part is
// also shown: from the parse answer's arrival to the table's rows in the page (which includes the
// page's first layout since the editor opened: the windowed table measures its rows), and to the
// frame. Typing is timed from one keystroke's
// input event to the frame that shows it, and the dry run's answer after the edit to its frame.
// Every figure is taken inside the page (no driver calls while a measure runs).
// Targets: opening (the page's own part) and typing each under 200 ms with 1,000 rules.
// Run: ODK_E2E_PROGRAM=build/ondrake-rurarozida node bench/rules_tab.mjs
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { csvParserYaml, startWorld } from '../tests/e2e/harness.mjs';

const rounds = 5;
const keystrokes = 10;

/** A plugin of `count` rules: every third with a long pattern that wraps, every fifth counted in another month. */
function pluginText(name, count) {
  const lines = [`name: ${name}`, 'description: ""', 'priority: 100', 'rules:'];
  for (let i = 0; i < count; i += 1) {
    const pattern = i % 3 === 0 ? `(?i)\\b(merchant${i}|shop ${i} online payments|store number ${i} of the city)\\b` : `(?i)\\bmerchant${i}\\b`;
    lines.push(`  - match: { description: '${pattern}', direction: out }`, '    kind: expense', '    type: essential', `    category: C${i}`);
    if (i % 5 === 0) lines.push('    month: previous');
  }
  return `${lines.join('\n')}\n`;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const world = await startWorld();
try {
  const session = await world.openReady();
  const ipc = (name, args = {}) => session.run(async (n, a) => (await import('/assets/ipc.js')).invoke(n, a), name, args);

  // A store of 20,000 rows, so the dry run has rows to count.
  const folder = join(world.home.root, 'Bank');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'seed.csv'), 'Date,Narration,Withdrawal,Deposit\n2024-01-01,SEED,1.00,\n');
  const parser = await ipc('save_plugin', { fileName: null, content: csvParserYaml, kind: 'parser' });
  await ipc('run_plugin', { fileName: parser.fileName, statementsPath: folder, password: { kind: 'none' }, replaceOther: false });
  const { databasePath } = await ipc('get_settings');
  execFileSync('sqlite3', [
    databasePath,
    `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
     INSERT INTO transactions (statement_id, seq, date, description, debit, amount, row_type)
     SELECT (SELECT min(id) FROM statements), 1000 + i, printf('%04d-%02d-%02d', 2016 + i % 10, 1 + i % 12, 1 + i % 28),
            printf('UPI/%d/MERCHANT%d PAYMENT', 100000 + i, (i * 7) % 1100), 1 + i % 5000, -(1 + i % 5000), 'transaction'
     FROM n;`,
  ]);
  const big = (await ipc('save_plugin', { fileName: null, content: pluginText('Big', 1000), kind: 'rule' })).fileName;
  const small = (await ipc('save_plugin', { fileName: null, content: pluginText('Small', 15), kind: 'rule' })).fileName;

  // When each command's answer was parsed, from the page's fetch.
  await session.run(async () => {
    window.benchCalls = [];
    const send = window.fetch;
    window.fetch = async (path, init) => {
      const call = { name: String(path).replace('/ipc/', ''), sent: performance.now() };
      window.benchCalls.push(call);
      const response = await send(path, init);
      Object.defineProperty(response, 'json', {
        value: async () => {
          const value = JSON.parse(await response.text());
          call.parsed = performance.now();
          return value;
        },
      });
      return response;
    };
  });

  await session.run(async () => localStorage.setItem('odk.ui.rules.tab', '"rules"'));
  await session.click((await session.findAll('nav.rail .rail-entry'))[7]);
  await session.waitFor(async () => (await session.findAll('.rules-table tbody tr')).length > 0, { timeout: 60000, what: 'the rules table' });

  /** Opens the plugin from the list; answers the times from the click and from the parse answer to the painted table. */
  const open = (fileName) =>
    session.run(async (file) => {
      const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const shows = () =>
        document.querySelector('.editor-file')?.textContent === `File ${file} · Saved` &&
        document.querySelector('.rules-table tbody tr:not(.spacer-row)') !== null &&
        document.querySelector('.rules-table')?.closest('.rule-editor') !== null;
      const entry = [...document.querySelectorAll('.plugin-entry')].find((e) => e.textContent.includes(file));
      window.benchCalls.length = 0;
      // The moment the table's rows of this plugin are in the page (React's commit).
      let committed = 0;
      const observer = new MutationObserver(() => {
        if (committed === 0 && shows()) committed = performance.now();
      });
      observer.observe(document.querySelector('main'), { childList: true, subtree: true, characterData: true });
      const start = performance.now();
      entry.click();
      for (;;) {
        await new Promise((resolve) => setTimeout(resolve, 2));
        const parse = window.benchCalls.find((c) => c.name === 'parse_rule_plugin' && c.parsed !== undefined);
        if (parse !== undefined && committed > 0) {
          await painted();
          const end = performance.now();
          observer.disconnect();
          const preview = window.benchCalls.find((c) => c.name === 'rule_preview');
          return {
            total: end - start,
            own: committed - parse.parsed,
            painted: end - parse.parsed,
            previewAfter: (preview?.parsed ?? 0) - parse.parsed,
            drawn: document.querySelectorAll('.rules-table tbody tr:not(.spacer-row)').length,
          };
        }
      }
    }, fileName);

  /** Types into the name field and back, one keystroke at a time; answers each keystroke's time to its frame, and the dry run's answer to its frame. */
  const type = (count) =>
    session.run(async (n) => {
      const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const field = document.querySelector('.editor-name input');
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      const original = field.value;
      const strokes = [];
      for (let i = 0; i < n; i += 1) {
        const start = performance.now();
        setter.call(field, i % 2 === 0 ? `${original}x` : original);
        field.dispatchEvent(new Event('input', { bubbles: true }));
        await painted();
        strokes.push(performance.now() - start);
        await new Promise((resolve) => setTimeout(resolve, 30));
      }
      // One more edit, then the dry run's answers (after the 600 ms pause) to their frame.
      window.benchCalls.length = 0;
      setter.call(field, `${original}x`);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      for (;;) {
        await new Promise((resolve) => setTimeout(resolve, 2));
        const answers = window.benchCalls.filter((c) => (c.name === 'parse_rule_plugin' || c.name === 'rule_preview') && c.parsed !== undefined);
        if (answers.length === 2) break;
      }
      const answered = Math.max(...window.benchCalls.map((c) => c.parsed ?? 0));
      await painted();
      const dryRun = performance.now() - answered;
      setter.call(field, original);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await painted();
      return { strokes, dryRun };
    }, count);

  const figures = { [big]: { total: [], own: [], painted: [], strokes: [], dryRun: [], drawn: 0 }, [small]: { total: [], own: [], painted: [], strokes: [], dryRun: [], drawn: 0 } };
  for (let round = 0; round < rounds; round += 1) {
    for (const file of [small, big]) {
      const opened = await open(file);
      figures[file].total.push(opened.total);
      figures[file].own.push(opened.own);
      figures[file].drawn = opened.drawn;
      figures[file].painted.push(opened.painted);
      const typed = await type(keystrokes);
      figures[file].strokes.push(...typed.strokes);
      figures[file].dryRun.push(typed.dryRun);
      // Let the dry run of the name put back run out before the next plugin opens.
      await new Promise((resolve) => setTimeout(resolve, 900));
    }
  }

  const row = (what, ms, target) =>
    `${what.padEnd(52)} ${ms.toFixed(1).padStart(9)} ms` + (target ? `   target ${String(target).padStart(4)} ms   ratio ${(ms / target).toFixed(2)}` : '');
  const f = figures[big];
  const a = figures[small];
  console.log(`Rules tab: a plugin of 1,000 rules (${f.drawn} rows drawn), anchor 15 rules; medians of ${rounds} openings, ${rounds * keystrokes} keystrokes`);
  console.log(row('open, parse answer to the table laid out (1,000)', median(f.own), 200));
  console.log(row('  anchor: 15 rules', median(a.own)));
  console.log(row('open, parse answer to the frame showing it (1,000)', median(f.painted)));
  console.log(row('  anchor: 15 rules', median(a.painted)));
  console.log('  (the dry run\'s answer of 5,000 rows often lands between the two and is drawn first)');
  console.log(row('open, click to painted table (1,000 rules)', median(f.total)));
  console.log(row('  anchor: 15 rules', median(a.total)));
  console.log(row('keystroke in the name to painted (1,000 rules)', median(f.strokes), 200));
  console.log(row('  anchor: 15 rules', median(a.strokes)));
  console.log(row('dry run after an edit, answers to painted (1,000)', median(f.dryRun), 200));
  console.log(row('  anchor: 15 rules', median(a.dryRun)));
  console.log(`  ratios to the anchor: open ${(median(f.own) / median(a.own)).toFixed(2)}, keystroke ${(median(f.strokes) / median(a.strokes)).toFixed(2)}, dry run ${(median(f.dryRun) / median(a.dryRun)).toFixed(2)}`);
  await session.delete();
} finally {
  await world.stop();
}
