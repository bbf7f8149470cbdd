import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { tolvenBridge } from './vite/bridgePlugin.js';
import { mapDatabaseCheck } from './world/vitePlugin.js';

export default defineConfig({
  plugins: [react(), tolvenBridge(), mapDatabaseCheck()],
  // The table of record field limits is shared with the presence server, outside web/.
  server: { port: 1420, strictPort: true, fs: { allow: ['.', '../protocol'] } },
  build: { outDir: 'dist', emptyOutDir: true, sourcemap: false },
  test: {
    include: ['**/*.test.ts', '**/*.test.tsx'],
    exclude: ['node_modules/**', 'dist/**'],
    pool: 'forks',
    maxWorkers: 2,
    // Browser and host tests share two cores with builds in CI; a slow machine must not
    // turn a passing test into a timeout.
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});
