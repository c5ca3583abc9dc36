// The statement viewer as pages use it: its script is loaded on first use, and the host says
// "Loading viewer…" until it is there.
import { lazy, Suspense } from 'react';
import type { PdfViewerProps, TableViewerProps } from './statement_viewer';

const LazyPdf = lazy(() => import('./statement_viewer').then((m) => ({ default: m.PdfViewer })));
const LazyTable = lazy(() => import('./statement_viewer').then((m) => ({ default: m.TableViewer })));

const loading = <p className="muted viewer-loading">Loading viewer…</p>;

/** A PDF file drawn page by page; `page` scrolls to that page once it is drawn. */
export function PdfViewer(props: PdfViewerProps) {
  return (
    <Suspense fallback={loading}>
      <LazyPdf {...props} />
    </Suspense>
  );
}

/** Table rows (each a list of cell texts) as a grid with numbered rows. */
export function TableViewer(props: TableViewerProps) {
  return (
    <Suspense fallback={loading}>
      <LazyTable {...props} />
    </Suspense>
  );
}
