// The Parsers page: the parser plugins. Its content is still to be built.
import { NotBuilt } from '../components/controls';

export function ParsersPage() {
  return <NotBuilt title="Parsers" what="This page is not available in this version yet." />;
}
