import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MaskCover, MaskFollower, kKeyframeStepMs, kLookAheadMs, kLookBackMs, kQuietMs, outset, unionBox }
  from '../src/mask_follow.mjs';
import { composeBoxes } from '../src/mask_page.mjs';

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

test('boxes in frames are moved by each frame\'s origin and cut to where it shows; a frame off the chain drops them', () => {
  // Frame entries: [index in the parent's frames, origin x, y, visible x, y, w, h].
  const docs = (entries) => new Map(entries.map(([path, boxes]) => [path.join('/'), { path, boxes }]));
  const cases = [
    ['no frames: the page\'s own boxes in its order', 0, [[[], [[1, 2, 3, 4], [5, 6, 0, 0]]]], [[1, 2, 3, 4], [5, 6, 0, 0]]],
    ['one frame', 1, [[[], [[0, 105, 55, 105, 55, 300, 200]]], [[0], [[10, 20, 40, 30]]]], [[115, 75, 40, 30]]],
    ['cut at the frame\'s visible edge', 1, [[[], [[0, 100, 50, 100, 60, 300, 40]]], [[0], [[10, 0, 40, 30]]]],
      [[110, 60, 40, 20]]],
    ['scrolled out of the frame\'s view', 1, [[[], [[0, 100, 50, 100, 50, 300, 200]]], [[0], [[10, 300, 40, 30]]]],
      [[110, 350, 40, 0]]],
    ['nested frames, in the order of their paths', 2, [
      [[], [[0, 100, 50, 100, 50, 300, 200], [1, 500, 50, 500, 50, 100, 100]]],
      [[1], [[0, 10, 10, 10, 10, 50, 50]]], [[1, 0], [[1, 1, 5, 5]]],
      [[0], [[0, 30, 60, 30, 60, 200, 100]]], [[0, 0], [[5, 5, 20, 10]]]],
    [[135, 115, 20, 10], [511, 61, 5, 5]]],
    ['a frame whose element no longer matches', 1, [[[], [[1, 100, 50, 100, 50, 300, 200]]], [[0], [[10, 20, 40, 30]]]], []],
    ['a frame inside a frame that went away', 2, [[[], []], [[0, 0], [[5, 5, 20, 10]]]], []],
  ];
  for (const [name, depth, entries, expected] of cases) assert.deepEqual(composeBoxes(depth, docs(entries)), expected, name);
});

// A follower whose cues go to `cues` as [type, id, fields, atMs].
function follower(options = {}) {
  const cues = [];
  const f = new MaskFollower({
    create: { id: 'm', rect: { x: 0, y: 0, w: 0, h: 0 }, blur: 1, color: [0, 0, 0, 0], inverted: false, ...options },
    opacity: 0.8, viewport: { width: 100, height: 100 },
    send: (type, fields, atMs) => {
      cues.push([type, fields.id, type === 'mask_create' ? { rect: fields.rect, blur: fields.blur } : fields.props, atMs]);
    },
  });
  return { f, cues };
}
const r = (x, y, w, h) => ({ x: x / 100, y: y / 100, w: w / 100, h: h / 100 });
// Reports the boxes every 16 ms from `from` to `to`.
const feed = (f, from, to, boxes) => { for (let t = from; t <= to; t += 16) f.see(t, boxes); };

test('one layer per match: made when a match shows, at no opacity while it is gone, all changed by update', () => {
  const { f, cues } = follower();
  f.start(0, [[10, 10, 20, 20]], 300);
  assert.deepEqual(cues.splice(0), [['mask_create', 'm', { rect: r(10, 10, 20, 20), blur: 1 }, 0],
    ['mask_keyframe', 'm', { opacity: 0.8 }, 0]]);
  // A second match appears: a layer of its own, with the mask's look, at once.
  feed(f, 100, 400, [[10, 10, 20, 20], [50, 50, 10, 10]]);
  assert.deepEqual(cues.splice(0).map(([type, id, p]) => [type, id, p]), [
    ['mask_create', 'm:2', { rect: r(50, 50, 10, 10), blur: 1 }], ['mask_keyframe', 'm:2', { opacity: 0.8 }]]);
  // The first one goes: the first layer moves onto the one left (over both places for a frame or two), the
  // second draws nothing.
  feed(f, 416, 700, [[50, 50, 10, 10]]);
  assert.deepEqual(cues.splice(0).map(([type, id, p]) => [type, id, p]), [
    ['mask_keyframe', 'm', { rect: r(10, 10, 50, 50) }], ['mask_keyframe', 'm:2', { opacity: 0 }],
    ['mask_keyframe', 'm', { rect: r(50, 50, 10, 10) }]]);
  // Nothing matches: nothing is covered.
  feed(f, 716, 1000, []);
  assert.deepEqual(cues.splice(0).map(([type, id, p]) => [type, id, p]), [['mask_keyframe', 'm', { opacity: 0 }]]);
  // An update reaches the layers made; a hidden one takes the opacity when it shows again.
  f.change({ blur: 0.5, opacity: 0.6 }, 200, 1100);
  assert.deepEqual(cues.splice(0), [['mask_keyframe', 'm', { blur: 0.5 }, 1100], ['mask_keyframe', 'm:2', { blur: 0.5 }, 1100]]);
  feed(f, 1116, 1400, [[0, 0, 5, 5]]);
  assert.deepEqual(cues.splice(0).map(([type, id, p, at]) => [type, id, p, at >= 1100]), [
    ['mask_keyframe', 'm', { rect: r(0, 0, 5, 5), opacity: 0.6 }, true]]);
  // A rectangle ends the following: the first layer goes there, the others fade.
  f.change({ rect: r(1, 1, 1, 1) }, 100, 1500);
  feed(f, 1516, 1800, [[30, 30, 5, 5]]);
  assert.deepEqual(cues.splice(0), [['mask_keyframe', 'm', { rect: r(1, 1, 1, 1) }, 1500],
    ['mask_keyframe', 'm:2', { opacity: 0 }, 1500]]);
});

test('a spotlight follows the union of its matches with one layer, and over none dims the whole page', () => {
  const { f, cues } = follower({ inverted: true });
  f.start(0, [[10, 10, 10, 10], [50, 50, 10, 10]], 0);
  assert.deepEqual(cues.splice(0).map(([type, id, p]) => [type, id, p]), [
    ['mask_create', 'm', { rect: r(10, 10, 50, 50), blur: 1 }], ['mask_keyframe', 'm', { opacity: 0.8 }]]);
  feed(f, 100, 400, []);
  assert.deepEqual(cues.splice(0).map(([type, id, p]) => [type, id, p]), [['mask_keyframe', 'm', { rect: r(0, 0, 0, 0) }]]);
});

test('a mask made over nothing yet is made invisible and shows once its element does', () => {
  const { f, cues } = follower();
  f.start(0, [], 0);
  feed(f, 16, 300, [[10, 10, 20, 20]]);
  assert.deepEqual(cues.map(([type, id, p]) => [type, id, p]), [
    ['mask_create', 'm', { rect: r(0, 0, 0, 0), blur: 1 }], ['mask_keyframe', 'm', { opacity: 0 }],
    ['mask_keyframe', 'm', { rect: r(10, 10, 20, 20), opacity: 0.8 }]]);
});
