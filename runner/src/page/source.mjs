// The masks' support as the browser gets it: the modules of this folder
// bundled into two scripts of the run's extension, `world` (index.mjs, in
// the extension's own world) and `hook` (hook.mjs, in the page's), each
// taking `supportArg` (config.mjs says what it holds) from the text the
// extension puts before it. The runner's build puts the bundles' texts in
// place of this module; run from its sources (the tests, the benchmark),
// the runner bundles them here once, when it starts.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildSync } from 'esbuild';

const here = path.dirname(fileURLToPath(import.meta.url));

const bundle = (entry) => buildSync({
  entryPoints: [path.join(here, entry)],
  bundle: true,
  write: false,
  format: 'iife',
  platform: 'browser',
  target: 'chrome120',
  legalComments: 'none',
  logLevel: 'silent',
}).outputFiles[0].text;

export function bundleSupport() {
  return { world: bundle('index.mjs'), hook: bundle('hook.mjs') };
}

export const supportSources = bundleSupport();
