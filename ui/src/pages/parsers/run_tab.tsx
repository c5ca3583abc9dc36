// The parser editor's "Run on a folder" tab: runs the saved parser over every statement file under
// the statements path into the database, shows what was stored, skipped or failed, offers to re-read
// statements another parser stored, and exports the stored transactions as CSV.
import { useState } from 'react';
import { exportCsv, runPlugin, type EmailAccount, type RunFile, type RunReport } from '../../lib/commands';
import { FigureTile } from '../../components/controls';
import { confirm } from '../../state/guard';
import { errorText, revealPath, saveDialog } from '../../ipc';
import { withoutTrailingSlashes, type ParserEditorView } from './editor_view';
import { formatCount } from '../../lib/format';

const s = (n: number) => (n === 1 ? '' : 's');

/** The CSV file the export proposes: the database path with a final ".sqlite" removed and ".csv" added. */
export function csvPathFor(databasePath: string): string {
  return `${databasePath.replace(/\.sqlite$/, '')}.csv`;
}

/** Whether the statements path is an account's whole save folder rather than one institution's. */
export function isWholeStatementsFolder(path: string, accounts: EmailAccount[]): boolean {
  const folder = withoutTrailingSlashes(path.trim());
  if (folder === '') return false;
  return accounts.some((a) => typeof a.savePath === 'string' && withoutTrailingSlashes(a.savePath) === folder);
}

const isRepeat = (f: RunFile) => f.repeatOf !== undefined && f.repeatOf !== null;
const isStored = (f: RunFile) => f.error === null && f.skipped === null && !isRepeat(f);

export interface RunFigures {
  filesStored: number;
  rowsStored: number;
  categorised: number;
  skipped: number;
  repeats: number;
  failed: number;
}

export function runFigures(report: RunReport): RunFigures {
  const stored = report.files.filter(isStored);
  return {
    filesStored: stored.length,
    rowsStored: stored.reduce((n, f) => n + f.transactions, 0),
    categorised: stored.reduce((n, f) => n + f.categorised, 0),
    skipped: report.files.filter((f) => f.skipped !== null).length,
    repeats: report.files.filter(isRepeat).length,
    failed: report.files.filter((f) => f.error !== null).length,
  };
}

/** The skipped files that another parser stored, and those parsers, each named once. */
export function storedByOthers(report: RunReport): { count: number; plugins: string } {
  const files = report.files.filter((f) => f.skipped !== null && f.storedBy !== null && f.storedBy !== '');
  const plugins = [...new Set(files.map((f) => f.storedBy as string))].join(', ');
  return { count: files.length, plugins };
}

/** The line under the files table: the rule plugins applied, the invalid ones skipped, the backup taken. */
export function runFooter(report: RunReport): string {
  let text =
    report.ruleFiles.length > 0
      ? `Rule plugins applied after parsing: ${report.ruleFiles.join(' → ')}.`
      : 'No rule plugins yet, so nothing was categorised. Create a rule plugin to add categories.';
  if (report.ruleProblems.length > 0) text += ` Skipped (invalid): ${report.ruleProblems.join('; ')}.`;
  if (report.backup !== null && report.backup !== '') text += ` The database before this run was copied to ${report.backup}.`;
  return text;
}

function fileResult(f: RunFile): string {
  if (f.error !== null) return f.error;
  if (f.skipped !== null) return `Skipped: ${f.skipped}`;
  if (isRepeat(f)) return `Repeat: the same statement as ${f.repeatOf ?? ''}, which is stored; not stored again`;
  return f.networth ? 'Stored · net worth' : 'Stored';
}

export function RunTab(props: { editor: ParserEditorView }) {
  const { editor } = props;
  const [report, setReport] = useState<RunReport | null>(null);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [exported, setExported] = useState<string | null>(null);
  const isNew = editor.fileName === null;
  const pathBlank = editor.statementsPath.trim() === '';

  const run = async (replaceOther: boolean) => {
    const fileName = editor.fileName;
    if (fileName === null) return;
    if (editor.unsaved) {
      if (!(await confirm('The plugin has unsaved changes. Save them and run?', { okLabel: 'Save and run' }))) return;
      if (!(await editor.save())) return;
    }
    setReport(null);
    setError(null);
    setRunning(true);
    try {
      setReport(await runPlugin(fileName, editor.statementsPath.trim(), editor.password, replaceOther));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRunning(false);
    }
  };

  const reread = async (count: number, plugins: string) => {
    const question = `Re-read ${count} statement${s(count)} now stored by ${plugins} with ${editor.fileName ?? ''}? Their rows are replaced with this plugin's result (statements it reads nothing from are still left alone).`;
    if (await confirm(question, { danger: true, okLabel: 'Re-read them' })) await run(true);
  };

  const exportTransactions = async () => {
    let outPath: string | null;
    try {
      outPath = await saveDialog({ defaultPath: csvPathFor(editor.databasePath), filters: [{ name: 'CSV', extensions: ['csv'] }] });
    } catch (e) {
      setError(errorText(e));
      return;
    }
    if (outPath === null) return;
    try {
      const n = await exportCsv(outPath);
      setExported(`Exported ${n} transactions to ${outPath}`);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const reveal = (path: string) => {
    revealPath(path).catch((e: unknown) => setError(errorText(e)));
  };

  const figures = report === null ? null : runFigures(report);
  const others = report === null ? null : storedByOthers(report);

  return (
    <div className="run-tab">
      <p>
        {`Reads every file of this plugin's types under ${pathBlank ? '—' : editor.statementsPath} and stores the rows in ${editor.databasePath}. Parsing a file again replaces its earlier rows.`}
      </p>
      <ul className="muted">
        <li>Statements already read by another parser plugin are left alone.</li>
        <li>A statement this plugin reads nothing from is left alone (its stored rows stay).</li>
      </ul>
      {isWholeStatementsFolder(editor.statementsPath, editor.accounts) && (
        <p className="warning-box">
          This is the whole statements folder, with every institution&apos;s files. Other institutions&apos; statements are
          skipped, but choosing this plugin&apos;s own folder (e.g. …/ICICI Bank) is quicker and clearer.
        </p>
      )}
      {isNew ? (
        <p className="muted">Save the plugin first.</p>
      ) : (
        editor.unsaved && (
          <p className="muted">The plugin has unsaved changes. You&apos;ll be asked to save them before it runs.</p>
        )
      )}
      <div className="button-row">
        <button type="button" onClick={() => void exportTransactions()}>
          Export CSV…
        </button>
        <button type="button" className="button-main" disabled={running || isNew || pathBlank} onClick={() => void run(false)}>
          {running ? 'Parsing…' : 'Parse statements'}
        </button>
      </div>
      {exported !== null && <p className="ok-text">{exported}</p>}
      {error !== null && <div className="error-box">{error}</div>}
      {report !== null && figures !== null && others !== null && (
        <>
          <div className="figures">
            <FigureTile label="files stored" value={formatCount(figures.filesStored)} />
            <FigureTile label="rows stored" value={formatCount(figures.rowsStored)} />
            <FigureTile label="categorised" value={formatCount(figures.categorised)} />
            <FigureTile label="skipped" value={formatCount(figures.skipped)} />
            {figures.repeats > 0 && <FigureTile label="repeats" value={formatCount(figures.repeats)} />}
            <FigureTile
              label="failed"
              value={<span className={figures.failed > 0 ? 'error-text' : undefined}>{formatCount(figures.failed)}</span>}
            />
          </div>
          {others.count > 0 && (
            <p className="warning-box">
              {others.count === 1
                ? `${others.count} statement was already read by ${others.plugins} and was left alone.`
                : `${others.count} statements were already read by ${others.plugins} and were left alone.`}{' '}
              <button type="button" className="link" onClick={() => void reread(others.count, others.plugins)}>
                {`Re-read ${others.count === 1 ? 'it' : 'them'} with this plugin…`}
              </button>
            </p>
          )}
          <div className="table-scroll">
          <table className="table run-files">
            <thead>
              <tr>
                <th>File</th>
                <th>Rows</th>
                <th>Categorised</th>
                <th>Unmatched</th>
                <th>Result</th>
              </tr>
            </thead>
            <tbody>
              {report.files.map((f) => {
                const skipped = f.skipped !== null || isRepeat(f);
                return (
                  <tr key={f.path}>
                    <td>
                      <button type="button" className="link" title={f.path} onClick={() => reveal(f.path)}>
                        {f.relative}
                      </button>
                    </td>
                    <td className="mono">{skipped ? '' : formatCount(f.transactions)}</td>
                    <td className="mono">{skipped ? '' : formatCount(f.categorised)}</td>
                    <td className="mono">{skipped ? '' : formatCount(f.unmatched)}</td>
                    <td className={f.error !== null ? 'error-text' : undefined}>{fileResult(f)}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
          </div>
          <p className="muted">{runFooter(report)}</p>
        </>
      )}
    </div>
  );
}
