// The ledger dashboard for the chosen month: net worth with its chart, asset allocation with the
// planned percentages, liabilities, savings, income and expense breakdowns, goals and the
// emergency fund.
import { useState, type ReactNode } from 'react';
import { BarList, LineChart, RingChart, type Slice } from './charts';
import {
  bad,
  byCategory,
  compact,
  emergencyFund,
  good,
  goalColour,
  linkedEntries,
  netWorth,
  ofMonth,
  otherColour,
  paletteAt,
  sum,
} from './figures';
import { EntryForm } from './forms/entry_form';
import { GoalForm } from './forms/goal_form';
import { Bar, DeadlineNote, goalFigures, overall, percent } from './goals';
import { useLedger } from './ledger_context';
import { savePlanned, type Entry, type Kind } from './ledger_data';
import { ScreenHead, Sheet } from './sheet';

function DashCard(props: { title: string; add?: { label: string; sign?: string; run: () => void }[]; children?: ReactNode; className?: string }) {
  return (
    <section className={props.className ? `lg-card ${props.className}` : 'lg-card'}>
      <div className="lg-card-head">
        <h3 className="lg-card-title">{props.title}</h3>
        <span className="lg-card-actions">
          {props.add?.map((a) => (
            <button key={a.label} type="button" className="lg-icon-btn" aria-label={a.label} title={a.label} onClick={a.run}>
              {a.sign ?? '+'}
            </button>
          ))}
        </span>
      </div>
      {props.children}
    </section>
  );
}

const signed = (n: number) => (n >= 0 ? good : bad);

function slices(entries: Entry[], offset: number): Slice[] {
  return byCategory(entries).map((c, i) => ({ ...c, colour: paletteAt(i + offset) }));
}

function Breakdown(props: {
  slices: Slice[];
  centre: string;
  empty: string;
  onPick: (category: string) => void;
  extra?: (s: Slice) => ReactNode;
  footer?: ReactNode;
}) {
  const { data } = useLedger();
  const [hovered, setHovered] = useState<string | null>(null);
  if (props.slices.length === 0) return <p className="muted">{props.empty}</p>;
  return (
    <div className="lg-breakdown">
      <RingChart slices={props.slices} centre={props.centre} currency={data.currency} hovered={hovered} onHover={setHovered} onPick={props.onPick} />
      <div className="lg-breakdown-list">
        <BarList slices={props.slices} currency={data.currency} hovered={hovered} onHover={setHovered} onPick={props.onPick} extra={props.extra} />
        {props.footer}
      </div>
    </div>
  );
}

/** Checks the planned percentages typed for the shown categories: an error text, or the numbers. */
export function checkPlanned(values: Record<string, string>): { error: string; bad: string[] } | { pct: Record<string, number> } {
  const wrong: string[] = [];
  const pct: Record<string, number> = {};
  for (const [category, text] of Object.entries(values)) {
    const t = text.trim();
    const n = Number(t);
    if (t === '' || !Number.isFinite(n) || n < 0 || n > 100) wrong.push(category);
    else pct[category] = n;
  }
  if (wrong.length > 0) return { error: `Enter a number from 0-100 for ${wrong.join(', ')}.`, bad: wrong };
  const total = Object.values(pct).reduce((a, b) => a + b, 0);
  if (Math.abs(total - 100) > 0.01)
    return { error: `Planned % must add up to 100% — currently ${Number(total.toFixed(2))}%.`, bad: [] };
  return { pct };
}

function AssetAllocation(props: { assets: Slice[]; onPick: (category: string) => void }) {
  const { data, write } = useLedger();
  const [editing, setEditing] = useState<Record<string, string> | null>(null);
  const [error, setError] = useState<{ error: string; bad: string[] } | null>(null);
  const [saving, setSaving] = useState(false);
  const total = props.assets.reduce((n, s) => n + s.value, 0);
  const planned = (name: string, value: number) => data.planned[name] ?? (total > 0 ? Math.round((value / total) * 100) : 0);

  const start = () => {
    setError(null);
    setEditing(Object.fromEntries(props.assets.map((s) => [s.name, String(planned(s.name, s.value))])));
  };
  const save = async () => {
    if (editing === null) return;
    const checked = checkPlanned(editing);
    if ('error' in checked) {
      setError(checked);
      return;
    }
    setError(null);
    setSaving(true);
    const ok = await write(savePlanned(data, checked.pct));
    setSaving(false);
    if (ok) setEditing(null);
  };
  const typedTotal = editing === null ? 0 : Object.values(editing).reduce((n, t) => n + (Number(t.trim()) || 0), 0);

  const extra = (s: Slice) =>
    editing === null ? (
      <span className="lg-planned mono">{planned(s.name, s.value)}%</span>
    ) : (
      <input
        className={error?.bad.includes(s.name) ? 'lg-planned-input lg-invalid' : 'lg-planned-input'}
        aria-label={`Planned % for ${s.name}`}
        aria-invalid={error?.bad.includes(s.name) === true}
        value={editing[s.name] ?? ''}
        onChange={(e) => setEditing({ ...editing, [s.name]: e.target.value })}
      />
    );

  return (
    <DashCard title="Asset Allocation" add={props.assets.length > 0 && editing === null ? [{ label: 'Edit planned %', sign: '✎', run: start }] : []}>
      <Breakdown
        slices={props.assets}
        centre="Assets"
        empty="No assets recorded"
        onPick={props.onPick}
        extra={extra}
        footer={
          editing !== null && (
            <div className="lg-planned-foot">
              <span style={{ color: Math.abs(typedTotal - 100) <= 0.01 ? good : bad }}>Total: {Number(typedTotal.toFixed(2))}%</span>
              <button type="button" className="lg-btn" onClick={() => setEditing(null)}>
                Cancel
              </button>
              <button type="button" className="lg-btn lg-btn-primary" disabled={saving} onClick={() => void save()}>
                {saving ? 'Saving…' : 'Save'}
              </button>
              {error !== null && <p className="lg-field-error">{error.error}</p>}
            </div>
          )
        }
      />
    </DashCard>
  );
}

type DashForm = { kind: Kind; type?: string } | { goal: true } | null;
type DashList = { title: string; entries: Entry[]; empty: string } | null;

export function Dashboard() {
  const ledger = useLedger();
  const { data, month, months } = ledger;
  const [form, setForm] = useState<DashForm>(null);
  const [list, setList] = useState<DashList>(null);
  const currency = data.currency;

  const nw = ofMonth(data.networth, month);
  const { assets, liabilities, net } = netWorth(nw);
  const income = sum(ofMonth(data.income, month));
  const expense = sum(ofMonth(data.expense, month));
  const assetSlices = slices(nw.filter((e) => e.type === 'Asset'), 0);
  const liabilitySlices = slices(nw.filter((e) => e.type === 'Liability'), 6);
  const figures = goalFigures(data, month).filter((f) => f.share < 1);
  const all = overall(figures);
  const ef = emergencyFund(data, month);
  const showShare = ef.fund > 0 && ef.target > 0;

  const pick = (kind: Kind, type: string | null) => (category: string) => ledger.open(kind, { type, category });

  return (
    <div className="lg-screen">
      <ScreenHead months={months} month={month} onMonth={ledger.setMonth} />
      <div className="lg-dash">
        <DashCard title="Net Worth" className="lg-wide" add={[{ label: 'Add net worth entry', run: () => setForm({ kind: 'networth' }) }]}>
          <div className="lg-net">
            <div className="lg-net-figures">
              <span className="lg-big mono" style={{ color: signed(net) }}>
                {compact(net, currency)}
              </span>
              <span className="lg-line-item">
                Assets <span className="mono">{compact(assets, currency)}</span>
              </span>
              <span className="lg-line-item">
                Liabilities <span className="mono">{compact(liabilities, currency)}</span>
              </span>
            </div>
            <LineChart
              months={months}
              currency={currency}
              names={[{ name: 'Net Worth', colour: otherColour }]}
              series={(m) => [netWorth(ofMonth(data.networth, m)).net]}
            />
          </div>
        </DashCard>
        <AssetAllocation assets={assetSlices} onPick={pick('networth', 'Asset')} />
        <DashCard title="Liability Breakdown">
          <Breakdown slices={liabilitySlices} centre="Liabilities" empty="No liabilities recorded" onPick={pick('networth', 'Liability')} />
        </DashCard>
        <DashCard
          title="Savings"
          className="lg-wide"
          add={[
            { label: 'Add income', run: () => setForm({ kind: 'income' }) },
            { label: 'Add expense', sign: '−', run: () => setForm({ kind: 'expense' }) },
          ]}
        >
          <div className="lg-net">
            <div className="lg-net-figures">
              <span className="lg-big mono" style={{ color: signed(income - expense) }}>
                {compact(income - expense, currency)}
              </span>
              <button type="button" className="lg-line-item lg-link" onClick={() => ledger.open('income')}>
                Income <span className="mono">{compact(income, currency)}</span>
              </button>
              <button type="button" className="lg-line-item lg-link" onClick={() => ledger.open('expense')}>
                Expenses <span className="mono">{compact(expense, currency)}</span>
              </button>
            </div>
            <LineChart
              months={months}
              currency={currency}
              aspect={[360, 135]}
              names={[
                { name: 'Income', colour: '#039BE5' },
                { name: 'Expenses', colour: '#FFA726' },
              ]}
              series={(m) => [sum(ofMonth(data.income, m)), sum(ofMonth(data.expense, m))]}
            />
          </div>
        </DashCard>
        <DashCard title="Income Breakdown" add={[{ label: 'Add entry', run: () => setForm({ kind: 'income' }) }]}>
          <Breakdown slices={slices(ofMonth(data.income, month), 0)} centre="Income" empty="No data recorded" onPick={pick('income', null)} />
        </DashCard>
        <DashCard title="Expense Breakdown" add={[{ label: 'Add entry', run: () => setForm({ kind: 'expense' }) }]}>
          <Breakdown slices={slices(ofMonth(data.expense, month), 4)} centre="Expense" empty="No data recorded" onPick={pick('expense', null)} />
        </DashCard>
        <DashCard title="Goals" add={[{ label: 'Add goal', run: () => setForm({ goal: true }) }]}>
          {figures.length === 0 ? (
            <p className="muted">No active goals</p>
          ) : (
            <>
              <div className="lg-goal-figures">
                <span>{percent(all.share)} overall</span>
                <span className="mono">
                  {compact(all.current, currency)} / {compact(all.target, currency)}
                </span>
              </div>
              <Bar share={all.share} colour={good} />
              <span className="lg-small">{figures.length} GOALS</span>
              <ul className="lg-goal-rows">
                {figures.map((f) => (
                  <li key={f.goal.id}>
                    <button
                      type="button"
                      className="lg-goal-row"
                      onClick={() => setList({ title: f.goal.name, entries: linkedEntries(data, f.goal, month), empty: 'No assets linked to this goal yet' })}
                    >
                      <span className="lg-goal-head">
                        <span className="lg-goal-name">{f.goal.name}</span>
                        <span>{percent(f.share)}</span>
                      </span>
                      <Bar share={f.share} colour={goalColour(f.goal.colorValue)} />
                      <span className="lg-goal-head">
                        <span className="mono">
                          {compact(f.current, currency)} / {compact(f.goal.target, currency)}
                        </span>
                        <DeadlineNote figure={f} />
                      </span>
                    </button>
                  </li>
                ))}
              </ul>
            </>
          )}
        </DashCard>
        <DashCard title="Emergency Fund">
          <button
            type="button"
            className="lg-ef"
            onClick={() =>
              setList({
                title: 'Emergency Fund Assets',
                entries: nw.filter((e) => e.isEmergencyFund === true),
                empty: 'No assets linked yet',
              })
            }
          >
            <span className="lg-big mono" style={{ color: ef.colour }} data-testid="ef-fund">
              {ef.fund === 0 ? '—' : compact(ef.fund, currency)}
            </span>
            {showShare && (
              <>
                <Bar share={ef.share} colour={ef.colour} />
                <span className="lg-pill" style={{ color: ef.colour }}>
                  {percent(ef.share)}
                </span>
                <span className="lg-small" data-testid="ef-note">
                  {ef.share >= 1 ? 'Target reached' : `${compact(ef.target - ef.fund, currency)} left for ${data.efTargetMonths}m target`}
                </span>
              </>
            )}
          </button>
        </DashCard>
      </div>
      {form !== null && 'kind' in form && <EntryForm kind={form.kind} entry={null} month={month} type={form.type} onClose={() => setForm(null)} />}
      {form !== null && 'goal' in form && <GoalForm goal={null} onClose={() => setForm(null)} />}
      {list !== null && (
        <Sheet title={list.title} onClose={() => setList(null)}>
          {list.entries.length === 0 ? (
            <p className="muted">{list.empty}</p>
          ) : (
            <ul className="lg-entries">
              {list.entries.map((e) => (
                <li key={e.id} className="lg-entry">
                  <span className="lg-entry-main">
                    <span className="lg-entry-text">
                      <span className="lg-entry-desc">{e.description}</span>
                      <span className="lg-entry-meta">
                        <span className="lg-badge">{e.category}</span>
                      </span>
                    </span>
                    <span className="lg-entry-amount mono">{compact(e.amount, currency)}</span>
                  </span>
                </li>
              ))}
            </ul>
          )}
        </Sheet>
      )}
    </div>
  );
}
