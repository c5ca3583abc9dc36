// The Sources page: the mailboxes and watched senders. Its content is still to be built.
import { NotBuilt } from '../components/controls';
import type { PageProps } from './page_props';

export function SourcesPage(_props: PageProps) {
  return <NotBuilt title="Sources" what="This page is not available in this version yet." />;
}
