// The copy of one month's entries of a kind into another month, with a line saying what it will do.
import { useState } from 'react';
import { Dropdown } from '../../../components/dropdown';
import { addMonths, entries as entryCount } from '../figures';
import { useLedger } from '../ledger_context';
import { copyMonth, type Kind } from '../ledger_data';
import { Field, Sheet } from '../sheet';
import { monthOptions, SubmitButton, useSaving } from './form_parts';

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
