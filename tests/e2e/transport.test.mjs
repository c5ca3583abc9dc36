// The window layer's transport, driven through the real web view with a test command table
// (shell_test_app): replies of synchronous and asynchronous commands, failures, raw bytes, events
// from worker threads, and the refusal of requests that do not come from the app.
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { shellTestApp, startWorld } from './harness.mjs';

let world;
let session;
let log;

const commandsLogged = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);

before(async () => {
  world = await startWorld((home) => {
    log = join(home.root, 'commands.log');
    return { ODK_E2E_LOG: log };
  });
  session = await world.open(shellTestApp);
  await session.waitFor(() => session.execute('return document.readyState === "complete"'));
});

after(async () => {
  await session?.delete().catch(() => {});
  await world?.stop();
});

describe('commands', () => {
  it('answers a synchronous command on the main thread with its JSON result', async () => {
    const result = await session.run(async () => {
      const ipc = await import('/assets/ipc.js');
      return ipc.invoke('echo', { path: '/tmp/a b', n: 3 });
    });
    assert.deepEqual(result, { args: { path: '/tmp/a b', n: 3 }, onMainThread: true });
  });

  it('answers asynchronous commands from worker threads, many at once', async () => {
    const tags = Array.from({ length: 24 }, (_, i) => `job${i}`);
    const results = await session.run(async (tags) => {
      const ipc = await import('/assets/ipc.js');
      return Promise.all(tags.map((tag) => ipc.invoke('wait', { tag, ms: 200 })));
    }, tags);
    assert.deepEqual(results, tags.map((tag) => ({ tag, onMainThread: false })));
  });

  it('delivers events emitted on a worker thread to listen, in order', async () => {
    const events = await session.run(async () => {
      const ipc = await import('/assets/ipc.js');
      const seen = [];
      const stop = ipc.listen('test-progress', (p) => {
        if (p.tag === 'events') seen.push(p);
      });
      await ipc.invoke('wait', { tag: 'events', steps: 3, ms: 20 });
      // The reply and the last event travel separately; give the event its turn.
      for (let i = 0; i < 100 && seen.length < 3; i++) await new Promise((r) => setTimeout(r, 20));
      stop();
      return seen;
    });
    assert.deepEqual(events, [1, 2, 3].map((done) => ({ tag: 'events', done, total: 3 })));
  });

  it('answers raw bytes unchanged', async () => {
    const bytes = await session.run(async () => {
      const ipc = await import('/assets/ipc.js');
      return Array.from(await ipc.invokeBytes('bytes'));
    });
    assert.deepEqual(bytes, [0, 255, 10]);
  });

  const failures = [
    { name: 'a failed command', command: 'fail', text: 'it failed' },
    { name: 'an unknown command', command: 'no_such_command', text: 'Command no_such_command not found' },
    { name: 'a command that never answers', command: 'forget', text: 'The request ended without a reply' },
  ];
  for (const { name, command, text } of failures) {
    it(`rejects with the error text for ${name}`, async () => {
      const error = await session.run(async (command) => {
        const ipc = await import('/assets/ipc.js');
        return ipc.invoke(command).then(
          () => 'resolved',
          (e) => `${e.name}: ${e.message}`,
        );
      }, command);
      assert.equal(error, `IpcError: ${text}`);
    });
  }
});

describe('requests that do not come from the app', () => {
  it('refuses a request from another origin without running the command', async () => {
    await session.execute(`
      const frame = document.createElement('iframe');
      frame.id = 'foreign';
      frame.setAttribute('sandbox', 'allow-scripts');
      frame.srcdoc = '<p>foreign</p>';
      document.body.append(frame);`);
    const frame = await session.waitFor(() => session.find('#foreign'));
    await session.switchToFrame(frame);
    const before = commandsLogged().length;
    const outcome = await session.run(async () => {
      return fetch('app://localhost/ipc/echo', { method: 'POST', body: '{}' }).then(
        (r) => `status ${r.status}`,
        (e) => `failed: ${e.name}`,
      );
    });
    await session.switchToFrame(null);
    assert.match(outcome, /^(status 403|failed: TypeError)$/);
    // The command never ran; the page's own request afterwards does.
    assert.equal(commandsLogged().length, before);
    await session.run(async () => (await import('/assets/ipc.js')).invoke('echo'));
    assert.deepEqual(commandsLogged().slice(before), ['echo']);
  });

  it('keeps the view on the app origin when a script navigates away', async () => {
    const outcome = await session.run(async () => {
      const ipc = await import('/assets/ipc.js');
      let leaving = false;
      const note = () => (leaving = true);
      window.addEventListener('beforeunload', note);
      // A new window is refused before window.open returns.
      const popup = window.open('https://example.invalid/', '_blank');
      window.location.href = 'https://example.invalid/';
      // The navigation starts once the script's turn ends; a command asked after that is answered
      // after the navigation was decided. Had the view gone on, the page would have begun to unload
      // and the command would have failed with it.
      await new Promise((resolve) => setTimeout(resolve, 0));
      const answer = await ipc.invoke('echo', { after: 'navigation' }).then(
        () => 'answered',
        (e) => `failed: ${e.message}`,
      );
      window.removeEventListener('beforeunload', note);
      return { popup: popup === null, answer, leaving };
    });
    assert.deepEqual(outcome, { popup: true, answer: 'answered', leaving: false });
    assert.equal(await session.url(), 'app://localhost/index.html');
  });
});

// Last: it ends the session's program.
describe('the end of the program', () => {
  it('lets a running command finish before it returns', async () => {
    const before = commandsLogged().length;
    // A command still running on a worker when the window closes, with events and a reply after it.
    await session.execute(`import("/assets/ipc.js").then((ipc) => { ipc.invoke('wait', { tag: 'late', steps: 4, ms: 250 }).catch(() => {}); });`);
    await session.waitFor(() => commandsLogged().slice(before).includes('wait'), { what: 'the command to start' });
    await session.execute('import("/assets/ipc.js").then((ipc) => ipc.closeWindow());').catch(() => {});
    await session.waitFor(() => commandsLogged().slice(before).some((l) => l.startsWith('exit ')), {
      what: 'the program to end',
    });
    const tail = commandsLogged().slice(before);
    assert.deepEqual(tail.filter((l) => l.startsWith('finished ') || l.startsWith('exit ')), ['finished late', 'exit 0']);
  });
});
