// `s.type` against a fake page that notes when each key goes down and can be
// slow to take it: the order of the cues and the keys, and the keys' pace.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Session } from '../src/session.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A page with one field in view; each key takes `keyMs` to type. `log` gets
// the cues sent and the keys typed, in order, each with its time.
function fakeSession(log, { keyMs = 0 } = {}) {
  const field = {
    waitFor: async () => {},
    count: async () => 1,
    // The reveal's look (wholly in view, nothing to scroll) and check (the click reaches it), its box
    // staying put, and the caret.
    elementHandle: async () => {
      const box = { left: 100, top: 100, width: 200, height: 30 };
      const answers = { look: { box, part: box, enough: true, framed: false }, check: { at: 0 } };
      return { evaluate: async (fn, arg) => answers[arg.op], dispose: async () => {} };
    },
    evaluate: async (fn, arg) => (arg?.op === 'still' ? true : [150, 115]),
  };
  const page = {
    locator: () => ({ first: () => field }),
    mouse: { move: async () => {}, down: async () => {}, up: async () => {} },
    keyboard: {
      type: async (ch) => {
        log.push({ key: ch, at: Date.now() });
        await sleep(keyMs);
      },
    },
  };
  const conn = { send: (m) => log.push({ cue: m.type === 'action' ? m.action : m.type, at: Date.now() }) };
  return new Session(conn, 'typing', page, { width: 1000, height: 500 });
}

test('the type action goes out before the first key, so the typing sound starts with the typing', async () => {
  const log = [];
  await fakeSession(log).type('#name', 'abc', { delay: 0, zoom: 'close-up' });
  assert.deepEqual(log.map((e) => e.cue ?? `key ${e.key}`), ['click', 'follow_type_start', 'type',
    'key a', 'caret_move', 'key b', 'caret_move', 'key c', 'caret_move', 'follow_type_stop']);
});

test('keys go down one every delay ms, a slow page\'s work inside it, and the call ends a delay after the last',
  async () => {
    // Each key takes nearly the whole delay: paced by the clock, the six keys span five delays
    // (1000 ms); a delay after each key's own time would make it 1950 ms at the least, so the
    // bound leaves a busy machine 900 ms of timers firing late.
    const delay = 200;
    const log = [];
    const s = fakeSession(log, { keyMs: 190 });
    const t0 = Date.now();
    await s.type('#name', 'abcdef', { delay });
    const ended = Date.now();
    const keys = log.filter((e) => e.key).map((e) => e.at);
    const typed = log.find((e) => e.cue === 'type').at;
    assert.equal(keys.length, 6);
    keys.slice(1).forEach((at, i) => assert.ok(at - typed >= (i + 1) * delay - 2, `key ${i + 1} early: ${keys}`));
    assert.ok(keys.at(-1) - keys[0] < 1900, `keys not paced: ${keys.map((at) => at - t0)}`);
    assert.ok(ended - typed >= 6 * delay - 2, `ended ${ended - typed} ms after the first key`);
  });
