// Bringing a page element into view before a helper acts on it, as a person
// would scroll to it: the element must show (Playwright's "visible": a
// non-empty box, not visibility: hidden), then every scroll container that
// must move for it moves along one eased curve, driven step by step by the
// session. The functions passed to `evaluate` run inside the page.
import { cutText } from './error_text.mjs';
import { acrossNavigations, navigatedAway, orWithin } from './within.mjs';

const kNoMatch = 'no element matches it';

// Why the first element of `locator` is not visible, in words for an error;
// throws the error of a helper (`what`) whose look failed because the page
// broke what Playwright's code in the page runs on.
async function whyHidden(locator, what, selector) {
  if ((await locator.count()) === 0) return kNoMatch;
  let broke = null;
  const why = await locator.evaluate((el) => {
    for (let a = el; a; a = a.parentElement) {
      if (getComputedStyle(a).display === 'none') {
        return a === el ? 'it is hidden (display: none)' : 'it is inside a hidden element (display: none)';
      }
    }
    if (getComputedStyle(el).visibility !== 'visible') return 'it is hidden (visibility: hidden)';
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) return 'it has zero size';
    return 'it is not visible';
  }, null, { timeout: 1000 }).catch((e) => {
    broke = pageBroke(what, selector, 'finding its element', e);
    return null;
  });
  if (broke) throw broke;
  return why ?? 'it was removed from the page';
}

// The error of a helper (`what`) that cannot bring `selector` into view.
export function notInView(what, selector, why) {
  return new Error(`${what}: cannot bring ${cutText(selector)} into view: ${why}`);
}

// The error of a helper (`what`) whose call into the page, while `step`,
// failed because the page broke what the runner calls there (its own
// built-ins, which Playwright's code in the page runs on), saying how
// (`how`); null for a failure of another kind (`e`).
export function pageBroke(what, selector, step, e) {
  const first = String(e?.message ?? e).split('\n')[0];
  const thrown = /^[\w.]+: ((?:Type|Reference|Range|Syntax|Eval|URI)?Error: .*)$/.exec(first);
  return thrown ? brokeWhile(what, selector, step, thrown[1]) : null;
}

export function brokeWhile(what, selector, step, how) {
  return new Error(`${what}: ${cutText(selector)}: while ${step}, the page broke what the runner calls in it: ${how}`);
}

// Rethrows the failure `e` of a page call about the element of a helper
// (`what`) given `timeout` ms: a timeout says so, or that the element went
// away when it really is gone from the page.
export async function lateAnswer(e, locator, what, selector, timeout) {
  if (navigatedAway(e)) {
    throw new Error(`${what}: ${cutText(selector)}: the page kept navigating away while its element was brought ` +
      `into view, for ${timeout / 1000} s`);
  }
  if (e?.name !== 'TimeoutError') throw pageBroke(what, selector, 'bringing its element into view', e) ?? e;
  const count = await orWithin(locator.count().catch(() => null), 1000, null);
  if (count === 0) throw notInView(what, selector, 'it was removed from the page');
  throw new Error(`${what}: ${cutText(selector)}: the page did not answer within ${timeout / 1000} s`);
}

// How long a helper waited from `since` to `now`, for its error: its limit
// of `timeout` ms, unless a page that did not answer kept it two seconds or
// more past that (a loaded machine is late by less).
export function waitedText(since, timeout, now = Date.now()) {
  const waited = now - since;
  const ms = waited < timeout + 2000 ? timeout : waited;
  return `waited ${ms >= 10_000 ? Math.round(ms / 1000) : Math.round(ms / 100) / 10} s`;
}

// Waits for the element to reach `state` ('visible', or 'attached': in the
// page), `timeout` ms from `since`; the error says why not.
export async function waitVisible(locator, what, selector, timeout, { state = 'visible', since = Date.now() } = {}) {
  try {
    await locator.waitFor({ state, timeout: Math.max(1, since + timeout - Date.now()) });
  } catch (e) {
    if (e?.name !== 'TimeoutError') {
      throw pageBroke(what, selector, 'finding its element', e) ?? notInView(what, selector, String(e?.message ?? e).split('\n')[0]);
    }
    const waited = waitedText(since, timeout);
    const why = await whyHidden(locator, what, selector);
    // `unmatched`: the page's locator found no element at all.
    throw Object.assign(notInView(what, selector, `${why}; ${waited}`), { unmatched: why === kNoMatch });
  }
}

// What a check of a locator's element in the page gives when the page had
// replaced the element by the time the check ran.
export const kReplaced = 'replaced';

// `check(ms)` checks a locator's element in the page within ms. The page may
// replace the element between the locator finding it and the check running
// (a framework's re-render, the page's timer): then the element in its place
// is checked, until `timeout` ms have passed.
export async function checkCurrent(check, what, selector, timeout) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const answer = await check(Math.max(1, deadline - Date.now()));
    if (answer !== kReplaced) return answer;
    if (Date.now() >= deadline) {
      throw new Error(`${what}: ${cutText(selector)}: the page replaced the element at every look for ${timeout / 1000} s`);
    }
  }
}

// Whether the element is rendered at all: false for one that is, or lies
// inside, display: none (a closed dialog or popover, `hidden`) or content
// the page skips (a closed details).
export function isDisplayed(locator, what, selector, timeout) {
  return checkCurrent((ms) => acrossNavigations((left) => locator.evaluate((el, replaced) =>
    (el.isConnected ? el.checkVisibility() : replaced), kReplaced, { timeout: left }), ms), what, selector, timeout);
}

// In the page, on the element a helper acts on or on the element of a frame
// that holds it (`arg.op` says which look), in that document's viewport
// pixels. One function, since the page gets each function's text alone.
// - 'look': the element's box (its fragments' union), the part of its
//   largest fragment that shows (cut by the viewport and by the ancestors
//   that clip it), and whether that part is enough: the fragment shows
//   whole, or fills what the clip shows, along each axis.
// - 'plan': the scroll of every container that must move to show the
//   element (`arg.inner`, the part of a frame's element to show, for a
//   frame's element; `arg.align`, 'start' or 'end' to put it there rather
//   than in the centre), worked out without moving anything, so the page
//   sees no scroll but the eased one. Given as an object held in the page.
// - 'check': why the element cannot take the action `arg.kind` now (its
//   box no longer `arg.box` among them), or the index of the first of
//   `arg.points` where it gets the event.
// - 'still': whether the element's box stays `arg.box` over two frames.
function inPage(el, arg) {
  const root = document.documentElement;
  const view = document.scrollingElement ?? root;
  const style = (n) => getComputedStyle(n);
  // The element's ancestor in the flat tree: through slots and shadow roots.
  const up = (n) => n.assignedSlot ?? n.parentElement ?? n.parentNode?.host ?? null;
  const rect = (left, top, width, height) => ({ left, top, width, height });
  const cut = (a, b) => {
    const left = Math.max(a.left, b.left), top = Math.max(a.top, b.top);
    const right = Math.min(a.left + a.width, b.left + b.width), bottom = Math.min(a.top + a.height, b.top + b.height);
    return right > left && bottom > top ? rect(left, top, right - left, bottom - top) : null;
  };
  const union = (list) => {
    if (list.length === 0) return null;
    const all = list.reduce((u, r) => ({ left: Math.min(u.left, r.left), top: Math.min(u.top, r.top),
      right: Math.max(u.right, r.left + r.width), bottom: Math.max(u.bottom, r.top + r.height) }),
    { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity });
    return rect(all.left, all.top, all.right - all.left, all.bottom - all.top);
  };
  const portOf = (a) => {
    if (a === view) return rect(0, 0, view.clientWidth, view.clientHeight);
    const r = a.getBoundingClientRect();
    return rect(r.left + a.clientLeft, r.top + a.clientTop, a.clientWidth, a.clientHeight);
  };
  // A line each of a wrapped inline element; the children's boxes of one
  // with display: contents, which has none of its own.
  const fragments = () => {
    const listed = (rects) => {
      const list = [];
      for (let i = 0; i < rects.length; i++) list.push(rects[i]);
      return list;
    };
    let list = listed(el.getClientRects());
    if (list.length === 0 && style(el).display === 'contents') {
      const range = document.createRange();
      range.selectNodeContents(el);
      list = listed(range.getClientRects());
    }
    return list.filter((r) => r.width > 0 && r.height > 0).map((r) => rect(r.left, r.top, r.width, r.height));
  };
  // The ancestors up to the document's scrolling box that clip or scroll
  // the element: none above a fixed one, which the viewport holds.
  const stays = (box) => {
    const b = union(fragments());
    return !!b && ['left', 'top', 'width', 'height'].every((k) => Math.abs(b[k] - box[k]) < 0.5);
  };
  const ancestors = () => {
    const list = [];
    let fixed = style(el).position === 'fixed';
    for (let a = up(el); a && !fixed && a !== root && a !== document.body; a = up(a)) {
      const s = style(a);
      list.push({ a, s });
      fixed = s.position === 'fixed';
    }
    return { list, fixed };
  };

  if (arg.op === 'look') {
    let clip = rect(0, 0, view.clientWidth, view.clientHeight);
    ancestors().list.forEach(({ a, s }) => {
      if (s.overflowX === 'visible' && s.overflowY === 'visible') return;
      const p = portOf(a);
      const x = s.overflowX === 'visible' ? clip : p, y = s.overflowY === 'visible' ? clip : p;
      clip = cut(clip, rect(x.left, y.top, x.width, y.height)) ?? rect(0, 0, 0, 0);
    });
    const frags = fragments();
    let part = null, frag = null, area = 0;
    frags.forEach((f) => {
      const p = cut(f, clip);
      if (p && p.width * p.height > area) {
        part = p;
        frag = f;
        area = p.width * p.height;
      }
    });
    const enough = !!part && part.width >= Math.min(frag.width, clip.width) - 1 &&
      part.height >= Math.min(frag.height, clip.height) - 1;
    return { box: union(frags) ?? rect(0, 0, 0, 0), part, enough, framed: window.top !== window };
  }

  if (arg.op === 'plan') {
    let t;
    if (arg.inner) {
      const r = el.getBoundingClientRect(), s = style(el);
      const pad = ['Left', 'Top', 'Right', 'Bottom'].map((side) => parseFloat(s[`padding${side}`]) || 0);
      const content = rect(r.left + el.clientLeft + pad[0], r.top + el.clientTop + pad[1],
        el.clientWidth - pad[0] - pad[2], el.clientHeight - pad[1] - pad[3]);
      t = cut(rect(content.left + arg.inner.left, content.top + arg.inner.top, arg.inner.width, arg.inner.height),
        content) ?? content;
    } else {
      t = union(fragments()) ?? rect(0, 0, 0, 0);
    }
    const { list, fixed } = ancestors();
    const scrollers = list.filter(({ a, s }) =>
      (s.overflowX !== 'visible' && s.overflowX !== 'clip' && a.scrollWidth > a.clientWidth) ||
      (s.overflowY !== 'visible' && s.overflowY !== 'clip' && a.scrollHeight > a.clientHeight)).map(({ a }) => a);
    if (!fixed) scrollers.push(view);
    const moves = [];
    scrollers.forEach((a) => {
      const port = portOf(a);
      const rtl = style(a).direction === 'rtl';
      const from = [a.scrollLeft, a.scrollTop];
      const range = [rtl ? [a.clientWidth - a.scrollWidth, 0] : [0, a.scrollWidth - a.clientWidth],
        [0, a.scrollHeight - a.clientHeight]];
      const to = [[t.left, t.width, port.left, port.width], [t.top, t.height, port.top, port.height]]
        .map((axis, i) => {
          const start = axis[0], size = axis[1], pStart = axis[2], pSize = axis[3];
          const end = start + size, pEnd = pStart + pSize;
          let d;
          if (arg.align === 'start') d = start - pStart;
          else if (arg.align === 'end') d = end - pEnd;
          // One larger than the container shows its start, unless it fills it already.
          else if (size > pSize) d = start <= pStart && end >= pEnd ? 0 : start - pStart;
          else d = start >= pStart && end <= pEnd ? 0 : start + size / 2 - (pStart + pSize / 2);
          return Math.min(range[i][1], Math.max(range[i][0], from[i] + d));
        });
      t = rect(t.left - (to[0] - from[0]), t.top - (to[1] - from[1]), t.width, t.height);
      if (a !== view) t = cut(t, port) ?? t;
      if (to[0] !== from[0] || to[1] !== from[1]) moves.push({ node: a, from, to, last: from, put: from });
    });
    const dx = moves.reduce((sum, m) => sum + m.to[0] - m.from[0], 0);
    const dy = moves.reduce((sum, m) => sum + m.to[1] - m.from[1], 0);
    return { moves, rect: t, dx, dy };
  }

  if (arg.op === 'check') {
    if (el.matches(':disabled') ||
      el.closest('button:disabled, input:disabled, select:disabled, textarea:disabled, [aria-disabled="true"]')) {
      return { why: 'is disabled' };
    }
    if (arg.kind === 'type' && (el.readOnly === true || el.closest('[aria-readonly="true"]'))) {
      return { why: 'is read-only' };
    }
    if (arg.kind === 'press') return { at: -1 };
    if (!stays(arg.box)) return { why: 'is still moving' };
    const hitAt = (point) => {
      const x = point[0], y = point[1];
      let hit = document.elementFromPoint(x, y);
      for (let deeper; hit?.shadowRoot && (deeper = hit.shadowRoot.elementFromPoint(x, y)) && deeper !== hit;) {
        hit = deeper;
      }
      return hit;
    };
    // The hosts of the shadow roots that hold the element: a closed one's
    // host is as deep as a hit test from outside it goes.
    const hosts = [];
    for (let r = el.getRootNode(); r instanceof ShadowRoot; r = r.host.getRootNode()) hosts.push(r.host);
    const ours = (hit) => {
      if (hosts.includes(hit) && !hit.shadowRoot) return true;
      for (let n = hit; n; n = n.parentNode ?? n.host) if (n === el) return true;
      return false;
    };
    const hits = arg.points.map(hitAt);
    const at = hits.findIndex((hit) => hit && ours(hit));
    if (at >= 0) return { at };
    if (style(el).pointerEvents === 'none') return { why: 'takes no pointer events (pointer-events: none)' };
    const cover = hits[0];
    if (!cover) return { why: 'receives no event at any point that shows' };
    const id = cover.id ? ` id="${cover.id}"` : '';
    const cls = cover.getAttribute('class')?.trim();
    const tag = `<${cover.localName}${id}${cls ? ` class="${cls}"` : ''}>`;
    return { why: `is covered by ${tag.length > 80 ? `${tag.slice(0, 78)}…>` : tag}`, covered: true };
  }

  if (arg.op === 'still') {
    if (!stays(arg.box)) return false;
    return new Promise((resolve) => requestAnimationFrame(() => {
      if (!stays(arg.box)) resolve(false);
      else requestAnimationFrame(() => resolve(stays(arg.box)));
    }));
  }
  throw new Error(`unknown look ${arg.op}`);
}

// In the page, on a plan inPage made: puts every container at `progress`
// (0..1) of its move. A container the page moved itself since the last step
// (one that puts its offset back, or turns a write into a scroll of its
// own) is moved by the step's share alone, so the steps never add up past
// the planned move.
function stepIn(plan, progress) {
  plan.moves.forEach((m) => {
    const want = [0, 1].map((i) => m.from[i] + (m.to[i] - m.from[i]) * progress);
    const now = [m.node.scrollLeft, m.node.scrollTop];
    const taken = Math.abs(now[0] - m.put[0]) > 1 || Math.abs(now[1] - m.put[1]) > 1;
    const to = taken ? [now[0] + want[0] - m.last[0], now[1] + want[1] - m.last[1]] : want;
    m.node.scrollTo({ left: to[0], top: to[1], behavior: 'instant' });
    m.last = want;
    m.put = [m.node.scrollLeft, m.node.scrollTop];
  });
}

const pageRect = (r) => ({ x: r.left, y: r.top, width: r.width, height: r.height });

function cutRects(a, b) {
  const x = Math.max(a.x, b.x), y = Math.max(a.y, b.y);
  const right = Math.min(a.x + a.width, b.x + b.width), bottom = Math.min(a.y + a.height, b.y + b.height);
  return right > x && bottom > y ? { x, y, width: right - x, height: bottom - y } : null;
}

// The map from a box in a frame's viewport pixels (`local`) to the same box
// in the page's (`page`, as the browser measures it through every frame's
// transform), and back.
function frameMap(local, page) {
  const sx = local.width > 0 ? page.width / local.width : 1, sy = local.height > 0 ? page.height / local.height : 1;
  return {
    out: (r) => ({ x: page.x + (r.left - local.left) * sx, y: page.y + (r.top - local.top) * sy,
      width: r.width * sx, height: r.height * sy }),
    back: (p) => [local.left + (p.x - page.x) / sx, local.top + (p.y - page.y) / sy],
  };
}

// The points of a part that shows where an action is tried, best first: its
// centre, then around it.
export function pointsOf(part) {
  const at = [[0.5, 0.5]];
  for (const fy of [0.5, 0.2, 0.8]) for (const fx of [0.5, 0.2, 0.8]) if (fx !== 0.5 || fy !== 0.5) at.push([fx, fy]);
  return at.map(([fx, fy]) => ({ x: part.x + part.width * fx, y: part.y + part.height * fy }));
}

// An element a helper acts on, and the elements of the frames that hold it
// (the links out to the page's document), held until `dispose()`.
class Target {
  #links;
  #first;

  constructor(links, first) {
    this.#links = links;
    this.#first = first;
  }

  dispose() {
    for (const h of this.#links) h.dispose().catch(() => {});
  }

  // What of the element shows, in page pixels: `box` (its fragments'
  // union), `part` (the largest fragment's part that shows, or null),
  // `enough` (see inPage's 'look') and `local`, the box in its own
  // document's pixels; `map` turns a page point into those.
  async look() {
    const own = this.#first ?? await this.#links[0].evaluate(inPage, { op: 'look' });
    this.#first = null;
    if (!own.framed) {
      return { box: pageRect(own.box), part: own.part && pageRect(own.part), enough: own.enough, local: own.box,
        map: (p) => [p.x, p.y] };
    }
    const box = await this.#links[0].boundingBox();
    if (!box) return { box: pageRect(own.box), part: null, enough: false, local: own.box, map: (p) => [p.x, p.y] };
    const map = frameMap(own.box, box);
    let part = own.part && map.out(own.part);
    let enough = own.enough;
    for (const holder of this.#links.slice(1)) {
      if (!part) break;
      const [seen, holderBox] = await Promise.all([holder.evaluate(inPage, { op: 'look' }), holder.boundingBox()]);
      part = seen.part && holderBox ? cutRects(part, frameMap(seen.box, holderBox).out(seen.part)) : null;
      enough &&= seen.enough;
    }
    return { box, part, enough, local: own.box, map: map.back };
  }

  // The move that shows the element (see inPage's 'plan'), through every
  // document that holds it, or null when nothing need move:
  // `{ dx, dy, step(progress), done() }`. `step(progress)` puts every
  // container at `progress` (0..1) of its move (a document the page
  // navigated away from meanwhile took its moves with it); `done()` lets go
  // of what the page keeps for the steps.
  async plan(align) {
    const plans = [];
    const done = () => {
      for (const p of plans) p.dispose().catch(() => {});
    };
    try {
      let inner = null, dx = 0, dy = 0;
      for (const link of this.#links) {
        const plan = await link.evaluateHandle(inPage, { op: 'plan', inner, align });
        plans.push(plan);
        const made = await plan.evaluate((p) => ({ rect: p.rect, dx: p.dx, dy: p.dy }));
        ({ rect: inner } = made);
        dx += made.dx;
        dy += made.dy;
      }
      if (dx === 0 && dy === 0) {
        done();
        return null;
      }
      const step = (progress) => Promise.all(plans.map((p) => p.evaluate(stepIn, progress))).catch((e) => {
        if (!navigatedAway(e)) throw e;
      });
      return { dx, dy, step, done };
    } catch (e) {
      done();
      throw e;
    }
  }

  // The first of the points of the part that shows (`seen`, a look) where
  // the element takes the action `kind` ('click', 'type', 'drag': the
  // pointer's event reaches it; 'press': it takes keys), as `{ point }`;
  // else `{ why, covered }`, why it cannot now, in words for an error.
  async check(kind, seen) {
    const points = pointsOf(seen.part);
    const answer = await this.#links[0].evaluate(inPage,
      { op: 'check', kind, box: seen.local, points: points.map(seen.map) });
    if (answer.why) return answer;
    return { point: points[Math.max(0, answer.at)] };
  }
}

// The element of `locator` held with the frames' elements that hold it,
// after a first look.
export function findTarget(locator, timeout) {
  return acrossNavigations(async (ms) => {
    const element = await locator.elementHandle({ timeout: ms });
    const links = [element];
    try {
      const first = await element.evaluate(inPage, { op: 'look' });
      if (first.framed) {
        for (let frame = await element.ownerFrame(); frame?.parentFrame(); frame = frame.parentFrame()) {
          links.push(await frame.frameElement());
        }
      }
      return new Target(links, first);
    } catch (e) {
      for (const h of links) h.dispose().catch(() => {});
      throw e;
    }
  }, timeout);
}

// Whether the element of `locator` keeps the box `local` (its own
// document's pixels, as a look gave it) over two animation frames.
export function staysAt(locator, local, timeout) {
  return acrossNavigations((ms) => locator.evaluate(inPage, { op: 'still', box: local }, { timeout: ms }), timeout);
}
