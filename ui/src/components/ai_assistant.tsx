// The pieces both plugin assistants share: the problems of the edited YAML, the generated prompt
// with its copy button, and the section that takes the plugin's YAML back out of the AI's reply.
import { useEffect, useState } from 'react';
import { validatePlugin, yamlFromAiReply, type PluginKind } from '../lib/commands';
import { confirm } from '../state/guard';
import { errorText } from '../ipc';

/** "1 problem", "3 problems", and so on for any (s) word. */
const counted = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/**
 * The problems of the edited text, asked again on every change while `enabled`; a failed check and
 * a disabled one count as none. An answer that arrives after a newer change is dropped.
 */
export function usePluginProblems(
  content: string,
  kind: PluginKind,
  enabled: boolean,
  fileName: string | null = null,
): string[] {
  const [problems, setProblems] = useState<string[]>([]);
  useEffect(() => {
    if (!enabled) {
      setProblems([]);
      return undefined;
    }
    let current = true;
    validatePlugin(content, kind, fileName).then(
      (list) => {
        if (current) setProblems(Array.isArray(list) ? list : []);
      },
      () => {
        if (current) setProblems([]);
      },
    );
    return () => {
      current = false;
    };
  }, [content, kind, enabled, fileName]);
  return problems;
}

/** The problems of the edited YAML, which the prompt carries by itself; nothing when there are none. */
export function ProblemsBox(props: { problems: string[] }) {
  if (props.problems.length === 0) return null;
  return (
    <div className="error-box assistant-problems">
      <strong>{`${counted(props.problems.length, 'problem')} in the current YAML: included in the prompt automatically`}</strong>
      <ul>
        {props.problems.map((p, i) => (
          <li key={i}>{p}</li>
        ))}
      </ul>
    </div>
  );
}

/** Copies a text to the clipboard; false when the web view refuses. */
async function copyText(text: string): Promise<boolean> {
  try {
    if (typeof navigator === 'undefined' || navigator.clipboard === undefined) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export const copyFailedText = "Couldn't copy; select the text and copy it instead.";

/**
 * A generated prompt, read-only, with how to use it and "Copy prompt". `example` is the sample
 * change request of the second line, e.g. "“the B/F line is unmatched, fix it”".
 */
export function PromptOutput(props: { prompt: string; example: string; onError: (text: string | null) => void }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => setCopied(false), [props.prompt]);
  const copy = async () => {
    if (await copyText(props.prompt)) {
      setCopied(true);
      props.onError(null);
    } else {
      props.onError(copyFailedText);
    }
  };
  return (
    <div className="assistant-prompt">
      <textarea className="mono" readOnly value={props.prompt} aria-label="Prompt" rows={12} spellCheck={false} />
      <p className="muted">
        Paste it into your AI. It replies with the whole plugin in one YAML code block: copy that (or the whole reply)
        and paste it below.
        <br />
        {`After this first prompt, you can keep asking the same AI for changes yourself if required (e.g. ${props.example}). Ask it to reply with the complete YAML in one code block each time.`}
      </p>
      <button type="button" onClick={() => void copy()}>
        {copied ? 'Copied ✓' : 'Copy prompt'}
      </button>
    </div>
  );
}

export const replaceQuestion = "Replace the YAML in the editor with the AI's reply? Your unsaved edits will be lost.";

/**
 * Section "2. Paste the AI's reply": takes the YAML out of a pasted reply and hands it to the editor
 * through `onUse`, after asking when the editor holds unsaved edits. Failures go to `onError`.
 */
export function ReplyPaste(props: {
  unsaved: boolean;
  /** The name of the editor's button that saves the plugin. */
  saveLabel: string;
  onUse: (yaml: string) => void;
  onError: (text: string | null) => void;
}) {
  const [reply, setReply] = useState('');
  const [working, setWorking] = useState(false);
  const use = async () => {
    setWorking(true);
    let yaml: string;
    try {
      yaml = await yamlFromAiReply(reply);
    } catch (error) {
      props.onError(errorText(error));
      return;
    } finally {
      setWorking(false);
    }
    props.onError(null);
    if (
      props.unsaved &&
      !(await confirm(replaceQuestion, { danger: true, okLabel: 'Replace', cancelLabel: 'Keep my edits' }))
    )
      return;
    props.onUse(yaml);
  };
  return (
    <section className="assistant-reply">
      <h3>2. Paste the AI&apos;s reply</h3>
      <textarea
        className="mono"
        rows={8}
        spellCheck={false}
        aria-label="AI reply"
        placeholder="Paste the AI's YAML code block (or its whole reply; the YAML is taken out of it)."
        value={reply}
        onChange={(e) => setReply(e.target.value)}
      />
      <p className="muted">{`The YAML goes into the editor and the preview re-runs. Check it, then ${props.saveLabel}.`}</p>
      <button type="button" className="button-main" disabled={reply.trim() === '' || working} onClick={() => void use()}>
        Use this YAML
      </button>
    </section>
  );
}
