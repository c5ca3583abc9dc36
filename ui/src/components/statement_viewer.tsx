// The statement viewer, loaded as a script of its own on first use: a PDF drawn page by page
// through pdf.js, and a table shown as a numbered grid.
import { useEffect, useRef, useState } from 'react';
import { GlobalWorkerOptions, getDocument, type PDFDocumentLoadingTask, type PDFDocumentProxy } from 'pdfjs-dist/legacy/build/pdf.mjs';
import { readFileBytes } from '../lib/commands';
import { plural } from '../lib/format';
import { errorText } from '../ipc';

// The worker is an embedded asset at the site root, beside index.html.
GlobalWorkerOptions.workerSrc = '/pdf.worker.min.mjs';

export const zoomSteps = [60, 80, 100, 125, 150, 200];
const startZoom = zoomSteps.indexOf(100);

export const passwordMessage = 'This PDF needs a password: choose one above.';

function openError(error: unknown): string {
  if (error !== null && typeof error === 'object' && (error as { name?: unknown }).name === 'PasswordException') {
    return passwordMessage;
  }
  return errorText(error);
}

export interface PdfViewerProps {
  path: string;
  password?: string | null;
  page?: number | null;
}

export function PdfViewer(props: PdfViewerProps) {
  const { path, page } = props;
  const password = props.password ?? '';
  const [zoom, setZoom] = useState(startZoom);
  const [doc, setDoc] = useState<PDFDocumentProxy | null>(null);
  const [error, setError] = useState<string | null>(null);
  const area = useRef<HTMLDivElement>(null);
  const drawn = useRef(0);
  // The page to show, read by the drawing loop when each page is done.
  const pageRef = useRef<number | null>(page ?? null);

  // A new file or password: forget the document, read the bytes and open them. A document that
  // is replaced or outlives the viewer is destroyed; late answers are dropped.
  useEffect(() => {
    setDoc(null);
    setError(null);
    let live = true;
    let task: PDFDocumentLoadingTask | null = null;
    readFileBytes(path)
      .then((data) => {
        if (!live) return null;
        task = getDocument(password !== '' ? { data, password } : { data });
        return task.promise;
      })
      .then(
        (loaded) => {
          if (loaded !== null && live) setDoc(loaded);
        },
        (e: unknown) => {
          if (live) setError(openError(e));
        },
      );
    return () => {
      live = false;
      // Destroying the loading task destroys its document too, opened or not.
      if (task !== null) void (task as PDFDocumentLoadingTask).destroy();
    };
  }, [path, password]);

  // Draw every page in order; a newer drawing stops this one between pages.
  useEffect(() => {
    const box = area.current;
    if (doc === null || box === null) return undefined;
    let current = true;
    box.replaceChildren();
    drawn.current = 0;
    const scale = zoomSteps[zoom] / 100;
    const ratio = window.devicePixelRatio || 1;
    void (async () => {
      try {
        for (let n = 1; n <= doc.numPages; n += 1) {
          if (!current) return;
          const pdfPage = await doc.getPage(n);
          if (!current) return;
          const viewport = pdfPage.getViewport({ scale: scale * ratio });
          const canvas = document.createElement('canvas');
          canvas.className = 'viewer-page';
          canvas.dataset.page = String(n);
          canvas.width = Math.floor(viewport.width);
          canvas.height = Math.floor(viewport.height);
          canvas.style.width = `${Math.floor(viewport.width / ratio)}px`;
          canvas.style.height = `${Math.floor(viewport.height / ratio)}px`;
          box.appendChild(canvas);
          await pdfPage.render({ canvas, viewport }).promise;
          if (!current) return;
          drawn.current = n;
          if (n === pageRef.current) scrollToPage(box, n);
        }
      } catch (e) {
        if (current) setError(errorText(e));
      }
    })();
    return () => {
      current = false;
    };
  }, [doc, zoom]);

  // A new page number scrolls at once when that page is already drawn.
  useEffect(() => {
    pageRef.current = page ?? null;
    const box = area.current;
    if (box !== null && page !== null && page !== undefined && page <= drawn.current) scrollToPage(box, page);
  }, [page]);

  return (
    <div className="viewer">
      <div className="viewer-toolbar">
        <span>{doc !== null ? plural(doc.numPages, 'page') : error === null ? 'Loading…' : ''}</span>
        <span className="viewer-zoom">
          <button
            type="button"
            aria-label="Zoom out"
            disabled={zoom === 0}
            onClick={() => setZoom((z) => Math.max(z - 1, 0))}
          >
            −
          </button>
          <span className="mono">{zoomSteps[zoom]}%</span>
          <button
            type="button"
            aria-label="Zoom in"
            disabled={zoom === zoomSteps.length - 1}
            onClick={() => setZoom((z) => Math.min(z + 1, zoomSteps.length - 1))}
          >
            +
          </button>
        </span>
      </div>
      {error !== null && (
        <p className="error-box" role="alert">
          {error}
        </p>
      )}
      <div className="viewer-pages" ref={area} hidden={error !== null} />
    </div>
  );
}

function scrollToPage(box: HTMLElement, n: number): void {
  const canvas = box.querySelector<HTMLElement>(`[data-page="${n}"]`);
  if (canvas === null) return;
  if (typeof box.scrollTo === 'function') box.scrollTo({ top: canvas.offsetTop - box.offsetTop, behavior: 'smooth' });
}

export interface TableViewerProps {
  rows: string[][];
}

export function TableViewer(props: TableViewerProps) {
  const { rows } = props;
  const width = rows.reduce((w, r) => Math.max(w, r.length), 0);
  const columns = Array.from({ length: width }, (_, i) => i);
  return (
    <div className="viewer">
      <div className="viewer-toolbar">
        <span>{rows.length} rows shown</span>
      </div>
      <div className="viewer-grid">
        <table className="grid">
          <tbody>
            {rows.map((row, r) => (
              <tr key={r}>
                <th scope="row" className="mono muted">
                  {r + 1}
                </th>
                {columns.map((c) => (
                  <td key={c}>{row[c] ?? ''}</td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  );
}
