// The form of one automatic transfer rule: from and to account, amount, day of the month and note.
// Its checks never reach the back end; a write that fails keeps the form open.
import { useState } from 'react';
import { Dropdown } from '../../../components/dropdown';
import { compact } from '../figures';
import { useLedger } from '../ledger_context';
import { newId, saveTransfer, type TransferRule } from '../ledger_data';
import { Field, Sheet } from '../sheet';
import { positive, required, SubmitButton, textOrNull, useSaving } from './form_parts';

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
