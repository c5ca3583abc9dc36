// The Settings page: start-up switches and display preferences, the plugins folder and database
// file, database backups with restore, statement storage per year with the yearly archive, the
// export and import of a backup archive, and the program version.
import { useCallback, useEffect, useState } from 'react';
import {
  appFolderInfo,
  archiveStatementYear,
  getSettings,
  listDbBackups,
  restoreDbBackup,
  saveSettings,
  setAutoExport,
  setAutoFetch,
  type AppFolderInfo,
  type DbBackup,
  type Settings,
} from '../lib/commands';
import { Card, FigureTile, PageHeader, Pills, type Choice } from '../components/controls';
import { formatDate, formatMonth, type DateFormat, type NumberFormat } from '../lib/format';
import { confirm, registerUnsaved } from '../state/guard';
import { errorText, getVersion, openDialog, revealPath, saveDialog } from '../ipc';
import { useAlive } from '../state/alive';
import { notify } from '../state/notifications';
import { productName } from '../lib/pages';
import { oneOf } from '../lib/storage';
import { useRemembered } from '../state/remembered';
import { setThemeMode, type ThemeMode } from '../state/theme';
import { ExportCard, ImportCard } from './settings/backup_cards';
import { archiveQuestion, archivedText, sizeText, yearAction } from './settings/settings_texts';

const themes = oneOf('light', 'dark', 'system');
const dateFormats = oneOf('dmy', 'iso');
const numberFormats = oneOf('in', 'intl');

function Switch(props: { label: string; hint: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <>
      <label className="check">
        <input type="checkbox" checked={props.on} onChange={(e) => props.onChange(e.target.checked)} />
        {props.label}
      </label>
      <p className="field-hint">{props.hint}</p>
    </>
  );
}

function ChoiceField<K extends string>(props: { label: string; options: Choice<K>[]; value: K; onChange: (key: K) => void }) {
  return (
    <div className="field">
      <span className="field-label">{props.label}</span>
      <Pills options={props.options} value={props.value} onChange={props.onChange} />
    </div>
  );
}

function GeneralCard(props: { settings: Settings; info: AppFolderInfo | null; onChanged: () => void }) {
  const [theme, setTheme] = useRemembered<ThemeMode>('theme', 'light', themes);
  const [dates, setDates] = useRemembered<DateFormat>('format.date', 'dmy', dateFormats);
  const [amounts, setAmounts] = useRemembered<NumberFormat>('format.number', 'in', numberFormats);

  const toggle = async (set: (on: boolean) => Promise<unknown>, on: boolean) => {
    try {
      await set(on);
    } catch (e) {
      notify(errorText(e), 'error');
    }
    props.onChanged();
  };

  return (
    <Card title="General">
      <Switch
        label="Sync when the app starts"
        hint="Fetch, read and classify this month's statements in the background."
        on={props.settings.autoFetchOnStartup}
        onChange={(on) => void toggle(setAutoFetch, on)}
      />
      <Switch
        label="Export to Ondrake after each sync"
        hint="Off by default. Close Ondrake on your devices while it runs."
        on={props.settings.autoExportAfterSync}
        onChange={(on) => void toggle(setAutoExport, on)}
      />
      <ChoiceField
        label="Theme"
        options={[
          { key: 'light', label: 'Light' },
          { key: 'dark', label: 'Dark' },
          { key: 'system', label: 'Match system' },
        ]}
        value={theme}
        onChange={(mode) => {
          setTheme(mode);
          setThemeMode(mode);
        }}
      />
      <ChoiceField
        label="Dates"
        options={[
          { key: 'dmy', label: '02 Oct 2026' },
          { key: 'iso', label: '2026-10-02' },
        ]}
        value={dates}
        onChange={setDates}
      />
      <ChoiceField
        label="Amounts"
        options={[
          { key: 'in', label: '1,12,512.38' },
          { key: 'intl', label: '112,512.38' },
        ]}
        value={amounts}
        onChange={setAmounts}
      />
      {props.info !== null && (
        <div className="field">
          <span className="field-label">App folder</span>
          <div className="button-row">
            <span className="mono">{props.info.folder}</span>
            <button type="button" className="button" onClick={() => void revealPath(props.info!.folder).catch((e: unknown) => notify(errorText(e), 'error'))}>
              Open folder
            </button>
          </div>
        </div>
      )}
    </Card>
  );
}

/** A path typed or chosen through a dialog. */
function PathField(props: { label: string; value: string; onChange: (v: string) => void; onBrowse: () => Promise<void> }) {
  return (
    <div className="field">
      <span className="field-label">{props.label}</span>
      <div className="field-row">
        <input
          className="field-grow"
          aria-label={props.label}
          value={props.value}
          onChange={(e) => props.onChange(e.target.value)}
        />
        <button type="button" className="button" onClick={() => void props.onBrowse()}>
          Browse…
        </button>
      </div>
    </div>
  );
}

function FoldersCard(props: { settings: Settings; onSaved: () => void }) {
  // Only the two paths are edited here; the switches always come from the loaded settings.
  const [paths, setCopy] = useState({ pluginsDir: props.settings.pluginsDir, databasePath: props.settings.databasePath });
  const copy: Settings = { ...props.settings, ...paths };
  const changed = copy.pluginsDir !== props.settings.pluginsDir || copy.databasePath !== props.settings.databasePath;
  useEffect(() => registerUnsaved('folders', changed), [changed]);
  useEffect(() => () => registerUnsaved('folders', false), []);

  const browsePlugins = async () => {
    const folder = await openDialog({ directory: true, defaultPath: copy.pluginsDir }).catch(() => null);
    if (folder !== null) setCopy((c) => ({ ...c, pluginsDir: folder }));
  };
  const browseDatabase = async () => {
    const file = await saveDialog({
      defaultPath: copy.databasePath,
      filters: [{ name: 'SQLite database', extensions: ['sqlite', 'db'] }],
    }).catch(() => null);
    if (file !== null) setCopy((c) => ({ ...c, databasePath: file }));
  };
  const save = async () => {
    try {
      await saveSettings(copy);
      registerUnsaved('folders', false);
      notify('Folders saved.', 'ok');
      props.onSaved();
    } catch (e) {
      notify(errorText(e), 'error');
    }
  };

  return (
    <>
      <PathField
        label="Plugins folder"
        value={copy.pluginsDir ?? ''}
        onChange={(pluginsDir) => setCopy({ ...paths, pluginsDir })}
        onBrowse={browsePlugins}
      />
      <PathField
        label="Database file"
        value={copy.databasePath ?? ''}
        onChange={(databasePath) => setCopy({ ...paths, databasePath })}
        onBrowse={browseDatabase}
      />
      {changed && (
        <>
          <p className="field-hint">Parsers and Rules reload from the new plugins folder.</p>
          <button type="button" className="button-main" onClick={() => void save()}>
            Save folders
          </button>
        </>
      )}
    </>
  );
}

function BackupsCard(props: { backups: DbBackup[]; onRestored: () => void }) {
  const restore = async (b: DbBackup) => {
    const when = `${formatDate(b.when)} ${b.when.slice(11, 16)}`;
    const question = `Restore the database as it was on ${when} (before ${b.reason})? The current database is backed up first.`;
    if (!(await confirm(question, { danger: true, okLabel: 'Restore' }))) return;
    try {
      await restoreDbBackup(b.path);
      notify('Database restored. The previous one was backed up first.', 'ok');
    } catch (e) {
      notify(errorText(e), 'error');
    }
    props.onRestored();
  };
  return (
    <Card title="Automatic database backups" note="the last 10 are kept">
      {props.backups.length === 0 ? (
        <p className="muted">None yet. One is taken before every bulk change (applying rules, removing or re-reading months, restoring).</p>
      ) : (
        <table className="table backups">
          <thead>
            <tr>
              <th>When</th>
              <th>Before</th>
              <th className="num">Size</th>
              <th aria-label="Actions" />
            </tr>
          </thead>
          <tbody>
            {props.backups.map((b) => (
              <tr key={b.path}>
                <td>
                  {formatDate(b.when)} {b.when.slice(11, 16)}
                </td>
                <td>{b.reason}</td>
                <td className="num">{sizeText(b.size)}</td>
                <td>
                  <button type="button" className="link" onClick={() => void restore(b)}>
                    Restore
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </Card>
  );
}

function StorageCard(props: { info: AppFolderInfo | null; onArchived: () => void }) {
  const [archiving, setArchiving] = useState<string | null>(null);
  const { info } = props;
  if (info === null) {
    return (
      <Card title="Storage">
        <p className="muted">Loading…</p>
      </Card>
    );
  }
  const years = info.years ?? [];
  const files = years.reduce((n, y) => n + y.files, 0);
  const bytes = years.reduce((n, y) => n + y.bytes, 0);
  const currentYear = new Date().getFullYear();

  const archive = async (year: string) => {
    if (!(await confirm(archiveQuestion(year), { okLabel: 'Archive' }))) return;
    setArchiving(year);
    try {
      const n = await archiveStatementYear(year);
      notify(archivedText(n, year), 'ok');
    } catch (e) {
      notify(errorText(e), 'error');
    }
    setArchiving(null);
    props.onArchived();
  };

  return (
    <Card title="Storage">
      <div className="figures">
        <FigureTile label="Database" value={sizeText(info.databaseBytes ?? 0)} />
        <FigureTile label="Statement files" value={files} note={sizeText(bytes)} />
        <FigureTile
          label="Oldest statement"
          value={info.oldestMonth !== undefined && info.oldestMonth !== null ? formatMonth(info.oldestMonth) : '—'}
        />
      </div>
      {years.length > 0 && (
        <table className="table years">
          <thead>
            <tr>
              <th>Year</th>
              <th className="num">Files</th>
              <th className="num">Size</th>
              <th aria-label="Actions" />
            </tr>
          </thead>
          <tbody>
            {years.map((y) => {
              const fixed = yearAction(y, currentYear);
              return (
                <tr key={y.year}>
                  <td>{y.year}</td>
                  <td className="num">{y.files}</td>
                  <td className="num">{sizeText(y.bytes)}</td>
                  <td>
                    {fixed !== null ? (
                      <span className="muted">{fixed}</span>
                    ) : (
                      <button type="button" className="link" disabled={archiving !== null} onClick={() => void archive(y.year)}>
                        {archiving === y.year ? 'Archiving…' : 'Archive year…'}
                      </button>
                    )}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
    </Card>
  );
}

export function SettingsPage() {
  const [version, setVersion] = useState<string | null>(null);
  const [versionError, setVersionError] = useState<string | null>(null);
  const [info, setInfo] = useState<AppFolderInfo | null>(null);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [backups, setBackups] = useState<DbBackup[]>([]);
  const [error, setError] = useState<string | null>(null);
  const alive = useAlive();

  const reload = useCallback(async () => {
    const [a, b, c] = await Promise.allSettled([appFolderInfo(), getSettings(), listDbBackups()]);
    if (!alive()) return;
    const problems: string[] = [];
    if (a.status === 'fulfilled') setInfo(a.value);
    else problems.push(errorText(a.reason));
    if (b.status === 'fulfilled') setSettings(b.value);
    else problems.push(errorText(b.reason));
    setBackups(c.status === 'fulfilled' ? c.value : []);
    setError(problems.length > 0 ? problems.join('\n') : null);
  }, [alive]);

  useEffect(() => {
    void reload();
    getVersion()
      .then((v) => alive() && setVersion(v))
      .catch((e: unknown) => alive() && setVersionError(errorText(e)));
  }, [reload, alive]);

  const onChanged = () => void reload();

  return (
    <>
      <PageHeader
        title="Settings"
        subtitle="Everything the app keeps is in one folder: accounts and institutions (config.yaml), plugins, statements and the database. Passwords stay in the system keyring."
      />
      {error !== null && (
        <p className="error-box page-error" role="alert">
          {error}
        </p>
      )}
      <div className="columns">
        <div>
          {settings !== null && <GeneralCard settings={settings} info={info} onChanged={onChanged} />}
          <Card title="Plugins and database">
            {settings !== null && <FoldersCard settings={settings} onSaved={onChanged} />}
          </Card>
          <BackupsCard backups={backups} onRestored={onChanged} />
        </div>
        <div>
          <ExportCard info={info} />
          <ImportCard />
          <StorageCard info={info} onArchived={onChanged} />
          <Card title="About" note={version !== null ? <span data-testid="version">version {version}</span> : undefined}>
            <p className="about-name">{productName}</p>
            {versionError !== null && (
              <p className="error-box" role="alert">
                {versionError}
              </p>
            )}
          </Card>
        </div>
      </div>
    </>
  );
}

