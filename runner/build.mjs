// Bundles the script runner into dist/runner/index.js, where tapeloom looks for it.
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
await build({
  entryPoints: [path.join(root, 'runner/src/index.mjs')],
  outfile: path.join(root, 'dist/runner/index.js'),
  bundle: true,
  platform: 'node',
  format: 'esm',
  target: 'node18',
  // Resolved at run time from the repository's node_modules.
  external: ['playwright-core', 'esbuild'],
  logLevel: 'warning',
});
