// For tests: renders a React tree into a jsdom container and cleans up after.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { vi } from 'vitest';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// One turn of the event loop, or of the fake clock when a test runs under fake timers.
async function turn(ms = 0): Promise<void> {
  if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(ms);
  else await new Promise((resolve) => setTimeout(resolve, ms));
}

export interface Rendered {
  container: HTMLDivElement;
  unmount: () => void;
}

export async function render(tree: ReactNode): Promise<Rendered> {
  const container = document.createElement('div');
  document.body.appendChild(container);
  let root: Root | null = null;
  await act(async () => {
    root = createRoot(container);
    root.render(tree);
  });
  return {
    container,
    unmount: () => {
      act(() => root?.unmount());
      container.remove();
    },
  };
}

/** Clicks an element and lets every promise and effect it starts settle. */
export async function click(element: Element | null): Promise<void> {
  if (element === null) throw new Error('nothing to click');
  await act(async () => {
    (element as HTMLElement).click();
    await turn();
  });
}

export async function settle(): Promise<void> {
  await act(async () => {
    await turn();
  });
}

/** Types a whole new value into a text field, text area or drop-down as the user would, then settles. */
export async function typeInto(element: Element | null, value: string): Promise<void> {
  if (element === null) throw new Error('nothing to type into');
  const proto = Object.getPrototypeOf(element) as object;
  const setter = Object.getOwnPropertyDescriptor(proto, 'value')?.set;
  await act(async () => {
    setter?.call(element, value);
    element.dispatchEvent(new Event('input', { bubbles: true }));
    await turn();
  });
}

/** Lets promises and effects settle until the check holds (a lazily loaded script, say); fails after about two seconds. */
export async function settleUntil(check: () => boolean, what = 'the expected state'): Promise<void> {
  for (let i = 0; i < 200; i += 1) {
    if (check()) return;
    await act(async () => {
      await turn(10);
    });
  }
  if (!check()) throw new Error(`timed out waiting for ${what}`);
}

/** Moves the focus out of an element (React's onBlur listens to focusout). */
export async function leave(element: Element | null): Promise<void> {
  if (element === null) throw new Error('nothing to leave');
  await act(async () => {
    element.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
    await turn();
  });
}
