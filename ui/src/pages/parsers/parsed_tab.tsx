// The parser editor's "Parsed rows" and "Extracted text" tabs: what the preview read from the
// chosen statement, with the figures, problems, unmatched lines and a searchable table of rows.
import type { ParsedRow, Preview } from '../../lib/commands';
import { FigureTile } from '../../components/controls';
import { useRemembered } from '../../state/remembered';
import { isText } from '../../lib/storage';
import { formatAmount, formatCount, plural } from '../../lib/format';
import { hasParsingRules, type LastPreview } from './editor_view';

const s = (n: number) => (n === 1 ? '' : 's');
const twoDecimals = (v: number | null | undefined) => (typeof v === 'number' ? v.toFixed(2) : null);

/** Whether a row matches the search text: description or date, else an amount written with two decimals. */
export function rowMatches(row: ParsedRow, search: string): boolean {
  const needle = search.trim().toLowerCase();
  if (needle === '') return true;
  if (row.description.toLowerCase().includes(needle) || row.date.toLowerCase().includes(needle)) return true;
  const number = search.replace(/[,\s₹]/g, '');
  if (!/^(\d+\.?\d*|\.\d+)$/.test(number)) return false;
  return [row.debit, row.credit, row.balance].some((v) => twoDecimals(v)?.includes(number) === true);
}

export interface ParsedFigures {
  transactions: number;
  balanceRows: number;
  moneyIn: number;
  moneyOut: number;
  unmatched: number;
}

export function parsedFigures(preview: Preview): ParsedFigures | null {
  const output = preview.output;
  if (output === null) return null;
  const transactions = output.rows.filter((r) => r.rowType === 'transaction').length;
  return {
    transactions,
    balanceRows: output.rows.length - transactions,
    moneyIn: output.rows.reduce((n, r) => n + (r.credit ?? 0), 0),
    moneyOut: output.rows.reduce((n, r) => n + (r.debit ?? 0), 0),
    unmatched: output.unmatched.length,
  };
}

// Amounts in the Numbers setting's format, always with two decimals.
const amount = (v: number | null | undefined) => (typeof v === 'number' ? formatAmount(v) : '');

export function ParsedTab(props: {
  searchKey: string;
  hasFile: boolean;
  last: LastPreview | null;
  onShowPage: (page: number) => void;
}) {
  const [search, setSearch] = useRemembered(`parser.search.${props.searchKey}`, '', isText);
  if (!props.hasFile) return <p className="muted">No statement chosen yet.</p>;
  const last = props.last;
  if (last === null) return null;
  const { preview } = last;
  const readError = preview.readError !== null && preview.readError !== '' && <div className="error-box">{preview.readError}</div>;
  if (!hasParsingRules(last.text)) {
    return (
      <div className="parsed">
        {readError}
        <p>No parsing rules yet, so nothing is parsed.</p>
        <p className="muted">
          Use the Create with AI tab, or write the rules in the YAML tab and re-run. The Text tab shows exactly what the
          plugin will see.
        </p>
      </div>
    );
  }
  const output = preview.output;
  const figures = parsedFigures(preview);
  const rows = output?.rows ?? [];
  const shown = rows.filter((r) => rowMatches(r, search));
  return (
    <div className="parsed">
      {readError}
      {preview.pluginErrors.length > 0 && (
        <div className="error-box">
          <strong>Plugin problems</strong>
          <ul>
            {preview.pluginErrors.map((e, i) => (
              <li key={i}>{e}</li>
            ))}
          </ul>
        </div>
      )}
      {output !== null && output.fields.length > 0 && (
        <div className="parsed-fields">
          {output.fields.map(([name, value], i) => (
            <div key={i} className="field-card">
              <div className="figure-label">{name}</div>
              <div className="mono">{value}</div>
            </div>
          ))}
        </div>
      )}
      {figures !== null && (
        <div className="figures">
          <FigureTile label="transactions" value={formatCount(figures.transactions)} />
          {figures.balanceRows > 0 && <FigureTile label="balance rows" value={formatCount(figures.balanceRows)} />}
          <FigureTile label="money in" value={formatAmount(figures.moneyIn)} />
          <FigureTile label="money out" value={formatAmount(figures.moneyOut)} />
          <FigureTile
            label="unmatched"
            value={<span className={figures.unmatched > 0 ? 'error-text' : undefined}>{formatCount(figures.unmatched)}</span>}
          />
        </div>
      )}
      {output !== null && output.warnings.length > 0 && (
        <details className="parsed-warnings">
          <summary>{plural(output.warnings.length, 'warning')}</summary>
          <ul>
            {output.warnings.map((w, i) => (
              <li key={i}>{w}</li>
            ))}
          </ul>
        </details>
      )}
      {output !== null && output.unmatched.length > 0 && (
        <details className="parsed-unmatched" open>
          <summary>{`${formatCount(output.unmatched.length)} unmatched record${s(output.unmatched.length)}`}</summary>
          <ul>
            {output.unmatched.map((u, i) => (
              <li key={i}>
                <span className="muted">{`${u.page !== null ? `p${u.page} · ` : ''}${u.reason}`}</span>
                <pre className="mono">{u.text}</pre>
              </li>
            ))}
          </ul>
        </details>
      )}
      <div className="button-row">
        <input
          type="search"
          aria-label="Search rows"
          placeholder="Search description, date or amount"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        {search !== '' && <span className="muted search-count">{`${formatCount(shown.length)} of ${formatCount(rows.length)}`}</span>}
      </div>
      {shown.length === 0 && search !== '' ? (
        <p className="muted">No transactions match.</p>
      ) : (
        <div className="table-scroll">
        <table className="table parsed-rows">
          <thead>
            <tr>
              <th>Date</th>
              <th>Description</th>
              <th className="amount">Out</th>
              <th className="amount">In</th>
              <th className="amount">Balance</th>
              <th>Row type</th>
              <th className="amount">Pg</th>
            </tr>
          </thead>
          <tbody>
            {shown.map((r) => {
              const page = typeof r.page === 'number' ? r.page : null;
              return (
                <tr
                  key={r.seq}
                  className={r.rowType === 'balance' ? 'row-balance' : undefined}
                  onClick={page !== null ? () => props.onShowPage(page) : undefined}
                >
                  <td className="mono date">{r.date}</td>
                  <td className="description">{r.description}</td>
                  <td className="mono amount">{amount(r.debit)}</td>
                  <td className="mono amount">{amount(r.credit)}</td>
                  <td className="mono amount">{amount(r.balance)}</td>
                  <td>{r.rowType}</td>
                  <td className="mono amount">{page ?? ''}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
        </div>
      )}
    </div>
  );
}

export function TextTab(props: { last: LastPreview | null }) {
  const preview = props.last?.preview;
  if (preview === undefined) return null;
  const pdf = preview.fileType === 'pdf';
  return (
    <div className="extracted">
      <p className="muted">{`Exactly the text the plugin sees${pdf ? ', page by page' : ''}.`}</p>
      {preview.pages.map((page, i) => (
        <section key={i}>
          {pdf && <h4>{`Page ${i + 1}`}</h4>}
          <pre className="mono">{page}</pre>
        </section>
      ))}
    </div>
  );
}
