// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { render, type Rendered } from '../testing/render';
import { rowWindow, WindowedRows } from './windowed_rows';

describe('rowWindow', () => {
  // Rows of 32 px in a viewport of 768 px: 24 rows on screen, widened to steps of 20 rows.
  it.each([
    { what: 'table at the top of the screen', count: 500, top: 0, first: 0, last: 60 },
    { what: 'fewer rows than a window', count: 10, top: 0, first: 0, last: 10 },
    { what: 'no rows', count: 0, top: 0, first: 0, last: 0 },
    { what: 'table still below the screen', count: 500, top: 2000, first: 0, last: 20 },
    { what: 'scrolled by 200 rows', count: 500, top: -6400, first: 180, last: 260 },
    { what: 'scrolled by 21 rows, still the first step', count: 500, top: -672, first: 0, last: 80 },
    { what: 'near the end', count: 500, top: -15000, first: 440, last: 500 },
    { what: 'scrolled past the table', count: 100, top: -10000, first: 100, last: 100 },
  ])('$what', ({ count, top, first, last }) => {
    expect(rowWindow(count, 32, top, 768)).toEqual({ first, last });
  });

  it('always holds every row that is at least partly on screen', () => {
    const count = 333;
    const height = 29.5;
    for (let top = 900; top > -count * height - 900; top -= 37) {
      const { first, last } = rowWindow(count, height, top, 700);
      for (let i = 0; i < count; i += 1) {
        const rowTop = top + i * height;
        if (rowTop + height > 0 && rowTop < 700) {
          expect(i >= first && i < last, `row ${i} with the table's top at ${top}`).toBe(true);
        }
      }
    }
  });
});

describe('WindowedRows', () => {
  let view: Rendered | null = null;
  afterEach(() => {
    view?.unmount();
    view = null;
    vi.restoreAllMocks();
  });

  const items = Array.from({ length: 500 }, (_, i) => `row ${i}`);
  const drawn = () => [...view!.container.querySelectorAll('tbody tr:not(.spacer-row) td')].map((c) => c.textContent);
  const spacers = () =>
    [...view!.container.querySelectorAll('tbody tr.spacer-row td')].map((c) => (c as HTMLElement).style.height);

  it('draws the rows on screen between spacers as tall as the rows left out, and follows the scrolling', async () => {
    // The body's place on screen: at the top, then scrolled by 200 rows of 32 px.
    let top = 0;
    vi.spyOn(HTMLTableSectionElement.prototype, 'getBoundingClientRect').mockImplementation(() => new DOMRect(0, top, 600, 500 * 32));
    view = await render(
      <table>
        <WindowedRows items={items} columns={1} row={(item, i) => <tr key={i}><td>{item}</td></tr>} />
      </table>,
    );
    expect(drawn()).toEqual(items.slice(0, 60));
    expect(spacers()).toEqual([`${440 * 32}px`]);

    top = -6400;
    await act(async () => {
      document.dispatchEvent(new Event('scroll'));
      await new Promise((resolve) => requestAnimationFrame(resolve));
    });
    expect(drawn()).toEqual(items.slice(180, 260));
    expect(spacers()).toEqual([`${180 * 32}px`, `${240 * 32}px`]);
  });
});
