// The Statements page: the statements of every month. Its content is still to be built.
import { NotBuilt } from '../components/controls';
import type { PageProps } from './page_props';

export function StatementsPage(_props: PageProps) {
  return <NotBuilt title="Statements" what="This page is not available in this version yet." />;
}
