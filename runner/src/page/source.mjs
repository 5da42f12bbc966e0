// The masks' support as the page gets it: the modules of this folder bundled
// into one function, `installSupport(supportArg)` (index.mjs says what it
// takes), whose text the runner hands the browser as an init script and to
// each document there already is. The runner's build puts the bundle's text
// in place of this module; run from its sources (the tests, the benchmark),
// the runner bundles it here once, when it starts.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildSync } from 'esbuild';

const here = path.dirname(fileURLToPath(import.meta.url));

export function bundleSupport() {
  const { outputFiles } = buildSync({
    entryPoints: [path.join(here, 'index.mjs')],
    bundle: true,
    write: false,
    format: 'iife',
    platform: 'browser',
    target: 'chrome120',
    legalComments: 'none',
    logLevel: 'silent',
  });
  return `function installSupport(supportArg) {\n${outputFiles[0].text}}`;
}

export const supportSource = bundleSupport();
