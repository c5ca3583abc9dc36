// The window's request path, measured from the page: 1,000 calls of a command that returns a fixed
// list (list_email_providers, answered on the main thread), of a command answered from a worker
// thread (statement_overview of the empty store), and as the anchor 1,000 loads of a static asset
// over the same app:// scheme, in alternating rounds. Target: each command's 90th percentile at
// most twice the asset's. The same again per call in groups of ten, to read below the page clock's
// millisecond, with a second anchor: the built asset closest in size to the command's answer.
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { startWorld } from '../../tests/e2e/harness.mjs';

const calls = Number(process.env.ODK_BENCH_CALLS ?? 1000);

// The interface's built assets and their sizes: a second anchor is the one closest in size to the
// command's answer, since WebKit's delivery of a reply grows with its length.
const assetsDir = new URL('../../ui/dist/assets', import.meta.url).pathname;
const assets = readdirSync(assetsDir).map((name) => ({ path: `/assets/${name}`, size: statSync(join(assetsDir, name)).size }));

const world = await startWorld();
let session;
try {
  session = await world.openReady();
  const result = await session.run(async (calls, assets) => {
    const ipc = await import('/assets/ipc.js');
    const answerSize = (await (await fetch('/ipc/list_email_providers', { method: 'POST', body: '{}' })).text()).length;
    const sized = assets.reduce((best, a) => (Math.abs(a.size - answerSize) < Math.abs(best.size - answerSize) ? a : best));
    const command = [];
    const asset = [];
    const raw = [];
    const worker = [];
    const time = async (into, fn) => {
      const t0 = performance.now();
      await fn();
      into.push(performance.now() - t0);
    };
    // Warm both paths first.
    for (let i = 0; i < 20; i++) {
      await ipc.invoke('list_email_providers');
      await ipc.invoke('statement_overview');
      await fetch('/index.html', { cache: 'no-store' }).then((r) => r.text());
    }
    for (let i = 0; i < calls; i++) {
      await time(command, () => ipc.invoke('list_email_providers'));
      await time(asset, () => fetch('/index.html', { cache: 'no-store' }).then((r) => r.text()));
      await time(worker, () => ipc.invoke('statement_overview'));
      await time(raw, () =>
        fetch('/ipc/list_email_providers', { method: 'POST', body: '{}', cache: 'no-store' }).then((r) => r.text()),
      );
    }
    // The page's clock counts whole milliseconds, while one call takes about one: single calls
    // round to 1 or 2 ms. Groups of ten consecutive calls, timed as one and divided by ten, read to
    // a tenth of a millisecond; a slow call still shows in its group.
    const grouped = { command: [], asset: [], worker: [], sized: [] };
    const group = async (into, fn) => {
      const t0 = performance.now();
      for (let k = 0; k < 10; k++) await fn();
      into.push((performance.now() - t0) / 10);
    };
    for (let i = 0; i < calls / 10; i++) {
      await group(grouped.command, () => ipc.invoke('list_email_providers'));
      await group(grouped.asset, () => fetch('/index.html', { cache: 'no-store' }).then((r) => r.text()));
      await group(grouped.worker, () => ipc.invoke('statement_overview'));
      await group(grouped.sized, () => fetch(sized.path, { cache: 'no-store' }).then((r) => r.arrayBuffer()));
    }
    return { command, asset, raw, worker, grouped, answerSize, sized };
  }, calls, assets);
  const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
    return { median: at(0.5), p90: at(0.9), p99: at(0.99), max: s[s.length - 1] };
  };
  const row = (name, xs) => {
    const { median, p90, p99, max } = stats(xs);
    return `${name.padEnd(38)} median ${median.toFixed(2).padStart(7)} ms  p90 ${p90.toFixed(2).padStart(7)} ms  p99 ${p99.toFixed(2).padStart(7)} ms  max ${max.toFixed(1).padStart(7)} ms`;
  };
  console.log(`IPC, ${calls} calls from the page`);
  console.log(row('command (ipc.invoke)', result.command));
  console.log(row('command (bare POST)', result.raw));
  console.log(row('worker command (statement_overview)', result.worker));
  console.log(row('anchor: static asset (GET)', result.asset));
  const anchor = stats(result.asset).p90;
  console.log(`p90 ratio main-thread command/asset: ${(stats(result.command).p90 / anchor).toFixed(2)} (target <= 2)`);
  console.log(`p90 ratio worker command/asset: ${(stats(result.worker).p90 / anchor).toFixed(2)} (target <= 2)`);
  console.log(`Per call in groups of 10 consecutive calls (${calls / 10} groups each)`);
  console.log(row('command (ipc.invoke)', result.grouped.command));
  console.log(row('worker command (statement_overview)', result.grouped.worker));
  console.log(row('anchor: static asset (GET)', result.grouped.asset));
  const groupedAnchor = stats(result.grouped.asset).p90;
  console.log(`p90 ratio main-thread command/asset: ${(stats(result.grouped.command).p90 / groupedAnchor).toFixed(2)} (target <= 2)`);
  console.log(`p90 ratio worker command/asset: ${(stats(result.grouped.worker).p90 / groupedAnchor).toFixed(2)} (target <= 2)`);
  console.log(row(`anchor of the answer's size (${result.sized.size} B; answer ${result.answerSize} B)`, result.grouped.sized));
  console.log(`p90 ratio main-thread command/asset of its size: ${(stats(result.grouped.command).p90 / stats(result.grouped.sized).p90).toFixed(2)} (target <= 2)`);
} finally {
  await session?.delete().catch(() => {});
  await world.stop();
}
