// The form of one entry of net worth, income or expense: its type, category (a new one may be
// added on the spot), description, amount and month, and for an asset its emergency-fund mark and
// goal. Its checks never reach the back end; a write that fails keeps the form open.
import { useState } from 'react';
import { Dropdown, type DropdownOption } from '../../../components/dropdown';
import { focusOnAppear } from '../../../lib/focus';
import { compact } from '../figures';
import { useLedger } from '../ledger_context';
import { kindNames, kindTypes, newId, sameName, saveEntry, type Entry, type Kind } from '../ledger_data';
import { Field, Sheet } from '../sheet';
import { monthOptions, positive, required, SubmitButton, textOrNull, useSaving } from './form_parts';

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
