// The editor of one parser plugin: its name and YAML, saving and deleting, the statement it is tested
// with, the live preview beside a viewer of that statement, and the five tabs of results and tools.
import { useEffect, useMemo, useRef, useState } from 'react';
import {
  deletePlugin,
  listAccounts,
  listStatementFiles,
  previewParse,
  resolvePassword,
  savePlugin,
  type EmailAccount,
  type PasswordSource,
  type StatementFileInfo,
} from '../../lib/commands';
import { Tabs, type Choice } from '../../components/controls';
import { Dropdown } from '../../components/dropdown';
import { SharePanel } from '../../components/share_panel';
import { PdfViewer, TableViewer } from '../../components/viewer';
import { PluginNameField, usePluginText } from '../../components/plugin_text';
import { confirm } from '../../state/guard';
import { errorText, openDialog } from '../../ipc';
import { notify } from '../../state/notifications';
import { previewFileName, readName, writeName } from '../../lib/plugin_names';
import { useRemembered } from '../../state/remembered';
import { isText, oneOf, readKey, readPlain, writeKey, writePlain } from '../../lib/storage';
import { AssistantTab } from './assistant_tab';
import { hasParsingRules, type LastPreview, type ParserEditorView } from './editor_view';
import { ParsedTab, TextTab } from './parsed_tab';
import { RunTab } from './run_tab';
import { passwordChoices, senderFolder, usedByText } from './senders';

/** The text a new parser starts with. */
export const newParserText = 'name: ""\ndescription: ""\nfileTypes: [pdf]\n';

export type ParserTab = 'parsed' | 'yaml' | 'text' | 'ai' | 'run';
const tabChoices: Choice<ParserTab>[] = [
  { key: 'parsed', label: 'Parsed rows' },
  { key: 'yaml', label: 'YAML' },
  { key: 'text', label: 'Extracted text' },
  { key: 'ai', label: 'Improve with AI' },
  { key: 'run', label: 'Run on a folder' },
];
const isTab = oneOf<ParserTab>('parsed', 'yaml', 'text', 'ai', 'run');

const statementsPathKey = (fileName: string) => `odk.statementsPath.${fileName}`;
const statementFilters = [{ name: 'Statements', extensions: ['pdf', 'csv', 'xls', 'xlsx'] }];

export const noRulesMessage =
  'Add the parsing rules first: use the Create with AI tab, or write a pdf: (or table:) section in the YAML tab. Then save.';

type Message = { kind: 'error' | 'info' | 'ok'; text: string } | null;

/** The confirmation text of deleting a parser, with the senders that use it. */
export function deleteQuestion(name: string, fileName: string, usedBy: string): string {
  const users =
    usedBy !== ''
      ? `It's used by: ${usedBy}. Their new statements can't be read until you link another parser (Sources → Edit).`
      : 'No institution uses it.';
  return `Delete the parser “${name !== '' ? name : fileName}” (${fileName})?\n\n${users}\nRows it already read stay in your data.\n\nThe file is moved to the plugins folder's .deleted folder, so it can be put back.`;
}

/** The statements folder the program uses: the one that holds its database. */
export function statementsFolder(databasePath: string): string {
  const cut = databasePath.lastIndexOf('/');
  return cut > 0 ? databasePath.slice(0, cut) : '~/Documents/Ondrake Rurarozida/Statements';
}

export function ParserEditor(props: {
  fileName: string | null;
  databasePath: string;
  onSaved: (fileName: string) => void;
  onDeleted: () => void;
  /** A message to open with: the save that made a new plugin into this one. */
  opening?: string;
}) {
  const { fileName } = props;
  const saved = fileName !== null;
  const [message, setMessage] = useState<Message>(props.opening !== undefined ? { kind: 'ok', text: props.opening } : null);
  const { text, setText, setSavedText, loaded, unsaved, reload } = usePluginText(
    fileName,
    newParserText,
    'plugin',
    (failure) => setMessage({ kind: 'error', text: failure }),
  );
  const [accounts, setAccounts] = useState<EmailAccount[]>([]);
  // A new plugin starts in the folder of the parser shown before it.
  const [statementsPath, setStatementsPath] = useState(() => {
    const shownBefore = readKey<string | null>('parser.selected', null, isText);
    const from = saved ? fileName : shownBefore;
    return from !== null ? readPlain(statementsPathKey(from)) : '';
  });
  const [files, setFiles] = useState<StatementFileInfo[]>([]);
  const [listError, setListError] = useState<string | null>(null);
  const [selectedFile, setSelectedFile] = useState<string | null>(null);
  const [passwordChoice, setPasswordChoice] = useState('auto');
  const [typedPassword, setTypedPassword] = useState('');
  const [resolved, setResolved] = useState<string | null>(null);
  const [tab, setTab] = useRemembered<ParserTab>('parser.tab', 'parsed', isTab);
  const [runSignal, setRunSignal] = useState(0);
  const [lastPreview, setLastPreview] = useState<LastPreview | null>(null);
  const [previewing, setPreviewing] = useState(0);
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [viewerPage, setViewerPage] = useState<number | null>(null);
  const [shareOpen, setShareOpen] = useState(false);
  const textRef = useRef(text);
  textRef.current = text;
  const selectedRef = useRef(selectedFile);
  selectedRef.current = selectedFile;

  const name = readName(text);

  // Opening: the accounts, for the default statements folder (the hook above reads the text).
  useEffect(() => {
    const remembered = statementsPath;
    listAccounts().then(
      (list) => {
        setAccounts(list);
        if (remembered.trim() === '' && fileName !== null) {
          const folder = senderFolder(list, fileName);
          if (folder !== null) setStatementsPath(folder);
        }
      },
      () => undefined,
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once per editor: the path read here is only the remembered one
  }, []);

  // The statement files under the path, listed 300 ms after the path last changed.
  useEffect(() => {
    const path = statementsPath;
    if (path.trim() === '') {
      setFiles([]);
      return undefined;
    }
    let current = true;
    const timer = setTimeout(() => {
      listStatementFiles(path).then(
        (list) => {
          if (!current) return;
          setFiles(list);
          setListError(null);
          if (fileName !== null) writePlain(statementsPathKey(fileName), path);
          const listed = (p: string | null) => p !== null && list.some((f) => f.path === p);
          const stored = fileName !== null ? readKey<string | null>(`parser.file.${fileName}`, null, isText) : null;
          const keep = selectedRef.current;
          setSelectedFile(listed(keep) ? keep : listed(stored) ? stored : (list[0]?.path ?? null));
        },
        (e: unknown) => {
          if (!current) return;
          setFiles([]);
          setListError(errorText(e));
        },
      );
    }, 300);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [statementsPath, fileName]);

  useEffect(() => {
    if (fileName !== null && selectedFile !== null) writeKey(`parser.file.${fileName}`, selectedFile);
  }, [selectedFile, fileName]);

  const choices = useMemo(() => passwordChoices(accounts), [accounts]);
  const password: PasswordSource = useMemo(() => {
    if (passwordChoice === 'typed') return { kind: 'typed', password: typedPassword };
    return choices.find((c) => c.value === passwordChoice)?.source ?? { kind: 'auto' };
  }, [passwordChoice, typedPassword, choices]);
  const passwordKey = JSON.stringify(password);

  useEffect(() => {
    let current = true;
    setResolved(null);
    resolvePassword(password, selectedFile).then(
      (answer) => {
        if (current) setResolved(typeof answer === 'string' ? answer : null);
      },
      () => {
        if (current) setResolved(null);
      },
    );
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- passwordKey is the password's content, which a new list of accounts leaves as it was
  }, [selectedFile, passwordKey]);

  const selected = files.find((f) => f.path === selectedFile) ?? null;

  // The preview runs by itself when the file, the password or the run signal changes, not on edits.
  useEffect(() => {
    if (!loaded || selected === null) return;
    const content = textRef.current;
    const relative = selected.relative;
    setPreviewing((n) => n + 1);
    previewParse(content, selected.path, password).then(
      (preview) => {
        setLastPreview({ preview, relative, text: content });
        setPreviewError(null);
      },
      (e: unknown) => setPreviewError(errorText(e)),
    ).finally(() => setPreviewing((n) => n - 1));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the file's path and the password's content, not the objects a new list makes
  }, [loaded, selected?.path, passwordKey, runSignal]);

  const save = async (): Promise<boolean> => {
    setMessage(null);
    const content = text;
    if (!saved && !hasParsingRules(content)) {
      setMessage({ kind: 'info', text: noRulesMessage });
      return false;
    }
    try {
      const info = await savePlugin(fileName, content, 'parser');
      if (statementsPath.trim() !== '') writePlain(statementsPathKey(info.fileName), statementsPath);
      // The saved file's editor opens on the statement chosen here.
      if (selectedFile !== null) writeKey(`parser.file.${info.fileName}`, selectedFile);
      setSavedText(content);
      setMessage({ kind: 'ok', text: `Saved ${info.fileName}` });
      props.onSaved(info.fileName);
      return true;
    } catch (e) {
      setMessage({ kind: 'error', text: errorText(e) });
      return false;
    }
  };

  const remove = async () => {
    if (fileName === null) return;
    const shownName = name !== '' ? name : fileName;
    if (!(await confirm(deleteQuestion(name, fileName, usedByText(accounts, fileName)), { danger: true, okLabel: 'Delete parser' })))
      return;
    try {
      const moved = await deletePlugin(fileName);
      notify(`Deleted the parser “${shownName}”.${moved !== '' ? ` The file was moved to ${moved}.` : ''}`, 'ok');
      props.onDeleted();
    } catch (e) {
      setMessage({ kind: 'error', text: errorText(e) });
    }
  };

  const choosePath = async (directory: boolean) => {
    const start = statementsPath.trim() !== '' ? { defaultPath: statementsPath } : {};
    try {
      const chosen = directory
        ? await openDialog({ directory: true, ...start })
        : await openDialog({ filters: statementFilters, ...start });
      if (typeof chosen === 'string') setStatementsPath(chosen);
    } catch (e) {
      setListError(errorText(e));
    }
  };

  const rerun = () => setRunSignal((n) => n + 1);
  const useYaml = (yaml: string) => {
    setText(!saved && name.trim() !== '' ? writeName(yaml, name) : yaml);
    setTab('parsed');
    rerun();
  };

  const newFileName = previewFileName(name, 'parser');
  const view: ParserEditorView = {
    fileName,
    name,
    newFileName,
    text,
    unsaved,
    save,
    statementsPath,
    password,
    selectedFile: selected?.path ?? null,
    lastPreview,
    databasePath: props.databasePath,
    accounts,
  };

  const running = previewing > 0;
  const rerunLabel = running ? 'Parsing…' : lastPreview !== null && lastPreview.text !== text ? 'Re-run with edits' : 'Re-run';

  return (
    <div className="parser-editor">
      <div className="editor-header">
        <PluginNameField
          label="Plugin name"
          placeholder="e.g. ICICI Savings Account"
          {...{ fileName, newFileName, name, text, unsaved }}
          onText={setText}
        />
        <div className="button-row">
          {saved && (
            <button type="button" title="Share this parser with the community plugin library" onClick={() => setShareOpen(!shareOpen)}>
              Share…
            </button>
          )}
          {saved && (
            <button type="button" onClick={() => void remove()}>
              Delete
            </button>
          )}
          <button type="button" className="button-main" disabled={name.trim() === '' || (saved && !unsaved)} onClick={() => void save()}>
            Save
          </button>
        </div>
      </div>
      {message !== null && <div className={`message message-${message.kind}`}>{message.text}</div>}
      {shareOpen && fileName !== null && (
        <SharePanel
          fileName={fileName}
          kind="parser"
          unsaved={unsaved}
          onSaved={() => void reload(fileName)}
          onClose={() => setShareOpen(false)}
        />
      )}

      <section className="card test-statement">
        <h2 className="card-title">Test with statement</h2>
        <label className="field">
          <span>Folder or file</span>
          <input
            type="text"
            value={statementsPath}
            placeholder={`${statementsFolder(props.databasePath)}/ICICI Bank`}
            onChange={(e) => setStatementsPath(e.target.value)}
          />
        </label>
        <div className="button-row">
          <button type="button" onClick={() => void choosePath(true)}>
            Folder…
          </button>
          <button type="button" onClick={() => void choosePath(false)}>
            File…
          </button>
        </div>
        {listError !== null ? (
          <p className="error-text files-hint">{listError}</p>
        ) : (
          <p className="muted files-hint">{`${files.length} PDF/CSV/Excel file${files.length === 1 ? '' : 's'} found (sub-folders included)`}</p>
        )}
        <div className="field">
          <span>File password</span>
          <Dropdown
            ariaLabel="File password"
            value={passwordChoice}
            onChange={setPasswordChoice}
            options={choices.map((c) => ({
              value: c.value,
              text: c.label,
              label:
                c.source?.kind === 'sender' ? (
                  <>
                    {c.label} <span className="muted">saved password</span>
                  </>
                ) : (
                  c.label
                ),
            }))}
          />
          {passwordChoice === 'typed' && (
            <input
              type="password"
              aria-label="Typed password"
              placeholder="Password (not saved)"
              value={typedPassword}
              onChange={(e) => setTypedPassword(e.target.value)}
            />
          )}
          <p className="hint muted">Used to open protected statements. It&apos;s never written into the plugin.</p>
        </div>
      </section>

      {loaded && (
        <section className="preview">
          <div className="button-row">
            <Dropdown
              ariaLabel="Statement file"
              value={selectedFile}
              onChange={setSelectedFile}
              options={files.map((f) => ({ value: f.path, text: f.relative, label: f.relative }))}
            />
            <button
              type="button"
              disabled={running || selected === null}
              onClick={() => {
                setTab('parsed');
                rerun();
              }}
            >
              {rerunLabel}
            </button>
          </div>
          {previewError !== null && <div className="error-box">{previewError}</div>}
          <div className="columns preview-split">
            <div className="preview-viewer">
              {selected === null ? (
                <>
                  <p>Choose this plugin&apos;s statements folder or a file above.</p>
                  <p className="muted">
                    For example the folder a watched sender saves to, such as Statements/ICICI Bank in the app folder.
                  </p>
                </>
              ) : selected.fileType === 'pdf' ? (
                <PdfViewer path={selected.path} password={resolved} page={viewerPage} />
              ) : (
                <TableViewer rows={lastPreview?.preview.rows ?? []} />
              )}
            </div>
            <div className="preview-tabs">
              <Tabs options={tabChoices} value={tab} onChange={setTab} />
              {tab === 'parsed' && (
                <ParsedTab searchKey={fileName ?? 'new'} hasFile={selected !== null} last={lastPreview} onShowPage={setViewerPage} />
              )}
              {tab === 'yaml' && (
                <div className="yaml-tab">
                  <textarea
                    className="mono yaml-text"
                    aria-label="YAML"
                    spellCheck={false}
                    rows={24}
                    value={text}
                    onChange={(e) => setText(e.target.value)}
                  />
                  <div className="button-row">
                    <button type="button" disabled={running} onClick={rerun}>
                      Re-run preview
                    </button>
                    <button type="button" className="button-main" onClick={() => void save()}>
                      Save plugin
                    </button>
                  </div>
                </div>
              )}
              {tab === 'text' && <TextTab last={lastPreview} />}
              {tab === 'ai' && <AssistantTab editor={view} onUseYaml={useYaml} />}
              {tab === 'run' && <RunTab editor={view} />}
            </div>
          </div>
        </section>
      )}
    </div>
  );
}
