// A mask made from a selector stays on its element in every frame while the
// element moves: a scroll, a container's scroll, the page's own layout. The
// page watches the element's box on each animation frame and reports the
// boxes that changed, stamped with that frame's time; the runner turns them
// into mask keyframes stamped with the same times.
//
// A captured frame does not show the page exactly as laid out at the
// frame's moment: on a busy machine (a load of 20 to 25 on 8 cores) a
// recorded frame showed the page as it was up to 200 ms before its time
// (the compositor's and the X server's latency) and up to 55 ms after it
// (a capture taken late); with eight recording tests at once a frame
// showed the page later still, past 100 ms. A cue's time is also rounded
// to the nearest frame. So a keyframe does not give the element's box at
// one moment: it gives the union of the boxes over a window around it, from
// kLookBackMs before to kLookAheadMs after the keyframe's span, with room to
// spare on both sides. While the element moves the mask is that much larger
// (a scroll stretches it along the way the element came over the last
// 0.4 s and goes over the next 0.3 s); once it rests the mask fits it again. The keyframes are only sent once
// the page has reported the boxes of the whole window, so they lag the page
// by a few frames on the wire, never on the video.

// How far back and ahead of a keyframe's span its rectangle covers.
export const kLookBackMs = 400;
export const kLookAheadMs = 300;
// At most one keyframe per display frame.
export const kKeyframeStepMs = 16;
// The page goes on reporting an element's box this long after it last
// moved, so the keyframes that shrink the mask back onto it can be sent.
export const kQuietMs = kLookBackMs + kLookAheadMs + 4 * kKeyframeStepMs;

// Boxes are [x, y, w, h] in viewport pixels; one of no area (an element
// scrolled out of its container) adds nothing to a union.
const empty = (b) => !(b[2] > 0 && b[3] > 0);

export function unionBox(a, b) {
  if (empty(a)) return b;
  if (empty(b)) return a;
  const x = Math.min(a[0], b[0]), y = Math.min(a[1], b[1]);
  return [x, y, Math.max(a[0] + a[2], b[0] + b[2]) - x, Math.max(a[1] + a[3], b[1] + b[3]) - y];
}

const sameBox = (a, b) => a.every((v, i) => v === b[i]);

// The box grown by kEdgePx on every side: the page's edge pixels are drawn
// part element, part background, and a mask exactly on the edge would let
// a hairline of the element's colour through.
export const kEdgePx = 2;
export const outset = (b) => (empty(b) ? b : [b[0] - kEdgePx, b[1] - kEdgePx, b[2] + 2 * kEdgePx, b[3] + 2 * kEdgePx]);

// The keyframes of one followed mask, from the boxes the page reports.
// Pure: times are the session's milliseconds, passed in.
export class MaskCover {
  #back;
  #ahead;
  #step;
  // The boxes seen, as [time from which it holds, box], oldest first; the
  // first holds from the start.
  #changes;
  // The page's boxes are known up to this time.
  #known;
  // The start of the next keyframe's span, on a grid of #step from the start.
  #next;
  #start;
  // The last keyframe's box, and no keyframe may be stamped before #floor.
  #last;
  #floor;

  constructor(startMs, box, { backMs = kLookBackMs, aheadMs = kLookAheadMs, stepMs = kKeyframeStepMs } = {}) {
    this.#back = backMs;
    this.#ahead = aheadMs;
    this.#step = stepMs;
    this.#changes = [[-Infinity, box]];
    this.#known = startMs;
    this.#start = startMs;
    this.#next = startMs;
    this.#last = box;
    this.#floor = startMs;
  }

  // Another keyframe of the mask was sent at `ms`: the ones that follow
  // must come after it on the video as in the records.
  sentAt(ms) {
    this.#floor = Math.max(this.#floor, ms);
  }

  // The page showed `box` at `ms` (and the element has had it since the
  // box before changed). Gives the keyframes now due, as { atMs, box }.
  see(ms, box) {
    if (!(ms >= this.#known)) ms = this.#known;
    const latest = this.#changes.at(-1);
    if (!sameBox(latest[1], box)) this.#changes.push([Math.max(ms, latest[0]), box]);
    this.#known = ms;
    return this.#due();
  }

  #due() {
    const out = [];
    const step = this.#step;
    while (this.#next + step + this.#ahead <= this.#known) {
      const s = this.#next;
      const from = s - this.#back, to = s + step + this.#ahead;
      const cover = this.#cover(from, to);
      if (!sameBox(cover, this.#last)) {
        const atMs = Math.max(this.#floor, Math.floor(s));
        out.push({ atMs, box: cover });
        this.#floor = atMs;
        this.#last = cover;
      }
      // Nothing changes until the next change of box enters the window.
      const upcoming = this.#changes.find(([t]) => t > to)?.[0] ?? this.#known;
      const still = this.#changes.filter(([t]) => t > from && t <= to).length === 0;
      const skipTo = still ? upcoming - this.#ahead - step : s + step;
      this.#next = Math.max(s + step, this.#start + Math.floor((skipTo - this.#start) / step) * step);
      this.#forget(this.#next - this.#back);
    }
    return out;
  }

  // The union of the boxes shown from `from` to `to`.
  #cover(from, to) {
    let cover = null;
    for (let i = 0; i < this.#changes.length; i++) {
      const [t, box] = this.#changes[i];
      const until = this.#changes[i + 1]?.[0] ?? Infinity;
      if (t > to || until <= from) continue;
      cover = cover ? unionBox(cover, box) : box;
    }
    return cover ?? this.#changes.at(-1)[1];
  }

  // Drops the boxes that ended before `ms`.
  #forget(ms) {
    while (this.#changes.length > 1 && this.#changes[1][0] <= ms) this.#changes.shift();
  }
}

// In the page: starts watching `el` for the mask `id` (a mask of the same id
// watched before stops) and gives its box now. On each animation frame, the
// boxes that changed, and for `quietMs` after a change the unchanged ones
// too, go to the binding `report` as (wall-clock ms of the frame, [[id, x,
// y, w, h], ...]). The loop ends when nothing is watched.
//
// A box is the part of the element's border box that can show, in viewport
// pixels: cut by every ancestor that clips it (overflow other than
// visible). An element scrolled out of its container has no area; one
// inside a fixed box is cut by nothing above it.
function watchInPage(el, { id, quietMs, report }) {
  const visibleBox = (e) => {
    const r = e.getBoundingClientRect();
    let left = r.left, top = r.top, right = r.right, bottom = r.bottom;
    const root = document.documentElement;
    // An absolutely positioned box is clipped only by ancestors from its
    // containing block (the nearest positioned one) up.
    let escaping = false;
    for (let n = e; ;) {
      const position = getComputedStyle(n).position;
      if (position === 'fixed') break;
      if (position === 'absolute') escaping = true;
      const a = n.parentElement;
      if (!a || a === root || a === document.body) break;
      const s = getComputedStyle(a);
      const positioned = s.position !== 'static';
      if ((!escaping || positioned) && !(s.overflowX === 'visible' && s.overflowY === 'visible')) {
        const c = a.getBoundingClientRect();
        left = Math.max(left, c.left + a.clientLeft);
        top = Math.max(top, c.top + a.clientTop);
        right = Math.min(right, c.left + a.clientLeft + a.clientWidth);
        bottom = Math.min(bottom, c.top + a.clientTop + a.clientHeight);
      }
      if (positioned) escaping = false;
      n = a;
    }
    return [left, top, Math.max(0, right - left), Math.max(0, bottom - top)];
  };
  const box = visibleBox(el);
  const w = (window.__tapeloomMaskWatch ??= { items: new Map(), running: false });
  w.items.set(id, { el, last: box, quietUntil: -Infinity });
  if (w.running) return box;
  w.running = true;
  const frame = (t) => {
    if (w.items.size === 0) {
      w.running = false;
      return;
    }
    const out = [];
    for (const [key, item] of w.items) {
      if (!item.el.isConnected) continue;
      const b = visibleBox(item.el);
      if (b.some((v, i) => v !== item.last[i])) {
        item.last = b;
        item.quietUntil = t + quietMs;
      }
      if (t <= item.quietUntil) out.push([key, ...b]);
    }
    // The frame's time on the wall clock, as Date.now() in the runner.
    if (out.length) window[report]?.(Date.now() - (performance.now() - t), out);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  return box;
}

function unwatchInPage(id) {
  window.__tapeloomMaskWatch?.items.delete(id);
}

const kBinding = '__tapeloomMaskBoxes';
// Per page: the followed masks by id, each a function taking (ms, box),
// once the page has the binding that reports to them.
const followed = new WeakMap();

function routes(page) {
  let ready = followed.get(page);
  if (!ready) {
    const map = new Map();
    ready = page.exposeBinding(kBinding, (_source, wallMs, samples) => {
      for (const [id, ...box] of samples) map.get(id)?.(wallMs, box);
    }).then(() => map);
    followed.set(page, ready);
    ready.catch(() => followed.delete(page));
  }
  return ready;
}

// Starts following the element of `locator` with the mask `id`: gives the
// element's box now and `follow({ startMs, t0, send })`, to call once the
// mask has been created at that box at the session's ms `startMs`. `t0` is
// the wall-clock moment of the session's ms 0; `send(atMs, box)` sends one
// keyframe and gives false once the session can take no more. `follow`
// gives a handle whose `sentAt(ms)` keeps later keyframes after one sent by
// the script, and whose `stop()` ends the following.
export async function watchMask(page, locator, id, timeout) {
  const map = await routes(page);
  // Boxes reported before the mask is made wait for it.
  let early = [];
  let onBox = (wallMs, b) => early?.push([wallMs, b]);
  const route = (wallMs, b) => onBox(wallMs, outset(b));
  map.set(id, route);
  const stopWatching = () => {
    if (map.get(id) === route) map.delete(id);
    page.evaluate(unwatchInPage, id).catch(() => {});
  };
  let box;
  try {
    box = outset(await locator.evaluate(watchInPage, { id, quietMs: kQuietMs, report: kBinding }, { timeout }));
  } catch (e) {
    stopWatching();
    throw e;
  }
  const follow = ({ startMs, t0, send }) => {
    const cover = new MaskCover(startMs, box);
    let live = true;
    const stop = () => {
      if (!live) return;
      live = false;
      onBox = () => {};
      stopWatching();
    };
    onBox = (wallMs, b) => {
      if (!live) return;
      for (const k of cover.see(wallMs - t0, b)) {
        if (send(k.atMs, k.box) === false) return stop();
      }
    };
    for (const [wallMs, b] of early) onBox(wallMs, b);
    early = null;
    return { sentAt: (ms) => cover.sentAt(ms), stop };
  };
  return { box, follow, cancel: stopWatching };
}
