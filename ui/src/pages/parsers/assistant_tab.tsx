// The parser editor's "Improve with AI" tab: builds the prompt with which an AI assistant writes or
// corrects the parser, and puts the YAML of the assistant's reply back into the editor.
import { useState } from 'react';
import { buildPrompt, type PreviewResults, type PromptRequest } from '../../lib/commands';
import { ProblemsBox, PromptOutput, ReplyPaste, usePluginProblems } from '../../components/ai_assistant';
import { errorText } from '../../ipc';
import { hasParsingRules, type LastPreview, type ParserEditorView } from './editor_view';

const sum = (values: (number | null | undefined)[]) => values.reduce<number>((total, v) => total + (v ?? 0), 0);

/** The preview's figures as the prompt carries them; null without a preview output. */
export function previewResults(last: LastPreview | null, currentText: string): PreviewResults | null {
  const output = last?.preview.output;
  if (last === null || output === null || output === undefined) return null;
  return {
    file: last.relative,
    transactions: output.rows.length,
    moneyIn: sum(output.rows.map((r) => r.credit)),
    moneyOut: sum(output.rows.map((r) => r.debit)),
    fieldsFound: output.fields.map(([name]) => name),
    warnings: output.warnings,
    unmatched: output.unmatched,
    skipped: output.skipped,
    matchesCurrent: last.text === currentText,
  };
}

function previewHint(results: PreviewResults | null): string {
  if (results === null) return 'Open a statement first (the Parsed tab); then the AI can see exactly what went wrong.';
  const older = results.matchesCurrent ? '' : ' (made with an earlier version of the YAML; re-run the preview to refresh)';
  return `From ${results.file}: ${results.transactions} transactions, ${results.unmatched.length} unmatched${older}. Unmatched records contain statement text, which is sent to the AI.`;
}

export function AssistantTab(props: { editor: ParserEditorView; onUseYaml: (yaml: string) => void }) {
  const { editor } = props;
  const saved = editor.fileName !== null;
  const withRules = hasParsingRules(editor.text);
  const problems = usePluginProblems(editor.text, 'parser', saved || withRules);
  const [request, setRequest] = useState('');
  const [includeSample, setIncludeSample] = useState(false);
  const [includePreview, setIncludePreview] = useState(false);
  const [prompt, setPrompt] = useState('');
  const [generating, setGenerating] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const results = previewResults(editor.lastPreview, editor.text);
  const nameBlank = editor.name.trim() === '';

  const generate = async () => {
    const req: PromptRequest = {
      fileName: editor.fileName,
      newName: editor.name,
      statementsPath: editor.statementsPath,
      password: editor.password,
      includeSample,
      sampleFile: editor.selectedFile,
      request,
      currentYaml: editor.text,
      previewResults: includePreview ? results : null,
    };
    setGenerating(true);
    try {
      setPrompt(await buildPrompt(req));
      setError(null);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setGenerating(false);
    }
  };

  return (
    <div className="assistant">
      <ProblemsBox problems={problems} />
      <p className="assistant-mode">
        {saved ? (
          <>
            <strong>Update prompt</strong>
            {` for ${editor.fileName}: the AI gets the plugin as it is in the editor (unsaved edits included) and returns the complete updated file.`}
          </>
        ) : (
          <>
            <strong>Create prompt</strong>
            {` for a new plugin${nameBlank ? '' : ` (${editor.newFileName})`}. After you save it, prompts for this plugin become update prompts.`}
          </>
        )}
      </p>
      <label className="field">
        <span>
          What should the plugin do or change? <span className="muted">(optional)</span>
        </span>
        <input
          type="text"
          value={request}
          placeholder={saved ? 'e.g. also read the IFSC code; ignore the B/F line' : 'e.g. savings account statements, monthly PDF'}
          onChange={(e) => setRequest(e.target.value)}
        />
      </label>
      <label className="check">
        <input type="checkbox" checked={includeSample} onChange={(e) => setIncludeSample(e.target.checked)} />
        <span>Include the statement&apos;s extracted text in the prompt</span>
      </label>
      <p className="hint muted">
        Needed for chat AIs that can&apos;t open your files (or locked PDFs). This sends your statement&apos;s contents
        to the AI. Uses the statement selected on the left.
      </p>
      <label className="check">
        <input
          type="checkbox"
          checked={includePreview && results !== null}
          disabled={results === null}
          onChange={(e) => setIncludePreview(e.target.checked)}
        />
        <span>Include the latest preview results (totals, warnings, unmatched records)</span>
      </label>
      <p className="hint muted">{previewHint(results)}</p>
      {nameBlank ? (
        <p className="status-line error-text">Enter the plugin name at the top first.</p>
      ) : (
        <p className="status-line muted">
          {`The prompt includes the plugin format, the statements path, the plugin file path${saved || withRules ? ', and the plugin as it is in the editor (unsaved edits included)' : ''}.`}
        </p>
      )}
      <button
        type="button"
        className="button-main"
        disabled={generating || editor.statementsPath.trim() === '' || nameBlank}
        onClick={() => void generate()}
      >
        {generating ? 'Generating…' : 'Generate prompt'}
      </button>
      {error !== null && <div className="error-box">{error}</div>}
      {prompt !== '' && <PromptOutput prompt={prompt} example="“the B/F line is unmatched, fix it”" onError={setError} />}
      <ReplyPaste saveLabel="Save plugin" unsaved={editor.unsaved} onUse={props.onUseYaml} onError={setError} />
    </div>
  );
}
