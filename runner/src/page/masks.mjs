// Decides what each mask selects in this document and what the runner is
// told of it: the loop that, on every animation frame while a mask is on,
// checks that what a hiding mask selects is hidden and measures its boxes,
// reporting what changed (stamped with the frame's time on the wall clock,
// from this world's clock, which no fake clock of the page's moves). After a
// box changed, its document goes on reporting it for the quiet time, and in
// the first frame after that. After each frame is painted, a hiding mask's
// sheet is looked for where it was adopted: a page that took it out after
// the frame's check may have painted what it hides, and the mask fails.
import { quietMs } from './config.mjs';
import { elementBox, frameBox } from './geometry.mjs';
import { adopt, sheetLost, stillShown } from './hiding.mjs';
import { hasUnhanded, liveRoots, lookWhileLoading } from './roots.mjs';
import { pathOf } from './frames.mjs';
import { send } from './report.mjs';
import { hiding, masks } from './state.mjs';

// What undid a mask since the last report, as [id, why].
let failures = [];
const fail = (id, m, why) => {
  if (m.failed) return;
  m.failed = why;
  failures.push([id, why]);
};
// Gives what failed since the last report and takes it out of the next.
export const takeFailures = () => {
  const failed = failures;
  failures = [];
  return failed;
};

// Sends the boxes `out` of the frame at `t` (on this world's clock) and the
// masks undone since the last report, and whether there are roots to hand.
let handTold = false;
export const report = (t, path, out) => {
  const hand = hasUnhanded() && !handTold;
  if (out.length || failures.length || hand) send(performance.timeOrigin + t, path, out, failures, hand);
  if (hand) handTold = true;
  failures = [];
};
// The runner took the roots to hand: the next ones are told anew.
export const handed = () => {
  handTold = false;
};

// Why a mask fails when the page broke `what` of the support's (`e`).
export const broke = (what, e) => `the page broke ${what} (${String(e?.message ?? e)})`;
// Fails every hiding mask, saying `why`; reported at once unless `later`.
export const failAll = (why, later = false) => {
  for (const [id, m] of masks) if (m.hide) fail(id, m, why);
  if (!later) report(performance.now(), pathOf(), []);
};

// What the mask selects: in the document and in each shadow root (`live`,
// when the caller has them), as a style rule there would.
export const matching = (m, live = liveRoots()) => {
  const els = [...document.querySelectorAll(m.selector)];
  for (const r of live) els.push(...r.querySelectorAll(m.selector));
  return els;
};

// Checks what a hiding mask selects and gives the boxes of what it selects.
export const measure = (id, m, live = liveRoots()) => {
  const boxes = [];
  for (const el of matching(m, live)) {
    if (m.hide) {
      const why = stillShown(el);
      if (why !== null) fail(id, m, why);
    }
    const b = m.frames ? frameBox(el) : elementBox(el);
    if (b !== null) boxes.push(b);
  }
  return boxes;
};

const same = (a, b) => a.length === b.length && a.every((x, i) => x.length === b[i].length &&
  x.every((v, j) => v === b[i][j]));

let running = false;
let lastPath = '';
const everyFrame = (t) => {
  lookWhileLoading();
  const live = liveRoots();
  if (hiding()) adopt(live);
  const path = pathOf();
  const where = path.join('/');
  const moved = where !== lastPath;
  lastPath = where;
  const out = [];
  for (const [id, m] of masks) {
    const now = measure(id, m, live);
    if (moved || !m.last || !same(now, m.last)) {
      m.last = now;
      m.quietUntil = t + quietMs;
      m.told = false;
    }
    // The first frame past the quiet time is reported too: the runner learns
    // only from reports that the boxes held still, and after a frame that
    // came late (a view transition's snapshots, a busy page) none would come
    // within it.
    if (!m.told) {
      out.push([id, now]);
      m.told = t > m.quietUntil;
    }
  }
  report(t, path, out);
};

// After the frame's paint: a task posted from its animation callbacks runs
// once the frame is rendered.
const afterPaint = new MessageChannel();
afterPaint.port1.onmessage = () => {
  if (!hiding()) return;
  const lost = sheetLost();
  if (lost === null) return;
  const where = lost === document ? 'its document' : 'a shadow root';
  failAll(`the page took the masks' style sheet out of the adopted style sheets of ${where} after the check ` +
    'before a frame was painted, so what the mask hides may have shown');
  adopt();
};

const frame = (t) => {
  if (masks.size === 0) {
    running = false;
    return;
  }
  requestAnimationFrame(frame);
  try {
    everyFrame(t);
  } catch (e) {
    failAll(broke('the check that it stays hidden', e));
  }
  afterPaint.port2.postMessage(0);
};
// Starts the loop, unless it runs.
export const run = () => {
  if (running) return;
  running = true;
  requestAnimationFrame(frame);
};
