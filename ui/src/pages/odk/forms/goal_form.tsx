// The form of one goal: name, deadline month and year, target, the current amount its linked
// assets give, notes and colour. Its checks never reach the back end; a write that fails keeps
// the form open.
import { useState } from 'react';
import { Dropdown } from '../../../components/dropdown';
import { argb, compact, goalColour, linkedEntries, longMonth, monthKeyRe, palette, shortMonths, sum } from '../figures';
import { useLedger } from '../ledger_context';
import { newId, saveGoal, type Goal } from '../ledger_data';
import { Field, Sheet } from '../sheet';
import { positive, required, SubmitButton, textOrNull, useSaving } from './form_parts';

export function GoalForm(props: { goal: Goal | null; onClose: () => void }) {
  const { data, month: chosenMonth } = useLedger();
  const { goal } = props;
  const now = new Date();
  const thisYear = now.getFullYear();
  const parsed = goal?.deadline ? monthKeyRe.exec(goal.deadline) : null;
  const [name, setName] = useState(goal?.name ?? '');
  const [dlMonth, setDlMonth] = useState<number | null>(parsed ? Number(parsed[2]) : null);
  const [dlYear, setDlYear] = useState<number | null>(parsed ? Number(parsed[1]) : null);
  const [deadlineTouched, setDeadlineTouched] = useState(false);
  const [target, setTarget] = useState(goal !== null ? String(goal.target) : '');
  const [notes, setNotes] = useState(goal?.description ?? '');
  const [colour, setColour] = useState<string | null>(goal === null ? palette[0] : null);
  const [errors, setErrors] = useState<Record<string, boolean>>({});
  const { saving, save } = useSaving(props.onClose);

  const linkName = goal?.name ?? name;
  const linked = linkedEntries(data, { ...(goal ?? emptyGoal), name: linkName }, chosenMonth);
  const current = linked.length > 0 ? sum(linked) : (goal?.current ?? 0);
  const targetValue = positive(target);
  const deadline =
    dlMonth !== null || dlYear !== null
      ? `${dlYear ?? thisYear}-${String(dlMonth ?? now.getMonth() + 1).padStart(2, '0')}`
      : null;
  const years = Array.from({ length: 56 }, (_, i) => thisYear - 5 + i);

  const pickMonth = (m: number) => {
    setDeadlineTouched(true);
    setDlMonth(m);
    if (dlYear === null) setDlYear(thisYear);
  };
  const pickYear = (y: number) => {
    setDeadlineTouched(true);
    setDlYear(y);
    if (dlMonth === null) setDlMonth(now.getMonth() + 1);
  };

  const submit = () => {
    const missing = { name: name.trim() === '', target: targetValue === null };
    setErrors(missing);
    if (missing.name || targetValue === null) return;
    const next: Goal = {
      id: goal?.id ?? newId(data),
      name: name.trim(),
      target: targetValue,
      current,
      deadline: deadlineTouched || goal === null ? deadline : goal.deadline,
      description: textOrNull(notes),
      colorValue: colour !== null ? argb(colour) : (goal?.colorValue ?? argb(palette[0])),
    };
    void save(saveGoal(data, next));
  };

  const chosenColour = colour ?? (goal !== null ? goalColour(goal.colorValue) : palette[0]);
  return (
    <Sheet
      title={goal === null ? 'New Goal' : 'Edit Goal'}
      onClose={props.onClose}
      footer={<SubmitButton saving={saving} label={goal === null ? 'Add Goal' : 'Save Changes'} onClick={submit} />}
    >
      <Field label="Goal Name *" error={errors.name ? required : null}>
        <input value={name} placeholder="e.g. Emergency Fund" onChange={(e) => setName(e.target.value)} />
      </Field>
      <Field label="Deadline" hint={deadline !== null ? longMonth(deadline) : 'No deadline'}>
        <div className="lg-inline">
          <Dropdown
            ariaLabel="Deadline month"
            placeholder="Month"
            value={dlMonth === null ? null : String(dlMonth)}
            options={shortMonths.map((m, i) => ({ value: String(i + 1), label: m, text: m }))}
            onChange={(v) => pickMonth(Number(v))}
          />
          <Dropdown
            ariaLabel="Deadline year"
            placeholder="Year"
            value={dlYear === null ? null : String(dlYear)}
            options={years.map((y) => ({ value: String(y), label: String(y), text: String(y) }))}
            onChange={(v) => pickYear(Number(v))}
          />
          <button
            type="button"
            className="lg-btn"
            onClick={() => {
              setDeadlineTouched(true);
              setDlMonth(null);
              setDlYear(null);
            }}
          >
            Clear
          </button>
        </div>
      </Field>
      <Field label="Target Amount *" error={errors.target ? required : null} hint={targetValue !== null ? compact(targetValue, data.currency) : undefined}>
        <input value={target} placeholder="0" inputMode="decimal" onChange={(e) => setTarget(e.target.value)} />
      </Field>
      <Field
        label="Current Amount"
        hint={linked.length > 0 ? `From ${linked.length} linked asset${linked.length === 1 ? '' : 's'} this month` : 'Set by linking assets to this goal'}
      >
        <input value={compact(current, data.currency)} readOnly disabled />
      </Field>
      <Field label="Notes">
        <textarea value={notes} placeholder="Optional notes…" onChange={(e) => setNotes(e.target.value)} />
      </Field>
      <h3 className="lg-section">COLOUR</h3>
      <div className="lg-swatches">
        {palette.map((c) => (
          <button
            key={c}
            type="button"
            className={c === chosenColour ? 'lg-swatch lg-swatch-on' : 'lg-swatch'}
            style={{ background: c }}
            aria-label={c}
            aria-pressed={c === chosenColour}
            onClick={() => setColour(c)}
          />
        ))}
      </div>
    </Sheet>
  );
}

const emptyGoal: Goal = { id: 0, name: '', target: 0, current: 0, deadline: null, description: null, colorValue: 0 };
