// @vitest-environment jsdom
import { act, StrictMode, useState } from 'react';
import { describe, expect, it } from 'vitest';
import { render } from '../testing/render';
import { useAlive } from './alive';

// Keeps what the hook gave on each render, and lets the test render the component again.
function Probe(props: { seen: (() => boolean)[]; rerender: { current: () => void } }) {
  const alive = useAlive();
  const [, setCount] = useState(0);
  props.seen.push(alive);
  props.rerender.current = () => setCount((c) => c + 1);
  return null;
}

describe('useAlive', () => {
  it.each([
    ['a plain mount', false],
    ['a development mount, whose effects run twice', true],
  ])('answers true while the component is shown and false once it is gone: %s', async (_name, strict) => {
    const seen: (() => boolean)[] = [];
    const rerender = { current: () => undefined as void };
    const probe = <Probe seen={seen} rerender={rerender} />;
    const view = await render(strict ? <StrictMode>{probe}</StrictMode> : probe);
    const alive = seen[seen.length - 1];
    expect(alive()).toBe(true);
    await act(async () => rerender.current());
    expect(seen[seen.length - 1]).toBe(alive);
    view.unmount();
    expect(alive()).toBe(false);
  });
});
