// The polling loop of a Microsoft device-code sign-in: waits between polls, treats an unreachable
// sign-in service as still pending (doubling the wait up to 30 seconds), stops at the code's expiry
// and ends quietly once a newer start, a cancel or the control's removal has retired it.
import type { DeviceCode, SignInPoll } from '../../lib/commands';
import { errorText } from '../../ipc';

export const expiredText = 'The code expired. Click Sign in with Microsoft again.';
export const maxWaitSeconds = 30;

export type LoopEnd =
  | { kind: 'done'; refreshToken: string; email: string }
  | { kind: 'error'; text: string }
  | { kind: 'retired' };

export interface LoopDeps {
  poll: () => Promise<SignInPoll>;
  /** Whether this loop is still the live one. */
  live: () => boolean;
  sleep: (ms: number) => Promise<void>;
  now: () => number;
}

export async function pollSignIn(code: DeviceCode, deps: LoopDeps): Promise<LoopEnd> {
  const deadline = deps.now() + code.expiresIn * 1000;
  let wait = Math.max(code.interval, 1);
  while (deps.live()) {
    await deps.sleep(wait * 1000);
    if (!deps.live()) break;
    if (deps.now() > deadline) return { kind: 'error', text: expiredText };
    let answer: SignInPoll;
    try {
      answer = await deps.poll();
    } catch (error) {
      if (!deps.live()) break;
      const text = errorText(error);
      if (text.includes("couldn't reach")) {
        wait = Math.min(wait * 2, maxWaitSeconds);
        continue;
      }
      return { kind: 'error', text };
    }
    if (!deps.live()) break;
    if (answer.status === 'done') return { kind: 'done', refreshToken: answer.refreshToken, email: answer.email };
  }
  return { kind: 'retired' };
}
