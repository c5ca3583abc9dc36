// The assistant hand-over: one text slot that a page fills before it shows the Rules page's
// assistant tab; the assistant takes it once, which empties it. And the Rules page's tab and rule
// plugin that a link to it chooses first.
import type { RuleTab } from '../pages/rules/rule_tabs';
import { writeKey } from '../lib/storage';

let slot = '';

export function handOver(text: string): void {
  slot = text;
}

export function takeHandOver(): string {
  const text = slot;
  slot = '';
  return text;
}

/** No plugin chosen: the Rules page opens on the one it last showed. */
const noChoice = Symbol('no choice');
let plugin: string | null | typeof noChoice = noChoice;

/** The rule plugin a rule label ("food-rule.yaml#3") names, or null for no label. */
export function ruleFileOf(label: string | null | undefined): string | null {
  if (label === null || label === undefined || label === '') return null;
  const mark = label.lastIndexOf('#');
  return mark > 0 ? label.slice(0, mark) : label;
}

/**
 * Makes the Rules page open on this rule plugin the next time it loads its list; null opens the
 * first plugin in application order.
 */
export function chooseRulePlugin(fileName: string | null): void {
  plugin = fileName;
}

/** The plugin chosen for the Rules page (undefined when none was chosen), left in place. */
export function chosenRulePlugin(): string | null | undefined {
  return plugin === noChoice ? undefined : plugin;
}

/** The plugin chosen for the Rules page, once (undefined when none was chosen). */
export function takeRulePlugin(): string | null | undefined {
  const chosen = chosenRulePlugin();
  plugin = noChoice;
  return chosen;
}

/** Makes the Rules page open on this tab, for a link that promises it. */
export function chooseRulesTab(tab: RuleTab): void {
  writeKey('rules.tab', tab);
}
