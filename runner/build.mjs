// Bundles the script runner into dist/runner/index.js, where tapeloom looks for it,
// with the masks' support (runner/src/page/) bundled into its text: the
// scripts of the extension each run writes.
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { bundleSupport } from './src/page/source.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const supportSources = bundleSupport();
const bundledSupport = {
  name: 'bundled-support',
  setup(b) {
    b.onLoad({ filter: /[\\/]page[\\/]source\.mjs$/ }, () => ({
      contents: `export const supportSources = ${JSON.stringify(supportSources)};`,
      loader: 'js',
    }));
  },
};
await build({
  entryPoints: [path.join(root, 'runner/src/index.mjs')],
  outfile: path.join(root, 'dist/runner/index.js'),
  bundle: true,
  platform: 'node',
  format: 'esm',
  target: 'node18',
  // Resolved at run time from the repository's node_modules.
  external: ['playwright-core', 'esbuild'],
  plugins: [bundledSupport],
  logLevel: 'warning',
});
