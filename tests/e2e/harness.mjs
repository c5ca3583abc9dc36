// Starts what an end-to-end test needs: a private X display (Xvfb), a temporary home with its XDG
// folders, and WebKitWebDriver, which starts the program under test for each session.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Session } from './webdriver.mjs';

/** The program under test and where artefacts (screenshots) go, from the ctest environment. */
export const program = process.env.ODK_E2E_PROGRAM;
export const shellTestApp = process.env.ODK_E2E_SHELL_APP;
export const artifacts = process.env.ODK_E2E_ARTIFACTS ?? join(process.cwd(), 'artifacts');

export function saveArtifact(name, data) {
  mkdirSync(artifacts, { recursive: true });
  const path = join(artifacts, name);
  writeFileSync(path, data);
  return path;
}

// The web view's helper processes may still be writing their caches for a few seconds after the
// program has gone, so the removal is tried again until they are done (at most 30 s).
function removeTree(root) {
  const end = Date.now() + 30000;
  for (;;) {
    try {
      rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
      return;
    } catch (error) {
      if (Date.now() > end) throw error;
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 500);
    }
  }
}

/** A temporary home folder with its XDG folders, and the environment that points at it. */
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), 'odk-e2e-'));
  const env = {
    HOME: root,
    XDG_CONFIG_HOME: join(root, '.config'),
    XDG_DATA_HOME: join(root, '.local/share'),
    XDG_CACHE_HOME: join(root, '.cache'),
    XDG_RUNTIME_DIR: join(root, '.runtime'),
  };
  for (const dir of [env.XDG_CONFIG_HOME, env.XDG_DATA_HOME, env.XDG_CACHE_HOME]) {
    mkdirSync(dir, { recursive: true });
  }
  mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  return { root, env, remove: () => removeTree(root) };
}

function stopProcess(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
    setTimeout(() => child.kill('SIGKILL'), 3000).unref();
  });
}

/**
 * Starts Xvfb on a free display number; resolves with { display, stop }. The server never resets:
 * by default it resets whenever its last client leaves, which happens between two programs of one
 * test file, and a program that connects while it does may be refused its display.
 */
export function startDisplay() {
  return new Promise((resolve, reject) => {
    const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    let number = '';
    let errors = '';
    let stopping = false;
    child.stderr.on('data', (d) => (errors += d));
    child.stdio[3].on('data', (d) => {
      number += d;
      if (!number.includes('\n')) return;
      const display = `:${number.trim()}`;
      resolve({
        display,
        stop: () => {
          stopping = true;
          return stopProcess(child);
        },
      });
    });
    child.once('exit', (code, signal) => {
      const why = `Xvfb ended (${signal ?? code}): ${errors}`;
      reject(new Error(why));
      // A display that goes away under a running test leaves every later program without one;
      // say so where the test's output is read.
      if (!stopping && number.includes('\n')) process.stderr.write(`${why}\n`);
    });
    child.once('error', reject);
  });
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.once('error', reject);
  });
}

/** Starts WebKitWebDriver with the given environment; resolves with { base, stop }. */
export async function startDriver(env) {
  const port = await freePort();
  const fullEnv = { ...process.env, ...env };
  delete fullEnv.WAYLAND_DISPLAY;
  const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: fullEnv,
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  const base = `http://127.0.0.1:${port}`;
  const end = Date.now() + 15000;
  for (;;) {
    try {
      const response = await fetch(`${base}/status`);
      if (response.ok) break;
    } catch {
      // not listening yet
    }
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended with ${child.exitCode}`);
    if (Date.now() > end) throw new Error('WebKitWebDriver did not start');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return { base, stop: () => stopProcess(child) };
}

/** A CSV parser plugin for statements with the columns Date, Narration, Withdrawal and Deposit. */
export const csvParserYaml = [
  'name: ICICI Savings Account',
  'fileTypes: [csv]',
  'table:',
  '  columns:',
  '    date: Date',
  '    description: Narration',
  '    debit: Withdrawal',
  '    credit: Deposit',
  '',
].join('\n');

/**
 * A world whose program answers its question and file dialogs from a queue in `shellDir` (the
 * file dialogs.json) and logs them there, in place of showing them.
 */
export async function startWorldWithDialogs() {
  let shellDir;
  const world = await startWorld((home) => {
    shellDir = join(home.root, 'shell-test');
    mkdirSync(shellDir);
    return { ODK_TEST_SHELL_DIR: shellDir };
  });
  return { world, shellDir };
}

/**
 * Everything one test file needs: display, home and driver, started once and stopped after.
 * `extraEnv(home)` gives more variables for the program, which inherits the driver's environment.
 */
export async function startWorld(extraEnv = () => ({})) {
  const home = makeHome();
  const display = await startDisplay();
  const env = { ...home.env, DISPLAY: display.display, GDK_BACKEND: 'x11', ...extraEnv(home) };
  const driver = await startDriver(env);
  return {
    home,
    display: display.display,
    driver,
    /** Starts the program (or `binary`) in a new session and loads the interface. */
    async open(binary = program, { load = true } = {}) {
      const session = await Session.create(driver.base, {
        'webkitgtk:browserOptions': { binary, args: ['--automation'] },
      });
      if (load) await session.navigate('app://localhost/index.html');
      return session;
    },
    /** Starts the program and waits until the interface shows its rail. */
    async openReady() {
      const session = await this.open();
      await session.waitFor(() => session.find('nav.rail .rail-current'), { what: 'the rail' });
      return session;
    },
    async stop() {
      await driver.stop();
      await display.stop();
      home.remove();
    },
  };
}
