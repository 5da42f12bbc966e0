// Decides what each mask selects in this document and what the runner is
// told of it: every mask of the page with its chain, those that select
// something here, and the loop that, on every animation frame while a mask
// is on, checks that what a hiding mask selects is hidden and measures its
// boxes, reporting what changed (stamped with the frame's time on the wall
// clock, from the clock kept at install, which no fake clock of the page's
// moves). After a box changed, its document goes on reporting it for the
// quiet time, and in the first frame after that.
/* global supportArg */
import {
  append, keyedMap, list, listLength, parentOf, perf, perfNow, queryUnder, raf, timeOrigin, toText, tuple, win,
} from './builtins.mjs';
import { elementBox, frameBox } from './geometry.mjs';
import { adopt, stillShown } from './hiding.mjs';
import { own } from './registry.mjs';
import { liveRoots } from './roots.mjs';
import { pathOf, reachFrames } from './frames.mjs';
import { send } from './report.mjs';

const kQuietMs = supportArg.quietMs;

// Every mask of the page by id, as [chain, hide]: a frame's document made
// later gets them all.
export const specs = keyedMap();
// Those that select something in this document, by id: { selector, frames
// (whether it selects the iframes its chain goes through), hide, last (the
// boxes last reported), quietUntil, told (whether a frame past quietUntil
// was reported), failed (why it was reported undone, or null) }.
export const masks = keyedMap();
export const newMask = (selector, frames, hide) =>
  ({ __proto__: null, selector, frames, hide, last: null, quietUntil: -Infinity, told: false, failed: null });

export const hidingMasks = () => {
  const out = list();
  masks.each((m) => {
    if (m.hide) append(out, m);
  });
  return out;
};
export const hiding = () => hidingMasks().length > 0;

// What undid a mask since the last report, as [id, why].
let failures = list();
const fail = (id, m, why) => {
  if (m.failed) return;
  m.failed = why;
  append(failures, tuple(id, why));
};
// Gives what failed since the last report and takes it out of the next.
export const takeFailures = () => {
  const failed = failures;
  failures = list();
  return failed;
};

// Sends the boxes `out` of the frame at `t` (on the clock kept at install)
// and the masks undone since the last report; `read`: the runner has
// something to read.
export const report = (t, path, out, read = false) => {
  if (out.length || failures.length || read) send(timeOrigin + t, path, out, failures, read);
  failures = list();
};
export const tell = () => report(perfNow(perf), pathOf(), list(), true);

// Why a mask fails when the page broke `what` of the support's (`e`):
// nothing tells any more that the masks hide what they should.
export const broke = (what, e) => {
  let why = `the page broke ${what}`;
  try {
    why += ` (${toText(e?.message ?? e)})`;
  } catch {}
  return why;
};
// Fails every hiding mask, saying `why`; reported at once unless `later`.
export const failAll = (why, later = false) => {
  masks.each((m, id) => {
    if (m.hide) fail(id, m, why);
  });
  if (!later) report(perfNow(perf), list(), list());
};

// What the mask selects: in the document and in each shadow root, as a
// style rule there would.
export const matching = (m) => {
  const els = list();
  const add = (found) => {
    const n = listLength(found);
    for (let i = 0; i < n; i++) append(els, found[i]);
  };
  add(queryUnder(own, m.selector));
  const live = liveRoots();
  for (let i = 0; i < live.length; i++) add(queryUnder(live[i], m.selector));
  return els;
};

// Checks what a hiding mask selects and gives the boxes of what it selects.
export const measure = (id, m) => {
  const els = matching(m);
  const boxes = list();
  for (let i = 0; i < els.length; i++) {
    if (m.hide) {
      const why = stillShown(els[i]);
      if (why !== null) fail(id, m, why);
    }
    const b = m.frames ? frameBox(els[i]) : elementBox(els[i]);
    if (b !== null) append(boxes, b);
  }
  return boxes;
};

const same = (a, b) => {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    if (a[i].length !== b[i].length) return false;
    for (let j = 0; j < a[i].length; j++) if (a[i][j] !== b[i][j]) return false;
  }
  return true;
};

let running = false;
let lastPath = '';
const everyFrame = (t) => {
  if (hiding()) adopt();
  if (parentOf(win) === win) reachFrames(win);
  const path = pathOf();
  const where = joinPath(path);
  const moved = where !== lastPath;
  lastPath = where;
  const out = list();
  masks.each((m, id) => {
    const now = measure(id, m);
    if (moved || !m.last || !same(now, m.last)) {
      m.last = now;
      m.quietUntil = t + kQuietMs;
      m.told = false;
    }
    // The first frame past the quiet time is reported too: the runner learns
    // only from reports that the boxes held still, and after a frame that
    // came late (a view transition's snapshots, a busy page) none would come
    // within it.
    if (!m.told) {
      append(out, tuple(id, now));
      m.told = t > m.quietUntil;
    }
  });
  report(t, path, out);
};
const joinPath = (path) => {
  let text = '';
  for (let i = 0; i < path.length; i++) text += `${path[i]}/`;
  return text;
};
const frame = (t) => {
  if (masks.size() === 0 || document !== own) {
    running = false;
    return;
  }
  raf(win, frame);
  try {
    everyFrame(t);
  } catch (e) {
    failAll(broke('the check that it stays hidden', e));
  }
};
// Starts the loop, unless it runs.
export const run = () => {
  if (running) return;
  running = true;
  raf(win, frame);
};
