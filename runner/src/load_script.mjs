// Loads the user's script: a .mjs or .js module as it is, a .ts one bundled
// with esbuild first. A bundled script behaves as the same code would in a
// .mjs file: `import.meta.url` (with `filename` and `dirname`) in each of its
// files is that file's own, so `new URL('page.html', import.meta.url)` finds
// the page beside it, and its stack frames name its own files and lines.
import path from 'node:path';
import os from 'node:os';
import fs from 'node:fs';
import { pathToFileURL } from 'node:url';
import { spawnSync } from 'node:child_process';

// Where a syntax error is: a module that fails to compile on import does not
// say, so the script is checked again on its own to find the line.
function syntaxErrorPlace(abs) {
  const check = spawnSync(process.execPath, ['--check', abs], { encoding: 'utf8', stdio: ['ignore', 'ignore', 'pipe'] });
  const [where, source] = String(check.stderr ?? '').split('\n');
  const at = /^(.*):(\d+)$/.exec(where ?? '');
  if (check.status === 0 || !at) return null;
  return `${path.basename(at[1])} line ${at[2]}${source?.trim() ? `: ${source.trim()}` : ''}`;
}

// The name each bundled file's `import.meta` is replaced by; every file
// declares its own, and the bundler keeps the files' names apart.
const kMetaName = '__tapeloomImportMeta';

// Declares the file's own `import.meta` at its start, on its first line (after
// a #! line), so that its lines keep their numbers.
const ownImportMeta = {
  name: 'own-import-meta',
  setup(build) {
    build.onLoad({ filter: /\.[cm]?[jt]sx?$/ }, async (args) => {
      const text = await fs.promises.readFile(args.path, 'utf8');
      const ext = path.extname(args.path).toLowerCase();
      const loader = ext.includes('t') ? (ext.endsWith('x') ? 'tsx' : 'ts') : (ext.endsWith('x') ? 'jsx' : 'js');
      if (!text.includes('import.meta')) return { contents: text, loader };
      const meta = { url: pathToFileURL(args.path).href, filename: args.path, dirname: path.dirname(args.path) };
      const declaration = `var ${kMetaName} = ${JSON.stringify(meta)};`;
      const at = text.startsWith('#!') ? text.indexOf('\n') + 1 : 0;
      return { contents: at > 0 ? text.slice(0, at) + declaration + text.slice(at) : declaration + text, loader };
    });
  },
};

export async function loadScript(script) {
  const abs = path.resolve(script);
  if (!abs.toLowerCase().endsWith('.ts')) {
    try {
      return await import(pathToFileURL(abs).href);
    } catch (e) {
      const place = e instanceof SyntaxError ? syntaxErrorPlace(abs) : null;
      if (place) e.message = `${e.message} (${place})`;
      throw e;
    }
  }
  const { build } = await import('esbuild');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tapeloom-runner-'));
  const out = path.join(dir, 'script.mjs');
  try {
    await build({ entryPoints: [abs], outfile: out, bundle: true, platform: 'node', format: 'esm',
      packages: 'external', logLevel: 'error', define: { 'import.meta': kMetaName }, plugins: [ownImportMeta],
      sourcemap: 'inline', sourcesContent: false });
    // Stack frames of the bundle then name the script's own files and lines.
    process.setSourceMapsEnabled(true);
    return await import(pathToFileURL(out).href);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
