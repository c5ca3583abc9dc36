// @vitest-environment jsdom
import { act, useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { render, type Rendered } from '../testing/render';
import { Dropdown } from './dropdown';

const options = [
  { value: 'hdfc', label: 'HDFC Bank', text: 'HDFC Bank' },
  { value: 'icici', label: 'ICICI Bank', text: 'ICICI Bank' },
  { value: 'idfc', label: 'IDFC First', text: 'IDFC First' },
  { value: 'sbi', label: 'SBI', text: 'SBI' },
];

let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

function Harness(props: { start: string | null }) {
  const [value, setValue] = useState<string | null>(props.start);
  return (
    <>
      <Dropdown options={options} value={value} onChange={setValue} />
      <span data-testid="outside">{value ?? 'none'}</span>
    </>
  );
}

const q = (selector: string) => view!.container.querySelector(selector);
const button = () => q('.dropdown-button') as HTMLButtonElement;
const highlighted = () => q('.dropdown-highlight')?.textContent ?? null;
const isOpen = () => q('[role="listbox"]') !== null;
const chosen = () => q('[data-testid="outside"]')!.textContent;
/** The text of the option that the button names as active to assistive technology, if any. */
const active = () => {
  const id = button().getAttribute('aria-activedescendant');
  return id === null ? null : (document.getElementById(id)?.textContent ?? `no option with the id ${id}`);
};

async function keys(...names: string[]) {
  for (const key of names) {
    await act(async () => {
      button().dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    });
  }
}

describe('Dropdown', () => {
  it('shows the placeholder until something is chosen', async () => {
    view = await render(<Harness start={null} />);
    expect(button().textContent).toBe('Select…');
  });

  const cases: [string, string | null, string[], boolean, string | null, string][] = [
    ['Down opens on the chosen option', 'icici', ['ArrowDown'], true, 'ICICI Bank', 'icici'],
    ['Space opens on the first without a choice', null, [' '], true, 'HDFC Bank', 'none'],
    ['Up stops at the first option', 'icici', ['Enter', 'ArrowUp', 'ArrowUp', 'ArrowUp'], true, 'HDFC Bank', 'icici'],
    ['Down stops at the last option', 'idfc', ['ArrowUp', 'ArrowDown', 'ArrowDown', 'ArrowDown'], true, 'SBI', 'idfc'],
    ['End and Home jump to the ends', 'icici', ['Enter', 'End'], true, 'SBI', 'icici'],
    ['Home after End', 'icici', ['Enter', 'End', 'Home'], true, 'HDFC Bank', 'icici'],
    ['Enter chooses the highlighted option', null, ['Enter', 'ArrowDown', 'Enter'], false, null, 'icici'],
    ['Space chooses too', 'hdfc', ['Enter', 'End', ' '], false, null, 'sbi'],
    ['a letter moves to the first option beginning with it', null, ['Enter', 'i'], true, 'ICICI Bank', 'none'],
    ['letters ignore case', null, ['Enter', 'S', 'Enter'], false, null, 'sbi'],
    ['a letter without a match keeps the highlight', 'icici', ['Enter', 'z'], true, 'ICICI Bank', 'icici'],
    ['Escape closes without choosing', 'hdfc', ['Enter', 'End', 'Escape'], false, null, 'hdfc'],
    ['Tab closes without choosing', 'hdfc', ['Enter', 'End', 'Tab'], false, null, 'hdfc'],
  ];
  it.each(cases)('%s', async (_name, start, pressed, open, highlight, value) => {
    view = await render(<Harness start={start} />);
    await keys(...pressed);
    expect(isOpen()).toBe(open);
    expect(highlighted()).toBe(highlight);
    expect(chosen()).toBe(value);
    expect(active()).toBe(highlight);
  });

  it('is a combobox that names the list it opens', async () => {
    view = await render(<Harness start="icici" />);
    expect([button().getAttribute('role'), button().getAttribute('aria-expanded'), active()]).toEqual(['combobox', 'false', null]);
    await keys('Enter');
    const list = q('[role="listbox"]')!;
    expect([button().getAttribute('aria-controls'), button().getAttribute('aria-expanded')]).toEqual([list.id, 'true']);
    expect(new Set([...list.querySelectorAll('[role="option"]')].map((o) => o.id)).size).toBe(options.length);
  });

  it('chooses an option pressed with the mouse and closes on a press outside', async () => {
    view = await render(<Harness start="hdfc" />);
    await act(async () => button().click());
    const option = [...view.container.querySelectorAll('[role="option"]')][3];
    await act(async () => {
      option.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    });
    expect([isOpen(), chosen(), button().textContent]).toEqual([false, 'sbi', 'SBI']);
    await act(async () => button().click());
    await act(async () => {
      document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    });
    expect([isOpen(), chosen()]).toEqual([false, 'sbi']);
  });
});
