// The connection to tapeloom: one JSON value per line in both directions.
import net from 'node:net';

// A cue's time on the wire: whole milliseconds from frame 0, as tapeloom
// takes nothing else. The times the page stamps (the frame in which a mask's
// element first showed, a later match among them) have fractions; they are
// rounded down, never up. A cue's frame never decreases with its time, so
// rounded down it lands on the frame of the page's paint or one before it,
// never after: a layer made for an element matched later covers it from the
// first frame that paints it, where rounding up could carry its start past
// the middle between two frames and leave that first frame without it. A
// page's frame stamped before frame 0 is frame 0.
const wireMs = (ms) => Math.max(0, Math.floor(ms));

export class Connection {
  static open(socketPath) {
    return new Promise((resolve, reject) => {
      const sock = net.createConnection(socketPath);
      sock.once('connect', () => resolve(new Connection(sock)));
      sock.once('error', (e) => reject(new Error(`cannot connect to tapeloom at ${socketPath}: ${e.message}`)));
    });
  }

  constructor(sock) {
    this.sock = sock;
    this.buffer = '';
    this.waiters = [];
    this.closed = false;
    sock.setEncoding('utf8');
    sock.on('data', (chunk) => this.#onData(chunk));
    sock.on('close', () => {
      this.closed = true;
      for (const w of this.waiters.splice(0)) w.reject(new Error('tapeloom closed the connection'));
    });
    sock.on('error', () => {});
  }

  #onData(chunk) {
    this.buffer += chunk;
    let nl;
    while ((nl = this.buffer.indexOf('\n')) >= 0) {
      const line = this.buffer.slice(0, nl).trim();
      this.buffer = this.buffer.slice(nl + 1);
      if (!line) continue;
      let msg;
      try {
        msg = JSON.parse(line);
      } catch {
        continue;
      }
      const i = this.waiters.findIndex((w) => w.match(msg));
      if (i >= 0) this.waiters.splice(i, 1)[0].resolve(msg);
    }
  }

  send(message) {
    if (this.closed) throw new Error('tapeloom closed the connection');
    const ms = message.timestamp_ms;
    this.sock.write(JSON.stringify(typeof ms === 'number' ? { ...message, timestamp_ms: wireMs(ms) } : message) + '\n');
  }

  // Resolves with the first reply for which `match` is true.
  waitFor(match, timeoutMs = 120000) {
    return new Promise((resolve, reject) => {
      if (this.closed) return reject(new Error('tapeloom closed the connection'));
      const w = { match, resolve, reject };
      const timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        reject(new Error('timed out waiting for tapeloom'));
      }, timeoutMs);
      w.resolve = (m) => (clearTimeout(timer), resolve(m));
      w.reject = (e) => (clearTimeout(timer), reject(e));
      this.waiters.push(w);
    });
  }

  close() {
    this.sock.end();
  }
}
