// The panel that shares a saved plugin with the public plugin library: the library details form,
// the prepared share that follows it, the send with its confirmations, and the result.
import { useCallback, useEffect, useRef, useState } from 'react';
import { sharePrepare, shareSend, type LibraryInfo, type PluginKind, type ShareDraft, type ShareResult } from '../lib/commands';
import { formatDate } from '../lib/format';
import { errorText } from '../ipc';
import { notify } from '../state/notifications';
import { Card } from './controls';
import { defaultMaintainer, libraryPage, openAddress, WebLink } from './library_link';

/** The editable copy of the library details, all texts. */
export interface ShareForm {
  country: string;
  institution: string;
  statementType: string;
  emailDomains: string;
  authorName: string;
  authorLink: string;
  github: string;
}

export function formFromDraft(draft: ShareDraft): ShareForm {
  const library = draft.library ?? {};
  const authorName = library.author?.name === 'Anonymous' ? '' : (library.author?.name ?? '');
  const maintainer = library.maintainer ?? '';
  return {
    country: library.country ?? '',
    institution: library.institution ?? '',
    statementType: library.statementType ?? '',
    emailDomains: (library.emailDomains ?? []).join(', '),
    authorName,
    authorLink: library.author?.link ?? '',
    github: maintainer === defaultMaintainer && authorName === '' ? '' : maintainer,
  };
}

export function detailsFromForm(form: ShareForm): LibraryInfo {
  return {
    country: form.country,
    institution: form.institution,
    statementType: form.statementType,
    emailDomains: form.emailDomains.split(/[\s,]+/).filter((d) => d !== ''),
    author: form.authorName.trim() !== '' ? { name: form.authorName, link: form.authorLink } : null,
    maintainer: form.github.replace(/^@/, ''),
  };
}

const keyLabels: Record<string, string> = {
  country: 'Country',
  institution: 'Bank or broker',
  statementType: 'Statement type',
  author: 'Your name',
  maintainer: 'GitHub username',
};

/** The problems as the form shows them: missing details gathered into one "Fill in" line first. */
export function problemLines(problems: string[]): string[] {
  const missing: string[] = [];
  const others: string[] = [];
  for (const problem of problems) {
    const required = /^library\.([A-Za-z0-9_]+): required/.exec(problem);
    const label = required !== null ? keyLabels[required[1]] : undefined;
    if (label !== undefined) {
      if (!missing.includes(label)) missing.push(label);
      continue;
    }
    others.push(problem.replace(/^library\.([A-Za-z0-9_]+):/, (_all, key: string) => `${keyLabels[key] ?? key}:`));
  }
  return missing.length > 0 ? [`Fill in: ${missing.join(', ')}.`, ...others] : others;
}

/** A library path that could read as something else is not shown. */
const shownPath = (path: string) =>
  path.startsWith('/') || path.startsWith('-') || path.includes('//') || path.includes('/-') ? '…' : path;

const waitMs = 300;

function TextField(props: { label: string; value: string; placeholder: string; onChange: (text: string) => void }) {
  return (
    <label className="field">
      <span className="field-label">{props.label}</span>
      <input
        type="text"
        value={props.value}
        placeholder={props.placeholder}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </label>
  );
}

function Check(props: { label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="check">
      <input type="checkbox" checked={props.checked} onChange={(e) => props.onChange(e.target.checked)} />
      <span>{props.label}</span>
    </label>
  );
}

/** The buttons under a sent or already shared plugin. */
function DoneButtons(props: { url: string; onClose: () => void }) {
  return (
    <div className="panel-buttons">
      <button type="button" className="button" onClick={props.onClose}>
        Close
      </button>
      <button type="button" className="button button-main" onClick={() => openAddress(props.url)}>
        View the submission
      </button>
    </div>
  );
}

export function SharePanel(props: {
  fileName: string;
  kind: PluginKind;
  unsaved: boolean;
  onSaved: () => void;
  onClose: () => void;
}) {
  const { fileName, onSaved } = props;
  const [draft, setDraft] = useState<ShareDraft | null>(null);
  const [form, setForm] = useState<ShareForm | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [again, setAgain] = useState(false);
  const [checkedData, setCheckedData] = useState(false);
  const [checkedRights, setCheckedRights] = useState(false);
  const [saveDetails, setSaveDetails] = useState(true);
  const [sending, setSending] = useState(false);
  const [result, setResult] = useState<ShareResult | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Answers for an earlier file, or after the panel closed, are dropped.
  const generation = useRef(0);

  const prepare = useCallback(
    async (details: LibraryInfo | null, showFailure: boolean): Promise<ShareDraft | null> => {
      const asked = generation.current;
      try {
        const answer = await sharePrepare(fileName, details);
        if (asked !== generation.current) return null;
        setDraft(answer);
        setError(null);
        return answer;
      } catch (e) {
        if (asked === generation.current && showFailure) setError(errorText(e));
        return null;
      }
    },
    [fileName],
  );

  const changeForm = useCallback(
    (next: ShareForm) => {
      setForm(next);
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = setTimeout(() => {
        timer.current = null;
        void prepare(detailsFromForm(next), true);
      }, waitMs);
    },
    [prepare],
  );

  useEffect(() => {
    generation.current += 1;
    setDraft(null);
    setForm(null);
    setError(null);
    setAgain(false);
    setResult(null);
    void prepare(null, true).then((answer) => {
      if (answer !== null) changeForm(formFromDraft(answer));
    });
    return () => {
      generation.current += 1;
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    };
  }, [prepare, changeForm]);

  const canSend =
    draft !== null && draft.problems.length === 0 && !props.unsaved && checkedData && checkedRights && !sending;

  const send = async () => {
    if (!canSend || form === null) return;
    const details = detailsFromForm(form);
    const asked = generation.current;
    setSending(true);
    try {
      const answer = await shareSend(fileName, details, saveDetails);
      if (asked !== generation.current) return;
      setResult(answer);
      if (saveDetails) onSaved();
      notify(`Submitted “${draft.pluginName}” for review.`, 'ok');
    } catch (e) {
      notify(errorText(e), 'error', undefined, 20);
      if (asked !== generation.current) return;
      setAgain(true);
      void prepare(details, false);
    } finally {
      if (asked === generation.current) setSending(false);
    }
  };

  const copy = async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
      notify('Copied what will be sent.', 'ok');
    } catch {
      notify("Couldn't copy; select the text and copy it instead.", 'error');
    }
  };

  if (result !== null) {
    return (
      <Card title="Shared with the community" note={`submission #${result.number}`} className="share-panel">
        <p>
          {`Thank you. A maintainer reviews ${draft?.pluginName ?? ''} before it's listed; once it's merged it appears on `}
          <WebLink url={libraryPage} />. You can follow the review on GitHub without an account.
        </p>
        <DoneButtons url={result.url} onClose={props.onClose} />
      </Card>
    );
  }

  const last = draft?.lastShared ?? null;
  if (draft !== null && last !== null && last.version >= draft.version && !again) {
    return (
      <Card title="Already shared" note={`submission #${last.number}`} className="share-panel">
        <p>
          {`You shared version ${last.version} of ${draft.pluginName} on ${formatDate(last.date)}. A maintainer reviews it before it's listed; once it's merged it appears on `}
          <WebLink url={libraryPage} />.
        </p>
        <p>To share changes later, raise the plugin's version, save it, and Share again.</p>
        <button type="button" className="link" onClick={() => setAgain(true)}>
          Share this version again
        </button>
        <DoneButtons url={last.url} onClose={props.onClose} />
      </Card>
    );
  }

  const parser = props.kind === 'parser';
  const field = (key: keyof ShareForm) => (text: string) => {
    if (form !== null) changeForm({ ...form, [key]: text });
  };
  const lines = draft !== null ? problemLines(draft.problems) : [];

  return (
    <Card title="Share with the community" note="free plugin library · reviewed before it's listed" className="share-panel">
      <p>
        Sends this saved plugin, and nothing else, to the public plugin library on GitHub, where a maintainer reviews it.
        It becomes public under CC0 (anyone may use it). No GitHub account needed.
      </p>
      {props.unsaved && <p className="warning-box">Save your changes first: Share sends the saved file.</p>}
      {error !== null && (
        <p className="error-box" role="alert">
          {error}
        </p>
      )}
      {draft === null || form === null ? (
        error === null && <p className="muted">Checking the plugin…</p>
      ) : (
        <>
          <div className="share-fields">
            <TextField label="Country" value={form.country} placeholder={parser ? 'India' : 'India, or Global'} onChange={field('country')} />
            {parser && (
              <>
                <TextField label="Bank or broker" value={form.institution} placeholder="ICICI Bank" onChange={field('institution')} />
                <TextField label="Statement type" value={form.statementType} placeholder="Savings account" onChange={field('statementType')} />
                <TextField
                  label="Statement email domains (optional)"
                  value={form.emailDomains}
                  placeholder="@icicibank.com"
                  onChange={field('emailDomains')}
                />
              </>
            )}
            <TextField
              label="Your name, as shown on the plugin (optional)"
              value={form.authorName}
              placeholder="Anonymous"
              onChange={field('authorName')}
            />
            <TextField label="Your web page (optional)" value={form.authorLink} placeholder="https://…" onChange={field('authorLink')} />
            <TextField
              label="Your GitHub username, to look after it (optional)"
              value={form.github}
              placeholder="leave empty if you don't have one"
              onChange={field('github')}
            />
          </div>
          <p className="share-goes">
            {`Goes to ${shownPath(draft.path)} in the library, as version ${draft.version}.`}
            {last !== null
              ? ` You shared version ${last.version} on ${formatDate(last.date)} (submission #${last.number}).`
              : draft.version > 1
                ? " Updating a plugin that's already in the library? Its version must be higher than the library's."
                : ''}
          </p>
          {lines.length > 0 && (
            <div className="error-box share-problems" role="alert">
              <p className="share-problems-head">Fix these before sharing:</p>
              <ul>
                {lines.map((line, i) => (
                  <li key={i}>{line}</li>
                ))}
              </ul>
            </div>
          )}
          <details className="share-yaml">
            <summary>What will be sent</summary>
            <pre>{draft.yaml}</pre>
            <button type="button" className="button" onClick={() => void copy(draft.yaml)}>
              Copy
            </button>
          </details>
          <div className="share-checks">
            <Check
              label="I checked: no account or card numbers, names, emails, phone or ID numbers anywhere in the plugin (comments included)."
              checked={checkedData}
              onChange={setCheckedData}
            />
            <Check
              label="It becomes public on GitHub under CC0 1.0, and I have the right to share it."
              checked={checkedRights}
              onChange={setCheckedRights}
            />
            <Check
              label="Also save these details into my plugin file (so sharing an update later is quicker)."
              checked={saveDetails}
              onChange={setSaveDetails}
            />
          </div>
        </>
      )}
      <div className="panel-buttons">
        <button type="button" className="button" disabled={sending} onClick={props.onClose}>
          Cancel
        </button>
        <button type="button" className="button button-main" disabled={!canSend} onClick={() => void send()}>
          {sending ? 'Sending…' : 'Send for review'}
        </button>
      </div>
    </Card>
  );
}
