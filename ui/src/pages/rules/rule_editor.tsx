// The editor of one rule plugin: its name and YAML, the live dry run with the before-save banner,
// saving and applying the rules with an undo, re-applying them to all history, deleting, and the
// five tabs that show the edited rules.
import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  applyRules,
  deletePlugin,
  restoreDbBackup,
  savePlugin,
  type ApplyReport,
  type RulePreview,
} from '../../lib/commands';
import { Tabs, type Choice } from '../../components/controls';
import { SharePanel } from '../../components/share_panel';
import { formatAmount, formatCount, formatDate } from '../../lib/format';
import { WindowedRows } from '../../components/windowed_rows';
import { PluginNameField, usePluginText } from '../../components/plugin_text';
import { confirm } from '../../state/guard';
import { handOver } from '../../state/handover';
import { errorText } from '../../ipc';
import { notify, type NoticeAction } from '../../state/notifications';
import { previewFileName, readName, writeName } from '../../lib/plugin_names';
import { useRemembered } from '../../state/remembered';
import { oneOf } from '../../lib/storage';
import type { PageProps } from '../page_props';
import { previewAnswerMark, useDryRun } from './dry_run';
import { RuleAssistantTab } from './rule_assistant';
import { RulesTab, TagsTab, UnmatchedTab, type RuleTab } from './rule_tabs';
import {
  changedText,
  deleteQuestion,
  listedNote,
  newRuleText,
  tagsRequest,
  unmatchedCount,
  unmatchedRequest,
  unmatchedRows,
} from './rule_text';

export const isRuleTab = oneOf<RuleTab>('rules', 'tags', 'unmatched', 'yaml', 'ai');

/** Measured from a dry run's answer to the banner and the Unmatched table on screen. */
export const previewPaintedMeasure = 'rules:preview-painted';
/** The part of it until the page's components have rendered the answer. */
export const previewCommittedMeasure = 'rules:preview-committed';

const applyNoticeSeconds = 20;

const restoredNote = 'apply again at the next data update or with “Re-apply to all history”.';

type Message = { kind: 'error' | 'ok'; text: string } | null;

/**
 * The "Restore" action of an apply notification: puts back the database as it was before. The
 * rule files stay as saved (`kept` says which), so the notice says when they apply again;
 * `onRestored` runs once the store is back.
 */
function restoreAction(report: ApplyReport, kept: string, onRestored: () => void): NoticeAction {
  return {
    label: 'Restore',
    run: () => {
      void (async () => {
        const question =
          'Restore the database from the backup taken before applying the rules? The current database is backed up first.';
        if (!(await confirm(question, { okLabel: 'Restore' }))) return;
        try {
          await restoreDbBackup(report.backup);
          notify(`Database restored. ${kept} ${restoredNote}`, 'ok');
          onRestored();
        } catch (e) {
          notify(errorText(e), 'error');
        }
      })();
    },
  };
}

/** The rows the edited rules would re-classify, in a box of their own that scrolls, so the banner's button stays near. */
function ChangedRows(props: { preview: RulePreview }) {
  const { changedRows, changed } = props.preview;
  const note = listedNote(changedRows.length, changed);
  return (
    <>
      {note !== null && <p className="muted changed-note">{note}</p>}
      <div className="changed-box">
        <table className="table changed-table">
          <thead>
            <tr>
              <th className="col-date">Date</th>
              <th>Description</th>
              <th className="num col-amount">Amount</th>
              <th className="col-class">Now</th>
              <th className="col-class">After saving</th>
            </tr>
          </thead>
          <WindowedRows
            varying
            items={changedRows}
            columns={5}
            row={(r, i) => (
              <tr key={i}>
                <td className="date">{formatDate(r.date)}</td>
                <td>{r.description}</td>
                <td className="num mono amount">{formatAmount(r.amount)}</td>
                <td>{r.before}</td>
                <td>{r.after}</td>
              </tr>
            )}
          />
        </table>
      </div>
    </>
  );
}

const Banner = memo(function Banner(props: {
  preview: RulePreview | null;
  busy: boolean;
  canSave: boolean;
  onSave: () => void;
}) {
  const [open, setOpen] = useState(false);
  const { preview } = props;
  const errors = preview?.errors ?? [];
  return (
    <section className="card rules-banner">
      <h2 className="card-title">Before you save</h2>
      {preview === null ? (
        <p className="muted">Checking what these rules would change…</p>
      ) : errors.length > 0 ? (
        <ul className="error-text banner-errors">
          {errors.map((e, i) => (
            <li key={i}>{e}</li>
          ))}
        </ul>
      ) : (
        <p className="banner-changes">
          {changedText(preview)}
          {preview.changed > 0 && (
            <>
              {' '}
              <button type="button" className="link" onClick={() => setOpen(!open)}>
                {open ? 'Hide affected rows' : 'See affected rows'}
              </button>
            </>
          )}
        </p>
      )}
      {open && preview !== null && errors.length === 0 && preview.changed > 0 && (
        <ChangedRows preview={preview} />
      )}
      <div className="button-row">
        <button
          type="button"
          className="button-main"
          disabled={props.busy || !props.canSave || errors.length > 0}
          onClick={props.onSave}
        >
          {props.busy ? 'Saving…' : 'Save & apply'}
        </button>
      </div>
    </section>
  );
});

export function RuleEditor(props: {
  fileName: string | null;
  onSaved: (fileName: string) => void;
  onDeleted: () => void;
  onNavigate: PageProps['onNavigate'];
}) {
  const [fileName, setFileName] = useState(props.fileName);
  const saved = fileName !== null;
  const [message, setMessage] = useState<Message>(null);
  const plugin = usePluginText(props.fileName, newRuleText, 'rule', (failure) => setMessage({ kind: 'error', text: failure }));
  const { text, setSavedText, loaded, unsaved, reload } = plugin;
  // An edit answers a refused save (or any other error shown): the error goes until the next one.
  const setText = (next: string) => {
    setMessage((m) => (m?.kind === 'error' ? null : m));
    plugin.setText(next);
  };
  const [busy, setBusy] = useState(false);
  const busyNow = useRef(false);
  const [signal, setSignal] = useState(0);
  const [tab, setTab] = useRemembered<RuleTab>('rules.tab', 'rules', isRuleTab);
  const [shareOpen, setShareOpen] = useState(false);

  const name = readName(text);
  const nameBlank = name.trim() === '';
  const newFileName = previewFileName(nameBlank ? 'new' : name, 'rule');
  const effectiveFileName = fileName ?? newFileName;

  const run = useDryRun(effectiveFileName, text, loaded, signal, (failure) =>
    setMessage({ kind: 'error', text: failure }),
  );
  const rerun = () => setSignal((n) => n + 1);

  // The page's own work after a dry run answered: measured once the frame showing it was painted
  // (a task queued from the frame's callback runs after that paint).
  useEffect(() => {
    if (run.preview === null || performance.getEntriesByName(previewAnswerMark).length === 0) return;
    performance.measure(previewCommittedMeasure, previewAnswerMark);
    requestAnimationFrame(() =>
      setTimeout(() => {
        try {
          performance.measure(previewPaintedMeasure, previewAnswerMark);
        } catch {
          // the mark was cleared by a reader: nothing to measure
        }
      }, 0),
    );
  }, [run.preview]);

  const startBusy = () => {
    if (busyNow.current) return false;
    busyNow.current = true;
    setBusy(true);
    return true;
  };
  const endBusy = () => {
    busyNow.current = false;
    setBusy(false);
    rerun();
  };

  const saveAndApply = async () => {
    if (!startBusy()) return;
    setMessage(null);
    const content = text;
    let stored: string;
    try {
      stored = (await savePlugin(fileName, content, 'rule')).fileName;
      setFileName(stored);
      setSavedText(content);
    } catch (e) {
      setMessage({ kind: 'error', text: errorText(e) });
      endBusy();
      return;
    }
    try {
      const report = await applyRules();
      notify(
        `Saved ${stored} and applied the rules: ${report.categorised} of ${report.total} rows classified. A database backup was taken first.`,
        'ok',
        restoreAction(report, `${stored} stays saved: its rules`, rerun),
        applyNoticeSeconds,
      );
    } catch (e) {
      notify(`Saved ${stored}, but applying the rules failed: ${errorText(e)}`, 'error');
    }
    endBusy();
    // The list reloads once the rules are applied, so a fresh editor's dry run sees the applied rows.
    props.onSaved(stored);
  };

  const reapply = async () => {
    if (busyNow.current) return;
    const question = 'Apply all rule plugins to every stored row again? The database is backed up first.';
    if (!(await confirm(question, { okLabel: 'Re-apply' })) || !startBusy()) return;
    try {
      const report = await applyRules();
      const skipped = report.ruleProblems.length > 0 ? ` Skipped: ${report.ruleProblems.join('; ')}` : '';
      notify(
        `Re-applied the rules to all history: ${report.categorised} of ${report.total} rows classified.${skipped}`,
        'ok',
        restoreAction(report, 'The rule plugins stay saved: their rules', rerun),
        applyNoticeSeconds,
      );
    } catch (e) {
      notify(errorText(e), 'error');
    }
    endBusy();
  };

  const remove = async () => {
    if (fileName === null) return;
    const shownName = name !== '' ? name : fileName;
    if (!(await confirm(deleteQuestion(name, fileName, run.parsed), { danger: true, okLabel: 'Delete rule plugin' })))
      return;
    try {
      const moved = await deletePlugin(fileName);
      notify(`Deleted the rule plugin “${shownName}”.${moved !== '' ? ` The file was moved to ${moved}.` : ''}`, 'ok');
      props.onDeleted();
    } catch (e) {
      setMessage({ kind: 'error', text: errorText(e) });
    }
  };

  const askAi = useCallback(
    (request: string) => {
      handOver(request);
      setTab('ai');
    },
    [setTab],
  );
  const useYaml = (yaml: string) => {
    setText(!saved && !nameBlank ? writeName(yaml, name) : yaml);
    setTab('rules');
  };

  const preview = run.preview;
  // Worked out once per dry run, not again on every keystroke.
  const unmatched = useMemo(() => (preview !== null ? unmatchedRows(preview.rows) : null), [preview]);
  const { onNavigate } = props;
  const openStatements = useCallback(() => onNavigate('statements'), [onNavigate]);
  const askAiTags = useCallback(() => askAi(tagsRequest), [askAi]);
  const askAiUnmatched = useCallback(() => askAi(unmatchedRequest(unmatched ?? [])), [askAi, unmatched]);
  // The banner keeps one save handler, which runs the newest `saveAndApply`.
  const latestSave = useRef(saveAndApply);
  latestSave.current = saveAndApply;
  const onSave = useCallback(() => void latestSave.current(), []);
  const unmatchedLabel = preview !== null ? ` (${formatCount(unmatchedCount(preview))})` : '';
  const tabChoices: Choice<RuleTab>[] = [
    { key: 'rules', label: 'Rules' },
    { key: 'tags', label: 'Tags' },
    { key: 'unmatched', label: `Unmatched rows${unmatchedLabel}` },
    { key: 'yaml', label: 'YAML' },
    { key: 'ai', label: 'Improve with AI' },
  ];

  return (
    <div className="rule-editor">
      <div className="editor-header">
        <PluginNameField
          label="Rule plugin name"
          placeholder="e.g. My categories"
          {...{ fileName, newFileName, name, text, unsaved }}
          onText={setText}
        />
        <div className="button-row">
          <button
            type="button"
            title="Apply every rule plugin to all stored rows again"
            disabled={busy}
            onClick={() => void reapply()}
          >
            Re-apply to all history
          </button>
          {saved && (
            <button
              type="button"
              title="Share general category rules with the community plugin library"
              onClick={() => setShareOpen(!shareOpen)}
            >
              Share…
            </button>
          )}
          {saved && (
            <button type="button" onClick={() => void remove()}>
              Delete
            </button>
          )}
        </div>
      </div>
      {unsaved && <Banner preview={preview} busy={busy} canSave={!nameBlank} onSave={onSave} />}
      {message !== null && <div className={`message message-${message.kind}`}>{message.text}</div>}
      {preview !== null && preview.otherProblems.length > 0 && (
        <div className="error-box other-problems">
          <strong>Other rule plugins skipped</strong>
          <ul>
            {preview.otherProblems.map((p, i) => (
              <li key={i}>{p}</li>
            ))}
          </ul>
        </div>
      )}
      {shareOpen && fileName !== null && (
        <SharePanel
          fileName={fileName}
          kind="rule"
          unsaved={unsaved}
          onSaved={() => void reload(fileName)}
          onClose={() => setShareOpen(false)}
        />
      )}
      <Tabs options={tabChoices} value={tab} onChange={setTab} />
      {loaded && (
        <div className="rule-tab">
          {tab === 'rules' && <RulesTab run={run} fileName={effectiveFileName} onOpen={setTab} />}
          {tab === 'tags' && <TagsTab run={run} fileName={effectiveFileName} onAskAi={askAiTags} />}
          {tab === 'unmatched' && (
            <UnmatchedTab
              rows={unmatched}
              count={preview !== null ? unmatchedCount(preview) : 0}
              total={preview?.total ?? 0}
              onAskAi={askAiUnmatched}
              onOpenStatements={openStatements}
            />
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
              <p className="muted">The YAML is what&apos;s saved. The other tabs show it, unsaved edits included.</p>
            </div>
          )}
          {tab === 'ai' && (
            <RuleAssistantTab
              fileName={fileName}
              name={name}
              newFileName={newFileName}
              text={text}
              unsaved={unsaved}
              onUseYaml={useYaml}
            />
          )}
        </div>
      )}
    </div>
  );
}
