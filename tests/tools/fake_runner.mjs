// A stand-in for the script runner, driven by a scenario file, for the
// orchestrator's tests. Run as `node fake_runner.mjs <script> [args...]`.
//
// TAPELOOM_FAKE_SCENARIO names a JSON file holding an array of steps, run in
// order, or an object of such arrays keyed by the script's file name (runners
// of several scripts then play each their own):
//   {"send": {...}}        connect on first use, then write the message as a line
//   {"await": "started"}   wait for the next reply of that type ("error", "stopped")
//   {"await": ["started", "error"]}
//                          wait for the next reply of any of those types
//   {"until": "path"}      wait until that file exists
//   {"stderr": "text"}     write a line to standard error ("stdout" likewise)
//   {"sleep": ms}
//   {"close": true}        end the connection, stay alive
//   {"exit": code}         exit at once
//   {"leave": {"pidfile": "path", "detached": bool}}
//                          start a process that shares this one's output
//                          streams and never ends by itself (in a session of
//                          its own when detached); its pid goes to pidfile
//   {"handover": {"after": ms, "send": [...]}}
//                          leave the connection to a child process, which
//                          writes those messages `after` ms later, when this
//                          process has exited (lines that arrive late)
// After the last step the connection is ended and the process exits with 0.
// Every reply received is appended as one line to TAPELOOM_FAKE_REPLIES, and
// the command line to TAPELOOM_FAKE_ARGS, when those are set.
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { spawn } from 'node:child_process';

const scenario = JSON.parse(fs.readFileSync(process.env.TAPELOOM_FAKE_SCENARIO, 'utf8'));
const steps = Array.isArray(scenario) ? scenario : scenario[path.basename(process.argv[2])];
const repliesFile = process.env.TAPELOOM_FAKE_REPLIES;
if (process.env.TAPELOOM_FAKE_ARGS) {
  fs.writeFileSync(process.env.TAPELOOM_FAKE_ARGS, JSON.stringify(process.argv.slice(2)));
}

let sock = null;
let buffer = '';
const replies = [];
let wake = null;

function connect() {
  return new Promise((resolve, reject) => {
    const s = net.createConnection(process.env.TAPELOOM_SOCK);
    s.once('connect', () => resolve(s));
    s.once('error', reject);
    s.setEncoding('utf8');
    s.on('data', (chunk) => {
      buffer += chunk;
      let nl;
      while ((nl = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + 1);
        if (!line.trim()) continue;
        if (repliesFile) fs.appendFileSync(repliesFile, line + '\n');
        replies.push(JSON.parse(line));
        if (wake) wake();
      }
    });
    s.on('close', () => { if (wake) wake(); });
  });
}

async function nextReply(types) {
  const wanted = [types].flat();
  for (;;) {
    const i = replies.findIndex((r) => wanted.includes(r.type));
    if (i >= 0) return replies.splice(i, 1)[0];
    if (sock && sock.destroyed) throw new Error(`connection closed while waiting for ${wanted.join(' or ')}`);
    await new Promise((resolve) => { wake = resolve; });
    wake = null;
  }
}

for (const step of steps) {
  if (step.send) {
    if (!sock) sock = await connect();
    sock.write(JSON.stringify(step.send) + '\n');
  } else if (step.await) {
    await nextReply(step.await);
  } else if (step.stderr !== undefined) {
    process.stderr.write(step.stderr + '\n');
  } else if (step.stdout !== undefined) {
    process.stdout.write(step.stdout + '\n');
  } else if (step.until !== undefined) {
    while (!fs.existsSync(step.until)) await new Promise((resolve) => setTimeout(resolve, 20));
  } else if (step.sleep !== undefined) {
    await new Promise((resolve) => setTimeout(resolve, step.sleep));
  } else if (step.close) {
    if (sock) sock.end();
  } else if (step.handover) {
    if (!sock) sock = await connect();
    const lines = step.handover.send.map((m) => JSON.stringify(m) + '\n').join('');
    const writer = `setTimeout(() => require('fs').writeSync(3, ${JSON.stringify(lines)}), ${step.handover.after})`;
    const child = spawn(process.execPath, ['-e', writer], { stdio: ['ignore', 'ignore', 'inherit', sock], detached: true });
    child.unref();
    process.exit(0);
  } else if (step.leave) {
    const child = spawn('sleep', ['600'], { stdio: ['ignore', 'inherit', 'inherit'], detached: !!step.leave.detached });
    child.unref();
    fs.appendFileSync(step.leave.pidfile, `${child.pid}\n`);
  } else if (step.exit !== undefined) {
    process.exit(step.exit);
  }
}
if (sock) sock.end();
