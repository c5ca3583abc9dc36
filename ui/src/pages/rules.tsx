// The Rules page: the rule plugins in the order they are applied, beside the editor of the chosen
// one, with the library-updates panel for rule plugins installed from the plugin library.
import { useCallback, useEffect, useState } from 'react';
import { listPlugins, readPlugin, rulePreview, type PluginInfo } from '../lib/commands';
import { PageHeader } from '../components/controls';
import { LibraryUpdatesPanel } from '../components/library_updates';
import { PluginList, selectionKey, useSelection } from '../components/plugin_list';
import { errorText } from '../ipc';
import { chosenRulePlugin, takeRulePlugin } from '../state/handover';
import { isText, readKey, writeKey } from '../lib/storage';
import type { PageProps } from './page_props';
import { RuleEditor } from './rules/rule_editor';
import { inApplicationOrder } from './rules/rule_text';

/** The rule plugins in application order, learnt from a dry run of the first one as it is saved. */
async function loadRulePlugins(): Promise<PluginInfo[]> {
  const rules = (await listPlugins()).filter((p) => p.kind === 'rule');
  if (rules.length === 0) return [];
  const first = rules[0].fileName;
  const { ruleFiles } = await rulePreview(first, await readPlugin(first));
  return inApplicationOrder(rules, ruleFiles);
}

export function RulesPage(props: PageProps) {
  const [plugins, setPlugins] = useState<PluginInfo[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [updatesOpen, setUpdatesOpen] = useState(false);
  const { selection, request, set } = useSelection();

  const refresh = useCallback(async () => {
    try {
      const list = await loadRulePlugins();
      setPlugins(list);
      setError(null);
      return list;
    } catch (e) {
      setError(errorText(e));
      return null;
    }
  }, []);

  // `chosen`: a plugin another page chose ("Change category" on the Data page; null for the
  // first), else the one shown last; when neither is listed, the first in application order.
  const refreshAndSelect = useCallback(
    async (chosen?: string | null) => {
      const list = await refresh();
      if (list === null) return;
      const wanted = chosen !== undefined ? chosen : readKey<string | null>('rule.selected', null, isText);
      const pick = list.find((p) => p.fileName === wanted) ?? list[0];
      set(pick !== undefined ? { mode: 'edit', fileName: pick.fileName } : { mode: 'new' });
    },
    [refresh, set],
  );

  useEffect(() => {
    // Read when the page opens and given up once it is shown, so that a second run of this effect
    // sees the same choice.
    const chosen = chosenRulePlugin();
    void refreshAndSelect(chosen).then(() => takeRulePlugin());
  }, [refreshAndSelect]);

  useEffect(() => {
    if (selection?.mode === 'edit') writeKey('rule.selected', selection.fileName);
  }, [selection]);

  const onSaved = (fileName: string) => {
    set({ mode: 'edit', fileName });
    void refresh();
  };
  const onDeleted = () => {
    set(null);
    void refreshAndSelect();
  };

  return (
    <>
      <PageHeader
        title="Rules"
        subtitle="Rules decide each row's kind, type, category and short description; tags add the emergency fund, goals and accounts."
      />
      {error !== null && <div className="error-box">{error}</div>}
      <div className="plugin-page">
        <aside className="plugin-page-list">
          <PluginList
            plugins={plugins}
            selection={selection}
            newLabel="New rule plugin"
            note={
              <>
                Checked top to bottom. First match wins.{' '}
                <button type="button" className="link" onClick={() => setUpdatesOpen(!updatesOpen)}>
                  Check the plugin library for updates
                </button>
              </>
            }
            onChoose={(fileName) => void request({ mode: 'edit', fileName })}
            onNew={() => void request({ mode: 'new' })}
          />
        </aside>
        <div className="plugin-page-editor">
          {updatesOpen && (
            <LibraryUpdatesPanel kind="rule" onInstalled={() => void refresh()} onClose={() => setUpdatesOpen(false)} />
          )}
          {selection !== null && (
            <RuleEditor
              key={selectionKey(selection)}
              fileName={selection.mode === 'edit' ? selection.fileName : null}
              onSaved={onSaved}
              onDeleted={onDeleted}
              onNavigate={props.onNavigate}
            />
          )}
        </div>
      </div>
    </>
  );
}
