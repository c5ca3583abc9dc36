// The list of plugin files beside a plugin editor, and the rule by which a page changes the chosen
// plugin: never twice to the same one, and only after unsaved changes were let go.
import { useCallback, useRef, useState, type ReactNode } from 'react';
import type { PluginInfo } from '../lib/commands';
import { confirmDiscard } from '../state/guard';
import { StatusBadge } from './controls';

/** The plugin a page edits: a saved file, a new plugin not saved yet, or nothing before the list loaded. */
export type Selection = { mode: 'edit'; fileName: string } | { mode: 'new' } | null;

export function sameSelection(a: Selection, b: Selection): boolean {
  if (a === null || b === null) return a === b;
  if (a.mode === 'new' || b.mode === 'new') return a.mode === b.mode;
  return a.fileName === b.fileName;
}

/** A key that changes with the selection, so the page's editor starts afresh for each one. */
export function selectionKey(selection: Selection): string {
  if (selection === null) return 'none';
  return selection.mode === 'new' ? 'new' : `edit:${selection.fileName}`;
}

/**
 * The page's selection. `request` follows the rule for the user's choices (same selection: nothing;
 * else only when unsaved changes may be discarded) and answers whether the selection changed;
 * `set` changes it at once, for the page's own moves such as choosing a freshly saved file.
 */
export function useSelection(initial: Selection = null) {
  const [selection, setSelection] = useState<Selection>(initial);
  const current = useRef<Selection>(initial);
  const set = useCallback((next: Selection) => {
    current.current = next;
    setSelection(next);
  }, []);
  const request = useCallback(
    async (next: Selection): Promise<boolean> => {
      if (sameSelection(current.current, next)) return false;
      if (!(await confirmDiscard())) return false;
      set(next);
      return true;
    },
    [set],
  );
  return { selection, request, set };
}

export function PluginList(props: {
  plugins: PluginInfo[];
  selection: Selection;
  newLabel: string;
  note?: ReactNode;
  detail?: (plugin: PluginInfo) => ReactNode;
  onChoose: (fileName: string) => void;
  onNew: () => void;
}) {
  const editing = props.selection?.mode === 'edit' ? props.selection.fileName : null;
  return (
    <div className="plugin-list">
      {props.note !== undefined && <div className="plugin-list-note">{props.note}</div>}
      {props.plugins.map((p) => {
        const detail = props.detail?.(p);
        return (
          <button
            key={p.fileName}
            type="button"
            className={p.fileName === editing ? 'plugin-entry plugin-entry-on' : 'plugin-entry'}
            aria-current={p.fileName === editing ? 'true' : undefined}
            onClick={() => props.onChoose(p.fileName)}
          >
            <span className="plugin-entry-head">
              <span className="plugin-entry-name">{p.name ? p.name : p.fileName}</span>
              {p.errors.length > 0 && (
                <span title={p.errors.join('\n')}>
                  <StatusBadge status="failed" label="invalid" />
                </span>
              )}
            </span>
            <span className="plugin-entry-file mono">{p.fileName}</span>
            {detail !== undefined && detail !== null && <span className="plugin-entry-detail">{detail}</span>}
          </button>
        );
      })}
      {props.selection?.mode === 'new' && (
        <div className="plugin-entry plugin-entry-on" aria-current="true">
          <span className="plugin-entry-name">{props.newLabel}</span>
          <span className="plugin-entry-file">not saved yet</span>
        </div>
      )}
      <button type="button" className="link plugin-list-new" onClick={props.onNew}>
        + New
      </button>
    </div>
  );
}
