// The Data page on a large store in the real window: the time from opening the page to its figures
// and first rows on screen, the longest stretch the page's thread was kept from running (read from
// a 10 ms heartbeat in the page), the longest round trip of the page's commands (they run on the
// program's main thread, which draws the window), and the web process's memory and processor time.
// A timeline of each run says when each answer came in and when each long stretch began. Each size
// is measured in a program started on the store once it is filled and classified, as a person
// opens it. Anchor from the same run: the same page with 130 stored rows. Sizes: 130, 100,000 and
// 280,000 stored rows in 1,000 statements, classified by a small rule plugin into income, expenses
// and ignored rows.
// Targets: first paint under 1 s at 100,000 rows and under 2 s at 280,000; no stretch of the
// page's thread over 200 ms; the web process under 400 MB.
// Run: ODK_E2E_PROGRAM=build/ondrake-rurarozida node bench/data_page.mjs
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { csvParserYaml, startWorld } from '../tests/e2e/harness.mjs';

const sizes = (process.env.ODK_BENCH_SIZES ?? '130,100000,280000').split(',').map(Number);

const rulePlugin = [
  'name: Bench',
  'description: ""',
  'priority: 100',
  'rules:',
  "  - match: { description: 'SALARY' }",
  '    kind: income',
  '    type: active',
  '    category: Salary',
  "  - match: { description: 'SELF TRANSFER' }",
  '    kind: ignore',
  "  - match: { description: 'MERCHANT' }",
  '    kind: expense',
  '    type: essential',
  '    category: Shopping',
  '',
].join('\n');

/** The process id of this world's web process (found by its HOME), or null. */
function webProcess(home) {
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) return pid;
    } catch {
      // a process that ended meanwhile, or one of another user
    }
  }
  return null;
}

/** The resident and peak memory of this world's web process, in MB. */
function webProcessMemory(home) {
  const pid = webProcess(home);
  if (pid === null) return { rss: NaN, peak: NaN };
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(new RegExp(`${key}:\\s+(\\d+)`).exec(status)?.[1] ?? 0);
  return { rss: kb('VmRSS') / 1024, peak: kb('VmHWM') / 1024 };
}

/**
 * The processor time the web process has used, in ms (user and system, every thread). On a loaded
 * machine the page's thread waits for a processor too; this counts only the work it did.
 */
function webProcessCpu(home) {
  const pid = webProcess(home);
  if (pid === null) return NaN;
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  // utime and stime, fields 14 and 15 of the line, in clock ticks of 10 ms.
  return (Number(fields[11]) + Number(fields[12])) * 10;
}

const world = await startWorld();
let session = null;
try {
  session = await world.openReady();
  // Classifying 280,000 rows takes longer than the driver's default 30 s for a script.
  await session.cmd('POST', '/timeouts', { script: 600000 });
  const ipc = (name, args = {}) => session.run(async (n, a) => (await import('/assets/ipc.js')).invoke(n, a), name, args);

  const folder = join(world.home.root, 'Bank');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'seed.csv'), 'Date,Narration,Withdrawal,Deposit\n2024-01-01,SEED,1.00,\n');
  const parser = await ipc('save_plugin', { fileName: null, content: csvParserYaml, kind: 'parser' });
  await ipc('run_plugin', { fileName: parser.fileName, statementsPath: folder, password: { kind: 'none' }, replaceOther: false });
  await ipc('save_plugin', { fileName: null, content: rulePlugin, kind: 'rule' });
  const { databasePath } = await ipc('get_settings');

  const results = [];
  for (const size of sizes) {
    execFileSync('sqlite3', [
      databasePath,
      // The rows of a real store come from many statements: here 1,000 statements of one bank.
      `DELETE FROM transactions WHERE seq >= 1000;
       WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
       INSERT OR IGNORE INTO statements (id, file_hash, file_path, file_name, plugin, parsed_at)
       SELECT 1000 + i, printf('bench-%d', i), '/bench', printf('Main - Bank - %d.csv', i), 'bench.yaml', 'now' FROM n;
       WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${size})
       INSERT INTO transactions (statement_id, seq, date, description, debit, amount, row_type)
       SELECT 1001 + i % 1000, 1000 + i,
              printf('%04d-%02d-%02d', 2016 + i % 10, 1 + i % 12, 1 + i % 28),
              CASE i % 10 WHEN 0 THEN printf('SALARY %d', i) WHEN 1 THEN printf('SELF TRANSFER %d', i)
                          ELSE printf('UPI/%d/MERCHANT%d PAYMENT', 100000 + i, i % 1100) END,
              1 + i % 5000, CASE i % 10 WHEN 0 THEN 1 + i % 5000 ELSE -(1 + i % 5000) END, 'transaction'
       FROM n;`,
    ]);
    const classified = Date.now();
    // Classifying can outlast one driver command: it runs in the page while the driver polls.
    await session.run(async () => {
      window.benchApplied = null;
      (await import('/assets/ipc.js')).invoke('apply_rules', {}).then(
        () => (window.benchApplied = 'done'),
        (e) => (window.benchApplied = String(e)),
      );
    });
    for (;;) {
      const applied = await session.run(async () => window.benchApplied);
      if (applied !== null) {
        if (applied !== 'done') throw new Error(applied);
        break;
      }
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
    console.error(`${size} rows stored and classified in ${Date.now() - classified} ms`);
    // The page is measured as a person meets it: in a program started on the store as it now is.
    // Classifying in the same window would count the memory the web process took meanwhile
    // (the window does not draw while the rules are applied) as the page's.
    await session.delete();
    session = null;
    // The old web process may take a moment to go; its figures must not be read as the new one's.
    for (const end = Date.now() + 30000; webProcess(world.home.root) !== null && Date.now() < end; ) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    session = await world.openReady();
    await session.cmd('POST', '/timeouts', { script: 600000 });
    // Every command's round trip, seen from the page.
    await session.run(async () => {
      window.benchCalls = [];
      const send = window.fetch;
      window.fetch = async (path, init) => {
        const sent = performance.now();
        const response = await send(path, init);
        const body = await response.clone().text();
        window.benchCalls.push({
          name: String(path).replace('/ipc/', ''),
          ms: performance.now() - sent,
          at: performance.now(),
          bytes: body.length,
        });
        return response;
      };
    });
    // From another page, open the Data page and wait for its figures and its first rows.
    await session.click((await session.findAll('nav.rail .rail-entry'))[0]);
    await session.run(async () => localStorage.setItem('odk.ui.data.month', '"2025-06"'));
    const cpuBefore = webProcessCpu(world.home.root);
    const figures = await session.run(async () => {
      window.benchCalls.length = 0;
      let last = performance.now();
      let longest = 0;
      // Every stretch over 50 ms, with when it began, to tell what kept the thread.
      const stretches = [];
      const beat = setInterval(() => {
        const now = performance.now();
        const stretch = now - last - 10;
        longest = Math.max(longest, stretch);
        if (stretch > 50) stretches.push({ from: last, ms: stretch });
        last = now;
      }, 10);
      const start = performance.now();
      document.querySelectorAll('nav.rail .rail-entry')[2].click();
      const ready = () =>
        [...document.querySelectorAll('.figure-value')].every((f) => f.textContent !== '…') &&
        document.querySelectorAll('.data-table tbody tr').length > 0;
      while (!ready()) await new Promise((resolve) => setTimeout(resolve, 5));
      const painted = performance.now() - start;
      await new Promise((resolve) => setTimeout(resolve, 1000));
      clearInterval(beat);
      const calls = window.benchCalls.filter((c) => c.name === 'data_rows' || c.name === 'ignored_rows' || c.name === 'unclassified_months');
      return {
        painted,
        longest,
        slowest: Math.max(...calls.map((c) => c.ms)),
        calls: calls.map((c) => `${c.name} ${c.ms.toFixed(0)} ms`).join(', '),
        // When, from the click, each answer was in and each long stretch began.
        timeline: [
          ...calls.map((c) => ({ at: c.at - start, what: `${c.name} answered` })),
          ...stretches.map((s) => ({ at: s.from - start, what: `thread kept ${s.ms.toFixed(0)} ms` })),
          { at: painted, what: 'painted' },
        ]
          .sort((a, b) => a.at - b.at)
          .map((e) => `${e.at.toFixed(0)} ${e.what}`)
          .join(', '),
        bytes: calls.reduce((n, c) => n + c.bytes, 0),
        count: document.querySelector('[data-testid="row-count"]')?.textContent ?? '',
        drawn: document.querySelectorAll('.data-table tbody tr').length,
      };
    });
    results.push({ size, ...figures, cpu: webProcessCpu(world.home.root) - cpuBefore, memory: webProcessMemory(world.home.root) });
  }

  if (process.env.ODK_BENCH_KEEP_DB) execFileSync('cp', [databasePath, process.env.ODK_BENCH_KEEP_DB]);
  const anchor = results[0];
  console.log('Data page in the real window (anchor: the same page with the first size of stored rows)');
  console.log('rows      first paint   ratio   longest stretch   slowest command   answers   web process (peak)');
  for (const r of results) {
    console.log(
      `${String(r.size).padStart(7)}   ${r.painted.toFixed(0).padStart(8)} ms   ${(r.painted / anchor.painted).toFixed(2).padStart(5)}` +
        `   ${r.longest.toFixed(0).padStart(12)} ms   ${r.slowest.toFixed(0).padStart(12)} ms` +
        `   ${Math.round(r.bytes / 1024).toString().padStart(5)} KiB   ${r.memory.rss.toFixed(0)} MB (${r.memory.peak.toFixed(0)} MB)`,
    );
    console.log(`          shows "${r.count}", ${r.drawn} rows drawn; the web process worked ${r.cpu} ms from the click to 1 s after the paint`);
    console.log(`          commands: ${r.calls}`);
    console.log(`          ms after the click: ${r.timeline}`);
  }
  console.log('targets: first paint 1000 ms at 100k and 2000 ms at 280k; longest stretch 200 ms; web process 400 MB');
} finally {
  await session?.delete();
  await world.stop();
}
