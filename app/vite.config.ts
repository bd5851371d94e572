import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [svelte()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The engine serves these files itself; one module and one sheet keep
    // the page's request list short and its policy simple.
    cssCodeSplit: false,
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
});
