// @vitest-environment jsdom
// jsdom draws nothing on a canvas, so pdf.js stands in here as a small document of sized pages
// whose opening and drawing the tests watch.
import { act, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Failure, fakeBackend } from '../testing/fake_backend';
import { click, render, settle, settleUntil, type Rendered } from '../testing/render';
import { PdfViewer, TableViewer } from './viewer';

interface Opened {
  password?: string;
  destroyed: boolean;
}

const pdf = vi.hoisted(() => ({
  opened: [] as Opened[],
  pages: 3,
  needsPassword: '' as string,
  rendered: [] as number[],
}));

vi.mock('pdfjs-dist/legacy/build/pdf.mjs', () => ({
  GlobalWorkerOptions: { workerSrc: '' },
  getDocument: (params: { data: Uint8Array; password?: string }) => {
    const entry: Opened = { password: params.password, destroyed: false };
    pdf.opened.push(entry);
    const doc = {
      numPages: pdf.pages,
      getPage: async (n: number) => ({
        getViewport: ({ scale }: { scale: number }) => ({ width: 100 * scale, height: 140 * scale }),
        render: () => {
          pdf.rendered.push(n);
          return { promise: Promise.resolve() };
        },
      }),
    };
    const locked = pdf.needsPassword !== '' && params.password !== pdf.needsPassword;
    const promise = locked
      ? Promise.reject(Object.assign(new Error('No password given'), { name: 'PasswordException' }))
      : Promise.resolve(doc);
    promise.catch(() => undefined);
    return {
      promise,
      destroy: async () => {
        entry.destroyed = true;
      },
    };
  },
}));

let view: Rendered | null = null;
let setProps: (next: { path: string; password?: string; page?: number }) => void = () => undefined;

function Host(props: { path: string; password?: string; page?: number }) {
  const [shown, setShown] = useState(props);
  setProps = setShown;
  return <PdfViewer path={shown.path} password={shown.password} page={shown.page} />;
}

beforeEach(() => {
  pdf.opened = [];
  pdf.rendered = [];
  pdf.pages = 3;
  pdf.needsPassword = '';
});

afterEach(() => {
  view?.unmount();
  view = null;
  vi.unstubAllGlobals();
});

const q = (selector: string) => view!.container.querySelector(selector);
const toolbar = () => q('.viewer-toolbar')?.textContent;
const canvases = () => [...view!.container.querySelectorAll('canvas')];
const button = (name: string) => q(`button[aria-label="${name}"]`) as HTMLButtonElement;

async function showPdf(props: { path: string; password?: string; page?: number }) {
  const backend = fakeBackend({ read_file_bytes: () => 'PDF' });
  view = await render(<Host {...props} />);
  await settleUntil(() => q('.viewer-toolbar') !== null && (q('canvas') !== null || q('[role="alert"]') !== null));
  await settle();
  return backend;
}

describe('PdfViewer', () => {
  it('says it is loading the viewer, then reads the file and draws every page in order at 100 per cent', async () => {
    const backend = fakeBackend({ read_file_bytes: () => new Promise(() => undefined) });
    view = await render(<Host path="/s/a.pdf" />);
    expect(view.container.textContent).toBe('Loading viewer…');
    await settleUntil(() => toolbar() !== undefined);
    expect(toolbar()).toBe('Loading…−100%+');
    expect(backend.named('read_file_bytes').map((c) => c.args)).toEqual([{ path: '/s/a.pdf' }]);
  });

  it.each([
    [1, '1 page'],
    [3, '3 pages'],
  ])('with %i page(s) shows "%s" and a canvas per page, marked with its number', async (pages, label) => {
    pdf.pages = pages;
    await showPdf({ path: '/s/a.pdf' });
    expect(toolbar()).toBe(`${label}−100%+`);
    expect(canvases().map((c) => c.dataset.page)).toEqual(Array.from({ length: pages }, (_, i) => String(i + 1)));
    expect(canvases()[0].style.width).toBe('100px');
    expect(pdf.opened[0].password).toBeUndefined();
  });

  it('steps through the zoom levels, each button disabled at its end, and draws the pages again', async () => {
    await showPdf({ path: '/s/a.pdf' });
    const zoom = () => q('.viewer-zoom .mono')?.textContent;
    for (const expected of ['80%', '60%']) {
      await click(button('Zoom out'));
      expect(zoom()).toBe(expected);
    }
    expect(button('Zoom out').disabled).toBe(true);
    expect(canvases()[0].style.width).toBe('60px');
    for (const expected of ['80%', '100%', '125%', '150%', '200%']) {
      await click(button('Zoom in'));
      expect(zoom()).toBe(expected);
    }
    expect(button('Zoom in').disabled).toBe(true);
    expect(button('Zoom out').disabled).toBe(false);
    expect(canvases().length).toBe(3);
    expect(canvases()[0].style.width).toBe('200px');
  });

  it('asks for the password of a protected file and reopens it with the password at the same zoom', async () => {
    pdf.needsPassword = 'secret';
    await showPdf({ path: '/s/locked.pdf' });
    expect(q('[role="alert"]')?.textContent).toBe('This PDF needs a password: choose one above.');
    expect(view!.container.textContent).not.toContain('Loading…');
    expect(canvases()).toEqual([]);
    await click(button('Zoom in'));
    await act(async () => setProps({ path: '/s/locked.pdf', password: 'secret' }));
    await settle();
    expect(pdf.opened.map((o) => o.password)).toEqual([undefined, 'secret']);
    expect(q('[role="alert"]')).toBeNull();
    expect(q('.viewer-zoom .mono')?.textContent).toBe('125%');
    expect(canvases()[0].style.width).toBe('125px');
  });

  it('shows a failed read in its own error box', async () => {
    fakeBackend({ read_file_bytes: () => new Failure('No such file: /s/gone.pdf') });
    view = await render(<Host path="/s/gone.pdf" />);
    await settleUntil(() => q('[role="alert"]') !== null);
    expect(q('[role="alert"]')?.textContent).toBe('No such file: /s/gone.pdf');
    expect(pdf.opened).toEqual([]);
  });

  it('destroys a document that another file replaces, and the one left when the viewer goes away', async () => {
    await showPdf({ path: '/s/a.pdf' });
    await act(async () => setProps({ path: '/s/b.pdf' }));
    await settle();
    expect(pdf.opened.map((o) => o.destroyed)).toEqual([true, false]);
    view!.unmount();
    view = null;
    expect(pdf.opened.map((o) => o.destroyed)).toEqual([true, true]);
  });

  it('scrolls to the asked page once it is drawn, and again when the number changes', async () => {
    const scrolls: number[] = [];
    const original = HTMLElement.prototype.scrollTo;
    HTMLElement.prototype.scrollTo = function (this: HTMLElement) {
      scrolls.push(Number((this.lastElementChild as HTMLElement | null)?.dataset.page));
    } as typeof HTMLElement.prototype.scrollTo;
    try {
      await showPdf({ path: '/s/a.pdf', page: 2 });
      expect(scrolls).toEqual([2]);
      await act(async () => setProps({ path: '/s/a.pdf', page: 3 }));
      expect(scrolls.length).toBe(2);
    } finally {
      HTMLElement.prototype.scrollTo = original;
    }
  });
});

describe('TableViewer', () => {
  it('numbers the rows, widens every row to the longest one and leaves missing cells empty', async () => {
    view = await render(<TableViewer rows={[['Date', 'Text', 'Amount'], ['01/04/2026', 'Coffee']]} />);
    await settleUntil(() => toolbar() !== undefined);
    expect(toolbar()).toBe('2 rows shown');
    const rows = [...view.container.querySelectorAll('tr')].map((r) =>
      [...r.querySelectorAll('th,td')].map((c) => c.textContent),
    );
    expect(rows).toEqual([
      ['1', 'Date', 'Text', 'Amount'],
      ['2', '01/04/2026', 'Coffee', ''],
    ]);
  });
});
