import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Connection } from '../src/ipc.mjs';

// A connection over a socket that keeps the lines written to it.
function connection() {
  const lines = [];
  const sock = { setEncoding() {}, on() {}, write: (line) => lines.push(line) };
  return { conn: new Connection(sock), sent: () => lines.map((l) => JSON.parse(l)) };
}

test('every cue goes out stamped with whole milliseconds, rounded down, whatever time it was given', () => {
  const { conn, sent } = connection();
  const cases = [
    // As the page stamps a frame: a wall-clock time with a fraction.
    [1310.7001953125, 1310],
    [0.999, 0],
    [42, 42],
    // A page's frame stamped just before frame 0.
    [-0.25, 0],
  ];
  for (const [ms] of cases) conn.send({ type: 'mask_create', session_id: 's', id: 'mask-1:2', timestamp_ms: ms });
  assert.deepEqual(sent().map((m) => m.timestamp_ms), cases.map(([, whole]) => whole));
  assert.deepEqual(sent()[0], { type: 'mask_create', session_id: 's', id: 'mask-1:2', timestamp_ms: 1310 });
  // What has no time is sent as it is.
  conn.send({ type: 'stop', session_id: 's' });
  assert.deepEqual(sent().at(-1), { type: 'stop', session_id: 's' });
});
