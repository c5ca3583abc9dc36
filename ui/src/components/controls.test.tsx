// @vitest-environment jsdom
import { act, useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { render, type Rendered } from '../testing/render';
import { Tabs } from './controls';

const options = [
  { key: 'parsed', label: 'Parsed' },
  { key: 'yaml', label: 'YAML' },
  { key: 'text', label: 'Text' },
  { key: 'run', label: 'Run' },
];

let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

function Harness(props: { start: string }) {
  const [value, setValue] = useState(props.start);
  return (
    <>
      <Tabs options={options} value={value} onChange={setValue} />
      <span data-testid="chosen">{value}</span>
    </>
  );
}

const tabs = () => [...view!.container.querySelectorAll<HTMLButtonElement>('[role="tab"]')];
const chosen = () => view!.container.querySelector('[data-testid="chosen"]')!.textContent;
const focused = () => (document.activeElement as HTMLElement | null)?.textContent ?? null;
const inTabOrder = () => tabs().filter((t) => t.tabIndex === 0).map((t) => t.textContent);

/** Presses each key on whatever holds the focus, as the keyboard does. */
async function keys(...names: string[]) {
  for (const key of names) {
    await act(async () => {
      const target = document.activeElement ?? document.body;
      target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    });
  }
}

describe('Tabs', () => {
  const cases: [string, string, string[], string][] = [
    ['Right moves to the next tab and shows it', 'yaml', ['ArrowRight'], 'Text'],
    ['Left moves to the tab before', 'yaml', ['ArrowLeft'], 'Parsed'],
    ['Right on the last tab goes round to the first', 'run', ['ArrowRight'], 'Parsed'],
    ['Left on the first tab goes round to the last', 'parsed', ['ArrowLeft'], 'Run'],
    ['Home goes to the first tab', 'text', ['Home'], 'Parsed'],
    ['End goes to the last tab', 'yaml', ['End'], 'Run'],
    ['presses add up', 'parsed', ['ArrowRight', 'ArrowRight', 'ArrowLeft'], 'YAML'],
    ['Up and Down leave the tabs alone', 'yaml', ['ArrowDown', 'ArrowUp'], 'YAML'],
    ['a letter leaves the tabs alone', 'yaml', ['r'], 'YAML'],
  ];
  it.each(cases)('%s', async (_name, start, pressed, tab) => {
    view = await render(<Harness start={start} />);
    await act(async () => tabs().find((t) => t.getAttribute('aria-selected') === 'true')!.focus());
    await keys(...pressed);
    expect([focused(), chosen(), inTabOrder()]).toEqual([tab, options.find((o) => o.label === tab)!.key, [tab]]);
  });

  it('keeps only the chosen tab in the tab order, or the first when none is chosen', async () => {
    view = await render(<Tabs options={options} value="text" onChange={() => undefined} />);
    expect(inTabOrder()).toEqual(['Text']);
    view.unmount();
    view = await render(<Tabs options={options} value={'none' as string} onChange={() => undefined} />);
    expect(inTabOrder()).toEqual(['Parsed']);
  });

  it('shows a tab pressed with the mouse', async () => {
    view = await render(<Harness start="parsed" />);
    await act(async () => tabs()[2].click());
    expect([chosen(), inTabOrder()]).toEqual(['text', ['Text']]);
  });
});
