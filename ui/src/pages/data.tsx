// The Data page: every row an export would send and the rows the rules ignored, with totals for
// a period, a search over all years, a CSV copy and a request to the assistant for a better rule.
import { useCallback, useState } from 'react';
import { dataRows, ignoredRows, saveTextFile, unclassifiedMonths } from '../commands';
import { Card, ErrorBox, FigureTile, PageHeader, Pills } from '../components/controls';
import { Dropdown } from '../components/dropdown';
import { formatAmount, formatDate, formatMonth } from '../lib/format';
import { chooseRulePlugin, handOver, ruleFileOf } from '../state/handover';
import { errorText, saveDialog } from '../ipc';
import { notify } from '../state/notifications';
import { usePageLoad } from '../page_load';
import { useRemembered } from '../remembered';
import { isText, oneOf, writeKey, type Check } from '../storage';
import {
  addMonths,
  changeRequest,
  csvFileName,
  csvText,
  figures,
  focusMonth,
  isManual,
  isMonthKey,
  joinRows,
  kindLabels,
  listRows,
  monthsWithRows,
  period,
  sourceKey,
  sourceKeys,
  sourceName,
  type KindFilter,
  type Row,
} from './data/model';
import type { PageProps } from './page_props';

const pageSize = 200;
const isPair: Check<[string, string]> = (v: unknown): v is [string, string] =>
  Array.isArray(v) && v.length === 2 && isMonthKey(v[0]) && isMonthKey(v[1]);

export function DataPage(props: PageProps) {
  const { onNavigate } = props;
  const [rows, setRows] = useState<Row[] | null>(null);
  const [unclassified, setUnclassified] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState(pageSize);
  const [kind, setKind] = useRemembered<KindFilter>(
    'data.kind',
    'all',
    oneOf('all', 'networth', 'income', 'expense', 'ignored'),
  );
  const [account, setAccount] = useRemembered('data.account', 'all', isText);
  const [periodKind, setPeriodKind] = useRemembered('data.period', 'month', oneOf('month', 'year', 'custom'));
  const [month, setMonth] = useRemembered('data.month', '', isText);
  const [custom, setCustom] = useRemembered<[string, string] | null>('data.custom', null, isPair);
  const [search, setSearch] = useRemembered('data.search', '', isText);
  usePageLoad(
    useCallback((current: () => boolean) => {
    setRows(null);
    Promise.all([dataRows('networth'), dataRows('income'), dataRows('expense'), ignoredRows()]).then(
      (replies) => {
        if (!current()) return;
        setRows(joinRows(replies));
        setError(null);
      },
      (e: unknown) => {
        if (!current()) return;
        setRows([]);
        setError(errorText(e));
      },
    );
    unclassifiedMonths().then(
      (list) => current() && setUnclassified(list),
      () => current() && setUnclassified([]),
    );
    }, []),
  );

  const all = rows ?? [];
  const months = monthsWithRows(all);
  const keys = sourceKeys(all);
  const theAccount = account === 'all' || keys.includes(account) ? account : 'all';
  const focus = focusMonth(month, months);
  const pair: [string, string] = custom ?? [focus, focus];
  const p = period(periodKind, focus, pair);
  const listing = listRows(all, theAccount, search, p, kind);
  const figs = figures(all, theAccount, p, unclassified);
  const searching = search.trim() !== '';
  const showNet = kind === 'all' || kind === 'networth';

  const reset = () => setShown(pageSize);
  const step = (by: number) => {
    setMonth(addMonths(focus, periodKind === 'year' ? 12 * by : by));
    reset();
  };

  const exportCsv = async () => {
    try {
      const path = await saveDialog({
        title: 'Save as CSV',
        defaultPath: csvFileName(kind, p),
        filters: [{ name: 'CSV', extensions: ['csv'] }],
      });
      if (path === null) return;
      await saveTextFile(path, csvText(listing.listed));
      notify(`Saved ${listing.listed.length} rows to ${path}`);
    } catch (e) {
      notify(errorText(e), 'error');
    }
  };

  const changeCategory = (row: Row) => {
    handOver(changeRequest(row));
    chooseRulePlugin(ruleFileOf(row.source?.rule));
    writeKey('rules.tab', 'ai');
    onNavigate('rules');
  };

  const customMonths = [...new Set([...months, ...pair])].sort().reverse();
  const monthOptions = customMonths.map((m) => ({ value: m, label: formatMonth(m), text: formatMonth(m) }));
  const accountLabel = theAccount === 'all' ? '' : ` for ${sourceName(theAccount)}`;
  const kindWord = kind === 'all' ? '' : `${kindLabels[kind].toLowerCase()} `;

  return (
    <>
      <PageHeader
        title="Data"
        subtitle="What will be sent to Ondrake — check it here, analyse it in ODK."
        actions={
          <button type="button" className="button-main" onClick={() => onNavigate('export')}>
            Export to Ondrake
          </button>
        }
      />
      <ErrorBox text={error} />
      <div className="filters">
        <Pills
          options={[
            { key: 'month', label: 'Month' },
            { key: 'year', label: 'Year' },
            { key: 'custom', label: 'Custom…' },
          ]}
          value={periodKind}
          onChange={(k) => {
            setPeriodKind(k);
            reset();
          }}
        />
        {periodKind !== 'custom' ? (
          <span className="stepper">
            <button type="button" aria-label="Previous" onClick={() => step(-1)}>
              ‹
            </button>
            <span className="stepper-label">{p.label}</span>
            <button type="button" aria-label="Next" onClick={() => step(1)}>
              ›
            </button>
          </span>
        ) : (
          <span className="stepper">
            <span>From</span>
            <Dropdown ariaLabel="From" options={monthOptions} value={pair[0]} onChange={(m) => setCustom([m, pair[1]])} />
            <span>to</span>
            <Dropdown ariaLabel="to" options={monthOptions} value={pair[1]} onChange={(m) => setCustom([pair[0], m])} />
          </span>
        )}
      </div>
      <div className="figures">
        <FigureTile label="Net worth" value={figs.netWorth} note={figs.netWorthNote} />
        <FigureTile label="Income" value={figs.income} note={p.label} />
        <FigureTile label="Expenses" value={figs.expenses} note={p.label} />
        <FigureTile
          label="Unclassified"
          value={figs.unclassified}
          note={
            figs.unclassified !== 0 ? (
              <button
                type="button"
                className="link"
                onClick={() => {
                  writeKey('rules.tab', 'unmatched');
                  onNavigate('rules');
                }}
              >
                Classify them in Rules
              </button>
            ) : (
              'transactions no rule matched'
            )
          }
        />
      </div>
      <Card>
        <div className="filters">
          <Pills
            options={[
              { key: 'all', label: `All (${listing.counts.all})` },
              { key: 'networth', label: `Net worth (${listing.counts.networth})` },
              { key: 'income', label: `Income (${listing.counts.income})` },
              { key: 'expense', label: `Expense (${listing.counts.expense})` },
              { key: 'ignored', label: `Ignored (${listing.counts.ignored})` },
            ]}
            value={kind}
            onChange={(k) => {
              setKind(k);
              reset();
            }}
          />
          <Dropdown
            ariaLabel="Account"
            options={[
              { value: 'all', label: 'All accounts', text: 'All accounts' },
              ...keys.map((k) => ({ value: k, label: sourceName(k), text: sourceName(k) })),
            ]}
            value={theAccount}
            onChange={(a) => {
              setAccount(a);
              reset();
            }}
          />
          <input
            type="search"
            className="search"
            placeholder="Search all years: kind, type, category, description, bank, account, amount"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          <span className="muted" data-testid="row-count">
            {listing.listed.length} row{listing.listed.length === 1 ? '' : 's'} · {all.length + unclassified.length} in database
            {unclassified.length > 0 && ` (${unclassified.length} not classified)`}
          </span>
          <button type="button" disabled={listing.listed.length === 0} onClick={() => void exportCsv()}>
            Export CSV
          </button>
        </div>
        {rows === null ? (
          <p className="muted">Loading…</p>
        ) : listing.listed.length === 0 ? (
          <p className="empty">
            {searching ? 'No rows match the search.' : `No ${kindWord}rows in ${p.label}${accountLabel}.`}
          </p>
        ) : (
          <>
            <div className="table-scroll">
            <table className="table data-table">
              <thead>
                <tr>
                  <th>kind</th>
                  <th>type</th>
                  <th>category</th>
                  <th>description</th>
                  <th className="amount">amount</th>
                  <th>date</th>
                  <th>monthYear</th>
                  {showNet && <th>isEmergencyFund</th>}
                  {showNet && <th>goal</th>}
                  <th>Source</th>
                  <th aria-label="Actions" />
                </tr>
              </thead>
              <tbody>
                {listing.listed.slice(0, shown).map((r, i) => (
                  <DataRowView
                    key={`${r.kind}|${r.id}|${i}`}
                    row={r}
                    showNet={showNet}
                    onNavigate={onNavigate}
                    onChange={() => changeCategory(r)}
                  />
                ))}
              </tbody>
            </table>
            </div>
            {listing.listed.length > shown && (
              <button type="button" className="show-more" onClick={() => setShown(shown + pageSize)}>
                Show more ({listing.listed.length - shown} more rows)
              </button>
            )}
          </>
        )}
      </Card>
    </>
  );
}

function DataRowView(props: {
  row: Row;
  showNet: boolean;
  onNavigate: PageProps['onNavigate'];
  onChange: () => void;
}) {
  const { row: r, showNet } = props;
  const s = r.source ?? null;
  const text = s?.text ?? '';
  const date = s?.date ?? '';
  const asset = r.kind === 'networth' && r.type === 'Asset';
  const manual = isManual(r);
  const sourceParts = s !== null ? [s.bank ?? '', s.month ? formatMonth(s.month) : '', s.account ?? ''].filter((x) => x !== '') : [];
  return (
    <tr data-key={sourceKey(r)}>
      <td>{kindLabels[r.kind]}</td>
      <td>{r.type}</td>
      <td>{r.category}</td>
      <td>
        {r.description}
        {text !== '' && text !== r.description && <div className="cell-note">{text}</div>}
      </td>
      <td className="mono amount">{formatAmount(r.amount)}</td>
      <td className="date">{formatDate(date)}</td>
      <td>
        {r.monthYear}
        {date !== '' && !date.startsWith(r.monthYear) && (
          <div className="cell-note" title="A rule's month: moves this row to another month">
            moved by rule
          </div>
        )}
      </td>
      {showNet && <td>{asset ? (r.isEmergencyFund ? 'Yes' : 'No') : 'n/a'}</td>}
      {showNet && <td>{asset ? (r.goal ?? '') : 'n/a'}</td>}
      <td>
        {manual ? (
          <button type="button" className="link" onClick={() => props.onNavigate('sources')}>
            Manual item
          </button>
        ) : s !== null ? (
          <button type="button" className="link" title="Open the Statements page" onClick={() => props.onNavigate('statements')}>
            {sourceParts.join(' · ')}
          </button>
        ) : null}
      </td>
      <td>
        {!manual && (
          <button type="button" className="link" onClick={props.onChange}>
            Change category
          </button>
        )}
      </td>
    </tr>
  );
}
