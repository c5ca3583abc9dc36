// The frame of the interface: the rail, the page area with the current page, the notifications,
// navigation through the unsaved-changes guard, the start-up sync and the window's close request.
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import type { PageProps } from './pages/page_props';
import { Notices } from './components/notices';
import { Rail } from './components/rail';
import { getSettings } from './lib/commands';
import { closeMessage, confirmDiscard } from './state/guard';
import { onCloseRequested } from './ipc';
import { startPage, type PageKey } from './lib/pages';
import { DataPage } from './pages/data';
import { ExportPage } from './pages/export';
import { GuidePage } from './pages/guide';
import { LedgerPage } from './pages/ledger';
import { ParsersPage } from './pages/parsers';
import { RulesPage } from './pages/rules';
import { SettingsPage } from './pages/settings';
import { SourcesPage } from './pages/sources';
import { StatementsPage } from './pages/statements';
import { syncCurrentMonth } from './state/sync';

export { productName } from './lib/pages';

// Every page's view, by its key; the pages that link to other pages use the navigation.
const pageViews: Record<PageKey, (props: PageProps) => ReactNode> = {
  guide: GuidePage,
  statements: StatementsPage,
  data: DataPage,
  export: ExportPage,
  odk: LedgerPage,
  sources: SourcesPage,
  parsers: ParsersPage,
  rules: RulesPage,
  settings: SettingsPage,
};

function renderPage(page: PageKey, onNavigate: (page: PageKey) => void): ReactNode {
  const View = pageViews[page];
  return <View onNavigate={onNavigate} />;
}

let startupSyncChecked = false;

/** Once per page load: the current-month sync marked automatic, when the settings ask for it. */
export function startupSync(): void {
  if (startupSyncChecked) return;
  startupSyncChecked = true;
  getSettings().then(
    (settings) => {
      if (settings.autoFetchOnStartup === true) void syncCurrentMonth(true);
    },
    () => undefined,
  );
}

export function App() {
  const [page, setPage] = useState<PageKey>(startPage);

  const navigate = useCallback(
    async (next: PageKey) => {
      if (next === page) return;
      if (await confirmDiscard()) setPage(next);
    },
    [page],
  );
  const onNavigate = useCallback((next: PageKey) => void navigate(next), [navigate]);

  useEffect(() => {
    startupSync();
  }, []);

  useEffect(() => onCloseRequested(() => confirmDiscard(closeMessage)), []);

  return (
    <div className="frame">
      <Rail page={page} onNavigate={onNavigate} />
      <main className={page === 'odk' ? 'page page-full' : 'page'} data-page={page}>
        {renderPage(page, onNavigate)}
      </main>
      <Notices />
    </div>
  );
}
