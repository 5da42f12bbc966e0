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

// In the page, in the document of the element or of a frame's element that
// holds it: whether `el` lies wholly inside the viewport and the boxes of the
// containers that clip it, and whether its document is a frame's.
function inViewIn(el) {
  // The scrolling element's client box is the viewport less its scroll
  // bars, in standards and quirks mode alike.
  const root = document.documentElement;
  const view = document.scrollingElement ?? root;
  const clip = { left: 0, top: 0, right: view.clientWidth, bottom: view.clientHeight };
  for (let a = el.parentElement; a && a !== root && a !== document.body; a = a.parentElement) {
    const s = getComputedStyle(a);
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
    const r = a.getBoundingClientRect();
    clip.left = Math.max(clip.left, r.left + a.clientLeft);
    clip.top = Math.max(clip.top, r.top + a.clientTop);
    clip.right = Math.min(clip.right, r.left + a.clientLeft + a.clientWidth);
    clip.bottom = Math.min(clip.bottom, r.top + a.clientTop + a.clientHeight);
  }
  const box = el.getBoundingClientRect();
  const inView = box.left >= clip.left - 1 && box.top >= clip.top - 1 && box.right <= clip.right + 1 &&
    box.bottom <= clip.bottom + 1;
  return { inView, framed: window.top !== window };
}

// In the page: every container that can move `el`, and where it is now.
function scrollersIn(el) {
  const list = [];
  for (let a = el.parentElement; a; a = a.parentElement) list.push(a);
  if (document.scrollingElement && !list.includes(document.scrollingElement)) list.push(document.scrollingElement);
  return list.map((node) => ({ node, from: [node.scrollLeft, node.scrollTop] }));
}

// In the page: the browser scrolls the element to the centre of the view,
// moving the containers of every document above it too.
function centreIn(el) {
  el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
}

// In the page, on a list of scrollersIn: notes where each went, puts it
// back, keeps in the list only those that moved and gives their total move.
function takeMovesIn(list) {
  const moves = [];
  for (const { node, from } of list) {
    const to = [node.scrollLeft, node.scrollTop];
    node.scrollTo({ left: from[0], top: from[1], behavior: 'instant' });
    if (to[0] !== from[0] || to[1] !== from[1]) moves.push({ node, from, to });
  }
  list.splice(0, list.length, ...moves);
  return moves.reduce((t, m) => ({ dx: t.dx + m.to[0] - m.from[0], dy: t.dy + m.to[1] - m.from[1] }), { dx: 0, dy: 0 });
}

// In the page, on a list takeMovesIn kept: puts every container at
// `progress` (0..1) of its move.
function stepIn(moves, progress) {
  for (const m of moves) {
    m.node.scrollTo({
      left: m.from[0] + (m.to[0] - m.from[0]) * progress,
      top: m.from[1] + (m.to[1] - m.from[1]) * progress,
      behavior: 'instant',
    });
  }
}

// The move that brings the element into view, or null when it shows
// already: `{ dx, dy, step(progress), done() }`. It moves every scroll
// container that must move, in the element's document and in each document
// of the frames that hold it, as the browser would to centre it;
// `step(progress)` puts them all at `progress` (0..1) of their move (a
// document the page navigated away from meanwhile took its moves with it),
// and `done()` lets go of what the page keeps for the steps.
export function planReveal(locator, timeout) {
  return acrossNavigations((ms) => planAcrossFrames(locator, ms), timeout);
}

async function planAcrossFrames(locator, timeout) {
  const element = await locator.elementHandle({ timeout });
  const held = [element];
  const done = () => {
    for (const h of held) h.dispose().catch(() => {});
  };
  try {
    // The element, then the element of each frame that holds the one
    // before, out to the page's document.
    const links = [element];
    let { inView, framed } = await element.evaluate(inViewIn);
    for (let frame = framed ? await element.ownerFrame() : null; frame?.parentFrame(); frame = frame.parentFrame()) {
      const holder = await frame.frameElement();
      held.push(holder);
      links.push(holder);
      if (inView) ({ inView } = await holder.evaluate(inViewIn));
    }
    if (inView) {
      done();
      return null;
    }
    const lists = await Promise.all(links.map((link) => link.evaluateHandle(scrollersIn)));
    held.push(...lists);
    await element.evaluate(centreIn);
    const moved = await Promise.all(lists.map((list) => list.evaluate(takeMovesIn)));
    const step = (progress) => Promise.all(lists.map((list) => list.evaluate(stepIn, progress))).catch((e) => {
      if (!navigatedAway(e)) throw e;
    });
    return { dx: moved.reduce((t, m) => t + m.dx, 0), dy: moved.reduce((t, m) => t + m.dy, 0), step, done };
  } catch (e) {
    done();
    throw e;
  }
}

// The element's box in viewport pixels once the scroll is done, or null
// when its centre still lies outside the viewport (a fixed element off
// screen, a container that cannot scroll that far). An element in a frame
// is measured in the page's viewport, and its centre must lie inside its
// frame's too.
export function boxInView(locator, timeout) {
  return acrossNavigations(async (ms) => {
    const inFrame = await locator.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const cx = r.left + r.width / 2, cy = r.top + r.height / 2;
      const view = document.scrollingElement ?? document.documentElement;
      if (cx < 0 || cy < 0 || cx > view.clientWidth || cy > view.clientHeight) return null;
      return { x: r.left, y: r.top, width: r.width, height: r.height, framed: window.top !== window };
    }, null, { timeout: ms });
    if (!inFrame) return null;
    const { framed, ...box } = inFrame;
    if (!framed) return box;
    const [inPage, [width, height]] = await Promise.all([locator.boundingBox({ timeout: ms }),
      locator.page().mainFrame().evaluate(() => {
        const view = document.scrollingElement ?? document.documentElement;
        return [view.clientWidth, view.clientHeight];
      })]);
    if (!inPage) return null;
    const cx = inPage.x + inPage.width / 2, cy = inPage.y + inPage.height / 2;
    return cx < 0 || cy < 0 || cx > width || cy > height ? null : inPage;
  }, timeout);
}
