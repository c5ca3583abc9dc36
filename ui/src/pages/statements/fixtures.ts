// For tests: one statement overview entry of the HDFC sender in the mailbox "Main".
import type { StatementEntry } from '../../lib/commands';

export const entry = (month: string, status: StatementEntry['status'], more: Partial<StatementEntry> = {}): StatementEntry => ({
  accountId: 'a1',
  account: 'Main',
  senderId: 's1',
  institution: 'HDFC Bank',
  sender: 'alerts@hdfc.example',
  month,
  status,
  rows: 0,
  statementId: null,
  ...more,
});
