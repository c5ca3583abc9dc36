// Start of the interface: render the shell, then tell the program the page listens for events.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { ready } from './ipc';
import './styles.css';

const root = document.getElementById('root');
if (root !== null) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
void ready().catch((error: unknown) => console.error('ready failed:', error));
