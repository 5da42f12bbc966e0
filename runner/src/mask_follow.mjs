// A mask made from a selector draws the look the script asked for over every
// element the selector matches, in every frame while they move: a scroll, a
// container's scroll, the page's own layout, a replacement, a navigation.
// The page hides those elements itself (see mask_page), so what follows here
// is only the look: the page reports the boxes that changed, stamped with
// the frame's time, and the runner turns them into mask keyframes stamped
// with the same times.
//
// A captured frame does not show the page exactly as laid out at the
// frame's moment (the compositor's and the X server's latency; a capture
// taken late; a cue's time rounded to the nearest frame), so a keyframe
// gives the union of the boxes over a window around it, from kLookBackMs
// before to kLookAheadMs after its span: about two frames each way. On a
// busy machine the mask may still lag the element for a frame or more;
// the element's pixels stay hidden in the page meanwhile. The keyframes are
// only sent once the page has reported the boxes of the whole window, so
// they lag the page by a few frames on the wire, never on the video.

// How far back and ahead of a keyframe's span its rectangle covers.
export const kLookBackMs = 34;
export const kLookAheadMs = 34;
// At most one keyframe per display frame.
export const kKeyframeStepMs = 16;
// The page goes on reporting an element's box this long after it last
// moved, so the keyframes that shrink the mask back onto it can be sent.
export const kQuietMs = kLookBackMs + kLookAheadMs + 4 * kKeyframeStepMs;

// Boxes are [x, y, w, h] in viewport pixels; one of no area (an element
// scrolled out of its container) adds nothing to a union.
export const emptyBox = (b) => !(b[2] > 0 && b[3] > 0);

export function unionBox(a, b) {
  if (emptyBox(a)) return b;
  if (emptyBox(b)) return a;
  const x = Math.min(a[0], b[0]), y = Math.min(a[1], b[1]);
  return [x, y, Math.max(a[0] + a[2], b[0] + b[2]) - x, Math.max(a[1] + a[3], b[1] + b[3]) - y];
}

const sameBox = (a, b) => a.every((v, i) => v === b[i]);

// The box grown by kEdgePx on every side: the page's edge pixels are drawn
// part element, part background, and a mask exactly on the edge would let
// a hairline of the element's colour through.
export const kEdgePx = 2;
export const outset = (b) => (emptyBox(b) ? b : [b[0] - kEdgePx, b[1] - kEdgePx, b[2] + 2 * kEdgePx, b[3] + 2 * kEdgePx]);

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


const kNoBox = [0, 0, 0, 0];

// The render layers of one followed mask: one per element its selector
// matches, the first with the mask's id, further ones made when a further
// element shows (ids `${id}:2`, `${id}:3`...). A layer whose element is
// gone draws nothing (opacity 0) until an element takes its place again. A
// spotlight has one layer, over the union of the elements' boxes; over none
// its inside is empty and it dims the whole page.
// Boxes are in the top page's viewport pixels, grown by kEdgePx; times are
// the session's milliseconds. `send(type, fields, atMs)` sends one cue and
// gives false once the session can take no more.
export class MaskFollower {
  #id;
  #look;
  #opacity;
  #inverted;
  #viewport;
  #send;
  // { id, cover (a MaskCover), created, shown }, in the order of the boxes.
  #layers = [];
  #live = true;

  // `create`: the mask_create fields of the first layer but its rect;
  // `opacity`: the opacity the script asked for.
  constructor({ create, opacity, viewport, send }) {
    this.#id = create.id;
    this.#look = { ...create };
    delete this.#look.rect;
    this.#opacity = opacity;
    this.#inverted = create.inverted;
    this.#viewport = viewport;
    this.#send = send;
  }

  #rect(b) {
    const { width, height } = this.#viewport;
    return { x: b[0] / width, y: b[1] / height, w: b[2] / width, h: b[3] / height };
  }

  #boxes(boxes) {
    return this.#inverted ? [boxes.reduce(unionBox, kNoBox)] : boxes;
  }

  #cue(type, fields, atMs) {
    if (this.#live && this.#send(type, fields, atMs) === false) this.stop();
  }

  #keyframe(layer, props, atMs, transitionMs = 0) {
    this.#cue('mask_keyframe', { id: layer.id, props, transition_ms: transitionMs }, atMs);
  }

  // Makes the layers over `boxes` at `atMs`, each fading in over
  // `transitionMs` (0: at once). The first layer is made even over no box.
  start(atMs, boxes, transitionMs) {
    const list = this.#boxes(boxes);
    if (list.length === 0) list.push(kNoBox);
    list.forEach((box, i) => {
      const layer = this.#layer(i, atMs, box);
      this.#create(layer, box, atMs, transitionMs, i === 0);
    });
  }

  #layer(i, atMs, box) {
    const layer = { id: i === 0 ? this.#id : `${this.#id}:${i + 1}`, cover: new MaskCover(atMs, box), created: false, shown: false };
    this.#layers[i] = layer;
    return layer;
  }

  #create(layer, box, atMs, transitionMs, always) {
    const shows = this.#inverted || !emptyBox(box);
    if (!shows && !always) return;
    this.#cue('mask_create', { ...this.#look, id: layer.id, rect: this.#rect(box) }, atMs);
    this.#keyframe(layer, { opacity: shows ? this.#opacity : 0 }, atMs, transitionMs);
    layer.created = true;
    layer.shown = shows;
  }

  // The page showed `boxes` at `ms`.
  see(ms, boxes) {
    if (!this.#live) return;
    const list = this.#boxes(boxes);
    const n = Math.max(list.length, this.#layers.length);
    for (let i = 0; i < n && this.#live; i++) {
      const layer = this.#layers[i] ?? this.#layer(i, ms, kNoBox);
      for (const k of layer.cover.see(ms, list[i] ?? kNoBox)) this.#move(layer, k.atMs, k.box);
    }
  }

  #move(layer, atMs, box) {
    if (!layer.created) return this.#create(layer, box, atMs, 0, false);
    if (!this.#inverted && emptyBox(box)) {
      if (layer.shown) this.#keyframe(layer, { opacity: 0 }, atMs);
      layer.shown = false;
      return;
    }
    this.#keyframe(layer, layer.shown ? { rect: this.#rect(box) } : { rect: this.#rect(box), opacity: this.#opacity }, atMs);
    layer.shown = true;
  }

  // The script changed the mask at `atMs` (props as mask_keyframe carries
  // them). A rect ends the following: the first layer goes there, the
  // others fade out.
  change(props, transitionMs, atMs) {
    if (props.opacity !== undefined) this.#opacity = props.opacity;
    for (const [k, v] of Object.entries(props)) if (k !== 'opacity' && k !== 'rect') this.#look[k] = v;
    const fixed = props.rect !== undefined;
    if (fixed) this.stop();
    this.#layers.forEach((layer, i) => {
      if (!layer?.created) return;
      layer.cover.sentAt(atMs);
      let p = { ...props };
      if (fixed && i > 0) p = { opacity: 0 };
      else if (fixed && !layer.shown) p.opacity = this.#opacity;
      else if (!fixed && !layer.shown) delete p.opacity;
      if (Object.keys(p).length > 0) this.#send('mask_keyframe', { id: layer.id, props: p, transition_ms: transitionMs }, atMs);
    });
  }

  stop() {
    this.#live = false;
  }
}
