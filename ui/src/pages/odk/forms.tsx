// The ledger's forms: entries, goals, accounts, transfer rules and the copy of a month. Their
// checks never reach the back end; a write that fails keeps the form open with its values.
import { useState } from 'react';
import { Dropdown, type DropdownOption } from '../../components/dropdown';
import { focusOnAppear } from '../../lib/focus';
import {
  addMonths,
  compact,
  entries as entryCount,
  goalColour,
  linkedEntries,
  longMonth,
  monthKeyRe,
  palette,
  argb,
  shortMonths,
  sum,
} from './figures';
import { useLedger } from './ledger_context';
import {
  copyMonth,
  kindNames,
  kindTypes,
  newId,
  sameName,
  saveAccount,
  saveEntry,
  saveGoal,
  saveTransfer,
  type Account,
  type Edit,
  type Entry,
  type Goal,
  type Kind,
  type TransferRule,
} from './ledger_data';
import { Field, Sheet } from './sheet';

const required = 'Required';

/** A positive finite number typed in a field, else null. */
export function positive(text: string): number | null {
  const t = text.trim();
  if (t === '') return null;
  const n = Number(t);
  return Number.isFinite(n) && n > 0 ? n : null;
}

/** Empty, or a finite number of 0 or more; undefined when it is neither. */
function optionalNonNegative(text: string): number | null | undefined {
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

const textOrNull = (t: string) => (t.trim() === '' ? null : t.trim());
const numText = (n: number | null | undefined) => (n === null || n === undefined ? '' : String(n));

/** The form's submit button and the write it runs: "Saving…" meanwhile, closed on success. */
function useSaving(onClose: () => void) {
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

function SubmitButton(props: { saving: boolean; label: string; onClick: () => void; disabled?: boolean }) {
  return (
    <button type="button" className="lg-btn lg-btn-primary" disabled={props.saving || props.disabled} onClick={props.onClick}>
      {props.saving ? 'Saving…' : props.label}
    </button>
  );
}

const monthOptions = (list: string[]): DropdownOption<string>[] =>
  list.map((m) => ({ value: m, label: longMonth(m), text: longMonth(m) }));

const addCategory = '\u0000add';

export function EntryForm(props: {
  kind: Kind;
  entry: Entry | null;
  month: string;
  type?: string | null;
  category?: string | null;
  onClose: () => void;
}) {
  const { data, months } = useLedger();
  const { kind, entry } = props;
  const types = kindTypes[kind];
  const [type, setType] = useState(entry?.type ?? (props.type && types.includes(props.type) ? props.type : types[0]));
  const [category, setCategory] = useState<string | null>(entry?.category ?? props.category ?? null);
  const [added, setAdded] = useState<string[]>([]);
  const [adding, setAdding] = useState(false);
  const [newCategory, setNewCategory] = useState('');
  const [description, setDescription] = useState(entry?.description ?? '');
  const [amount, setAmount] = useState(entry !== null ? String(entry.amount) : '');
  const [month, setMonth] = useState(entry?.monthYear ?? props.month);
  const [ef, setEf] = useState(entry?.isEmergencyFund === true);
  const [goal, setGoal] = useState<string>(entry?.goal ?? '');
  const [errors, setErrors] = useState<Record<string, boolean>>({});
  const { saving, save } = useSaving(props.onClose);

  const used = [...new Set(data[kind].map((e) => e.category))].filter((c) => c !== '').sort();
  const categories = [...used];
  for (const c of [...added, category ?? '']) if (c !== '' && !categories.includes(c)) categories.unshift(c);
  const monthList = months.includes(month) ? months : [...months, month];
  const amountValue = positive(amount);
  const knownGoal = data.goals.find((g) => sameName(g.name, goal));
  const goalOptions: DropdownOption<string>[] = [
    { value: '', label: 'None', text: 'None' },
    ...data.goals.map((g) => ({ value: g.name, label: g.name, text: g.name })),
  ];
  if (goal.trim() !== '' && knownGoal === undefined)
    goalOptions.push({ value: goal, label: `${goal} (not a goal yet)`, text: goal });

  const takeNewCategory = () => {
    const t = newCategory.trim();
    if (t === '') return;
    setAdded([...added, t]);
    setCategory(t);
    setAdding(false);
    setNewCategory('');
  };

  const submit = () => {
    const missing = {
      category: category === null || category === '',
      description: description.trim() === '',
      amount: amountValue === null,
      month: month === '',
    };
    setErrors(missing);
    if (Object.values(missing).some(Boolean) || amountValue === null || category === null) return;
    const asset = kind === 'networth' && type === 'Asset';
    const next: Entry = {
      id: entry?.id ?? newId(data),
      type,
      category,
      description,
      amount: amountValue,
      monthYear: month,
    };
    if (kind === 'networth') {
      next.isEmergencyFund = asset ? ef : entry?.isEmergencyFund === true;
      next.goal = asset ? (knownGoal?.name ?? textOrNull(goal)) : (entry?.goal ?? null);
    }
    void save(saveEntry(data, kind, next));
  };

  return (
    <Sheet
      title={`${entry === null ? 'Add' : 'Edit'} ${kindNames[kind]}`}
      onClose={props.onClose}
      footer={<SubmitButton saving={saving} label={entry === null ? 'Add Entry' : 'Save Changes'} onClick={submit} />}
    >
      <h3 className="lg-section">TYPE</h3>
      <div className="lg-choice-row">
        {types.map((t) => (
          <button key={t} type="button" className={t === type ? 'lg-chip lg-chip-on' : 'lg-chip'} aria-pressed={t === type} onClick={() => setType(t)}>
            {t}
          </button>
        ))}
      </div>
      <h3 className="lg-section">DETAILS</h3>
      <Field label="Category *" error={errors.category ? required : null}>
        <Dropdown
          ariaLabel="Category"
          value={category}
          options={[
            ...categories.map((c) => ({ value: c, label: c, text: c })),
            { value: addCategory, label: '+ Add category', text: '+ Add category' },
          ]}
          onChange={(v) => (v === addCategory ? setAdding(true) : setCategory(v))}
        />
      </Field>
      {adding && (
        <div className="lg-inline">
          <input
            aria-label="New category"
            placeholder="New category"
            value={newCategory}
            ref={focusOnAppear}
            onChange={(e) => setNewCategory(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') takeNewCategory();
            }}
          />
          <button type="button" className="lg-icon-btn" aria-label="Add" onClick={takeNewCategory}>
            ✓
          </button>
          <button type="button" className="lg-icon-btn" aria-label="Cancel" onClick={() => setAdding(false)}>
            ×
          </button>
        </div>
      )}
      <Field label="Description *" error={errors.description ? required : null}>
        <input value={description} placeholder="Short description" onChange={(e) => setDescription(e.target.value)} />
      </Field>
      <Field label="Amount *" error={errors.amount ? required : null} hint={amountValue !== null ? compact(amountValue, data.currency) : undefined}>
        <input value={amount} placeholder="0" inputMode="decimal" onChange={(e) => setAmount(e.target.value)} />
      </Field>
      <Field label="Month" error={errors.month ? required : null}>
        <Dropdown ariaLabel="Month" value={month} options={monthOptions(monthList)} onChange={setMonth} />
      </Field>
      {kind === 'networth' && type === 'Asset' && (
        <>
          <h3 className="lg-section">OPTIONS</h3>
          <label className="lg-check">
            <input type="checkbox" checked={ef} onChange={(e) => setEf(e.target.checked)} />
            Include in Emergency Fund
          </label>
          <Field label="Link to Goal">
            <Dropdown ariaLabel="Link to Goal" value={knownGoal?.name ?? goal} options={goalOptions} onChange={setGoal} />
          </Field>
        </>
      )}
    </Sheet>
  );
}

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

export function AccountForm(props: { account: Account | null; onClose: () => void }) {
  const { data } = useLedger();
  const a = props.account;
  const [v, setV] = useState({
    name: a?.name ?? '',
    balance: numText(a?.balance),
    note: a?.note ?? '',
    startDate: a?.startDate ?? '',
    stopDate: a?.stopDate ?? '',
    interestRate: numText(a?.interestRate),
    nominee: a?.nominee ?? '',
    comments: a?.comments ?? '',
  });
  const [errors, setErrors] = useState<Record<string, string | null>>({});
  const { saving, save } = useSaving(props.onClose);
  const set = (key: keyof typeof v) => (e: { target: { value: string } }) => setV({ ...v, [key]: e.target.value });

  const submit = () => {
    const balance = optionalNonNegative(v.balance);
    const rate = optionalNonNegative(v.interestRate);
    const start = v.startDate.trim();
    const stop = v.stopDate.trim();
    const startOk = start === '' || isCalendarDate(start);
    let stopError: string | null = null;
    if (stop !== '' && !isCalendarDate(stop)) stopError = 'YYYY-MM-DD';
    else if (stop !== '' && start !== '' && startOk && stop < start) stopError = 'YYYY-MM-DD, not before the start';
    const found = {
      name: v.name.trim() === '' ? required : null,
      balance: balance === undefined ? 'Enter a number of 0 or more' : null,
      startDate: startOk ? null : 'YYYY-MM-DD',
      stopDate: stopError,
      interestRate: rate === undefined ? 'Enter a number of 0 or more' : null,
    };
    setErrors(found);
    if (Object.values(found).some((x) => x !== null) || balance === undefined || rate === undefined) return;
    void save(
      saveAccount(data, {
        id: a?.id ?? newId(data),
        name: v.name.trim(),
        balance,
        note: textOrNull(v.note),
        startDate: textOrNull(start),
        stopDate: textOrNull(stop),
        interestRate: rate,
        comments: textOrNull(v.comments),
        nominee: textOrNull(v.nominee),
      }),
    );
  };

  return (
    <Sheet
      title={a === null ? 'New Account' : 'Edit Account'}
      onClose={props.onClose}
      footer={<SubmitButton saving={saving} label={a === null ? 'Add Account' : 'Save Changes'} onClick={submit} />}
    >
      <Field label="Account Name *" error={errors.name}>
        <input value={v.name} onChange={set('name')} />
      </Field>
      <Field label="Balance" error={errors.balance}>
        <input value={v.balance} inputMode="decimal" onChange={set('balance')} />
      </Field>
      <Field label="Note">
        <input value={v.note} onChange={set('note')} />
      </Field>
      <Field label="Start Date" error={errors.startDate}>
        <input value={v.startDate} placeholder="YYYY-MM-DD" onChange={set('startDate')} />
      </Field>
      <Field label="End Date" error={errors.stopDate}>
        <input value={v.stopDate} placeholder="YYYY-MM-DD" onChange={set('stopDate')} />
      </Field>
      <Field label="Interest Rate (% p.a.)" error={errors.interestRate}>
        <input value={v.interestRate} placeholder="0.00" inputMode="decimal" onChange={set('interestRate')} />
      </Field>
      <Field label="Nominee">
        <input value={v.nominee} onChange={set('nominee')} />
      </Field>
      <Field label="Comments">
        <textarea value={v.comments} onChange={set('comments')} />
      </Field>
    </Sheet>
  );
}

export function TransferForm(props: { rule: TransferRule | null; onClose: () => void }) {
  const { data } = useLedger();
  const r = props.rule;
  const [from, setFrom] = useState<string | null>(r !== null ? String(r.fromAccountId) : null);
  const [to, setTo] = useState<string | null>(r !== null ? String(r.toAccountId) : null);
  const [amount, setAmount] = useState(r !== null ? String(r.amount) : '');
  const [day, setDay] = useState(r !== null ? String(r.dayOfMonth) : '');
  const [note, setNote] = useState(r?.note ?? '');
  const [errors, setErrors] = useState<Record<string, string | null>>({});
  const { saving, save } = useSaving(props.onClose);
  const accountOptions = data.accounts.map((a) => ({ value: String(a.id), label: a.name, text: a.name }));

  const submit = () => {
    const amountValue = positive(amount);
    const dayText = day.trim();
    const dayValue = /^\d+$/.test(dayText) ? Number(dayText) : NaN;
    const dayOk = Number.isInteger(dayValue) && dayValue >= 1 && dayValue <= 31;
    const found = {
      from: from === null ? required : null,
      to: to === null ? required : to === from ? 'Choose a different account' : null,
      amount: amountValue === null ? required : null,
      day: dayOk ? null : '1-31',
    };
    setErrors(found);
    if (Object.values(found).some((x) => x !== null) || amountValue === null || from === null || to === null) return;
    void save(
      saveTransfer(data, {
        id: r?.id ?? newId(data),
        fromAccountId: Number(from),
        toAccountId: Number(to),
        amount: amountValue,
        dayOfMonth: dayValue,
        note: textOrNull(note),
      }),
    );
  };

  return (
    <Sheet
      title={r === null ? 'New Transfer' : 'Edit Transfer'}
      onClose={props.onClose}
      footer={<SubmitButton saving={saving} label={r === null ? 'Add Transfer' : 'Save Changes'} onClick={submit} />}
    >
      <Field label="From Account *" error={errors.from}>
        <Dropdown ariaLabel="From Account" value={from} options={accountOptions} onChange={setFrom} />
      </Field>
      <Field label="To Account *" error={errors.to}>
        <Dropdown ariaLabel="To Account" value={to} options={accountOptions} onChange={setTo} />
      </Field>
      <Field label="Amount *" error={errors.amount} hint={positive(amount) !== null ? compact(Number(amount), data.currency) : undefined}>
        <input value={amount} placeholder="0" inputMode="decimal" onChange={(e) => setAmount(e.target.value)} />
      </Field>
      <Field label="Day of Month *" error={errors.day}>
        <input value={day} placeholder="1-31" inputMode="numeric" onChange={(e) => setDay(e.target.value)} />
      </Field>
      <Field label="Note">
        <input value={note} onChange={(e) => setNote(e.target.value)} />
      </Field>
    </Sheet>
  );
}

/** The proposed to month: the next month, or the previous one from the current month. */
export const copyTarget = (month: string, months: string[]) =>
  month === months[0] ? addMonths(month, -1) : addMonths(month, 1);

export function CopyMonthForm(props: { kind: Kind; onClose: () => void }) {
  const { data, months, month } = useLedger();
  const [from, setFrom] = useState(month);
  const [to, setTo] = useState(copyTarget(month, months));
  const { saving, save } = useSaving(props.onClose);
  const count = data[props.kind].filter((e) => e.monthYear === from).length;
  const already = data[props.kind].filter((e) => e.monthYear === to).length;
  const monthList = (m: string) => monthOptions(months.includes(m) ? months : [...months, m]);
  let info: string;
  let infoClass = 'lg-info';
  if (from === to) info = 'From and To must be different months.';
  else if (count === 0) info = 'No entries in the selected From month.';
  else if (already > 0) {
    info = `To month already has ${entryCount(already)}. New entries will be added alongside them.`;
    infoClass = 'lg-info lg-warn';
  } else info = `${entryCount(count)} will be copied.`;
  const possible = from !== to && count > 0;

  return (
    <Sheet
      title="Copy Month"
      onClose={props.onClose}
      footer={
        <SubmitButton
          saving={saving}
          label={`Copy ${entryCount(count)}`}
          disabled={!possible}
          onClick={() => possible && void save(copyMonth(data, props.kind, from, to))}
        />
      }
    >
      <p>Copy all entries from one month to another.</p>
      <Field label="From month">
        <Dropdown ariaLabel="From month" value={from} options={monthList(from)} onChange={setFrom} />
      </Field>
      <Field label="To month">
        <Dropdown ariaLabel="To month" value={to} options={monthList(to)} onChange={setTo} />
      </Field>
      <p className={infoClass}>{info}</p>
    </Sheet>
  );
}
