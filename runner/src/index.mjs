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
import { parseArgs, sessionSelected } from './args.mjs';
import { Connection } from './ipc.mjs';
import { Semaphore } from './semaphore.mjs';
import { runSession } from './session.mjs';
import { failureText } from './error_text.mjs';
import { loadScript } from './load_script.mjs';

// The stack of a failure, and of the error that caused it, as ordinary lines
// of the error stream: tapeloom shows them with -d.
function writeStack(e) {
  for (let at = e, depth = 0; at && depth < 8; at = at.cause, depth++) {
    const stack = typeof at.stack === 'string' ? at.stack : at === e ? null : String(at);
    if (stack) process.stderr.write(`${at === e ? '' : 'Caused by: '}${stack.replace(/\n+$/, '')}\n`);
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
  // Every session the script started, awaited or not: the runner ends only
  // after the last of them.
  const running = new Set();

  const record = async (name, options, body) => {
    if (typeof options === 'function') [options, body] = [{}, options];
    if (!sessionSelected(name, args)) return;
    selected++;
    await slots.acquire();
    try {
      await runSession(await connection(), startLock, name, options ?? {}, body, { baseDir, onLateCall: (text) => {
        failures.push(name);
        process.stderr.write(`[tapeloom:failed] ${name}\x1f${text}\n`);
      } });
    } catch (e) {
      const message = failureText(e, { baseDir, oneLine: true });
      failures.push(name);
      process.stderr.write(`[tapeloom:failed] ${name}\x1f${message}\n`);
      writeStack(e);
    } finally {
      slots.release();
    }
  };
  const session = (...call) => {
    const run = record(...call);
    running.add(run);
    run.finally(() => running.delete(run));
    return run;
  };
  const allRecorded = async () => {
    while (running.size > 0) await Promise.allSettled([...running]);
  };

  try {
    await entry({ session });
  } catch (e) {
    // What the script had started is still recorded before the runner fails.
    await allRecorded();
    throw e;
  }
  await allRecorded();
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
    const script = path.resolve(process.argv[2] ?? 'script');
    const told = failureText(e, { baseDir: path.dirname(script), oneLine: true });
    const kind = e instanceof Error && e.name !== 'Error' && !told.startsWith(`${e.name}:`) ? `${e.name}: ` : '';
    process.stderr.write(`[tapeloom:notice] ${path.basename(script)}: ${kind}${told}\n`);
    if (typeof e?.stack === 'string') writeStack(e);
    else process.stderr.write(`${e}\n`);
    process.exit(1);
  },
);
