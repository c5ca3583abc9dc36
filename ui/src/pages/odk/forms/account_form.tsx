// The form of one account: name, balance, note, start and end dates, interest rate, nominee and
// comments. Its checks never reach the back end; a write that fails keeps the form open.
import { useState } from 'react';
import { useLedger } from '../ledger_context';
import { newId, saveAccount, type Account } from '../ledger_data';
import { Field, Sheet } from '../sheet';
import { isCalendarDate, numText, optionalNonNegative, required, SubmitButton, textOrNull, useSaving } from './form_parts';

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
