// The ledger page: the Ondrake data set of the chosen data folder, read and edited in place.
// Its frame (top bar, side navigation, screen), the loading of the files and the writing of edits.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { odkFiles, odkWrite, restoreOdkBackup } from '../lib/commands';
import { formatDateTime } from '../lib/format';
import { confirm } from '../state/guard';
import { errorText } from '../ipc';
import { useAlive } from '../state/alive';
import { notify } from '../state/notifications';
import { useShared } from '../state/observable';
import { useRemembered } from '../state/remembered';
import { oneOf } from '../lib/storage';
import { odkWritten } from '../state/sync';
import type { PageProps } from './page_props';
import { ledgerMonths } from './odk/figures';
import { LedgerContext, type EntryFilter, type Ledger, type Screen } from './odk/ledger_context';
import { buildWrites, readLedger, type Edit, type OdkFiles, type OdkWriteResult } from './odk/ledger_data';
import { LedgerScreen } from './odk/screens';
import './odk/ledger.css';

export const screenTable: { key: Screen; label: string }[] = [
  { key: 'dashboard', label: 'Dashboard' },
  { key: 'networth', label: 'Net Worth' },
  { key: 'income', label: 'Income' },
  { key: 'expense', label: 'Expenses' },
  { key: 'goals', label: 'Goals' },
  { key: 'accounts', label: 'Accounts' },
  { key: 'transfers', label: 'Auto Transfers' },
];

const isScreen = oneOf('dashboard', 'networth', 'income', 'expense', 'goals', 'accounts', 'transfers');

export const deleteNote = "This changes Ondrake's files (they are backed up first).";


export function LedgerPage(props: PageProps) {
  const [screen, setScreen] = useRemembered<Screen>('odk.screen', 'dashboard', isScreen);
  const [files, setFiles] = useState<OdkFiles | null>(null);
  const [loadedAt, setLoadedAt] = useState<Date | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [filter, setFilter] = useState<EntryFilter | null>(null);
  const months = useMemo(() => ledgerMonths(), []);
  const [month, setMonth] = useState(months[0]);
  const alive = useAlive();
  // The files the next write checks against, current even inside callbacks made before a render.
  const filesRef = useRef<OdkFiles | null>(null);

  const take = useCallback((next: OdkFiles) => {
    filesRef.current = next;
    setFiles(next);
    setLoadedAt(new Date());
  }, []);

  const load = useCallback(async () => {
    setError(null);
    setLoading(true);
    try {
      const answer = await odkFiles();
      if (alive()) take(answer);
    } catch (e) {
      if (alive()) setError(errorText(e));
    }
    if (alive()) setLoading(false);
  }, [take, alive]);

  // When the page opens, and again whenever an export has written Ondrake's files.
  const written = useShared(odkWritten);
  useEffect(() => {
    void load();
  }, [load, written]);

  const restore = useCallback(
    async (backup: string) => {
      try {
        await restoreOdkBackup(backup);
      } catch (e) {
        notify(errorText(e), 'error');
        return;
      }
      await load();
      notify("Ondrake's files restored from the backup.");
    },
    [load],
  );

  const write = useCallback(
    async (edit: Edit): Promise<boolean> => {
      const loaded = filesRef.current;
      if (loaded === null || loaded.suffix === undefined || loaded.suffix === null) return false;
      let reply: OdkWriteResult;
      try {
        reply = await odkWrite(loaded.suffix, buildWrites(loaded, edit));
      } catch (e) {
        notify(errorText(e), 'error', undefined, 20);
        return false;
      }
      if (alive()) take(reply.files);
      const backup = reply.backup;
      if (backup !== undefined && backup !== null && backup !== '') {
        notify('Saved in Ondrake. Its files were backed up first.', 'ok', { label: 'Restore', run: () => void restore(backup) }, 20);
      } else {
        notify('Saved in Ondrake.', 'ok', undefined, 2.5);
      }
      return true;
    },
    [take, restore, alive],
  );

  const remove = useCallback(
    async (message: string, edit: Edit) => {
      if (!(await confirm(`${message}\n\n${deleteNote}`, { okLabel: 'Delete', danger: true }))) return false;
      return write(edit);
    },
    [write],
  );

  const open = useCallback(
    (next: Screen, from: EntryFilter | null = null) => {
      setFilter(from);
      setScreen(next);
    },
    [setScreen],
  );

  const data = useMemo(() => (files === null ? null : readLedger(files)), [files]);
  const hasDataSet = files !== null && files.suffix !== undefined && files.suffix !== null;
  const ledger: Ledger | null =
    data === null ? null : { data, months, month, setMonth, write, remove, open, filter };
  const screenName = screenTable.find((s) => s.key === screen)?.label ?? '';

  let body;
  if (error !== null) {
    body = (
      <div className="ledger-message">
        <p className="error-box">{error}</p>
        <button type="button" className="lg-btn" onClick={() => props.onNavigate('export')}>
          Go to Export
        </button>
      </div>
    );
  } else if (loading && files === null) {
    body = <p className="ledger-message muted">Loading Ondrake's data…</p>;
  } else if (files !== null && !hasDataSet) {
    body = (
      <div className="ledger-message">
        <p>No Ondrake data in {files.folder} yet.</p>
        <p className="muted">Export from the Export page, or open Ondrake once with this folder.</p>
      </div>
    );
  } else if (ledger !== null) {
    body = (
      <LedgerContext.Provider value={ledger}>
        <LedgerScreen screen={screen} />
      </LedgerContext.Provider>
    );
  }

  return (
    <div className="ledger">
      <header className="ledger-top">
        <button type="button" className="ledger-brand" onClick={() => open('dashboard')}>
          <img src="/icon.png" alt="" width="24" height="24" />
          <span>Ondrake</span>
        </button>
        <span className="ledger-screen-name">{screenName}</span>
        <span className="ledger-top-gap" />
        {loadedAt !== null && (
          <span className="ledger-loaded muted" title={files?.folder ?? ''}>
            Loaded {formatDateTime(loadedAt)}
          </span>
        )}
        <button type="button" className="lg-btn" title="Read Ondrake's files again" onClick={() => void load()}>
          Reload
        </button>
      </header>
      <div className="ledger-body">
        <nav className="ledger-nav" aria-label="Ledger screens">
          {screenTable.map((s) => (
            <button
              key={s.key}
              type="button"
              className={s.key === screen ? 'ledger-nav-entry ledger-nav-current' : 'ledger-nav-entry'}
              aria-current={s.key === screen ? 'page' : undefined}
              onClick={() => open(s.key)}
            >
              {s.label}
            </button>
          ))}
        </nav>
        <div className="ledger-main">{body}</div>
      </div>
    </div>
  );
}
