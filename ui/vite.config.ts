// Build of the web interface that the program embeds: fixed output names, no inline scripts
// (the page runs under a strict content security policy), relative URLs under app://localhost.
import { configDefaults, defineConfig } from 'vitest/config';
import type { Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// The font packages' style sheets name a WOFF file after each WOFF2 one, for browsers that read no
// WOFF2. The web view reads WOFF2, so it never loads the WOFF files: they are cut from the sheets and
// so never bundled. A sheet that still names one after the cut fails the build.
function woff2Only(): Plugin {
  return {
    name: 'woff2-only',
    enforce: 'pre',
    transform(code, id) {
      if (!/[\\/]@fontsource[\\/][^?]*\.css$/.test(id)) return null;
      const cut = code.replace(/,\s*url\([^)]*\.woff\)\s*format\(["']woff["']\)/g, '');
      if (/\.woff\b/.test(cut)) this.error(`${id} still names a WOFF file`);
      return { code: cut, map: null };
    },
  };
}

// The test files that mock a module (vi.mock), among them the one that loads the interface afresh
// and starts it as the page's script does: sharing their modules would leave the others a mocked
// module, or the close handler of an interface loaded for another file.
const isolatedTests = ['src/components/statement_viewer.test.tsx', 'src/startup.test.tsx'];

export default defineConfig({
  plugins: [react(), woff2Only()],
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
    projects: [
      {
        extends: true,
        test: {
          name: 'shared',
          include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
          exclude: [...configDefaults.exclude, ...isolatedTests],
          // Test files share their workers' module cache and environment set-up, which is most of the
          // run's time; every test sets up the state it reads (the backend fake, storage, the stores).
          isolate: false,
        },
      },
      // A file that replaces a module with vi.mock needs a module cache of its own: in a shared one
      // another file may have loaded the real module first, and then the mock never applies.
      { extends: true, test: { name: 'isolated', include: isolatedTests, isolate: true } },
    ],
  },
});
