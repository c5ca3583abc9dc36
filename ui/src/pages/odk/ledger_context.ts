// What the ledger page hands to its screens: the parsed data, the chosen month, the writing of
// an edit, the confirmed delete and the moves between screens.
import { createContext, useContext } from 'react';
import type { Edit, Kind, LedgerData } from './ledger_data';

export type Screen = 'dashboard' | 'networth' | 'income' | 'expense' | 'goals' | 'accounts' | 'transfers';

/** The type and category an entry screen starts filtered to, coming from the dashboard. */
export interface EntryFilter {
  type: string | null;
  category: string | null;
}

export interface Ledger {
  data: LedgerData;
  /** The 24 months, current first. */
  months: string[];
  month: string;
  setMonth: (month: string) => void;
  /** Writes an edit; true when it was saved. */
  write: (edit: Edit) => Promise<boolean>;
  /** Asks before a delete, then writes it; true when it was saved. */
  remove: (message: string, edit: Edit) => Promise<boolean>;
  open: (screen: Screen, filter?: EntryFilter | null) => void;
  /** The filter the shown entry screen was opened with. */
  filter: EntryFilter | null;
}

export const LedgerContext = createContext<Ledger | null>(null);

export function useLedger(): Ledger {
  const ledger = useContext(LedgerContext);
  if (ledger === null) throw new Error('ledger screens stand inside the ledger page');
  return ledger;
}

export const kindScreens: Record<Kind, Screen> = { networth: 'networth', income: 'income', expense: 'expense' };
