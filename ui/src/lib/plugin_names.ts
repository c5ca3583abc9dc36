// A plugin's name inside its YAML text, read and written without a YAML parser so the rest of the
// text (comments, layout) stays exactly as the user wrote it, and the file name a new plugin gets.
import type { PluginKind } from './commands';

const nameLine = /^name:/;

function findNameLine(lines: string[]): number {
  return lines.findIndex((line) => nameLine.test(line));
}

/** The plugin name of the first line that begins with "name:"; empty without one. */
export function readName(yaml: string): string {
  const lines = yaml.split('\n');
  const at = findNameLine(lines);
  if (at < 0) return '';
  const rest = lines[at].slice('name:'.length).replace(/^[ \t]+/, '').trim();
  const double = /^"((?:[^"\\]|\\.)*)"/.exec(rest);
  if (double !== null) {
    try {
      return JSON.parse(`"${double[1]}"`) as string;
    } catch {
      return double[1];
    }
  }
  const single = /^'((?:[^']|'')*)'/.exec(rest);
  if (single !== null) return single[1].replace(/''/g, "'");
  // A "#" at the start or after white space opens a comment, as YAML reads it.
  return rest.replace(/(^|\s)#.*$/, '').trim();
}

const leadingSpecial = new Set(["'", '#', '&', '*', '!', '|', '>', '%', '@', '`', '{', '}', '[', ']', ',', ':', '?', '-', '"']);

/** The name as a YAML value: bare when YAML reads it back unchanged, else a double-quoted string. */
export function nameValue(name: string): string {
  const bare =
    name !== '' &&
    !/^\s/.test(name) &&
    !leadingSpecial.has(name[0]) &&
    !/[#:]/.test(name.slice(1)) &&
    !/\s$/.test(name);
  return bare ? name : JSON.stringify(name);
}

/** The YAML text with its first name line set to the name, or a name line put in front. */
export function writeName(yaml: string, name: string): string {
  const line = `name: ${nameValue(name)}`;
  const lines = yaml.split('\n');
  const at = findNameLine(lines);
  if (at < 0) return `${line}\n${yaml}`;
  lines[at] = lines[at].endsWith('\r') ? `${line}\r` : line;
  return lines.join('\n');
}

/** The file name the program gives a new plugin of this name and kind. */
export function previewFileName(name: string, kind: PluginKind): string {
  const lower = name.replace(/[A-Z]/g, (c) => c.toLowerCase());
  const slug = lower.split(/[^a-z0-9]+/).filter((piece) => piece !== '').join('-') || 'plugin';
  return slug.includes(kind) ? `${slug}.yaml` : `${slug}-${kind}.yaml`;
}
