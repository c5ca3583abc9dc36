// The Rules page: the rule plugins. Its content is still to be built.
import { NotBuilt } from '../components/controls';

export function RulesPage() {
  return <NotBuilt title="Rules" what="This page is not available in this version yet." />;
}
