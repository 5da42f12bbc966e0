// The tapeloom script runner: runs one script's recording sessions and talks
// to tapeloom over the socket named by TAPELOOM_SOCK.
//
// A script is an ES module whose default export receives the runner's API:
//
//   export default async function ({ session }) {
//     await session('demo', { url: 'file:///…/page.html' }, async (s) => {
//       await s.click('#go');
//     });
//   }
//
// Marker lines on standard error tell tapeloom about notices and failed
// sessions: "[tapeloom:notice] <text>", "[tapeloom:failed] <name>\x1f<error>".
import path from 'node:path';
import os from 'node:os';
import fs from 'node:fs';
import { pathToFileURL } from 'node:url';
import { spawnSync } from 'node:child_process';
import { parseArgs, sessionSelected } from './args.mjs';
import { Connection } from './ipc.mjs';
import { Semaphore } from './semaphore.mjs';
import { runSession } from './session.mjs';
import { errorText } from './error_text.mjs';

// Where a syntax error is: a module that fails to compile on import does not
// say, so the script is checked again on its own to find the line.
function syntaxErrorPlace(abs) {
  const check = spawnSync(process.execPath, ['--check', abs], { encoding: 'utf8', stdio: ['ignore', 'ignore', 'pipe'] });
  const [where, source] = String(check.stderr ?? '').split('\n');
  const at = /^(.*):(\d+)$/.exec(where ?? '');
  if (check.status === 0 || !at) return null;
  return `${path.basename(at[1])} line ${at[2]}${source?.trim() ? `: ${source.trim()}` : ''}`;
}

async function loadScript(script) {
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
      packages: 'external', logLevel: 'error' });
    return await import(pathToFileURL(out).href);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const socketPath = process.env.TAPELOOM_SOCK;
  if (!socketPath) throw new Error('TAPELOOM_SOCK is not set; run scripts with `tapeloom record`');

  const mod = await loadScript(args.script);
  const entry = mod.default;
  if (typeof entry !== 'function') throw new Error(`${args.script} has no default export function`);

  // Media paths in the script are taken from its folder, as a session's outDir is.
  const baseDir = path.dirname(path.resolve(args.script));
  let conn = null;
  const connection = async () => (conn ??= Connection.open(socketPath));
  let chain = Promise.resolve();
  const startLock = (fn) => {
    const run = chain.then(fn, fn);
    chain = run.catch(() => {});
    return run;
  };
  const slots = new Semaphore(args.maxParallel);
  const failures = [];
  let selected = 0;

  const session = async (name, options, body) => {
    if (typeof options === 'function') [options, body] = [{}, options];
    if (!sessionSelected(name, args)) return;
    selected++;
    await slots.acquire();
    try {
      await runSession(await connection(), startLock, name, options ?? {}, body, { baseDir });
    } catch (e) {
      const message = errorText(e, { oneLine: true });
      failures.push(name);
      process.stderr.write(`[tapeloom:failed] ${name}\x1f${message}\n`);
    } finally {
      slots.release();
    }
  };

  await entry({ session });
  if (selected === 0 && (args.only.length > 0 || args.skip.length > 0)) {
    process.stderr.write(`[tapeloom:notice] no session of ${path.basename(args.script)} matched --only/--skip\n`);
  }
  if (conn) (await conn).close();
  return failures.length === 0 ? 0 : 1;
}

main().then(
  (code) => process.exit(code),
  (e) => {
    // The notice reaches the user without --debug; the stack goes to the crash tail.
    const where = path.basename(process.argv[2] ?? 'script');
    const kind = e instanceof Error && e.name !== 'Error' ? `${e.name}: ` : '';
    process.stderr.write(`[tapeloom:notice] ${where}: ${kind}${errorText(e, { oneLine: true })}\n`);
    process.stderr.write(`${e?.stack ?? e}\n`);
    process.exit(1);
  },
);
