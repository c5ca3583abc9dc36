// The Data page: every row an export would send and the rows the rules ignored, with totals for
// a period, a search over all years, a CSV copy and a request to the assistant for a better rule.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { dataRowPage, ignoredRowPage, saveTextFile, unclassifiedMonths, type RowPage, type RowQuery } from '../lib/commands';
import { Card, ErrorBox, FigureTile, PageHeader, Pills } from '../components/controls';
import { Dropdown } from '../components/dropdown';
import { formatAmount, formatCount, formatDate, formatMonth, numberFormat, plural } from '../lib/format';
import { chooseRulePlugin, handOver, ruleFileOf } from '../state/handover';
import { errorText, saveDialog } from '../ipc';
import { notify } from '../state/notifications';
import { usePageLoad } from '../state/page_load';
import { useRemembered } from '../state/remembered';
import { isText, oneOf, writeKey, type Check } from '../lib/storage';
import {
  addMonths,
  changeRequest,
  csvFileName,
  csvText,
  figures,
  focusMonth,
  isManual,
  isMonthKey,
  kindLabels,
  kinds,
  knownMonths,
  knownSources,
  limitFor,
  listing,
  period,
  sourceKey,
  sourceName,
  storedRows,
  type Kind,
  type KindFilter,
  type Pages,
  type Row,
} from './data/model';
import { steps, useDrawnRows, useSteadyColumns } from './data/drawing';
import type { PageProps } from './page_props';

const pageSize = 200;
/** Typing in the search box asks the back end once the typing pauses this long. */
const searchPause = 250;
const isPair: Check<[string, string]> = (v: unknown): v is [string, string] =>
  Array.isArray(v) && v.length === 2 && isMonthKey(v[0]) && isMonthKey(v[1]);

const noRows: RowPage = { rows: [], listed: 0, total: 0, months: [], sources: [], byMonth: [] };
const noPages: Pages = { networth: noRows, income: noRows, expense: noRows, ignored: noRows };

/** One kind's page from the back end. */
const askPage = (kind: Kind, query: RowQuery): Promise<RowPage> =>
  kind === 'ignored' ? ignoredRowPage(query) : dataRowPage(kind, query);

/** The four kinds' pages, each asked for the rows it has to show. */
async function askPages(query: Omit<RowQuery, 'limit'>, limit: (kind: Kind) => number): Promise<Pages> {
  const answers = await Promise.all(kinds.map((k) => askPage(k, { ...query, limit: limit(k) })));
  return { networth: answers[0], income: answers[1], expense: answers[2], ignored: answers[3] };
}

export function DataPage(props: PageProps) {
  const { onNavigate } = props;
  // The answers and the query they answer; figures and rows are shown only for the query asked.
  const [answered, setAnswered] = useState<{ view: string; pages: Pages } | null>(null);
  const [months, setMonths] = useState<string[] | null>(null);
  const [sources, setSources] = useState<string[]>([]);
  const [unclassified, setUnclassified] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState(pageSize);
  const [round, setRound] = useState(0);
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
  const [term, setTerm] = useState(search.trim());
  useEffect(() => {
    const wait = setTimeout(() => setTerm(search.trim()), searchPause);
    return () => clearTimeout(wait);
  }, [search]);

  // Once when the page opens and after every data update: the answers are asked for again.
  usePageLoad(
    useCallback((current: () => boolean) => {
      setRound((r) => r + 1);
      unclassifiedMonths().then(
        (list) => current() && setUnclassified(list),
        () => current() && setUnclassified([]),
      );
    }, []),
  );

  const theAccount = account === 'all' || sources.includes(account) ? account : 'all';
  // Before the first answer the newest month with rows is not known yet: the first question then
  // asks only for the months.
  const focus = isMonthKey(month) || months !== null ? focusMonth(month, months ?? []) : null;
  const pair: [string, string] | null = custom ?? (focus !== null ? [focus, focus] : null);
  const p = periodKind === 'custom' && pair !== null ? period('custom', pair[0], pair) : focus !== null ? period(periodKind, focus, pair ?? [focus, focus]) : null;
  const query = p === null ? null : { account: theAccount, from: p.from, to: p.to, search: term, numberFormat: numberFormat(), offset: 0 };
  // The answers shown stand for the query and the kind; more rows shown of them is asked anew.
  const view = JSON.stringify([query, kind]);
  const key = JSON.stringify([view, shown]);

  useEffect(() => {
    // The page's load asks once it has opened (round 1), not before.
    if (round === 0) return undefined;
    let live = true;
    const asked = query ?? { account: theAccount, search: '', numberFormat: numberFormat(), offset: 0 };
    askPages(asked, (k) => (query === null ? 0 : limitFor(k, kind, shown))).then(
      (pages) => {
        if (!live) return;
        setMonths(knownMonths(pages));
        setSources(knownSources(pages));
        if (query !== null) setAnswered({ view, pages });
        setError(null);
      },
      (e: unknown) => {
        if (!live) return;
        setMonths((m) => m ?? []);
        setAnswered({ view, pages: noPages });
        setError(errorText(e));
      },
    );
    return () => {
      live = false;
    };
    // The key stands for the query, the kind and the rows shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, round]);

  const pages = answered !== null && answered.view === view ? answered.pages : null;
  // Kept from one drawing step to the next: the rows stay the same objects, so a drawn row is left
  // as it is.
  const list = useMemo(() => (pages !== null ? listing(pages, kind, shown) : null), [pages, kind, shown]);
  const figs = pages !== null && p !== null ? figures(pages, p, unclassified) : null;
  const drawn = useDrawnRows(list?.rows.length ?? 0, view);
  const table = useRef<HTMLTableElement>(null);
  useSteadyColumns(table, view, drawn);
  const searching = search.trim() !== '';
  const showNet = kind === 'all' || kind === 'networth';
  // The table's columns, one <col> each, which keep their widths as the rows come in steps.
  const columns = ['kind', 'type', 'category', 'description', 'amount', 'date', 'monthYear', ...(showNet ? ['fund', 'goal'] : []), 'source', 'actions'];
  const label = p?.label ?? '…';

  const reset = () => setShown(pageSize);
  const step = (by: number) => {
    if (focus === null) return;
    setMonth(addMonths(focus, periodKind === 'year' ? 12 * by : by));
    reset();
  };

  // The CSV copy holds every listed row, asked for in full when it is made.
  const exportCsv = async () => {
    if (query === null || list === null || p === null) return;
    try {
      const path = await saveDialog({
        title: 'Save as CSV',
        defaultPath: csvFileName(kind, p),
        filters: [{ name: 'CSV', extensions: ['csv'] }],
      });
      if (path === null) return;
      const everything = await askPages(query, (k) => (kind === 'all' || kind === k ? (pages?.[k].listed ?? 0) : 0));
      const rows = listing(everything, kind, list.listed).rows;
      await saveTextFile(path, csvText(rows));
      notify(`Saved ${rows.length} rows to ${path}`);
    } catch (e) {
      notify(errorText(e), 'error');
    }
  };

  // One function for every row, so that a row already drawn is not drawn again with each step.
  const changeCategory = useCallback(
    (row: Row) => {
      handOver(changeRequest(row));
      chooseRulePlugin(ruleFileOf(row.source?.rule));
      writeKey('rules.tab', 'ai');
      onNavigate('rules');
    },
    [onNavigate],
  );

  const customMonths = [...new Set([...(months ?? []), ...(pair ?? [])])].sort().reverse();
  const monthOptions = customMonths.map((m) => ({ value: m, label: formatMonth(m), text: formatMonth(m) }));
  const count = (k: KindFilter) => (list !== null ? String(list.counts[k]) : '…');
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
            <span className="stepper-label">{label}</span>
            <button type="button" aria-label="Next" onClick={() => step(1)}>
              ›
            </button>
          </span>
        ) : (
          <span className="stepper">
            <span>From</span>
            <Dropdown ariaLabel="From" options={monthOptions} value={pair?.[0] ?? null} onChange={(m) => setCustom([m, pair?.[1] ?? m])} />
            <span>to</span>
            <Dropdown ariaLabel="to" options={monthOptions} value={pair?.[1] ?? null} onChange={(m) => setCustom([pair?.[0] ?? m, m])} />
          </span>
        )}
      </div>
      <div className="figures">
        <FigureTile label="Net worth" value={figs?.netWorth ?? '…'} note={figs?.netWorthNote ?? 'loading'} />
        <FigureTile label="Income" value={figs?.income ?? '…'} note={label} />
        <FigureTile label="Expenses" value={figs?.expenses ?? '…'} note={label} />
        <FigureTile
          label="Unclassified"
          value={figs?.unclassified ?? '…'}
          note={
            figs === null ? (
              'loading'
            ) : figs.unclassified !== 0 ? (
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
              { key: 'all', label: `All (${count('all')})` },
              { key: 'networth', label: `Net worth (${count('networth')})` },
              { key: 'income', label: `Income (${count('income')})` },
              { key: 'expense', label: `Expense (${count('expense')})` },
              { key: 'ignored', label: `Ignored (${count('ignored')})` },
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
              ...sources.map((k) => ({ value: k, label: sourceName(k), text: sourceName(k) })),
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
            {pages === null || list === null ? (
              'Counting rows…'
            ) : (
              <>
                {plural(list.listed, 'row')} · {formatCount(storedRows(pages, unclassified.length))} in database
                {unclassified.length > 0 && ` (${formatCount(unclassified.length)} not classified)`}
              </>
            )}
          </span>
          <button type="button" disabled={list === null || list.listed === 0} onClick={() => void exportCsv()}>
            Export CSV
          </button>
        </div>
        {list === null ? (
          <p className="muted">Loading…</p>
        ) : list.listed === 0 ? (
          <p className="empty">
            {searching ? 'No rows match the search.' : `No ${kindWord}rows in ${label}${accountLabel}.`}
          </p>
        ) : (
          <>
            <div className="table-scroll">
            <table ref={table} className="table data-table">
              <colgroup>
                {columns.map((c) => (
                  <col key={c} />
                ))}
              </colgroup>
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
              {steps(list.rows, drawn).map((rows, step) => (
                <tbody key={step}>
                  {rows.map((r, i) => (
                    <DataRowView
                      key={`${r.kind}|${r.id}|${i}`}
                      row={r}
                      showNet={showNet}
                      onNavigate={onNavigate}
                      onChange={changeCategory}
                    />
                  ))}
                </tbody>
              ))}
            </table>
            </div>
            {list.listed > shown && (
              <button type="button" className="show-more" onClick={() => setShown(shown + pageSize)}>
                Show more ({list.listed - shown} more rows)
              </button>
            )}
          </>
        )}
      </Card>
    </>
  );
}

const DataRowView = memo(function DataRowView(props: {
  row: Row;
  showNet: boolean;
  onNavigate: PageProps['onNavigate'];
  onChange: (row: Row) => void;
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
          <button type="button" className="link" onClick={() => props.onChange(r)}>
            Change category
          </button>
        )}
      </td>
    </tr>
  );
});
