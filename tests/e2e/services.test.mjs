// The framework services the interface uses: question and message dialogs answered from the test
// queue, the program version, the opener's scope, the close request, and a screenshot of the real
// open-file dialog over the window.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { artifacts, startWorldWithDialogs } from './harness.mjs';

let world;
const onlyInside = 'only paths in the home folder, the application folder or a folder the settings name can be opened';
let shellDir;

const lines = (file) =>
  existsSync(join(shellDir, file))
    ? readFileSync(join(shellDir, file), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
    : [];
const answer = (...answers) => writeFileSync(join(shellDir, 'dialogs.json'), JSON.stringify(answers));

before(async () => {
  ({ world, shellDir } = await startWorldWithDialogs());
});

after(async () => {
  await world?.stop();
});

describe('dialogs and opener', () => {
  let session;
  before(async () => {
    session = await world.openReady();
  });
  after(async () => {
    await session?.delete();
  });

  it('answers question dialogs from the queue with their labels', async () => {
    answer(true, false);
    const result = await session.run(async () => {
      const ipc = await import('/assets/ipc.js');
      const discard = await ipc.ask('You have unsaved changes.', {
        kind: 'warning',
        okLabel: 'Discard changes',
        cancelLabel: 'Keep editing',
      });
      const remove = await ipc.ask('Remove this statement?');
      return { discard, remove };
    });
    assert.deepEqual(result, { discard: true, remove: false });
    assert.deepEqual(lines('dialogs.jsonl').slice(-2), [
      {
        dialog: 'ask',
        title: 'Ondrake Rurarozida',
        message: 'You have unsaved changes.',
        kind: 'warning',
        okLabel: 'Discard changes',
        cancelLabel: 'Keep editing',
      },
      {
        dialog: 'ask',
        title: 'Ondrake Rurarozida',
        message: 'Remove this statement?',
        kind: 'info',
        okLabel: 'OK',
        cancelLabel: 'Cancel',
      },
    ]);
  });

  it('answers the file dialogs from the queue', async () => {
    answer(['/tmp/a.pdf', '/tmp/b.pdf'], null, '/tmp/out.csv');
    const result = await session.run(async () => {
      const ipc = await import('/assets/ipc.js');
      return {
        several: await ipc.openDialog({ multiple: true, filters: [{ name: 'Statements', extensions: ['pdf'] }] }),
        cancelled: await ipc.openDialog({ directory: true }),
        saved: await ipc.saveDialog({ defaultPath: '/tmp/export.csv' }),
      };
    });
    assert.deepEqual(result, { several: ['/tmp/a.pdf', '/tmp/b.pdf'], cancelled: null, saved: '/tmp/out.csv' });
  });

  it('answers the program version', async () => {
    assert.equal(await session.run(async () => (await import('/assets/ipc.js')).getVersion()), '1.0.8');
  });

  it('opens web, mailto and tel addresses and refuses everything else', async () => {
    const home = world.home.root;
    const cases = [
      ['openUrl', 'https://example.com/plugins', null],
      ['openUrl', 'mailto:help@example.com', null],
      ['openUrl', 'tel:+441234567890', null],
      ['openUrl', 'file:///etc/passwd', 'Not allowed to open file:///etc/passwd: only web, mailto: and tel: addresses can be opened'],
      ['openUrl', 'javascript:alert(1)', 'Not allowed to open javascript:alert(1): only web, mailto: and tel: addresses can be opened'],
      ['openPath', '/etc/passwd', `Not allowed to open /etc/passwd: ${onlyInside}`],
      ['revealPath', `${home}/../etc`, `Not allowed to open ${home}/../etc: ${onlyInside}`],
      ['revealPath', `${home}/shell-test`, null],
    ];
    const outcomes = await session.run(async (cases) => {
      const ipc = await import('/assets/ipc.js');
      const out = [];
      for (const [fn, target] of cases) {
        out.push(await ipc[fn](target).then(() => null, (e) => e.message));
      }
      return out;
    }, cases);
    assert.deepEqual(outcomes, cases.map((c) => c[2]));
    assert.deepEqual(lines('opened.jsonl'), [
      { call: 'open_url', target: 'https://example.com/plugins' },
      { call: 'open_url', target: 'mailto:help@example.com' },
      { call: 'open_url', target: 'tel:+441234567890' },
      { call: 'reveal_path', target: `${home}/shell-test` },
    ]);
  });
});

describe('the opener and linked folders', () => {
  it('opens a folder behind a link in the home folder once the settings name it', async () => {
    const outside = mkdtempSync(join(tmpdir(), 'odk-e2e-ledger-'));
    symlinkSync(outside, join(world.home.root, 'Ledger'));
    const target = join(world.home.root, 'Ledger', 'networth_.csv');
    const session = await world.openReady();
    try {
      const reveal = (path) =>
        session.run(async (path) => (await import('/assets/ipc.js')).revealPath(path).then(() => null, (e) => e.message), path);
      assert.equal(await reveal(target), `Not allowed to open ${target}: ${onlyInside}`);
      await session.run(async (folder) => (await import('/assets/ipc.js')).invoke('set_odk_folder', { folder }), join(world.home.root, 'Ledger'));
      assert.equal(await reveal(target), null);
      assert.deepEqual(lines('opened.jsonl').at(-1), { call: 'reveal_path', target: join(outside, 'networth_.csv') });
    } finally {
      await session.delete();
      rmSync(outside, { recursive: true, force: true });
    }
  });
});

describe('the open-file dialog', () => {
  it('shows over the window (screenshot kept as an artefact)', async () => {
    writeFileSync(join(shellDir, 'dialogs.json'), '[]');
    const session = await world.openReady();
    try {
      await session.execute(
        'import("/assets/ipc.js").then((ipc) => ipc.openDialog({ title: "Choose a statement", filters: [{ name: "Statements", extensions: ["pdf", "csv", "xlsx"] }] }));',
      );
      // The dialog is a toplevel window of its own, titled as asked, on the program's display.
      const windows = () => execFileSync('xwininfo', ['-display', world.display, '-root', '-tree'], { encoding: 'utf8' });
      await session.waitFor(() => windows().includes('"Choose a statement"'), { what: 'the open-file dialog' });
      const dialog = windows()
        .split('\n')
        .find((line) => line.includes('"Choose a statement"'))
        .match(/(\d+)x(\d+)\+/);
      assert.ok(Number(dialog[1]) > 200 && Number(dialog[2]) > 150, `a dialog of readable size, not ${dialog[0]}`);
      mkdirSync(artifacts, { recursive: true });
      const shot = join(artifacts, 'open-dialog.png');
      execFileSync('import', ['-display', world.display, '-window', 'root', shot]);
    } finally {
      await session.delete();
    }
  });
});

describe('the close request', () => {
  it('keeps the window while the page cancels, and ends the program when the page closes', async () => {
    const session = await world.openReady();
    await session.run(async () => {
      const ipc = await import('/assets/ipc.js');
      window.__closeAsked = 0;
      ipc.onCloseRequested(() => {
        window.__closeAsked += 1;
        return false;
      });
      // The page asks for the watch in the background; asked again and answered here, the program
      // is known to ask the page before it closes.
      const reply = await fetch('/ipc/__shell/watch_close', { method: 'POST', body: JSON.stringify({ enabled: true }) });
      if (!reply.ok) throw new Error(await reply.text());
    });
    await session.run(async () => {
      const response = await fetch('/ipc/__shell/test_request_close', { method: 'POST', body: '{}' });
      if (!response.ok) throw new Error(await response.text());
    });
    await session.waitFor(() => session.execute('return window.__closeAsked === 1'), { what: 'the close request' });
    assert.equal(await session.url(), 'app://localhost/index.html');
    // The window goes away while the script call is still open, which the driver reports as an error.
    await session
      .execute('import("/assets/ipc.js").then((ipc) => ipc.closeWindow());')
      .catch(() => {});
    await session.waitFor(
      () => session.url().then(() => false, () => true),
      { what: 'the program to end' },
    );
    await session.delete().catch(() => {});
  });
});
