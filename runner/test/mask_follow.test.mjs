import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MaskCover, kKeyframeStepMs, kLookAheadMs, kLookBackMs, kQuietMs, outset, unionBox } from '../src/mask_follow.mjs';

// Within a rounding error of the sums.
const contains = (outer, inner, e = 1e-9) => inner[2] <= 0 || inner[3] <= 0 ||
  (outer[0] <= inner[0] + e && outer[1] <= inner[1] + e &&
   outer[0] + outer[2] >= inner[0] + inner[2] - e && outer[1] + outer[3] >= inner[1] + inner[3] - e);

// Feeds a mask the boxes of `path(t)` on every display frame from `from` to
// `to` ms, as the page reports them (the changed ones, and the unchanged
// ones for a while after a change); gives every keyframe sent and the box
// at each frame.
function follow(path, { from = 1000, to = 3500, frameMs = 1000 / 60 } = {}) {
  const cover = new MaskCover(from, path(from));
  const keys = [], shown = [];
  let last = path(from), quietUntil = -Infinity;
  for (let t = from; t <= to; t += frameMs) {
    const box = path(t);
    shown.push([t, box]);
    if (box.some((v, i) => v !== last[i])) quietUntil = t + kQuietMs;
    last = box;
    if (t <= quietUntil) keys.push(...cover.see(t, box));
  }
  return { keys, shown, first: path(from) };
}

// The mask's box at `ms`: the last keyframe at or before it.
function maskAt(run, ms) {
  let box = run.first;
  for (const k of run.keys) if (k.atMs <= ms) box = k.box;
  return box;
}

const ease = (u) => (u <= 0 ? 0 : u >= 1 ? 1 : u < 0.5 ? 4 * u * u * u : 1 - (-2 * u + 2) ** 3 / 2);
const paths = {
  // A wheel scroll of 300 px over 420 ms, then one back of 250 px.
  scroll: (t) => [100, 200 - 300 * ease((t - 1200) / 420) + 250 * ease((t - 1900) / 400), 200, 100],
  // The page inserts 150 px above it: one jump.
  jump: (t) => [100, t < 1500 ? 150 : 300, 200, 100],
  // Slides right, and shrinks to nothing as a container's edge passes it.
  slide: (t) => [100 + Math.min(250, Math.max(0, t - 1300) * 0.6), 150, 200, Math.max(0, 100 - Math.max(0, t - 2000) / 3)],
  // Never moves.
  still: () => [100, 150, 200, 100],
};

test('the mask covers every box the element shows from a while before to a while after each moment', () => {
  for (const [name, path] of Object.entries(paths)) {
    const run = follow(path);
    const end = 3500 - kLookAheadMs - kKeyframeStepMs;
    for (let s = 1000; s <= end; s += 1) {
      const mask = maskAt(run, s);
      for (const [t, box] of run.shown) {
        if (t >= s - kLookBackMs && t <= s + kLookAheadMs) {
          assert.ok(contains(mask, box), `${name}: at ${s} ms the mask ${mask} leaves out ${box} shown at ${t} ms`);
        }
      }
    }
    // Once the element rests the mask fits it again.
    assert.deepEqual(maskAt(run, 3500), path(3500), name);
  }
});

test('keyframes come in time order, at most one per display frame, and none while the element rests', () => {
  for (const [name, path] of Object.entries(paths)) {
    const { keys } = follow(path);
    for (let i = 1; i < keys.length; i++) {
      assert.ok(keys[i].atMs >= keys[i - 1].atMs + kKeyframeStepMs, `${name}: ${keys[i - 1].atMs}, ${keys[i].atMs}`);
    }
    assert.ok(keys.every((k) => Number.isInteger(k.atMs)), name);
  }
  assert.equal(follow(paths.still).keys.length, 0);
  // The jump: one keyframe grows the mask over both places before the new
  // one shows, one shrinks it onto the new place once the old one is gone.
  const { keys } = follow(paths.jump);
  assert.deepEqual(keys.map((k) => k.box), [[100, 150, 200, 250], [100, 300, 200, 100]]);
  assert.ok(keys[0].atMs <= 1500 - kLookAheadMs, keys[0].atMs);
  assert.ok(keys[1].atMs >= 1500 + kLookBackMs, keys[1].atMs);
});

test('keyframes stay after one the script sent, and late or repeated reports do not go back in time', () => {
  const cover = new MaskCover(0, [0, 0, 10, 10]);
  cover.sentAt(500);
  const keys = [];
  for (let t = 0; t <= 1000; t += 16) keys.push(...cover.see(t, [0, t >= 300 ? 50 : 0, 10, 10]));
  assert.ok(keys.length > 0 && keys.every((k) => k.atMs >= 500), JSON.stringify(keys));
  // A report stamped before the last one counts as shown at the last one.
  const late = new MaskCover(0, [0, 0, 10, 10]);
  late.see(400, [0, 0, 10, 10]);
  const out = [...late.see(100, [0, 90, 10, 10]), ...late.see(1500, [0, 90, 10, 10])];
  assert.ok(out[0].atMs >= 400 - kLookAheadMs - kKeyframeStepMs, JSON.stringify(out));
  assert.deepEqual(out.at(-1).box, [0, 90, 10, 10]);
});

test('a box of no area adds nothing to a union and is not grown past the edge pixels', () => {
  assert.deepEqual(outset([10, 20, 30, 40]), [8, 18, 34, 44]);
  assert.deepEqual(outset([10, 20, 0, 40]), [10, 20, 0, 40]);
  assert.deepEqual(unionBox([0, 0, 10, 10], [20, 5, 10, 10]), [0, 0, 30, 15]);
  assert.deepEqual(unionBox([0, 0, 10, 10], [50, 50, 0, 10]), [0, 0, 10, 10]);
  assert.deepEqual(unionBox([50, 50, 10, 0], [0, 0, 10, 10]), [0, 0, 10, 10]);
});
