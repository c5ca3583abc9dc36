// The text of a plugin in its editor: read from its file when the editor opens (a new plugin starts
// from a template), the text as last saved or read, and the page guard told while they differ;
// with the editor's name field and the line saying where and whether the plugin is saved.
import { useEffect, useState } from 'react';
import { readPlugin } from '../lib/commands';
import { registerUnsaved } from '../state/guard';
import { errorText } from '../ipc';
import { focusOnAppear } from '../lib/focus';
import { writeName } from '../lib/plugin_names';

export interface PluginText {
  text: string;
  setText: (text: string) => void;
  savedText: string;
  setSavedText: (text: string) => void;
  /** False until a saved plugin's text has been read (or failed to be). */
  loaded: boolean;
  /** Loaded, and the text differs from the text saved. */
  unsaved: boolean;
  /** Reads the file's text again over the edited one, as after another writer changed it. */
  reload: (fileName: string) => Promise<void>;
}

/**
 * The text of the plugin `fileName` (null: a new plugin, which starts as `newText`). `guardKey` names
 * the editor to the page guard; a failed read is passed to `onReadError` as its message.
 */
export function usePluginText(
  fileName: string | null,
  newText: string,
  guardKey: string,
  onReadError: (message: string) => void,
): PluginText {
  const saved = fileName !== null;
  const [text, setText] = useState(saved ? '' : newText);
  const [savedText, setSavedText] = useState(saved ? '' : newText);
  const [loaded, setLoaded] = useState(!saved);
  const unsaved = loaded && text !== savedText;

  useEffect(() => registerUnsaved(guardKey, unsaved), [guardKey, unsaved]);
  useEffect(() => () => registerUnsaved(guardKey, false), [guardKey]);

  const reload = async (file: string) => {
    try {
      const content = await readPlugin(file);
      setText(content);
      setSavedText(content);
    } catch (e) {
      onReadError(errorText(e));
    } finally {
      setLoaded(true);
    }
  };

  useEffect(() => {
    if (fileName !== null) void reload(fileName);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per editor, for the file it opened with
  }, []);

  return { text, setText, savedText, setSavedText, loaded, unsaved, reload };
}

/** The line under the name: the file, or the file a new plugin will be saved as, and its state. */
function savedLine(fileName: string | null, name: string, newFileName: string, unsaved: boolean): string {
  const status = unsaved ? 'Unsaved changes' : fileName !== null ? 'Saved' : 'Not saved yet';
  const where =
    fileName !== null
      ? `File ${fileName}`
      : name.trim() !== ''
        ? `Will be saved as ${newFileName}`
        : 'Name the plugin; it also decides the file name.';
  return `${where} · ${status}`;
}

/**
 * The plugin's name, edited in place in its text (a new plugin's field takes the focus), and the
 * line under it saying where and whether the plugin is saved.
 */
export function PluginNameField(props: {
  label: string;
  placeholder: string;
  fileName: string | null;
  newFileName: string;
  name: string;
  text: string;
  unsaved: boolean;
  onText: (text: string) => void;
}) {
  return (
    <>
      <label className="field editor-name">
        <span>{props.label}</span>
        <input
          type="text"
          value={props.name}
          ref={props.fileName === null ? focusOnAppear : undefined}
          placeholder={props.placeholder}
          onChange={(e) => props.onText(writeName(props.text, e.target.value))}
        />
      </label>
      <p className="muted editor-file">{savedLine(props.fileName, props.name, props.newFileName, props.unsaved)}</p>
    </>
  );
}
