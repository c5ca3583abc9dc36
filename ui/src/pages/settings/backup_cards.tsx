// The export and import cards of the Settings page. Passphrases live only in these cards' state:
// they are emptied after each use and never stored anywhere.
import { useState } from 'react';
import { exportBackup, importBackup, inspectBackup, type AppFolderInfo, type BackupManifest, type ExportSummary } from '../../lib/commands';
import { Card } from '../../components/controls';
import { formatDateTime, plural } from '../../lib/format';
import { confirm, inform } from '../../state/guard';
import { errorText, openDialog, revealPath, saveDialog } from '../../ipc';
import { notify } from '../../state/notifications';
import { backupFileName, exportedText, importedText, importQuestion, passphraseProblem, sizeText } from './settings_texts';

const zipFilter = [{ name: 'Zip', extensions: ['zip'] }];

export function ExportCard(props: { info: AppFolderInfo | null }) {
  const [statements, setStatements] = useState(false);
  const [passwords, setPasswords] = useState(false);
  const [passphrase, setPassphrase] = useState('');
  const [repeated, setRepeated] = useState('');
  const [exporting, setExporting] = useState(false);
  const [result, setResult] = useState<ExportSummary | null>(null);
  const [error, setError] = useState<string | null>(null);
  const problem = passwords ? passphraseProblem(passphrase, repeated) : null;

  const run = async () => {
    setError(null);
    let dest: string | null;
    try {
      dest = await saveDialog({ title: 'Export to', defaultPath: backupFileName(new Date()), filters: zipFilter });
    } catch (e) {
      setError(errorText(e));
      return;
    }
    if (dest === null) return;
    setExporting(true);
    try {
      const summary = await exportBackup(dest, statements, passwords ? passphrase : null);
      setPassphrase('');
      setRepeated('');
      setResult(summary);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setExporting(false);
    }
  };

  const info = props.info;
  return (
    <Card title="Backup & restore: export" className="export-card">
      <p>Saves one .zip with your accounts, watched senders, settings and plugins, to set up another device or keep as a backup.</p>
      <label className="check">
        <input type="checkbox" checked={statements} onChange={(e) => setStatements(e.target.checked)} />
        Include statements and the database
        {info !== null && (
          <span className="muted">
            ({plural(info.exportFiles ?? 0, 'file')}, {sizeText(info.exportBytes ?? 0)})
          </span>
        )}
      </label>
      <label className="check">
        <input
          type="checkbox"
          checked={passwords}
          onChange={(e) => {
            setPasswords(e.target.checked);
            setPassphrase('');
            setRepeated('');
          }}
        />
        Include passwords (email app passwords and statement file passwords)
      </label>
      {passwords && (
        <>
          <p className="warning-box">
            The passwords are encrypted with a passphrase you choose (Argon2id + AES-256-GCM). Anyone with the zip and the
            passphrase can read them, so pick a strong one and keep the zip safe. It can't be recovered if you forget it.
          </p>
          <label className="field">
            <span className="field-label">Passphrase</span>
            <input type="password" autoComplete="new-password" value={passphrase} onChange={(e) => setPassphrase(e.target.value)} />
          </label>
          <label className="field">
            <span className="field-label">Repeat passphrase</span>
            <input type="password" autoComplete="new-password" value={repeated} onChange={(e) => setRepeated(e.target.value)} />
          </label>
          {problem !== null && <p className="error-text passphrase-problem">{problem}</p>}
        </>
      )}
      <button type="button" className="button-main" disabled={exporting || problem !== null} onClick={() => void run()}>
        {exporting ? 'Exporting…' : 'Export…'}
      </button>
      {result !== null && (
        <div className="export-result">
          <p>
            {exportedText(result)}
            <button type="button" className="link" onClick={() => void revealPath(result.path).catch((e: unknown) => notify(errorText(e), 'error'))}>
              {result.path}
            </button>
            .
          </p>
          {result.notIncluded.length > 0 && (
            <p className="muted">Not included (statement folders outside the app folder): {result.notIncluded.join(', ')}</p>
          )}
          {result.copiedAsIs.map((line) => (
            <p key={line} className="warning">
              {line}
            </p>
          ))}
        </div>
      )}
      {error !== null && (
        <p className="error-box" role="alert">
          {error}
        </p>
      )}
    </Card>
  );
}

export function ImportCard(props: { onImported?: () => void }) {
  const [path, setPath] = useState<string | null>(null);
  const [manifest, setManifest] = useState<BackupManifest | null>(null);
  const [passphrase, setPassphrase] = useState('');
  const [importing, setImporting] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const choose = async () => {
    setError(null);
    setManifest(null);
    setPassphrase('');
    let chosen: string | null;
    try {
      chosen = await openDialog({ title: 'Import from', filters: zipFilter, multiple: false });
    } catch (e) {
      setError(errorText(e));
      return;
    }
    if (chosen === null) return;
    try {
      const found = await inspectBackup(chosen);
      setManifest(found);
      setPath(chosen);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const run = async () => {
    if (manifest === null || path === null) return;
    if (!(await confirm(importQuestion(manifest), { danger: true, okLabel: 'Import' }))) return;
    setImporting(true);
    setError(null);
    const typed = manifest.includesPasswords && passphrase !== '' ? passphrase : null;
    try {
      const summary = await importBackup(path, typed);
      setPassphrase('');
      await inform(importedText(summary));
      (props.onImported ?? (() => window.location.reload()))();
    } catch (e) {
      setPassphrase('');
      setError(errorText(e));
    } finally {
      setImporting(false);
    }
  };

  return (
    <Card title="Backup & restore: import" className="import-card">
      <p>Restores an export from this or another device.</p>
      <div className="button-row">
        <span className={path === null ? 'muted' : 'mono'}>{path ?? 'No file chosen'}</span>
        <button type="button" className="button" disabled={importing} onClick={() => void choose()}>
          Choose…
        </button>
      </div>
      {manifest !== null && (
        <>
          <div className="manifest">
            <p>
              Exported {formatDateTime(manifest.created)} from {manifest.sourceFolder}
            </p>
            <p>
              Settings and plugins{manifest.includesStatements ? ', statements and the database' : ' (no statements or database)'}
            </p>
            <p>{manifest.includesPasswords ? 'Encrypted passwords included' : 'No passwords'}</p>
          </div>
          {manifest.includesPasswords && (
            <label className="field">
              <span className="field-label">Passphrase</span>
              <input type="password" autoComplete="off" value={passphrase} onChange={(e) => setPassphrase(e.target.value)} />
              <span className="field-hint">Leave empty to import without the passwords (you can type them in the app later).</span>
            </label>
          )}
          <button type="button" className="button-main" disabled={importing} onClick={() => void run()}>
            {importing ? 'Importing…' : 'Import'}
          </button>
        </>
      )}
      {error !== null && (
        <p className="error-box" role="alert">
          {error}
        </p>
      )}
    </Card>
  );
}
