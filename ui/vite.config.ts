// Build of the web interface that the program embeds: fixed output names, no inline scripts
// (the page runs under a strict content security policy), relative URLs under app://localhost.
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      // The bridge is an entry of its own with every export kept: the page's scripts and the
      // end-to-end tests (through import('/assets/ipc.js')) share its one instance.
      input: { index: 'index.html', ipc: 'src/ipc.ts' },
      preserveEntrySignatures: 'exports-only',
      output: {
        entryFileNames: 'assets/[name].js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'node',
    // The machine is shared: a page test's first import of the whole interface may take seconds.
    testTimeout: 20000,
    // Test files share their workers' module cache and environment set-up, which is most of the
    // run's time; every test sets up the state it reads (the backend fake, storage, the stores).
    isolate: false,
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
