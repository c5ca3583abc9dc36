// The rule editor's read-only tabs: the rules as a table with their match counts, the tags with
// their tiles, and the stored rows no rule matches.
import { memo } from 'react';
import type { RulePlugin, RulePreviewRow } from '../../lib/commands';
import { FigureTile } from '../../components/controls';
import { WindowedRows } from '../../components/windowed_rows';
import { formatAmount, formatCount, formatDate, plural } from '../../lib/format';
import type { DryRun } from './dry_run';
import { listedNote, ruleConditions, ruleLabel, statementName, tagLabel, tagTiles, tagWhen } from './rule_text';

export type RuleTab = 'rules' | 'tags' | 'unmatched' | 'yaml' | 'ai';

const count = (counts: Record<string, number> | undefined, label: string) => counts?.[label] ?? 0;

type Rule = NonNullable<RulePlugin['rules']>[number];

function Conditions(props: { rule: Rule }) {
  const c = ruleConditions(props.rule);
  if (c.catchAll !== null) return <span className="muted">{c.catchAll}</span>;
  return (
    <>
      {c.pattern !== null && (
        <>
          matches <code>{c.pattern}</code>
        </>
      )}
      {c.rest.map((part, i) => (
        <span key={part}>{`${c.pattern !== null || i > 0 ? ' · ' : ''}${part}`}</span>
      ))}
    </>
  );
}

type RuleRowProps = { rule: Rule; index: number; matches: number };

/**
 * One rule of the table. Each dry run parses the rules anew, so a row is drawn again only when its
 * rule reads differently or its count changed, not for every new copy of the same rule.
 */
const RuleRow = memo(
  function RuleRow({ rule, index, matches }: RuleRowProps) {
    return (
      <tr>
        <td>{index + 1}</td>
        <td>
          <Conditions rule={rule} />
        </td>
        <td>
          {rule.kind ? `${rule.kind}${rule.type ? ` · ${rule.type}` : ''}` : <span className="error-text">Uncategorised</span>}
        </td>
        <td>
          {`${rule.category ? rule.category : '—'}${rule.subcategory ? ` / ${rule.subcategory}` : ''}`}
          {rule.month ? <div className="muted">{`counted in the ${rule.month} month`}</div> : null}
        </td>
        <td>{rule.description ? rule.description : <span className="muted">statement text</span>}</td>
        <td className={matches === 0 ? 'num muted' : 'num'}>{formatCount(matches)}</td>
      </tr>
    );
  },
  (a: RuleRowProps, b: RuleRowProps) =>
    a.index === b.index && a.matches === b.matches && (a.rule === b.rule || JSON.stringify(a.rule) === JSON.stringify(b.rule)),
);

export const RulesTab = memo(function RulesTab(props: { run: DryRun; fileName: string; onOpen: (tab: RuleTab) => void }) {
  const { parsed, parsedOnce, parseError, preview } = props.run;
  if (parseError !== null) return <div className="error-box">{`The YAML can't be read: ${parseError}`}</div>;
  if (!parsedOnce || parsed === null) return <p className="muted">Reading the rules…</p>;
  const rules = parsed.rules ?? [];
  if (rules.length === 0)
    return (
      <div className="rules-empty">
        <p>No rules yet.</p>
        <p className="muted">
          Use{' '}
          <button type="button" className="link" onClick={() => props.onOpen('ai')}>
            Improve with AI
          </button>{' '}
          or write rules in the{' '}
          <button type="button" className="link" onClick={() => props.onOpen('yaml')}>
            YAML
          </button>{' '}
          tab.
        </p>
      </div>
    );
  const parsers = parsed.appliesTo?.parsers ?? [];
  const files = preview?.ruleFiles ?? [];
  const line = [
    'Checked top to bottom; the first rule that matches decides.',
    parsers.length > 0 ? ` Only for statements read by ${parsers.join(', ')}.` : '',
    files.length > 1 ? ` Rule plugins in order: ${files.join(' → ')}.` : '',
  ].join('');
  return (
    <div className="rules-tab">
      <p className="muted">{line}</p>
      <table className="table rules-table">
        <thead>
          <tr>
            <th className="col-number">#</th>
            <th>When the description…</th>
            <th className="col-becomes">Becomes</th>
            <th className="col-category">Category</th>
            <th className="col-short">Short description</th>
            <th className="num col-matches">Matches</th>
          </tr>
        </thead>
        <WindowedRows
          varying
          items={rules}
          columns={6}
          row={(rule, i) => (
            <RuleRow key={i} rule={rule} index={i} matches={count(preview?.ruleCounts, ruleLabel(props.fileName, i))} />
          )}
        />
      </table>
    </div>
  );
});

export const TagsTab = memo(function TagsTab(props: { run: DryRun; fileName: string; onAskAi: () => void }) {
  const tags = props.run.parsed?.tags ?? [];
  const tiles = tagTiles(tags);
  return (
    <div className="tags-tab">
      <div className="figures">
        <FigureTile label="isEmergencyFund" value={tiles.emergency} note={tiles.emergency === 1 ? 'tag marking the emergency fund' : 'tags marking the emergency fund'} />
        <FigureTile label="goal" value={tiles.goals.length} note={tiles.goals.length > 0 ? tiles.goals.join(', ') : 'none'} />
        <FigureTile label="account" value={tiles.accounts.length} note={tiles.accounts.length > 0 ? tiles.accounts.join(', ') : 'none'} />
      </div>
      <p className="muted">
        Tags run after the rules, on assets (and liabilities, for account). Each field comes from the first matching tag
        that sets it.{' '}
        <button type="button" className="link" onClick={props.onAskAi}>
          Add or change tags with AI
        </button>
      </p>
      {tags.length > 0 && (
        <table className="table tags-table">
          <thead>
            <tr>
              <th>#</th>
              <th>When</th>
              <th>Emergency fund</th>
              <th>Goal</th>
              <th>Account</th>
              <th className="num">Rows</th>
            </tr>
          </thead>
          <tbody>
            {tags.map((tag, i) => (
              <tr key={i}>
                <td>{i + 1}</td>
                <td>{tagWhen(tag)}</td>
                <td>{tag.isEmergencyFund === true ? 'Yes' : tag.isEmergencyFund === false ? 'No' : '—'}</td>
                <td>{tag.goal ? tag.goal : '—'}</td>
                <td>{tag.account ? tag.account : '—'}</td>
                <td className="num">{formatCount(count(props.run.preview?.tagCounts, tagLabel(props.fileName, i)))}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
});

function UnmatchedRow(props: { row: RulePreviewRow }) {
  const r = props.row;
  const statement = statementName(r.statement);
  return (
    <tr>
      <td>{formatDate(r.date)}</td>
      <td>{r.rowType}</td>
      <td title={r.description}>{r.description}</td>
      <td className="num mono">{formatAmount(r.amount)}</td>
      <td title={statement}>{statement}</td>
    </tr>
  );
}

/**
 * The stored rows no rule matches, a window of them at a time: `rows` are those the dry run listed
 * (none before the first dry run), `count` how many the store holds, of `total` stored rows.
 */
export const UnmatchedTab = memo(function UnmatchedTab(props: {
  rows: RulePreviewRow[] | null;
  count: number;
  total: number;
  onAskAi: () => void;
  onOpenStatements: () => void;
}) {
  const { rows, count: unmatched } = props;
  if (rows === null) return <p className="muted">Checking…</p>;
  if (props.total === 0)
    return (
      <p className="muted unmatched-tab">
        No statements are stored yet, so there are no rows to match. Add one with “Add statement” on the{' '}
        <button type="button" className="link" onClick={props.onOpenStatements}>
          Statements page
        </button>
        , or sync your mail.
      </p>
    );
  if (rows.length === 0 && unmatched === 0) return <p className="muted">Every stored row matches a rule.</p>;
  const note = listedNote(rows.length, unmatched);
  return (
    <div className="unmatched-tab">
      <p>
        {`${plural(unmatched, 'row')} no rule matches. They're left out of Ondrake until a rule classifies them.`}
      </p>
      <button type="button" className="button-main" onClick={props.onAskAi}>
        Ask AI to classify these
      </button>
      {note !== null && <p className="muted unmatched-note">{note}</p>}
      <table className="table windowed unmatched-table">
        <thead>
          <tr>
            <th className="col-date">Date</th>
            <th className="col-row-type">Row</th>
            <th>Description</th>
            <th className="num col-amount">Amount</th>
            <th className="col-statement">Statement</th>
          </tr>
        </thead>
        <WindowedRows items={rows} columns={5} row={(r, i) => <UnmatchedRow key={i} row={r} />} />
      </table>
    </div>
  );
});
