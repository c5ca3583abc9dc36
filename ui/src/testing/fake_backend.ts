// For tests: a stand-in for the program's IPC endpoint inside the page. Commands answer through
// handlers given per name; a name without a handler fails as the program does for an unknown command.
import { vi } from 'vitest';

export type Handler = (args: Record<string, unknown>) => unknown;

/** Makes a handler fail with the given error text. */
export class Failure {
  constructor(readonly text: string) {}
}

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

export function fakeBackend(handlers: Record<string, Handler> = {}) {
  const calls: Call[] = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const name = decodeURIComponent(url.replace(/^\/ipc\//, ''));
    const args = JSON.parse(String(init.body)) as Record<string, unknown>;
    calls.push({ name, args });
    const handler = handlers[name];
    if (handler === undefined) {
      if (name.startsWith('__shell/')) return new Response('null', { status: 200 });
      return new Response(JSON.stringify(`Command ${name} not found`), { status: 400 });
    }
    const answer = await handler(args);
    if (answer instanceof Failure) return new Response(JSON.stringify(answer.text), { status: 400 });
    return new Response(JSON.stringify(answer ?? null), { status: 200 });
  });
  return {
    calls,
    handlers,
    named: (name: string) => calls.filter((c) => c.name === name),
  };
}
