// The shared controls of every page: page header, card, figure tile, status badge, tabs and pills.
import type { KeyboardEvent, ReactNode } from 'react';

export function PageHeader(props: { overline?: string; title: string; subtitle?: ReactNode; actions?: ReactNode }) {
  return (
    <header className="page-header">
      <div className="page-header-text">
        {props.overline !== undefined && <p className="page-overline">{props.overline}</p>}
        <h1 className="page-title">{props.title}</h1>
        {props.subtitle !== undefined && <p className="page-subtitle">{props.subtitle}</p>}
      </div>
      {props.actions !== undefined && <div className="page-actions">{props.actions}</div>}
    </header>
  );
}

export function Card(props: { title?: string; note?: ReactNode; className?: string; children?: ReactNode }) {
  return (
    <section className={props.className ? `card ${props.className}` : 'card'}>
      {(props.title !== undefined || props.note !== undefined) && (
        <div className="card-head">
          {props.title !== undefined && <h2 className="card-title">{props.title}</h2>}
          {props.note !== undefined && <span className="card-note">{props.note}</span>}
        </div>
      )}
      {props.children}
    </section>
  );
}

export function FigureTile(props: { label: string; value: ReactNode; note?: ReactNode }) {
  return (
    <div className="figure">
      <div className="figure-label">{props.label}</div>
      <div className="figure-value mono">{props.value}</div>
      {props.note !== undefined && <div className="figure-note">{props.note}</div>}
    </div>
  );
}

export type Status = 'read' | 'arrived' | 'missing' | 'failed' | 'expected' | 'new' | 'updated' | 'unchanged';

export const statusLabels: Record<Status, string> = {
  read: 'Read',
  arrived: 'Arrived',
  missing: 'Missing',
  failed: 'Failed',
  expected: 'Expected',
  new: 'New',
  updated: 'Updated',
  unchanged: 'Unchanged',
};

export function StatusBadge(props: { status: Status; label?: string }) {
  return <span className={`badge badge-${props.status}`}>{props.label ?? statusLabels[props.status]}</span>;
}

export interface Choice<K extends string> {
  key: K;
  label: string;
}

/**
 * The tab a key moves to from tab `from` of `count`: Left and Right step and go round at the ends,
 * Home and End jump to them; null for any other key.
 */
function tabAfterKey(key: string, from: number, count: number): number | null {
  if (key === 'ArrowRight') return (from + 1) % count;
  if (key === 'ArrowLeft') return (from - 1 + count) % count;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return null;
}

// One row of mutually exclusive buttons; tabs and pills differ in role and look, and the tabs are
// one stop of the Tab key (the chosen tab), moved between with the arrows, Home and End.
function ChoiceRow<K extends string>(props: {
  options: Choice<K>[];
  value: K;
  onChange: (key: K) => void;
  kind: 'tab' | 'pill';
}) {
  const { options, onChange } = props;
  const tab = props.kind === 'tab';
  const chosen = Math.max(options.findIndex((o) => o.key === props.value), 0);
  // The tab a key moves to takes the focus and is shown at once.
  const handleTabKey = (event: KeyboardEvent<HTMLButtonElement>, from: number) => {
    const next = tabAfterKey(event.key, from, options.length);
    if (next === null) return;
    event.preventDefault();
    const row = event.currentTarget.parentElement;
    row?.querySelectorAll<HTMLButtonElement>('[role="tab"]')[next]?.focus();
    onChange(options[next].key);
  };
  return (
    <div className={tab ? 'tabs' : 'pills'} role={tab ? 'tablist' : 'radiogroup'}>
      {options.map((o, i) => {
        const on = o.key === props.value;
        return (
          <button
            key={o.key}
            type="button"
            role={tab ? 'tab' : 'radio'}
            aria-selected={tab ? on : undefined}
            aria-checked={tab ? undefined : on}
            tabIndex={tab ? (i === chosen ? 0 : -1) : undefined}
            className={on ? `${props.kind} ${props.kind}-on` : props.kind}
            onClick={() => onChange(o.key)}
            onKeyDown={tab ? (event) => handleTabKey(event, i) : undefined}
          >
            {o.label}
          </button>
        );
      })}
    </div>
  );
}

export function Tabs<K extends string>(props: { options: Choice<K>[]; value: K; onChange: (key: K) => void }) {
  return <ChoiceRow {...props} kind="tab" />;
}

export function Pills<K extends string>(props: { options: Choice<K>[]; value: K; onChange: (key: K) => void }) {
  return <ChoiceRow {...props} kind="pill" />;
}

/** A page's or card's error text, announced to screen readers; nothing without one. */
export function ErrorBox(props: { text: string | null }) {
  if (props.text === null) return null;
  return (
    <p className="error-box" role="alert">
      {props.text}
    </p>
  );
}
