// What the ledger's forms share: the checks of typed values, the submit button with the write it
// runs, and the month choices of a drop-down list.
import { useState } from 'react';
import { type DropdownOption } from '../../../components/dropdown';
import { longMonth } from '../figures';
import { useLedger } from '../ledger_context';
import { type Edit } from '../ledger_data';

export const required = 'Required';

/** A positive finite number typed in a field, else null. */
export function positive(text: string): number | null {
  const t = text.trim();
  if (t === '') return null;
  const n = Number(t);
  return Number.isFinite(n) && n > 0 ? n : null;
}

/** Empty, or a finite number of 0 or more; undefined when it is neither. */
export function optionalNonNegative(text: string): number | null | undefined {
  const t = text.trim();
  if (t === '') return null;
  const n = Number(t);
  return Number.isFinite(n) && n >= 0 ? n : undefined;
}

/** A real calendar date written YYYY-MM-DD. */
export function isCalendarDate(text: string): boolean {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (m === null) return false;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(Date.UTC(y, mo - 1, d));
  return date.getUTCFullYear() === y && date.getUTCMonth() === mo - 1 && date.getUTCDate() === d;
}

export const textOrNull = (t: string) => (t.trim() === '' ? null : t.trim());
export const numText = (n: number | null | undefined) => (n === null || n === undefined ? '' : String(n));

/** The form's submit button and the write it runs: "Saving…" meanwhile, closed on success. */
export function useSaving(onClose: () => void) {
  const ledger = useLedger();
  const [saving, setSaving] = useState(false);
  const save = async (edit: Edit) => {
    setSaving(true);
    const ok = await ledger.write(edit);
    setSaving(false);
    if (ok) onClose();
  };
  return { saving, save };
}

export function SubmitButton(props: { saving: boolean; label: string; onClick: () => void; disabled?: boolean }) {
  return (
    <button type="button" className="lg-btn lg-btn-primary" disabled={props.saving || props.disabled} onClick={props.onClick}>
      {props.saving ? 'Saving…' : props.label}
    </button>
  );
}

export const monthOptions = (list: string[]): DropdownOption<string>[] =>
  list.map((m) => ({ value: m, label: longMonth(m), text: longMonth(m) }));
