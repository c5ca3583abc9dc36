// What the parser editor hands to its assistant and run tabs, and the text rules they share.
import type { EmailAccount, PasswordSource, Preview } from '../../lib/commands';

/** The last preview with the relative path of its file and the YAML text it ran with. */
export interface LastPreview {
  preview: Preview;
  relative: string;
  text: string;
}

export interface ParserEditorView {
  /** The plugin's file name; null for a plugin not saved yet. */
  fileName: string | null;
  /** The name from the name field. */
  name: string;
  /** The file name a new plugin of this name gets. */
  newFileName: string;
  text: string;
  unsaved: boolean;
  /** Saves the editor's text; true when it was saved. */
  save: () => Promise<boolean>;
  statementsPath: string;
  password: PasswordSource;
  /** The path of the selected statement file. */
  selectedFile: string | null;
  lastPreview: LastPreview | null;
  databasePath: string;
  accounts: EmailAccount[];
}

/** Whether a parser's YAML has its parsing rules yet: a line beginning with "pdf:" or "table:". */
export function hasParsingRules(text: string): boolean {
  return /^(pdf|table):/m.test(text);
}

/** A path without trailing slashes, for comparing folders. */
export function withoutTrailingSlashes(path: string): string {
  return path.replace(/\/+$/, '');
}
