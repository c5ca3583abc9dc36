// @vitest-environment jsdom
import { act, StrictMode, useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { focusOnAppear } from '../../lib/focus';
import { click, render, type Rendered } from '../../testing/render';
import { Sheet } from './sheet';

let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

function Harness(props: { withField: boolean; openerGoes?: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      {!(open && props.openerGoes) && (
        <button type="button" data-testid="opener" onClick={() => setOpen(true)}>
          Add
        </button>
      )}
      {open && (
        <Sheet title="Add entry" onClose={() => setOpen(false)}>
          {props.withField && <input data-testid="field" ref={focusOnAppear} />}
        </Sheet>
      )}
    </>
  );
}

const q = (selector: string) => document.querySelector(selector);

async function openFromButton() {
  const opener = q('[data-testid="opener"]') as HTMLButtonElement;
  opener.focus();
  await click(opener);
  return opener;
}

const escape = () => act(() => void document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
const closeButton = () => click(q('[aria-label="Close"]'));

describe('the sheet and the keyboard focus', () => {
  it.each([
    { name: 'no field, closed with Escape', withField: false, close: escape, focused: '[role="dialog"]' },
    { name: 'no field, closed with ×', withField: false, close: closeButton, focused: '[role="dialog"]' },
    { name: 'a field that takes the focus', withField: true, close: escape, focused: '[data-testid="field"]' },
  ])('takes the focus and gives it back: $name', async ({ withField, close, focused }) => {
    view = await render(
      <StrictMode>
        <Harness withField={withField} />
      </StrictMode>,
    );
    const opener = await openFromButton();
    expect(document.activeElement).toBe(q(focused));
    await close();
    expect(q('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('leaves the focus alone when what held it is gone', async () => {
    view = await render(<Harness withField={false} openerGoes />);
    await openFromButton();
    expect(q('[data-testid="opener"]')).toBeNull();
    await escape();
    expect(q('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe(document.body);
  });
});
