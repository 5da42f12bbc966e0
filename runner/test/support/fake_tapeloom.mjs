// What the runner's end-to-end tests share: a private Xvfb display and a fake
// tapeloom on a socket that answers start, stop and abort and keeps every
// message it was sent.
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';

// How long one test may run before it counts as hung: over nine times the
// slowest one's 19 s beside a busy loop per core (session's start on a page
// stuck in a script or never loading, its file alone in its recorder slot).
// Only a real hang takes this long.
export const hangTimeout = 180_000;

export function startXvfb(screen = '1400x900x24') {
  return new Promise((resolve, reject) => {
    const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    x.stdio[3].once('data', (d) => resolve({ proc: x, display: `:${String(d).trim()}` }));
    x.once('error', reject);
  });
}

// With `failStart`, every start is refused as a capture that cannot start.
export function fakeServer(dir, { failStart = false } = {}) {
  const sock = path.join(dir, 's.sock');
  const messages = [];
  const server = net.createServer((c) => {
    let buf = '';
    c.setEncoding('utf8');
    c.on('data', (d) => {
      buf += d;
      for (let i; (i = buf.indexOf('\n')) >= 0;) {
        const m = JSON.parse(buf.slice(0, i));
        buf = buf.slice(i + 1);
        messages.push(m);
        const reply = (r) => c.write(JSON.stringify(r) + '\n');
        if (m.type === 'start') {
          reply(failStart ? { type: 'error', code: 'capture_start_failed', message: 'no window' }
            : { type: 'started', session_id: m.session_id });
        }
        if (m.type === 'stop' || m.type === 'abort') {
          reply({ type: 'stopped', session_id: m.session_id, frame_count: 0, duration_s: 0.0 });
        }
      }
    });
  });
  server.listen(sock);
  return { sock, messages, server };
}
