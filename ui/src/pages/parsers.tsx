// The Parsers page: the parser plugins beside the editor of the chosen one, with the library-updates
// panel for parsers installed from the plugin library.
import { useCallback, useEffect, useState } from 'react';
import {
  getSettings,
  libraryInstalled,
  listAccounts,
  listPlugins,
  type EmailAccount,
  type PluginInfo,
  type Settings,
} from '../lib/commands';
import { PageHeader } from '../components/controls';
import { LibraryUpdatesPanel } from '../components/library_updates';
import { PluginList, selectionKey, useSelection } from '../components/plugin_list';
import { errorText } from '../ipc';
import { isText, readKey, writeKey } from '../lib/storage';
import { ParserEditor } from './parsers/parser_editor';
import { usedByText } from './parsers/senders';

type InstalledMap = Record<string, { version: number | string }>;

/** The line under a parser in the list: who uses it and its library version. */
export function parserDetail(plugin: PluginInfo, accounts: EmailAccount[], installed: InstalledMap): string {
  const users = usedByText(accounts, plugin.fileName);
  const library = installed[plugin.fileName];
  return `${users !== '' ? `Used by ${users}` : 'Not linked to an institution'}${library !== undefined ? ` · Library v${library.version}` : ''}`;
}

export function ParsersPage() {
  const [settings, setSettings] = useState<Settings | null>(null);
  const [accounts, setAccounts] = useState<EmailAccount[]>([]);
  const [plugins, setPlugins] = useState<PluginInfo[]>([]);
  const [installed, setInstalled] = useState<InstalledMap>({});
  const [settingsError, setSettingsError] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [updatesOpen, setUpdatesOpen] = useState(false);
  const { selection, request, set } = useSelection();

  const refresh = useCallback(async () => {
    libraryInstalled().then(
      (map) => setInstalled(map !== null && typeof map === 'object' ? map : {}),
      () => setInstalled({}),
    );
    try {
      const list = await listPlugins();
      const parsers = list.filter((p) => p.kind === 'parser');
      setPlugins(parsers);
      setError(null);
      return parsers;
    } catch (e) {
      setError(errorText(e));
      return null;
    }
  }, []);

  const refreshAndSelect = useCallback(
    async (keep: boolean) => {
      const parsers = await refresh();
      if (parsers === null || keep) return;
      const stored = readKey<string | null>('parser.selected', null, isText);
      const pick = parsers.find((p) => p.fileName === stored) ?? parsers[0];
      set(pick !== undefined ? { mode: 'edit', fileName: pick.fileName } : { mode: 'new' });
    },
    [refresh, set],
  );

  useEffect(() => {
    getSettings().then(setSettings, (e: unknown) => setSettingsError(errorText(e)));
    listAccounts().then(setAccounts, () => undefined);
    void refreshAndSelect(false);
  }, [refreshAndSelect]);

  // A new plugin's editor gives way to the saved file's, which carries the save's message on
  // until another plugin is chosen.
  const [savedNew, setSavedNew] = useState<string | null>(null);
  useEffect(() => {
    if (selection?.mode === 'edit') writeKey('parser.selected', selection.fileName);
    setSavedNew((saved) => (selection?.mode === 'edit' && selection.fileName === saved ? saved : null));
  }, [selection]);

  const onSaved = (fileName: string) => {
    setSavedNew(selection?.mode === 'new' ? fileName : null);
    set({ mode: 'edit', fileName });
    void refresh();
  };
  const onDeleted = () => {
    set(null);
    void refreshAndSelect(false);
  };

  return (
    <>
      <PageHeader title="Parsers" subtitle="Each parser reads one bank's statements into rows: transactions and account balances." />
      {settingsError !== null && <div className="error-box">{settingsError}</div>}
      {error !== null && <div className="error-box">{error}</div>}
      <div className="plugin-page">
        <aside className="plugin-page-list">
          <PluginList
            plugins={plugins}
            selection={selection}
            newLabel="New parser"
            note={
              <button type="button" className="link" onClick={() => setUpdatesOpen(!updatesOpen)}>
                Check the plugin library for updates
              </button>
            }
            detail={(p) => parserDetail(p, accounts, installed)}
            onChoose={(fileName) => void request({ mode: 'edit', fileName })}
            onNew={() => void request({ mode: 'new' })}
          />
        </aside>
        <div className="plugin-page-editor">
          {updatesOpen && (
            <LibraryUpdatesPanel kind="parser" onInstalled={() => void refresh()} onClose={() => setUpdatesOpen(false)} />
          )}
          {settings !== null && selection !== null && (
            <ParserEditor
              key={selectionKey(selection)}
              fileName={selection.mode === 'edit' ? selection.fileName : null}
              databasePath={typeof settings.databasePath === 'string' ? settings.databasePath : ''}
              onSaved={onSaved}
              onDeleted={onDeleted}
              opening={selection.mode === 'edit' && selection.fileName === savedNew ? `Saved ${savedNew}` : undefined}
            />
          )}
        </div>
      </div>
    </>
  );
}
