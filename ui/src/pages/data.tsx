// The Data page: the classified rows. Its content is still to be built.
import { NotBuilt } from '../components/controls';
import type { PageProps } from './page_props';

export function DataPage(_props: PageProps) {
  return <NotBuilt title="Data" what="This page is not available in this version yet." />;
}
