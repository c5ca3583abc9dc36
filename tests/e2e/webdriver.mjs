// A small W3C WebDriver client over HTTP (node's fetch), enough for driving the program's window.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
  constructor(status, value) {
    super(`${value?.error ?? status}: ${value?.message ?? ''}`);
    this.error = value?.error;
  }
}

// No single driver command of these tests takes this long; a hang fails with its command named.
const kCommandTimeoutMs = 90000;

async function request(base, method, path, body) {
  let response;
  try {
    response = await fetch(`${base}${path}`, {
      method,
      signal: AbortSignal.timeout(kCommandTimeoutMs),
      headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  } catch (error) {
    throw new Error(`${method} ${path}: ${error.message}`);
  }
  const text = await response.text();
  const parsed = text === '' ? {} : JSON.parse(text);
  if (!response.ok) throw new WebDriverError(response.status, parsed.value);
  return parsed.value;
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities) {
    const value = await request(base, 'POST', '/session', {
      capabilities: { alwaysMatch: capabilities },
    });
    return new Session(base, value.sessionId);
  }

  cmd(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  /** Ends the session; the program closes its window then, which may race the driver's reply. */
  async delete() {
    try {
      await request(this.base, 'DELETE', `/session/${this.id}`);
    } catch (error) {
      if (error.error !== 'no such window') throw error;
    }
  }

  navigate(url) {
    return this.cmd('POST', '/url', { url });
  }
  url() {
    return this.cmd('GET', '/url');
  }
  title() {
    return this.cmd('GET', '/title');
  }

  /** Runs a function body in the page; `arguments` holds args. */
  execute(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }
  /** Runs a function body whose last argument is the callback that ends it. */
  executeAsync(script, ...args) {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  /** Runs a function in the page (plain or async) and returns its result or throws its error text. */
  async run(fn, ...args) {
    const outcome = await this.executeAsync(
      `const done = arguments[arguments.length - 1];
       const args = Array.prototype.slice.call(arguments, 0, -1);
       Promise.resolve().then(() => (${fn}).apply(null, args)).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error: error instanceof Error ? error.message : String(error) }));`,
      ...args,
    );
    if (!outcome.ok) throw new Error(outcome.error);
    return outcome.value;
  }

  async find(css) {
    const value = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return value[ELEMENT];
  }
  async findAll(css) {
    const value = await this.cmd('POST', '/elements', { using: 'css selector', value: css });
    return value.map((v) => v[ELEMENT]);
  }
  text(element) {
    return this.cmd('GET', `/element/${element}/text`);
  }
  click(element) {
    return this.cmd('POST', `/element/${element}/click`, {});
  }
  sendKeys(element, text) {
    return this.cmd('POST', `/element/${element}/value`, { text });
  }
  switchToFrame(element) {
    return this.cmd('POST', '/frame', { id: element === null ? null : { [ELEMENT]: element } });
  }
  switchToParent() {
    return this.cmd('POST', '/frame/parent', {});
  }
  /** Sets the window's outer size in pixels. */
  setWindowSize(width, height) {
    return this.cmd('POST', '/window/rect', { width, height });
  }
  /** A PNG of the page, as a Buffer. */
  async screenshot() {
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
  }

  /** Polls `probe` until it returns a value other than undefined/false, or throws after the timeout. */
  async waitFor(probe, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
    const end = Date.now() + timeout;
    let last;
    for (;;) {
      try {
        last = await probe();
        if (last !== undefined && last !== false && last !== null) return last;
      } catch (error) {
        last = error;
      }
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}: ${last}`);
      await new Promise((resolve) => setTimeout(resolve, interval));
    }
  }
}
