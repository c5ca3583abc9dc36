// The body of a long table drawn a window at a time: only the rows on screen, and a step of rows
// around them, are in the page, between two spacer rows that keep the table as tall as all of its
// rows, so the page (or the box the table scrolls in) scrolls as if every row were there. A table of
// one line per row (the `windowed` style) takes every row to be as tall as the first one drawn; a
// table whose rows wrap measures each row once it was drawn and estimates the others.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';

/** The window moves by this many rows, so scrolling re-renders the table only now and then. */
const rowsPerStep = 20;
/** The height a row is taken to have until one is drawn and measured. */
const assumedRowHeight = 32;

/** The rows drawn: from `first` up to, not including, `last`. */
export interface RowWindow {
  first: number;
  last: number;
}

/**
 * The rows to draw of `count` rows when the rows from position `from` to position `to` (in rows,
 * fractions allowed) are on screen: widened to whole steps and by one step on each side.
 */
function widened(count: number, from: number, to: number): RowWindow {
  const last = Math.min(count, (Math.ceil(to / rowsPerStep) + 1) * rowsPerStep);
  const first = Math.min(Math.max(0, (Math.floor(from / rowsPerStep) - 1) * rowsPerStep), last);
  return { first, last };
}

/**
 * The rows to draw of `count` rows, each `height` pixels tall, when the first row's top is `top`
 * pixels below the top of a viewport `viewport` pixels tall (negative once scrolled past): the rows
 * on screen, widened to whole steps and by one step on each side.
 */
export function rowWindow(count: number, height: number, top: number, viewport: number): RowWindow {
  return widened(count, Math.max(0, -top) / height, Math.max(0, viewport - top) / height);
}

/** The tops of rows of these heights, from 0, followed by the height of them all. */
export function rowTops(heights: readonly number[]): number[] {
  const tops = [0];
  for (const h of heights) tops.push(tops[tops.length - 1] + h);
  return tops;
}

/** Where `y` pixels below the first row's top falls, in rows (fractions within a row), for rows at `tops`. */
function rowAt(tops: readonly number[], y: number): number {
  const count = tops.length - 1;
  if (count <= 0 || y <= 0) return 0;
  // Past the last row: counted on in rows of the average height.
  if (y >= tops[count]) return count + (y - tops[count]) / Math.max(1, tops[count] / count);
  let low = 0;
  let high = count - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (tops[mid] <= y) low = mid;
    else high = mid - 1;
  }
  const height = tops[low + 1] - tops[low];
  return low + (height > 0 ? (y - tops[low]) / height : 0);
}

/** Like `rowWindow`, for rows of different heights whose tops are `tops` (see `rowTops`). */
export function varyingWindow(tops: readonly number[], top: number, viewport: number): RowWindow {
  const count = tops.length - 1;
  return widened(count, rowAt(tops, Math.max(0, -top)), rowAt(tops, Math.max(0, viewport - top)));
}

const sameWindow = (a: RowWindow, b: RowWindow) => a.first === b.first && a.last === b.last;

/** The part of the window's height through which the element can be seen: boxes that scroll or clip around it cut it. */
function visibleBand(element: Element): { top: number; height: number } {
  let top = 0;
  let bottom = window.innerHeight;
  for (let e = element.parentElement; e !== null; e = e.parentElement) {
    const overflow = getComputedStyle(e).overflowY;
    if (overflow === 'auto' || overflow === 'scroll' || overflow === 'hidden') {
      const box = e.getBoundingClientRect();
      if (box.height > 0) {
        top = Math.max(top, box.top);
        bottom = Math.min(bottom, box.bottom);
      }
    }
  }
  return { top, height: Math.max(0, bottom - top) };
}

function Spacer(props: { columns: number; height: number }) {
  if (props.height <= 0) return null;
  return (
    <tr className="spacer-row" aria-hidden="true">
      <td colSpan={props.columns} style={{ height: `${props.height}px` }} />
    </tr>
  );
}

/** The rows drawn in the body (every `tr` but the spacers), in order. */
const drawnRows = (body: HTMLTableSectionElement) =>
  [...body.children].filter((r) => !r.classList.contains('spacer-row'));

/**
 * A `tbody` with the rows of `items` that are near the screen; `row` draws one of them (a `tr`),
 * `columns` is the table's number of columns. With `varying`, rows may differ in height.
 */
export function WindowedRows<T>(props: {
  items: readonly T[];
  columns: number;
  row: (item: T, index: number) => ReactNode;
  varying?: boolean;
}) {
  const { items } = props;
  const varying = props.varying === true;
  const body = useRef<HTMLTableSectionElement>(null);
  const [height, setHeight] = useState(assumedRowHeight);
  const [shown, setShown] = useState<RowWindow>(() => rowWindow(items.length, assumedRowHeight, 0, window.innerHeight));
  const count = items.length;
  // Rows of varying height: each row's measured height (0 until drawn), and a count of changes to them.
  const measured = useRef<number[]>([]);
  const [, setMeasures] = useState(0);
  if (measured.current.length !== count) measured.current = new Array<number>(count).fill(0);

  const heights = () => {
    const known = measured.current.filter((h) => h > 0);
    const estimate = known.length > 0 ? known.reduce((a, b) => a + b, 0) / known.length : assumedRowHeight;
    return measured.current.map((h) => (h > 0 ? h : estimate));
  };

  const place = useRef<() => void>(() => undefined);
  place.current = () => {
    const element = body.current;
    if (element === null) return;
    const band = visibleBand(element);
    const top = element.getBoundingClientRect().top - band.top;
    let next: RowWindow;
    if (varying) {
      next = varyingWindow(rowTops(heights()), top, band.height);
    } else {
      const drawn = drawnRows(element)[0]?.getBoundingClientRect().height ?? 0;
      const rowHeight = drawn > 0 ? drawn : assumedRowHeight;
      setHeight((h) => (Math.abs(h - rowHeight) < 0.01 ? h : rowHeight));
      next = rowWindow(count, rowHeight, top, band.height);
    }
    setShown((s) => (sameWindow(s, next) ? s : next));
  };

  useLayoutEffect(() => {
    let frame = 0;
    const placeNow = () => {
      frame = 0;
      place.current();
    };
    const later = () => {
      if (frame === 0) frame = requestAnimationFrame(placeNow);
    };
    placeNow();
    // Scrolling of the page or of any box around the table, caught on its way down.
    document.addEventListener('scroll', later, { capture: true, passive: true });
    window.addEventListener('resize', later);
    return () => {
      document.removeEventListener('scroll', later, { capture: true });
      window.removeEventListener('resize', later);
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, [count]);

  const last = Math.min(shown.last, count);
  const first = Math.min(shown.first, last);

  // Rows of varying height: the rows just drawn are measured; when one differs from what was
  // taken, the spacers and the window are worked out again.
  useLayoutEffect(() => {
    if (!varying || body.current === null) return;
    let changed = false;
    drawnRows(body.current).forEach((row, i) => {
      const h = row.getBoundingClientRect().height;
      const index = first + i;
      if (h > 0 && index < count && Math.abs(measured.current[index] - h) > 0.5) {
        measured.current[index] = h;
        changed = true;
      }
    });
    if (changed) {
      setMeasures((n) => n + 1);
      place.current();
    }
  }, [varying, items, first, last, count]);

  let above = first * height;
  let below = (count - last) * height;
  if (varying) {
    const tops = rowTops(heights());
    above = tops[first];
    below = tops[count] - tops[last];
  }
  return (
    <tbody ref={body}>
      <Spacer columns={props.columns} height={above} />
      {items.slice(first, last).map((item, i) => props.row(item, first + i))}
      <Spacer columns={props.columns} height={below} />
    </tbody>
  );
}
