// The rule editor's "Improve with AI" tab: builds the prompt with which an AI assistant writes or
// corrects the rules, and puts the YAML of its reply back into the editor. A request prepared
// elsewhere (the Tags and Unmatched tabs, the Data page) arrives through the hand-over.
import { useState } from 'react';
import { buildRulePrompt } from '../../lib/commands';
import { ProblemsBox, PromptOutput, ReplyPaste, usePluginProblems } from '../../components/ai_assistant';
import { takeHandOver } from '../../state/handover';
import { errorText } from '../../ipc';
import { hasNonEmptyList } from './rule_text';

export function RuleAssistantTab(props: {
  fileName: string | null;
  name: string;
  newFileName: string;
  text: string;
  unsaved: boolean;
  onUseYaml: (yaml: string) => void;
}) {
  const saved = props.fileName !== null;
  const problems = usePluginProblems(props.text, 'rule', saved || hasNonEmptyList(props.text), props.fileName);
  const [request, setRequest] = useState(takeHandOver);
  const [includeTransactions, setIncludeTransactions] = useState(false);
  const [prompt, setPrompt] = useState('');
  const [generating, setGenerating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const nameBlank = props.name.trim() === '';

  const generate = async () => {
    setGenerating(true);
    try {
      setPrompt(
        await buildRulePrompt({
          fileName: props.fileName,
          newName: props.name,
          request,
          currentYaml: props.text,
          includeTransactions,
        }),
      );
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
            {` for ${props.fileName}: the AI gets the rules as they are in the editor (unsaved edits included) and returns the complete updated file.`}
          </>
        ) : (
          <>
            <strong>Create prompt</strong>
            {` for a new rule plugin${nameBlank ? '' : ` (${props.newFileName})`}. After you save it, prompts for this plugin become update prompts.`}
          </>
        )}
      </p>
      <label className="field">
        <span>
          What should the rules do or change? <span className="muted">(optional)</span>
        </span>
        <textarea
          rows={request.includes('\n') ? 8 : 2}
          aria-label="Request"
          value={request}
          placeholder={
            saved
              ? 'e.g. rent is an essential expense; Zerodha transfers should be ignored'
              : 'e.g. salary is active income; ignore transfers to my own accounts'
          }
          onChange={(e) => setRequest(e.target.value)}
        />
      </label>
      <label className="check">
        <input type="checkbox" checked={includeTransactions} onChange={(e) => setIncludeTransactions(e.target.checked)} />
        <span>Include transactions from the database (descriptions and amounts)</span>
      </label>
      <p className="hint muted">
        Lets the AI see what to categorise: the uncategorised transactions first, plus examples of the current
        categories. This sends transaction descriptions to the AI. Category counts are always included (no
        descriptions).
      </p>
      {nameBlank ? (
        <p className="status-line error-text">Enter the plugin name at the top first.</p>
      ) : (
        <p className="status-line muted">The prompt includes the rule format and the plugin file path.</p>
      )}
      <button type="button" className="button-main" disabled={generating || nameBlank} onClick={() => void generate()}>
        {generating ? 'Generating…' : 'Generate prompt'}
      </button>
      {error !== null && <div className="error-box">{error}</div>}
      {prompt !== '' && <PromptOutput prompt={prompt} example="“move Zerodha to Investments”" onError={setError} />}
      <ReplyPaste saveLabel="Save & apply" unsaved={props.unsaved} onUse={props.onUseYaml} onError={setError} />
    </div>
  );
}
