// The Guide page: how the monthly routine works. Its content is still to be built.
import { NotBuilt } from '../components/controls';
import type { PageProps } from './page_props';

export function GuidePage(_props: PageProps) {
  return <NotBuilt title="Guide" what="This page is not available in this version yet." />;
}
