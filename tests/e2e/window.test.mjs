// The real program in its window: identity, version, the command bridge, local storage that
// survives a restart, and a screenshot kept as a CI artefact.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { makeHome, program, saveArtifact, startWorld } from './harness.mjs';

let world;

before(async () => {
  world = await startWorld();
});

after(async () => {
  await world?.stop();
});

describe('the window', () => {
  it('shows the product name and the program version', async () => {
    const session = await world.openReady();
    try {
      assert.equal(await session.title(), 'Ondrake Rurarozida');
      const settings = (await session.findAll('nav.rail .rail-entry'))[8];
      await session.click(settings);
      const version = await session.waitFor(() => session.find('[data-testid="version"]'), { what: 'the About card' });
      assert.equal(await session.text(version), 'version 1.0.8');
      assert.equal(await session.text(await session.find('.about-name')), 'Ondrake Rurarozida');
      assert.equal(await session.run(async () => (await import('/assets/ipc.js')).getVersion()), '1.0.8');
      saveArtifact('window.png', await session.screenshot());
    } finally {
      await session.delete();
    }
  });

  it('carries the identifier of its desktop entry as window class, and its icon', async () => {
    const session = await world.openReady();
    try {
      const x11 = (tool, args) => {
        const out = spawnSync(tool, ['-display', world.display, ...args], { encoding: 'utf8', maxBuffer: 64 << 20 });
        assert.equal(out.status, 0, out.stderr);
        return out.stdout;
      };
      // Every X window of the program (its window and GTK's group leader) carries the class.
      const windows = x11('xwininfo', ['-root', '-tree'])
        .split('\n')
        .map((line) => line.match(/^\s*(0x[0-9a-f]+) "Ondrake Rurarozida": \((.*)\)\s+(\d+)x(\d+)/))
        .filter(Boolean);
      const id = 'com.tarvo.ondrake-rurarozida';
      assert.ok(windows.length >= 1, 'no window named Ondrake Rurarozida');
      for (const w of windows) assert.equal(w[2], `"${id}" "${id}"`);
      const main = windows.find((w) => Number(w[3]) >= 760 && Number(w[4]) >= 520);
      assert.ok(main, 'the program window is not among them');
      // The embedded icon, at its full 256 × 256 pixels.
      assert.match(
        x11('xprop', ['-id', main[1], '-f', '_NET_WM_ICON', '32c', '_NET_WM_ICON']),
        /^_NET_WM_ICON\(CARDINAL\) = 256, 256, /,
      );
    } finally {
      await session.delete();
    }
  });

  it('shows the rail, opens on the Guide and switches page from the rail', async () => {
    const session = await world.openReady();
    try {
      const entries = await session.findAll('nav.rail .rail-entry');
      const labels = [];
      for (const e of entries) labels.push(await session.text(e));
      assert.deepEqual(labels, ['Guide', 'Statements', 'Data', 'Export', 'ODK', 'Sources', 'Parsers', 'Rules', 'Settings']);
      assert.equal(await session.text(await session.find('[aria-current="page"]')), 'Guide');
      assert.equal(await session.text(await session.find('main h1')), 'How Ondrake Rurarozida works');
      await session.click(entries[2]);
      await session.waitFor(
        async () => (await session.text(await session.find('main h1'))) === 'Data',
        { what: 'the Data page' },
      );
      assert.equal(await session.text(await session.find('[aria-current="page"]')), 'Data');
      const fonts = await session.run(async () => {
        await document.fonts.ready;
        return document.fonts.check('14px "IBM Plex Sans"');
      });
      assert.equal(fonts, true);
      // Each face the style sheet uses loads from the embedded files: a face the web view cannot
      // read would be an error here, and the text would fall back to another font.
      const faces = await session.run(async () => {
        const wanted = ['400 14px "IBM Plex Sans"', '500 14px "IBM Plex Sans"', '600 14px "IBM Plex Sans"', '400 14px "IBM Plex Mono"'];
        const named = (face) => `${face.family.replace(/^"|"$/g, '')} ${face.weight === 'normal' ? '400' : face.weight}`;
        const found = [];
        for (const font of wanted) {
          found.push(
            await document.fonts.load(font, 'Data 12,34,567.50').then(
              (list) => list.map((face) => `${named(face)} ${face.status}`),
              (e) => [`${font}: ${e}`],
            ),
          );
        }
        return found;
      });
      assert.deepEqual(faces, [
        ['IBM Plex Sans 400 loaded'],
        ['IBM Plex Sans 500 loaded'],
        ['IBM Plex Sans 600 loaded'],
        ['IBM Plex Mono 400 loaded'],
      ]);
      saveArtifact('rail.png', await session.screenshot());
    } finally {
      await session.delete();
    }
  });

  it('rejects an unknown command with its name', async () => {
    const session = await world.openReady();
    try {
      const text = await session.run(async () => {
        const ipc = await import('/assets/ipc.js');
        return ipc.invoke('read_File_Bytes', { path: '/etc/hostname' }).then(
          () => 'resolved',
          (e) => e.message,
        );
      });
      assert.equal(text, 'Command read_File_Bytes not found');
    } finally {
      await session.delete();
    }
  });

  it('writes and reads a file back through the command table', async () => {
    const session = await world.openReady();
    try {
      const path = `${world.home.root}/note.csv`;
      const result = await session.run(async (path) => {
        const ipc = await import('/assets/ipc.js');
        const saved = await ipc.invoke('save_text_file', { path, text: 'a,b\n₹1\n' });
        const bytes = await ipc.invokeBytes('read_file_bytes', { path });
        const missing = await ipc.invokeBytes('read_file_bytes', { path: `${path}.missing` }).then(
          () => 'resolved',
          (e) => e.message,
        );
        return { saved, text: new TextDecoder().decode(bytes), missing };
      }, path);
      assert.deepEqual(result, {
        saved: null,
        text: 'a,b\n₹1\n',
        missing: 'I/O error: No such file or directory (os error 2)',
      });
    } finally {
      await session.delete();
    }
  });

  it('serves the PDF worker of the statement viewer from the site root as a script', async () => {
    const session = await world.openReady();
    try {
      const served = await session.run(async () => {
        const reply = await fetch('/pdf.worker.min.mjs');
        const text = await reply.text();
        return { status: reply.status, type: reply.headers.get('content-type'), large: text.length > 100000 };
      });
      assert.deepEqual(served, { status: 200, type: 'text/javascript; charset=utf-8', large: true });
    } finally {
      await session.delete();
    }
  });

  it('keeps local storage across a restart of the program', async () => {
    const first = await world.openReady();
    await first.execute('localStorage.setItem("odk.ui.theme", JSON.stringify("dark"));');
    await first.delete();
    const second = await world.openReady();
    try {
      assert.equal(await second.execute('return localStorage.getItem("odk.ui.theme");'), '"dark"');
    } finally {
      await second.delete();
    }
  });
});

describe('start-up failures', () => {
  it('ends with the display error and a failure status when there is no display, after the legacy-folder copy', () => {
    const home = makeHome();
    try {
      const legacy = join(home.env.XDG_CONFIG_HOME, 'com.tarvo.odk-rurarozida');
      mkdirSync(legacy);
      writeFileSync(join(legacy, 'location.yaml'), 'appFolder: ""\n');
      const env = { ...home.env, PATH: process.env.PATH };
      const result = spawnSync(program, [], { env, encoding: 'utf8', timeout: 30000 });
      assert.notEqual(result.status, 0);
      assert.match(result.stderr, /^cannot open display: /m);
      const copied = join(home.env.XDG_CONFIG_HOME, 'com.tarvo.ondrake-rurarozida', 'location.yaml');
      assert.equal(readFileSync(copied, 'utf8'), 'appFolder: ""\n');
    } finally {
      home.remove();
    }
  });

  it('ends with the set-up failure when config.yaml is not valid YAML', () => {
    const home = makeHome();
    try {
      const folder = join(home.root, 'Ondrake Rurarozida');
      mkdirSync(folder);
      writeFileSync(join(folder, 'config.yaml'), 'accounts: [\n');
      const env = { ...home.env, PATH: process.env.PATH, DISPLAY: world.display, GDK_BACKEND: 'x11' };
      const result = spawnSync(program, [], { env, encoding: 'utf8', timeout: 30000 });
      assert.notEqual(result.status, 0);
      assert.match(
        result.stderr,
        /^Failed to setup app: error encountered during setup hook: could not read YAML: .+$/m,
      );
    } finally {
      home.remove();
    }
  });

  it('refuses arguments other than --automation', () => {
    const result = spawnSync(program, ['--verbose'], { encoding: 'utf8', timeout: 30000 });
    assert.equal(result.status, 2);
    assert.equal(result.stderr, 'unknown argument: --verbose\n');
  });
});
