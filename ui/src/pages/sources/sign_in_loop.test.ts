import { describe, expect, it } from 'vitest';
import type { DeviceCode, SignInPoll } from '../../lib/commands';
import { IpcError } from '../../ipc';
import { expiredText, pollSignIn } from './sign_in_loop';

const code = (over: Partial<DeviceCode> = {}): DeviceCode => ({
  userCode: 'ABCD-EFGH',
  verificationUri: 'https://microsoft.com/devicelogin',
  deviceCode: 'dc',
  interval: 1,
  expiresIn: 900,
  ...over,
});

// A clock that only moves when the loop sleeps; each poll answers the next scripted reply.
function script(replies: (SignInPoll | Error)[], live: () => boolean = () => true) {
  let now = 0;
  const waits: number[] = [];
  let polls = 0;
  const deps = {
    now: () => now,
    sleep: async (ms: number) => {
      waits.push(ms / 1000);
      now += ms;
    },
    live,
    poll: async () => {
      const reply = replies[Math.min(polls, replies.length - 1)];
      polls += 1;
      if (reply instanceof Error) throw reply;
      return reply;
    },
  };
  return { deps, waits, polls: () => polls };
}

const unreachable = new IpcError("couldn't reach Microsoft's sign-in (timed out)");
const pending: SignInPoll = { status: 'pending' };
const done: SignInPoll = { status: 'done', refreshToken: 'rt', email: 'me@outlook.com' };

describe('pollSignIn', () => {
  it('an unreachable service doubles the wait up to 30 seconds, then the answer ends it', async () => {
    const replies = [...Array<Error>(7).fill(unreachable), pending, done];
    const s = script(replies);
    const end = await pollSignIn(code(), s.deps);
    expect(s.waits).toEqual([1, 2, 4, 8, 16, 30, 30, 30, 30]);
    expect(end).toEqual({ kind: 'done', refreshToken: 'rt', email: 'me@outlook.com' });
  });

  it.each([
    ['interval 0 still waits a second', 0, [1, 1]],
    ['interval 5 waits five', 5, [5, 5]],
  ])('%s', async (_name, interval, waits) => {
    const s = script([pending, done]);
    await pollSignIn(code({ interval }), s.deps);
    expect(s.waits).toEqual(waits);
  });

  it('stops with the expiry text once the code has run out', async () => {
    const s = script([pending]);
    const end = await pollSignIn(code({ interval: 2, expiresIn: 5 }), s.deps);
    expect(end).toEqual({ kind: 'error', text: expiredText });
    expect(s.polls()).toBe(2);
  });

  it('any other failure ends the loop with its text', async () => {
    const s = script([pending, new IpcError('AADSTS70000: the grant was declined')]);
    expect(await pollSignIn(code(), s.deps)).toEqual({ kind: 'error', text: 'AADSTS70000: the grant was declined' });
  });

  it('a retired loop stops without polling again or answering', async () => {
    let live = true;
    const s = script([pending], () => live);
    const original = s.deps.sleep;
    s.deps.sleep = async (ms: number) => {
      await original(ms);
      if (s.waits.length === 3) live = false;
    };
    expect(await pollSignIn(code(), s.deps)).toEqual({ kind: 'retired' });
    expect(s.polls()).toBe(2);
  });
});
