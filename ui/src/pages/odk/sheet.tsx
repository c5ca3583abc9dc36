// A sheet over the ledger page for a form or a list: Escape, a press on the darkened background
// or "×" closes it without saving. It takes the keyboard focus when it opens (unless a field of
// its own took it) and gives it back to what held it before when it closes.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { longMonth } from './figures';

export function Sheet(props: { title: string; onClose: () => void; children?: ReactNode; footer?: ReactNode }) {
  const { onClose } = props;
  // What held the focus before the sheet opened, read while the sheet first renders, before any
  // field of the sheet takes the focus.
  const [opener] = useState(() => document.activeElement);
  const sheet = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const node = sheet.current;
    if (node !== null && !node.contains(document.activeElement)) node.focus();
    return () => {
      // Still in the page: not a close (a development re-run of the effects).
      if (node?.isConnected === true) return;
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
    };
  }, [opener]);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // a drop-down list inside the sheet takes its own Escape
      if (event.key === 'Escape' && !event.defaultPrevented) onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    // The backdrop means nothing to assistive technology: a press on it is the mouse's short way
    // to what Escape and the Close button do.
    <div
      className="lg-backdrop"
      role="presentation"
      data-testid="sheet-backdrop"
      onMouseDown={(e) => e.target === e.currentTarget && onClose()}
    >
      <div className="lg-sheet" role="dialog" aria-modal="true" aria-label={props.title} tabIndex={-1} ref={sheet}>
        <div className="lg-sheet-head">
          <h2 className="lg-sheet-title">{props.title}</h2>
          <button type="button" className="lg-icon-btn" aria-label="Close" title="Close" onClick={onClose}>
            ×
          </button>
        </div>
        <div className="lg-sheet-body">{props.children}</div>
        {props.footer !== undefined && <div className="lg-sheet-foot">{props.footer}</div>}
      </div>
    </div>
  );
}

/** A labelled field with its error or hint under it. */
export function Field(props: { label: string; error?: string | null; hint?: ReactNode; children: ReactNode }) {
  return (
    <label className="lg-field">
      <span className="lg-field-label">{props.label}</span>
      {props.children}
      {props.error ? (
        <span className="lg-field-error">{props.error}</span>
      ) : (
        props.hint !== undefined && props.hint !== null && <span className="lg-field-hint">{props.hint}</span>
      )}
    </label>
  );
}

/** The ‹ month › selector over the 24 months. */
export function MonthSelector(props: { months: string[]; value: string; onChange: (m: string) => void; label: (m: string) => string }) {
  const i = props.months.indexOf(props.value);
  return (
    <div className="lg-month">
      <button
        type="button"
        className="lg-icon-btn"
        aria-label="Previous month"
        title="Previous month"
        disabled={i < 0 || i >= props.months.length - 1}
        onClick={() => props.onChange(props.months[i + 1])}
      >
        ‹
      </button>
      <span className="lg-month-name">{props.label(props.value)}</span>
      <button
        type="button"
        className="lg-icon-btn"
        aria-label="Next month"
        title="Next month"
        disabled={i <= 0}
        onClick={() => props.onChange(props.months[i - 1])}
      >
        ›
      </button>
    </div>
  );
}

/** The head of a screen: its own buttons on the left and the month selector on the right. */
export function ScreenHead(props: { months: string[]; month: string; onMonth: (m: string) => void; children?: ReactNode }) {
  return (
    <div className="lg-screen-head">
      {props.children ?? <span />}
      <MonthSelector months={props.months} value={props.month} onChange={props.onMonth} label={longMonth} />
    </div>
  );
}
