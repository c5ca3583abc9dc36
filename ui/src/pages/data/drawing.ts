// The Data page's rows are put on screen a screenful at a time: a page of 200 rows drawn and laid out
// in one go keeps the window from answering for longer than a person waits unnoticed, so the first
// rows come at once and each further step follows once the step before it has been drawn. The
// columns take the widths the first step gives them and keep them, and each step is a table section
// of its own, so a later step neither moves the columns nor has the rows before it laid out again.
import { useEffect, useLayoutEffect, useState, type RefObject } from 'react';

/** The rows of each step, the first one more than a tall window shows at once. */
export const stepRows = 40;

/** The rows drawn as their steps: each step goes in a table section of its own. */
export function steps<T>(rows: readonly T[], drawn: number): T[][] {
  const out: T[][] = [];
  for (let at = 0; at < Math.min(drawn, rows.length); at += stepRows) out.push(rows.slice(at, Math.min(at + stepRows, drawn)));
  return out;
}

/** Runs `next` in a task of its own after the page has drawn what is on it now; returns a cancel. */
function afterDrawing(next: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(next, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
  };
}

/**
 * How many of `count` rows to draw now. A new `view` (another query) starts again with the first
 * step; more rows of the same view (shown further) go on from the rows already drawn.
 */
export function useDrawnRows(count: number, view: string): number {
  const [drawn, setDrawn] = useState({ view, rows: stepRows });
  const rows = drawn.view === view ? drawn.rows : stepRows;
  useEffect(() => {
    if (rows >= count) return undefined;
    return afterDrawing(() => setDrawn({ view, rows: rows + stepRows }));
  }, [count, rows, view]);
  return Math.min(rows, count);
}

/**
 * Once the first rows of a view are drawn, fixes the widths of the table's columns (its <col>
 * elements, one per head cell) at the shares of the table they have then; a new view is measured
 * again, under the automatic layout. A table not laid out (no width) is left as it is.
 */
export function useSteadyColumns(ref: RefObject<HTMLTableElement | null>, view: string, drawn: number): void {
  useLayoutEffect(() => {
    const table = ref.current;
    if (table === null || drawn === 0 || table.dataset.columnsOf === view) return;
    const cols = [...table.querySelectorAll('col')];
    table.style.tableLayout = '';
    table.style.minWidth = '';
    for (const col of cols) col.style.width = '';
    const whole = table.getBoundingClientRect().width;
    const heads = [...table.querySelectorAll('thead th')].map((th) => th.getBoundingClientRect().width);
    if (whole === 0 || heads.length !== cols.length) return;
    cols.forEach((col, i) => {
      col.style.width = `${((100 * heads[i]) / whole).toFixed(3)}%`;
    });
    // A table wider than its box (which then scrolls sideways) stays as wide as it was drawn.
    if (whole > (table.parentElement?.clientWidth ?? whole)) table.style.minWidth = `${whole}px`;
    table.style.tableLayout = 'fixed';
    table.dataset.columnsOf = view;
  }, [ref, view, drawn]);
}
