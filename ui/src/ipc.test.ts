import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  dispatchEvent,
  failureText,
  invoke,
  invokeBytes,
  IpcError,
  listen,
  onCloseRequested,
} from './ipc';

interface Call {
  url: string;
  body: unknown;
}

// Answers every request with the given status and body and records what was asked.
function fakeFetch(status: number, body: BodyInit | null) {
  const calls: Call[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    calls.push({ url, body: JSON.parse(String(init.body)) });
    return new Response(body, { status });
  });
  return calls;
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('failureText', () => {
  it.each([
    ['a JSON string', 400, '"Command x not found"', 'Command x not found'],
    ['a JSON string with escapes', 400, '"I/O error: \\"a\\""', 'I/O error: "a"'],
    ['plain text', 403, 'refused', 'refused'],
    ['JSON that is not a string', 500, '{"a":1}', '{"a":1}'],
    ['an empty body', 502, '', 'request failed with status 502'],
  ])('%s', (_name, status, body, expected) => {
    expect(failureText(status, body)).toBe(expected);
  });
});

describe('invoke', () => {
  it('posts the arguments as JSON to the command path and resolves with the result', async () => {
    const calls = fakeFetch(200, '{"id":"a"}');
    await expect(invoke('save_account', { req: { id: '' } })).resolves.toEqual({ id: 'a' });
    expect(calls).toEqual([{ url: '/ipc/save_account', body: { req: { id: '' } } }]);
  });

  it('sends an empty object when a command takes no arguments', async () => {
    const calls = fakeFetch(200, 'null');
    await expect(invoke('list_accounts')).resolves.toBeNull();
    expect(calls[0].body).toEqual({});
  });

  it('rejects with the error text of a failed command', async () => {
    fakeFetch(400, '"Command nope not found"');
    const failure = invoke('nope');
    await expect(failure).rejects.toBeInstanceOf(IpcError);
    await expect(failure).rejects.toThrow('Command nope not found');
  });

  it('rejects with the transport error when the request cannot be sent', async () => {
    vi.stubGlobal('fetch', async () => {
      throw new TypeError('Load failed');
    });
    await expect(invoke('list_accounts')).rejects.toThrow('Load failed');
  });
});

describe('invokeBytes', () => {
  it('resolves with the raw bytes of the reply, also when they are empty', async () => {
    fakeFetch(200, new Uint8Array([0, 255, 10]));
    await expect(invokeBytes('read_file_bytes', { path: '/a' })).resolves.toEqual(
      new Uint8Array([0, 255, 10]),
    );
    fakeFetch(200, null);
    await expect(invokeBytes('read_file_bytes', { path: '/b' })).resolves.toEqual(new Uint8Array());
  });
});

describe('listen', () => {
  it('delivers events to every listener of the name until it stops listening', () => {
    const seen: unknown[] = [];
    const stop = listen('fetch-progress', (p) => seen.push(p));
    const other = listen('other', () => seen.push('wrong'));
    dispatchEvent('fetch-progress', { done: 1 });
    stop();
    dispatchEvent('fetch-progress', { done: 2 });
    other();
    expect(seen).toEqual([{ done: 1 }]);
  });

  it('keeps delivering to the other listeners when one throws', () => {
    const seen: number[] = [];
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const a = listen('e', () => {
      throw new Error('boom');
    });
    const b = listen('e', (p) => seen.push(p as number));
    dispatchEvent('e', 7);
    a();
    b();
    expect(seen).toEqual([7]);
  });

  it('settles the dispatch after the work the listeners started, a failed one included', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    errors.mockClear();
    let finish = () => {};
    const steps: string[] = [];
    const a = listen('e', () => new Promise<void>((resolve) => (finish = resolve)).then(() => steps.push('work done')));
    const b = listen('e', () => Promise.reject(new Error('boom')));
    const dispatched = dispatchEvent('e', null).then(() => steps.push('dispatch settled'));
    await Promise.resolve();
    expect(steps).toEqual([]);
    finish();
    await dispatched;
    a();
    b();
    expect(steps).toEqual(['work done', 'dispatch settled']);
    expect(errors.mock.calls).toEqual([['listener of e failed:', new Error('boom')]]);
  });
});

describe('onCloseRequested', () => {
  it.each([
    ['a handler that keeps the window', false, ['/ipc/__shell/watch_close']],
    ['a handler that lets it close', true, ['/ipc/__shell/watch_close', '/ipc/__shell/close_window']],
  ])('%s', async (_name, answer, expected) => {
    const calls = fakeFetch(200, 'null');
    const stop = onCloseRequested(async () => answer);
    // The dispatch settles when the round of questions, and the close it may lead to, is over.
    await dispatchEvent('window-close-requested', null);
    expect(calls.map((c) => c.url)).toEqual(expected);
    stop();
  });

  it.each([
    ['both let it close', [true, true], ['a', 'b'], true],
    ['the first keeps it and the second is not asked', [false, true], ['a'], false],
    ['the second keeps it', [true, false], ['a', 'b'], false],
  ])('with two watchers, %s', async (_name, answers, asked, closes) => {
    const calls = fakeFetch(200, 'null');
    const seen: string[] = [];
    const stopA = onCloseRequested(() => (seen.push('a'), answers[0]));
    const stopB = onCloseRequested(async () => (seen.push('b'), answers[1]));
    await dispatchEvent('window-close-requested', null);
    expect(seen).toEqual(asked);
    expect(calls.filter((c) => c.url === '/ipc/__shell/close_window')).toHaveLength(closes ? 1 : 0);
    expect(calls.filter((c) => c.url === '/ipc/__shell/watch_close').map((c) => c.body)).toEqual([{ enabled: true }]);
    stopA();
    stopB();
    expect(calls.filter((c) => c.url === '/ipc/__shell/watch_close').map((c) => c.body)).toEqual([
      { enabled: true },
      { enabled: false },
    ]);
  });
});
