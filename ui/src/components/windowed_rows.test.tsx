// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { render, type Rendered } from '../testing/render';
import { rowTops, rowWindow, varyingWindow, WindowedRows } from './windowed_rows';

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

describe('varyingWindow', () => {
  it('answers as rowWindow does when every row is as tall', () => {
    const tops = rowTops(new Array<number>(500).fill(32));
    for (const top of [0, 2000, -6400, -672, -15000, -20000]) expect(varyingWindow(tops, top, 768)).toEqual(rowWindow(500, 32, top, 768));
  });

  it('always holds every row that is at least partly on screen, whatever the rows’ heights', () => {
    const heights = Array.from({ length: 400 }, (_, i) => [24, 48, 96, 30][i % 4] + (i % 7));
    const tops = rowTops(heights);
    for (let top = 900; top > -tops[400] - 900; top -= 41) {
      const { first, last } = varyingWindow(tops, top, 700);
      heights.forEach((h, i) => {
        const rowTop = top + tops[i];
        if (rowTop + h > 0 && rowTop < 700) expect(i >= first && i < last, `row ${i} with the table's top at ${top}`).toBe(true);
      });
    }
  });

  it('draws nothing of a table with no rows', () => {
    expect(varyingWindow(rowTops([]), 0, 700)).toEqual({ first: 0, last: 0 });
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

  it('follows the box the table scrolls in, not only the window', async () => {
    // A box 300 px tall, 400 px down the window, scrolled by 100 rows of 32 px: the body's top is
    // 2800 px above the window's top, and rows 100 to 109 are in the box.
    vi.spyOn(HTMLTableSectionElement.prototype, 'getBoundingClientRect').mockImplementation(() => new DOMRect(0, 400 - 3200, 600, 500 * 32));
    vi.spyOn(HTMLDivElement.prototype, 'getBoundingClientRect').mockImplementation(() => new DOMRect(0, 400, 600, 300));
    view = await render(
      <div style={{ overflowY: 'auto', height: '300px' }}>
        <table>
          <WindowedRows items={items} columns={1} row={(item, i) => <tr key={i}><td>{item}</td></tr>} />
        </table>
      </div>,
    );
    expect(drawn()).toEqual(items.slice(80, 140));
  });

  it('measures rows of different heights and keeps the spacers as tall as the rows left out', async () => {
    vi.spyOn(HTMLTableSectionElement.prototype, 'getBoundingClientRect').mockImplementation(() => new DOMRect(0, 0, 600, 10000));
    vi.spyOn(HTMLTableRowElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLTableRowElement) {
      return new DOMRect(0, 0, 600, this.classList.contains('tall') ? 64 : 16);
    });
    view = await render(
      <table>
        <WindowedRows
          varying
          items={items}
          columns={1}
          row={(item, i) => (
            <tr key={i} className={i % 2 === 0 ? 'tall' : ''}>
              <td>{item}</td>
            </tr>
          )}
        />
      </table>,
    );
    // 60 rows drawn at first and measured (30 of 64 px, 30 of 16 px): the others are taken as their
    // average, 40 px, which puts 20 of them on the screen's 768 px; 40 stay drawn (1,600 px).
    expect(drawn()).toEqual(items.slice(0, 40));
    expect(spacers()).toEqual([`${2400 - 1600 + 440 * 40}px`]);
  });
});
