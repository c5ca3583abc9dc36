// The nine pages of the interface: key, rail label and group. Links between pages name them
// with the same labels.

export const productName = 'Ondrake Rurarozida';

export type PageKey =
  | 'guide'
  | 'statements'
  | 'data'
  | 'export'
  | 'odk'
  | 'sources'
  | 'parsers'
  | 'rules'
  | 'settings';

export interface PageEntry {
  key: PageKey;
  label: string;
  group: 'main' | 'setup';
}

export const pageTable: PageEntry[] = [
  { key: 'guide', label: 'Guide', group: 'main' },
  { key: 'statements', label: 'Statements', group: 'main' },
  { key: 'data', label: 'Data', group: 'main' },
  { key: 'export', label: 'Export', group: 'main' },
  { key: 'odk', label: 'ODK', group: 'main' },
  { key: 'sources', label: 'Sources', group: 'setup' },
  { key: 'parsers', label: 'Parsers', group: 'setup' },
  { key: 'rules', label: 'Rules', group: 'setup' },
  { key: 'settings', label: 'Settings', group: 'setup' },
];

export const startPage: PageKey = 'guide';

export function pageLabel(key: PageKey): string {
  return pageTable.find((p) => p.key === key)?.label ?? key;
}
