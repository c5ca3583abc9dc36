// Start of the interface: the sync state listens to "fetch-progress" as the script loads, the
// theme is applied, the remembered statement paths are repointed at the application folder,
// and only then is the frame rendered; the program is told that the page listens.
import '@fontsource/ibm-plex-sans/400.css';
import '@fontsource/ibm-plex-sans/500.css';
import '@fontsource/ibm-plex-sans/600.css';
import '@fontsource/ibm-plex-mono/400.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { appFolderInfo } from './lib/commands';
import { ready } from './ipc';
import { repointStatementPaths } from './lib/storage';
import './state/sync';
import { startTheme } from './state/theme';
import './styles.css';

function render(): void {
  const root = document.getElementById('root');
  if (root === null) return;
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

startTheme();
appFolderInfo()
  .then(
    (info) => repointStatementPaths(info.oldStatements, `${info.folder}/Statements`),
    () => undefined,
  )
  .finally(render);
void ready().catch((error: unknown) => console.error('ready failed:', error));
