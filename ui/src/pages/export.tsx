// The Export page: the export to the Ondrake data folder. Its content is still to be built.
import { NotBuilt } from '../components/controls';
import type { PageProps } from './page_props';

export function ExportPage(_props: PageProps) {
  return <NotBuilt title="Export" what="This page is not available in this version yet." />;
}
