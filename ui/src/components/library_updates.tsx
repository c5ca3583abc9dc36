// The panel that checks the plugin library for newer versions of the plugins installed from it
// and installs them, one at a time.
import { useCallback, useEffect, useState } from 'react';
import { libraryCheck, libraryInstall, type PluginKind, type UpdateStatus } from '../lib/commands';
import { errorText } from '../ipc';
import { useAlive } from '../state/alive';
import { notify } from '../state/notifications';
import { Card, StatusBadge } from './controls';
import { libraryPage, WebLink } from './library_link';

const suffixes: Record<PluginKind, string> = { parser: '-parser.yaml', rule: '-rule.yaml' };
const kindWords: Record<PluginKind, string> = { parser: 'parsers', rule: 'rule plugins' };

const updateDue = (e: UpdateStatus) => e.libraryVersion !== null && e.libraryVersion > e.installedVersion;

/** The newer version already saved beside the user's edited copy of this entry, if there is one. */
function keptCopy(entry: UpdateStatus, all: UpdateStatus[]): UpdateStatus | undefined {
  return all.find(
    (o) => o.path === entry.path && o.fileName !== entry.fileName && o.installedVersion === entry.libraryVersion,
  );
}

function installedText(fileName: string, version: number, keptYours: string | null): string {
  return keptYours !== null && keptYours !== undefined
    ? `Saved version ${version} as ${fileName}. Your edited ${keptYours} is unchanged and still linked; switch a bank to the new file on Sources if you want it.`
    : `Updated ${fileName} to version ${version}.`;
}

export function LibraryUpdatesPanel(props: { kind: PluginKind; onInstalled: () => void; onClose: () => void }) {
  const [entries, setEntries] = useState<UpdateStatus[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [updating, setUpdating] = useState<string | null>(null);
  const alive = useAlive();
  const { kind, onInstalled } = props;

  const check = useCallback(async () => {
    try {
      const all = await libraryCheck();
      if (!alive()) return;
      setEntries(all.filter((e) => e.fileName.endsWith(suffixes[kind])));
      setError(null);
    } catch (e) {
      if (!alive()) return;
      setError(errorText(e));
    }
  }, [kind, alive]);

  useEffect(() => {
    void check();
  }, [check]);

  const update = async (entry: UpdateStatus) => {
    if (updating !== null) return;
    setUpdating(entry.fileName);
    try {
      const done = await libraryInstall(entry.path);
      notify(installedText(done.fileName, done.version, done.keptYours), 'ok', undefined, 15);
      onInstalled();
      await check();
    } catch (e) {
      notify(errorText(e), 'error', undefined, 15);
    } finally {
      if (alive()) setUpdating(null);
    }
  };

  return (
    <Card title="Plugin library" note="updates for plugins you installed from it" className="library-updates">
      {error !== null && (
        <p className="error-box" role="alert">
          {error}
        </p>
      )}
      {entries === null && error === null && <p className="muted">Checking the library…</p>}
      {entries !== null && entries.length === 0 && (
        <p className="muted library-none">
          {`None of your ${kindWords[kind]} came from the library yet. `}
          {kind === 'parser' && 'Find plugins for your banks on Sources (add or edit a bank), or '}
          <WebLink url={libraryPage}>browse the library</WebLink>.
        </p>
      )}
      {entries !== null && entries.length > 0 && (
        <table className="library-table">
          <tbody>
            {entries.map((e) => {
              const due = updateDue(e);
              const kept = keptCopy(e, entries);
              return (
                <tr key={e.fileName}>
                  <td>
                    <div className="library-name">{e.name}</div>
                    <div className="mono muted">{e.fileName}</div>
                    {e.edited && due && kept === undefined && (
                      <div className="library-note">
                        You changed this plugin: updating keeps your copy and saves the new version as a separate file.
                      </div>
                    )}
                    {kept !== undefined && (
                      <div className="library-note">
                        {`Your edited copy. Version ${e.libraryVersion} is saved as ${kept.fileName}; link a bank to it on Sources to use it.`}
                      </div>
                    )}
                  </td>
                  <td className="library-version">
                    {e.libraryVersion === null
                      ? 'no longer in the library'
                      : due
                        ? `version ${e.installedVersion} → ${e.libraryVersion}`
                        : `version ${e.installedVersion}`}
                  </td>
                  <td className="library-action">
                    {due && kept === undefined ? (
                      <button
                        type="button"
                        className="button button-main"
                        disabled={updating !== null}
                        onClick={() => void update(e)}
                      >
                        {updating === e.fileName ? 'Updating…' : 'Update'}
                      </button>
                    ) : e.libraryVersion !== null && kept === undefined ? (
                      <StatusBadge status="read" label="Up to date" />
                    ) : null}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <div className="panel-buttons">
        <button type="button" className="button" onClick={props.onClose}>
          Close
        </button>
      </div>
    </Card>
  );
}
