// The live dry run of the rule editor: 600 ms after the last change, the edited text is run over
// every stored row and parsed as a rule plugin. Only the newest run's answers are applied, so an
// older answer that arrives late never replaces a newer one.
import { useEffect, useRef, useState } from 'react';
import { parseRulePlugin, rulePreview, type RulePlugin, type RulePreview } from '../../lib/commands';
import { errorText } from '../../ipc';

export const dryRunDelay = 600;

/** Marks the sending of a dry run and the arrival of its answer, so its round trip and the page's own work after it can be measured. */
export const previewRequestMark = 'rules:preview-request';
export const previewAnswerMark = 'rules:preview-answer';
export const previewRoundTripMeasure = 'rules:preview-round-trip';

export interface DryRun {
  preview: RulePreview | null;
  parsed: RulePlugin | null;
  /** Whether at least one parse answered, successfully or not. */
  parsedOnce: boolean;
  parseError: string | null;
}

/**
 * Runs when `loaded` and again whenever the file name, the text or `signal` changes. A failed
 * `rule_preview` goes to `onFailure`.
 */
export function useDryRun(
  fileName: string,
  text: string,
  loaded: boolean,
  signal: number,
  onFailure: (text: string) => void,
): DryRun {
  const [state, setState] = useState<DryRun>({ preview: null, parsed: null, parsedOnce: false, parseError: null });
  const newest = useRef(0);
  const failure = useRef(onFailure);
  failure.current = onFailure;

  useEffect(() => {
    if (!loaded) return undefined;
    const timer = setTimeout(() => {
      newest.current += 1;
      const run = newest.current;
      const current = () => run === newest.current;
      performance.mark(previewRequestMark);
      rulePreview(fileName, text).then(
        (preview) => {
          if (!current()) return;
          performance.mark(previewAnswerMark);
          performance.measure(previewRoundTripMeasure, previewRequestMark, previewAnswerMark);
          setState((s) => ({ ...s, preview }));
        },
        (e: unknown) => {
          if (current()) failure.current(errorText(e));
        },
      );
      parseRulePlugin(text).then(
        (parsed) => {
          if (current()) setState((s) => ({ ...s, parsed, parsedOnce: true, parseError: null }));
        },
        (e: unknown) => {
          if (current()) setState((s) => ({ ...s, parsedOnce: true, parseError: errorText(e) }));
        },
      );
    }, dryRunDelay);
    return () => clearTimeout(timer);
  }, [fileName, text, loaded, signal]);

  return state;
}
