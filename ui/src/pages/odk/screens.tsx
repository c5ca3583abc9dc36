// The ledger's screens by key.
import { AccountsScreen, TransfersScreen } from './accounts';
import { Dashboard } from './dashboard';
import { EntryScreen } from './entries';
import { GoalsScreen } from './goals';
import type { Screen } from './ledger_context';

export function LedgerScreen(props: { screen: Screen }) {
  switch (props.screen) {
    case 'dashboard':
      return <Dashboard />;
    case 'networth':
    case 'income':
    case 'expense':
      return <EntryScreen key={props.screen} kind={props.screen} />;
    case 'goals':
      return <GoalsScreen />;
    case 'accounts':
      return <AccountsScreen />;
    case 'transfers':
      return <TransfersScreen />;
  }
}
