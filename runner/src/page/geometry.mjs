// Decides where a masked element shows in its document's viewport: its box
// cut by every ancestor that clips it, none for one the browser does not
// render; and, for an iframe a mask's chain goes through, where its frame's
// viewport lies and which part of it shows.
import {
  assignedSlotOf, bodyOf, checkVisibility, clientHeightOf, clientLeftOf, clientTopOf, clientWidthOf, computed,
  documentElementOf, frameCount, frameWindows, fromFirstGetter, getPropertyValue, hostIfRoot, max, min, number, parentElementOf,
  parentNodeOf, rectBottom, rectLeft, rectOf, rectRight, rectTop, tuple, win,
} from './builtins.mjs';
import { own } from './registry.mjs';

export const styleOf = (el) => computed(win, el);
export const styleValue = (el, property) => getPropertyValue(computed(win, el), property);

// Whether `el` lies in `root`, across the edges of shadow roots.
export const within = (el, root) => {
  for (let n = el; n; n = parentNodeOf(n) ?? hostIfRoot(n)) if (n === root) return true;
  return false;
};

// The element `n` is laid out in: across shadow roots, the slot it is given
// to (unless a closed shadow root keeps it), or the host of the shadow root
// it lies in.
const layoutParent = (n) => assignedSlotOf(n) ?? hostIfRoot(parentNodeOf(n)) ?? parentElementOf(n);

// Whether the browser renders `el`: not under display: none, nor in content
// it skips (content-visibility: hidden, as in a closed details; auto, away
// from the viewport). A skipped element is laid out when asked for its box,
// at a place where nothing of it shows yet.
const kRenderedAsked = { __proto__: null, contentVisibilityAuto: true };
const rendered = (el) => checkVisibility(el, kRenderedAsked);

// The part of a viewport rectangle of `el`'s (left, top, right, bottom) that
// can show: cut by every ancestor that clips it (overflow other than
// visible). An absolutely positioned box is clipped only by ancestors from
// its containing block (the nearest positioned one) up; one inside a fixed
// box by nothing above it. Gives [x, y, w, h].
const visible = (el, left, top, right, bottom) => {
  const root = documentElementOf(own), body = bodyOf(own);
  let escaping = false;
  for (let n = el; ;) {
    const position = styleValue(n, 'position');
    if (position === 'fixed') break;
    if (position === 'absolute') escaping = true;
    const a = layoutParent(n);
    if (!a || a === root || a === body) break;
    const s = styleOf(a);
    const positioned = getPropertyValue(s, 'position') !== 'static';
    if ((!escaping || positioned) &&
      !(getPropertyValue(s, 'overflow-x') === 'visible' && getPropertyValue(s, 'overflow-y') === 'visible')) {
      const c = rectOf(a);
      const x = rectLeft(c) + clientLeftOf(a), y = rectTop(c) + clientTopOf(a);
      left = max(left, x);
      top = max(top, y);
      right = min(right, x + clientWidthOf(a));
      bottom = min(bottom, y + clientHeightOf(a));
    }
    if (positioned) escaping = false;
    n = a;
  }
  return tuple(left, top, max(0, right - left), max(0, bottom - top));
};

// An element's visible box; none for one not rendered.
export const elementBox = (el) => {
  if (!rendered(el)) return tuple(0, 0, 0, 0);
  const r = rectOf(el);
  return visible(el, rectLeft(r), rectTop(r), rectRight(r), rectBottom(r));
};

// The window a frame element (iframe, frame, object) holds, or null.
export const windowOfFrame = (el) => fromFirstGetter(frameWindows, el);

// An iframe's frame as [index in this window's frames, x, y of its content
// box (its document's viewport origin), x, y, w, h of the part of it that
// shows (none of one not rendered)], or null for an element that holds no
// frame.
export const frameBox = (el) => {
  const frame = windowOfFrame(el);
  if (!frame) return null;
  const n = frameCount(win);
  let i = 0;
  while (i < n && win[i] !== frame) i++;
  if (i === n) return null;
  if (!rendered(el)) return tuple(i, 0, 0, 0, 0, 0, 0);
  const r = rectOf(el), s = styleOf(el);
  const padLeft = number(getPropertyValue(s, 'padding-left')), padTop = number(getPropertyValue(s, 'padding-top'));
  const x = rectLeft(r) + clientLeftOf(el) + padLeft;
  const y = rectTop(r) + clientTopOf(el) + padTop;
  const w = clientWidthOf(el) - padLeft - number(getPropertyValue(s, 'padding-right'));
  const h = clientHeightOf(el) - padTop - number(getPropertyValue(s, 'padding-bottom'));
  const shows = visible(el, x, y, x + max(0, w), y + max(0, h));
  return tuple(i, x, y, shows[0], shows[1], shows[2], shows[3]);
};
