// The assistant hand-over: one text slot that a page fills before it shows the Rules page's
// assistant tab; the assistant takes it once, which empties it. And the Rules page's tab that a
// link to it chooses first.
import type { RuleTab } from '../pages/rules/rule_tabs';
import { writeKey } from '../storage';

let slot = '';

export function handOver(text: string): void {
  slot = text;
}

export function takeHandOver(): string {
  const text = slot;
  slot = '';
  return text;
}

/** Makes the Rules page open on this tab, for a link that promises it. */
export function chooseRulesTab(tab: RuleTab): void {
  writeKey('rules.tab', tab);
}
