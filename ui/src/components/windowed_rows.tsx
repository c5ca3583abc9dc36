// The body of a long table drawn a window at a time: only the rows on screen, and a step of rows
// around them, are in the page, between two spacer rows that keep the table as tall as all of its
// rows, so the page scrolls as if every row were there. The table shows one line per row (the
// `windowed` style), which makes every row as tall as the first one drawn.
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
 * The rows to draw of `count` rows, each `height` pixels tall, when the first row's top is `top`
 * pixels below the top of a viewport `viewport` pixels tall (negative once scrolled past): the rows
 * on screen, widened to whole steps and by one step on each side.
 */
export function rowWindow(count: number, height: number, top: number, viewport: number): RowWindow {
  const from = Math.max(0, -top) / height;
  const to = Math.max(0, viewport - top) / height;
  const last = Math.min(count, (Math.ceil(to / rowsPerStep) + 1) * rowsPerStep);
  const first = Math.min(Math.max(0, (Math.floor(from / rowsPerStep) - 1) * rowsPerStep), last);
  return { first, last };
}

const sameWindow = (a: RowWindow, b: RowWindow) => a.first === b.first && a.last === b.last;

function Spacer(props: { columns: number; height: number }) {
  if (props.height <= 0) return null;
  return (
    <tr className="spacer-row" aria-hidden="true">
      <td colSpan={props.columns} style={{ height: `${props.height}px` }} />
    </tr>
  );
}

/**
 * A `tbody` with the rows of `items` that are near the screen; `row` draws one of them (a `tr`),
 * `columns` is the table's number of columns.
 */
export function WindowedRows<T>(props: {
  items: readonly T[];
  columns: number;
  row: (item: T, index: number) => ReactNode;
}) {
  const { items } = props;
  const body = useRef<HTMLTableSectionElement>(null);
  const [height, setHeight] = useState(assumedRowHeight);
  const [shown, setShown] = useState<RowWindow>(() => rowWindow(items.length, assumedRowHeight, 0, window.innerHeight));
  const count = items.length;

  useLayoutEffect(() => {
    let frame = 0;
    const place = () => {
      frame = 0;
      const element = body.current;
      if (element === null) return;
      const drawn = element.querySelector('tr:not(.spacer-row)')?.getBoundingClientRect().height ?? 0;
      const rowHeight = drawn > 0 ? drawn : assumedRowHeight;
      const next = rowWindow(count, rowHeight, element.getBoundingClientRect().top, window.innerHeight);
      setHeight((h) => (Math.abs(h - rowHeight) < 0.01 ? h : rowHeight));
      setShown((s) => (sameWindow(s, next) ? s : next));
    };
    const later = () => {
      if (frame === 0) frame = requestAnimationFrame(place);
    };
    place();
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
  return (
    <tbody ref={body}>
      <Spacer columns={props.columns} height={first * height} />
      {items.slice(first, last).map((item, i) => props.row(item, first + i))}
      <Spacer columns={props.columns} height={(count - last) * height} />
    </tbody>
  );
}
