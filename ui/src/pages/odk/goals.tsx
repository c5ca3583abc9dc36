// The goals screen for the chosen month: the overall progress, the goals still to reach and the
// reached ones, each with its form and its delete; and the goal row the dashboard shares.
import { useState } from 'react';
import { compact, deadlineNote, goalColour, goalCurrent, good, linkedEntries, share } from './figures';
import { GoalForm } from './forms/goal_form';
import { useLedger } from './ledger_context';
import { deleteGoal, sameName, type Goal, type LedgerData } from './ledger_data';
import { ScreenHead } from './sheet';

export interface GoalFigure {
  goal: Goal;
  current: number;
  share: number;
  auto: boolean;
}

/** Each goal with its current amount for the month (linked entries counted) and its share. */
export function goalFigures(data: LedgerData, month: string): GoalFigure[] {
  return data.goals.map((goal) => {
    const current = goalCurrent(data, goal, month);
    return { goal, current, share: share(current, goal.target), auto: linkedEntries(data, goal, month).length > 0 };
  });
}

export function overall(figures: GoalFigure[]): { current: number; target: number; share: number } {
  const current = figures.reduce((n, f) => n + f.current, 0);
  const target = figures.reduce((n, f) => n + f.goal.target, 0);
  return { current, target, share: share(current, target) };
}

export const percent = (s: number) => `${Math.round(s * 100)}%`;

export function Bar(props: { share: number; colour: string }) {
  return (
    <div className="lg-progress" role="progressbar" aria-valuenow={Math.round(props.share * 100)} aria-valuemin={0} aria-valuemax={100}>
      <div className="lg-progress-fill" style={{ width: `${props.share * 100}%`, background: props.colour }} />
    </div>
  );
}

export function DeadlineNote(props: { figure: GoalFigure }) {
  const note = deadlineNote(props.figure.goal.deadline);
  if (note === null) return null;
  return (
    <span className="lg-deadline" style={props.figure.share >= 1 ? { color: good } : undefined}>
      {note}
    </span>
  );
}

/** The delete question of a goal, naming how many entries lose their link. */
export function goalDeleteMessage(data: LedgerData, goal: Goal): string {
  const linked = data.networth.filter((e) => sameName(e.goal, goal.name)).length;
  let text = `Delete the goal "${goal.name}" (target ${compact(goal.target, data.currency)})?`;
  if (linked > 0)
    text += `\n\n${linked} net worth ${linked === 1 ? 'entry is' : 'entries are'} linked to it: the entries stay, only the link is cleared.`;
  return text;
}

export function GoalsScreen() {
  const ledger = useLedger();
  const { data, month, months } = ledger;
  const [form, setForm] = useState<{ goal: Goal | null } | null>(null);
  const figures = goalFigures(data, month);
  const all = overall(figures);
  const active = figures.filter((f) => f.share < 1);
  const done = figures.filter((f) => f.share >= 1);

  const card = (f: GoalFigure) => {
    const colour = goalColour(f.goal.colorValue);
    return (
      <div key={f.goal.id} className="lg-goal-card">
        <div className="lg-goal-head">
          <span className="lg-goal-name">{f.goal.name}</span>
          {f.auto && <span className="lg-tag">Auto</span>}
          <DeadlineNote figure={f} />
        </div>
        <div className="lg-goal-figures" style={{ color: colour }}>
          <span>{percent(f.share)}</span>
          <span className="mono">
            {compact(f.current, data.currency)} / {compact(f.goal.target, data.currency)}
          </span>
        </div>
        <Bar share={f.share} colour={colour} />
        {f.goal.description !== null && <p className="lg-goal-notes">{f.goal.description}</p>}
        <p className="lg-goal-left">
          {f.share >= 1 ? '🎉 Goal reached!' : `${compact(Math.max(0, f.goal.target - f.current), data.currency)} to go`}
        </p>
        <div className="lg-entry-actions">
          <button type="button" className="lg-btn" onClick={() => setForm({ goal: f.goal })}>
            Edit
          </button>
          <button
            type="button"
            className="lg-btn lg-btn-danger"
            onClick={() => void ledger.remove(goalDeleteMessage(data, f.goal), deleteGoal(data, f.goal.id))}
          >
            Delete
          </button>
        </div>
      </div>
    );
  };

  return (
    <div className="lg-screen">
      <ScreenHead months={months} month={month} onMonth={ledger.setMonth} />
      {figures.length === 0 ? (
        <p className="muted">No goals yet.</p>
      ) : (
        <>
          <section className="lg-card">
            <h3 className="lg-section">OVERALL PROGRESS</h3>
            <div className="lg-goal-figures">
              <span>{percent(all.share)}</span>
              <span className="mono">
                {compact(all.current, data.currency)} / {compact(all.target, data.currency)}
              </span>
            </div>
            <Bar share={all.share} colour={good} />
            <span className="lg-small">{figures.length} GOALS</span>
          </section>
          {active.length === 0 ? <p className="muted">No active goals</p> : <div className="lg-goal-grid">{active.map(card)}</div>}
          {done.length > 0 && (
            <>
              <h3 className="lg-section">✓ Completed · {done.length}</h3>
              <div className="lg-goal-grid">{done.map(card)}</div>
            </>
          )}
        </>
      )}
      <button type="button" className="lg-fab" onClick={() => setForm({ goal: null })}>
        + Add Goal
      </button>
      {form !== null && <GoalForm goal={form.goal} onClose={() => setForm(null)} />}
    </div>
  );
}
