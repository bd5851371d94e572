import { svelte } from '@sveltejs/vite-plugin-svelte';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The test bench's page is its own entry (bench.html), built only in the
// "bench" mode into dist-bench/, where `morva-dev --ui app/dist-bench` serves
// it. The interface's build (dist/, which the desktop program embeds) holds
// nothing of it.
const BENCH_PAGE = 'bench.html';

/** Names the bench's page index.html: the engine serves a folder's
 *  index.html at "/". */
function benchPageAsIndex(): Plugin {
  return {
    name: 'bench-page-as-index',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const page = bundle[BENCH_PAGE];
      if (!page || page.type !== 'asset') return;
      delete bundle[BENCH_PAGE];
      this.emitFile({ type: 'asset', fileName: 'index.html', source: page.source });
    },
  };
}

export default defineConfig(({ mode }) => {
  const bench = mode === 'bench';
  return {
    plugins: [svelte(), ...(bench ? [benchPageAsIndex()] : [])],
    build: {
      outDir: bench ? 'dist-bench' : 'dist',
      emptyOutDir: true,
      // The engine serves these files itself; one module and one sheet keep
      // the page's request list short and its policy simple.
      cssCodeSplit: false,
      rollupOptions: { input: bench ? BENCH_PAGE : 'index.html' },
    },
    resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
    test: {
      include: ['tests/**/*.test.ts'],
      environment: 'node',
      // Component tests render whole grids in jsdom: on a small or busy
      // machine they take seconds, and a time-out there says nothing about
      // the interface.
      testTimeout: 30000,
    },
  };
});
