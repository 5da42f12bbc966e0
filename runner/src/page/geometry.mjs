// Decides where a masked element shows in its document's viewport: its box
// cut by every ancestor that clips it, none for one the browser does not
// render; and, for an iframe a mask's chain goes through, where its frame's
// viewport lies and which part of it shows.
export const styleOf = (el) => getComputedStyle(el);
export const styleValue = (el, property) => getComputedStyle(el).getPropertyValue(property);

const hostIfRoot = (n) => (n instanceof ShadowRoot ? n.host : null);

// Whether `el` lies in `root`, across the edges of shadow roots.
export const within = (el, root) => {
  for (let n = el; n; n = n.parentNode ?? hostIfRoot(n)) if (n === root) return true;
  return false;
};

// The element `n` is laid out in: across shadow roots, the slot it is given
// to (unless a closed shadow root keeps it), or the host of the shadow root
// it lies in.
const layoutParent = (n) => n.assignedSlot ?? hostIfRoot(n.parentNode) ?? n.parentElement;

// Whether the browser renders `el`: not under display: none, nor in content
// it skips (content-visibility: hidden, as in a closed details; auto, away
// from the viewport). A skipped element is laid out when asked for its box,
// at a place where nothing of it shows yet.
const rendered = (el) => el.checkVisibility({ contentVisibilityAuto: true });

// The part of a viewport rectangle of `el`'s (left, top, right, bottom) that
// can show: cut by every ancestor that clips it (overflow other than
// visible). An absolutely positioned box is clipped only by ancestors from
// its containing block (the nearest positioned one) up; one inside a fixed
// box by nothing above it. Gives [x, y, w, h].
const visible = (el, left, top, right, bottom) => {
  const root = document.documentElement, body = document.body;
  let escaping = false;
  for (let n = el; ;) {
    const position = styleValue(n, 'position');
    if (position === 'fixed') break;
    if (position === 'absolute') escaping = true;
    const a = layoutParent(n);
    if (!a || a === root || a === body) break;
    const s = styleOf(a);
    const positioned = s.position !== 'static';
    if ((!escaping || positioned) && !(s.overflowX === 'visible' && s.overflowY === 'visible')) {
      const c = a.getBoundingClientRect();
      const x = c.left + a.clientLeft, y = c.top + a.clientTop;
      left = Math.max(left, x);
      top = Math.max(top, y);
      right = Math.min(right, x + a.clientWidth);
      bottom = Math.min(bottom, y + a.clientHeight);
    }
    if (positioned) escaping = false;
    n = a;
  }
  return [left, top, Math.max(0, right - left), Math.max(0, bottom - top)];
};

// An element's visible box; none for one not rendered.
export const elementBox = (el) => {
  if (!rendered(el)) return [0, 0, 0, 0];
  const r = el.getBoundingClientRect();
  return visible(el, r.left, r.top, r.right, r.bottom);
};

// The window a frame element (iframe, frame, object) holds, or null.
export const windowOfFrame = (el) =>
  (el instanceof HTMLIFrameElement || el instanceof HTMLFrameElement || el instanceof HTMLObjectElement
    ? el.contentWindow : null);

// An iframe's frame as [index in this window's frames, x, y of its content
// box (its document's viewport origin), x, y, w, h of the part of it that
// shows (none of one not rendered)], or null for an element that holds no
// frame.
export const frameBox = (el) => {
  const frame = windowOfFrame(el);
  if (!frame) return null;
  const n = window.length;
  let i = 0;
  while (i < n && window[i] !== frame) i++;
  if (i === n) return null;
  if (!rendered(el)) return [i, 0, 0, 0, 0, 0, 0];
  const r = el.getBoundingClientRect(), s = styleOf(el);
  const padLeft = parseFloat(s.paddingLeft), padTop = parseFloat(s.paddingTop);
  const x = r.left + el.clientLeft + padLeft;
  const y = r.top + el.clientTop + padTop;
  const w = el.clientWidth - padLeft - parseFloat(s.paddingRight);
  const h = el.clientHeight - padTop - parseFloat(s.paddingBottom);
  const shows = visible(el, x, y, x + Math.max(0, w), y + Math.max(0, h));
  return [i, x, y, ...shows];
};
