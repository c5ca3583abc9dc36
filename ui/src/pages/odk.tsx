// The ODK page: the Ondrake ledger. Its content is still to be built.
import { NotBuilt } from '../components/controls';
import type { PageProps } from './page_props';

export function LedgerPage(_props: PageProps) {
  return <NotBuilt title="ODK" what="This page is not available in this version yet." />;
}
