// The entry screens of net worth, income and expenses for the chosen month: totals per type,
// filter chips, the list with its edit and delete, the entry form and the copy of a month.
import { useState } from 'react';
import { compact, entries as entryCount, longMonth, ofMonth, sum, typeColour } from './figures';
import { CopyMonthForm } from './forms/copy_month_form';
import { EntryForm } from './forms/entry_form';
import { useLedger } from './ledger_context';
import { deleteEntry, kindNames, kindTypes, sameName, type Entry, type Kind } from './ledger_data';
import { ScreenHead } from './sheet';

const lowerNames: Record<Kind, string> = { networth: 'net worth', income: 'income', expense: 'expense' };

function toggle(list: string[], value: string): string[] {
  return list.includes(value) ? list.filter((v) => v !== value) : [...list, value];
}

function Chips(props: { title: string; options: string[]; chosen: string[]; onChange: (next: string[]) => void }) {
  return (
    <div className="lg-chips">
      <span className="lg-chips-title">{props.title}</span>
      {props.options.map((o) => (
        <button
          key={o}
          type="button"
          className={props.chosen.includes(o) ? 'lg-chip lg-chip-on' : 'lg-chip'}
          aria-pressed={props.chosen.includes(o)}
          onClick={() => props.onChange(toggle(props.chosen, o))}
        >
          {o}
        </button>
      ))}
      {props.chosen.length > 0 && (
        <button type="button" className="lg-link" onClick={() => props.onChange([])}>
          Clear all
        </button>
      )}
    </div>
  );
}

/** The delete question of an entry. */
export const entryDeleteMessage = (kind: Kind, e: Entry, currency: string) =>
  `Delete this ${lowerNames[kind]} entry?\n\n${e.description}: ${compact(e.amount, currency)} (${e.category}, ${longMonth(e.monthYear)})`;

export function EntryScreen(props: { kind: Kind }) {
  const ledger = useLedger();
  const { data, month, months, filter } = ledger;
  const { kind } = props;
  const types = kindTypes[kind];
  const [chosenTypes, setChosenTypes] = useState<string[]>(filter?.type ? [filter.type] : []);
  const [chosenCategories, setChosenCategories] = useState<string[]>(filter?.category ? [filter.category] : []);
  const [tags, setTags] = useState<string[]>([]);
  const [selected, setSelected] = useState<number | null>(null);
  const [form, setForm] = useState<{ entry: Entry | null } | null>(null);
  const [copying, setCopying] = useState(false);

  const monthEntries = ofMonth(data[kind], month);
  const categories = [...new Set(data[kind].map((e) => e.category))].filter((c) => c !== '').sort();
  const goalName = (e: Entry) => data.goals.find((g) => sameName(g.name, e.goal))?.name ?? e.goal ?? null;
  const linkedGoals = [...new Set(monthEntries.map(goalName).filter((g): g is string => g !== null && g !== ''))].sort();
  const efTag = 'Emergency Fund';
  const goalTags = tags.filter((t) => t !== efTag);
  const shown = monthEntries.filter(
    (e) =>
      (chosenTypes.length === 0 || chosenTypes.includes(e.type)) &&
      (chosenCategories.length === 0 || chosenCategories.includes(e.category)) &&
      (!tags.includes(efTag) || e.isEmergencyFund === true) &&
      (goalTags.length === 0 || goalTags.some((g) => sameName(g, e.goal))),
  );

  const remove = async (e: Entry) => {
    if (await ledger.remove(entryDeleteMessage(kind, e, data.currency), deleteEntry(data, kind, e.id))) setSelected(null);
  };

  return (
    <div className="lg-screen">
      <ScreenHead months={months} month={month} onMonth={ledger.setMonth}>
        <button type="button" className="lg-btn" onClick={() => setCopying(true)}>
          Copy Month
        </button>
      </ScreenHead>
      <div className="lg-strip">
        {types.map((t) => (
          <div key={t} className="lg-strip-item" style={{ color: typeColour(t) }}>
            <span className="lg-strip-label">{t}</span>
            <span className="mono">{compact(sum(monthEntries.filter((e) => e.type === t)), data.currency)}</span>
          </div>
        ))}
      </div>
      <Chips
        title="FILTER"
        options={[...types, ...categories]}
        chosen={[...chosenTypes, ...chosenCategories]}
        onChange={(next) => {
          setChosenTypes(next.filter((v) => types.includes(v)));
          setChosenCategories(next.filter((v) => !types.includes(v)));
        }}
      />
      {kind === 'networth' && <Chips title="TAGS" options={[efTag, ...linkedGoals]} chosen={tags} onChange={setTags} />}
      <div className="lg-count">
        <span>{entryCount(shown.length)}</span>
        <span className="mono">Total: {compact(sum(shown), data.currency)}</span>
      </div>
      {shown.length === 0 ? (
        <p className="muted">No {kind} entries found</p>
      ) : (
        <ul className="lg-entries">
          {shown.map((e) => {
            const on = selected === e.id;
            const goal = goalName(e);
            return (
              <li key={e.id} className={on ? 'lg-entry lg-entry-on' : 'lg-entry'}>
                <button type="button" className="lg-entry-main" aria-pressed={on} onClick={() => setSelected(on ? null : e.id)}>
                  <span className="lg-entry-bar" style={{ background: typeColour(e.type) }} />
                  <span className="lg-entry-text">
                    <span className="lg-entry-desc">{e.description}</span>
                    <span className="lg-entry-meta">
                      <span className="lg-badge">{e.category}</span>
                      <span>{e.type}</span>
                      {e.isEmergencyFund === true && <span className="lg-tag">EF</span>}
                      {goal !== null && goal !== '' && <span className="lg-tag">⚑ {goal}</span>}
                    </span>
                  </span>
                  <span className="lg-entry-amount mono">{compact(e.amount, data.currency)}</span>
                </button>
                {on && (
                  <div className="lg-entry-actions">
                    <button type="button" className="lg-btn" onClick={() => setForm({ entry: e })}>
                      Edit
                    </button>
                    <button type="button" className="lg-btn lg-btn-danger" onClick={() => void remove(e)}>
                      Delete
                    </button>
                  </div>
                )}
              </li>
            );
          })}
        </ul>
      )}
      <button type="button" className="lg-fab" onClick={() => setForm({ entry: null })}>
        + Add {kindNames[kind]}
      </button>
      {form !== null && (
        <EntryForm
          kind={kind}
          entry={form.entry}
          month={month}
          type={filter?.type ?? null}
          category={filter?.category ?? null}
          onClose={() => setForm(null)}
        />
      )}
      {copying && <CopyMonthForm kind={kind} onClose={() => setCopying(false)} />}
    </div>
  );
}
