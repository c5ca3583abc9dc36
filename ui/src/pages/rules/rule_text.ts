// The Rules page's texts and list rules, kept apart from the page so each can be checked alone:
// the sentences of a rule's conditions, the before-save banner, the Tags tiles, the requests handed
// to the assistant, the statement-name cut and the order of the plugin list.
import type { PluginInfo, RulePreview, RulePreviewRow, Rule, RuleTag, RulePlugin } from '../../lib/commands';
import { formatAmount, formatCount, formatMonth, plural as counted } from '../../lib/format';

/** The text a new rule plugin starts with. */
export const newRuleText = 'name: ""\ndescription: ""\npriority: 100\nrules: []\n';

const present = <T,>(value: T | null | undefined): value is T => value !== null && value !== undefined;
const given = (value: string | null | undefined): value is string => present(value) && value !== '';

/**
 * A rule's conditions: the description pattern (shown in code style by the page), the other
 * conditions as sentences, or the catch-all sentence when the rule has none.
 */
export interface RuleConditions {
  pattern: string | null;
  rest: string[];
  catchAll: string | null;
}

export function ruleConditions(rule: Rule): RuleConditions {
  const match = rule.match ?? {};
  const pattern = given(match.description) ? match.description : null;
  const rest: string[] = [];
  if (match.direction === 'in') rest.push('money in');
  if (match.direction === 'out') rest.push('money out');
  if (present(match.amountMin)) rest.push(`at least ${formatAmount(match.amountMin)}`);
  if (present(match.amountMax)) rest.push(`at most ${formatAmount(match.amountMax)}`);
  const { dayMin, dayMax } = match;
  if (present(dayMin) && present(dayMax)) rest.push(`on day ${dayMin}–${dayMax}`);
  else if (present(dayMin)) rest.push(`on day ${dayMin} or later`);
  else if (present(dayMax)) rest.push(`on day ${dayMax} or earlier`);
  const balance = rule.kind === 'asset' || rule.kind === 'liability';
  const catchAll =
    pattern === null && rest.length === 0
      ? balance
        ? 'anything (any balance row): a catch-all'
        : 'anything: a catch-all'
      : null;
  return { pattern, rest, catchAll };
}

/** The conditions as one plain line, the pattern as written. */
export function conditionsLine(rule: Rule): string {
  const c = ruleConditions(rule);
  if (c.catchAll !== null) return c.catchAll;
  return [...(c.pattern !== null ? [`matches ${c.pattern}`] : []), ...c.rest].join(' · ');
}

/** The months as the banner lists them: sorted, all of up to four, else the first and the last. */
export function monthsText(months: string[]): string {
  const sorted = [...new Set(months)].sort().map(formatMonth);
  if (sorted.length <= 4) return sorted.join(', ');
  return `${sorted[0]} – ${sorted[sorted.length - 1]}`;
}

/** The banner's sentence for a dry run without errors. */
export function changedText(preview: Pick<RulePreview, 'changed' | 'changedMonths'>): string {
  const months = [...new Set(preview.changedMonths)];
  const where = months.length > 0 ? ` across ${counted(months.length, 'month')} (${monthsText(months)})` : '';
  return `Re-classifies ${counted(preview.changed, 'row')}${where}.`;
}

/** A rule's label in the dry run's counts: the file name, "#" and its number from 1. */
export const ruleLabel = (fileName: string, index: number) => `${fileName}#${index + 1}`;
export const tagLabel = (fileName: string, index: number) => `${fileName} tag#${index + 1}`;

/** The figures of the Tags tab's three tiles. */
export function tagTiles(tags: RuleTag[]): { emergency: number; goals: string[]; accounts: string[] } {
  const distinct = (values: (string | null | undefined)[]) => [...new Set(values.filter(given))];
  return {
    emergency: tags.filter((t) => t.isEmergencyFund === true).length,
    goals: distinct(tags.map((t) => t.goal)),
    accounts: distinct(tags.map((t) => t.account)),
  };
}

/** What a tag matches, or "every asset" when it matches anything. */
export function tagWhen(tag: RuleTag): string {
  const match = tag.match ?? {};
  const parts = [
    given(match.description) ? `description ${match.description}` : null,
    given(match.category) ? `category ${match.category}` : null,
    given(match.subcategory) ? `subcategory ${match.subcategory}` : null,
    given(match.parser) ? `read by ${match.parser}` : null,
  ].filter(given);
  return parts.length > 0 ? parts.join(' · ') : 'every asset';
}

export const tagsRequest = [
  'Add tags for my net worth rows:',
  '- Emergency fund: <which accounts>',
  '- Goals: <account → goal name in Ondrake>',
  '- Accounts: <holdings → Ondrake account name>',
].join('\n');

/** How many stored rows no rule matches: all of them, not only those the dry run lists. */
export const unmatchedCount = (preview: Pick<RulePreview, 'total' | 'categorised'>) =>
  Math.max(0, preview.total - preview.categorised);

/** The note over a table that lists only the first `listed` of `of` rows; null when it lists them all. */
export function listedNote(listed: number, of: number): string | null {
  return listed < of ? `Showing the first ${formatCount(listed)} of ${formatCount(of)} rows.` : null;
}

/** The rows no rule matches. */
export const unmatchedRows = (rows: RulePreviewRow[]) => rows.filter((r) => !given(r.kind));

const handedRows = 40;

/** The request that asks the assistant for rules for the first 40 unmatched rows. */
export function unmatchedRequest(rows: RulePreviewRow[]): string {
  return [
    'Add rules for these rows that no rule matches yet (one rule per merchant or kind of payment, matching the stable part of the text):',
    ...rows.slice(0, handedRows).map((r) => `- ${r.date} · ${formatAmount(r.amount)} · ${r.description}`),
  ].join('\n');
}

/**
 * Whether the text holds a non-empty list under `rules`, `tags` or `networth`: the key at the start
 * of a line, then (past blank and comment lines) an item line; or a flow list with an element.
 */
export function hasNonEmptyList(text: string): boolean {
  const lines = text.split(/\r?\n/);
  for (let i = 0; i < lines.length; i += 1) {
    const key = /^(rules|tags|networth):(.*)$/.exec(lines[i]);
    if (key === null) continue;
    if (/^\s*\[\s*[^\s\]#]/.test(key[2])) return true;
    for (let j = i + 1; j < lines.length; j += 1) {
      const line = lines[j].trim();
      if (line === '' || line.startsWith('#')) continue;
      if (line.startsWith('-')) return true;
      break;
    }
  }
  return false;
}

/** A statement's name without its saved-file prefix: with two or more " - ", what follows the last. */
export function statementName(name: string): string {
  const parts = name.split(' - ');
  return parts.length >= 3 ? parts[parts.length - 1] : name;
}

/** The plugins in the order the rules are applied; unknown ones after, then by file name. */
export function inApplicationOrder(plugins: PluginInfo[], ruleFiles: string[], locale?: string): PluginInfo[] {
  const at = (p: PluginInfo) => {
    const i = ruleFiles.indexOf(p.fileName);
    return i < 0 ? ruleFiles.length : i;
  };
  return [...plugins].sort((a, b) => at(a) - at(b) || a.fileName.localeCompare(b.fileName, locale));
}

/** The confirmation text of deleting a rule plugin. */
export function deleteQuestion(name: string, fileName: string, parsed: RulePlugin | null): string {
  const rules = parsed?.rules?.length ?? 0;
  const tags = parsed?.tags?.length ?? 0;
  return [
    `Delete the rule plugin “${name !== '' ? name : fileName}” (${fileName}) with ${counted(rules, 'rule')} and ${counted(tags, 'tag')}?`,
    '',
    "Rows it classified keep their categories until the rules are applied again. Then they're classified by your other rule plugins, or left unclassified (unclassified rows aren't exported to Ondrake).",
    '',
    "The file is moved to the plugins folder's .deleted folder, so it can be put back.",
  ].join('\n');
}
