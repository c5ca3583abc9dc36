// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { useRemembered } from './remembered';
import { oneOf } from '../lib/storage';
import { render, type Rendered } from '../testing/render';

let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  localStorage.clear();
});

let choose: (next: 'all' | 'income') => void = () => undefined;
function Page() {
  const [kind, setKind] = useRemembered('data.kind', 'all', oneOf('all', 'income'));
  choose = setKind;
  return <span>{kind}</span>;
}

describe('useRemembered', () => {
  it.each([
    ['nothing stored', null, 'all', '"all"'],
    ['text that is not JSON', 'income', 'all', '"all"'],
    ['a word outside the set', '"expense"', 'all', '"all"'],
    ['a valid choice', '"income"', 'income', '"income"'],
  ])('opens with %s and writes the value back', async (_name, stored, shown, written) => {
    if (stored !== null) localStorage.setItem('odk.ui.data.kind', stored);
    view = await render(<Page />);
    expect(view.container.textContent).toBe(shown);
    expect(localStorage.getItem('odk.ui.data.kind')).toBe(written);
  });

  it('writes every change', async () => {
    view = await render(<Page />);
    await act(async () => choose('income'));
    expect(view.container.textContent).toBe('income');
    expect(localStorage.getItem('odk.ui.data.kind')).toBe('"income"');
  });
});
