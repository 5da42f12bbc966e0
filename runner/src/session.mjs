// One recording session: a browser window, the start/stop handshake with
// tapeloom, and one helper per cue kind. Every cue is stamped with the time in
// milliseconds since the moment the recording's frame 0 shows, which
// tapeloom's `started` answer gives (or, from a tapeloom that does not, the
// moment the answer came).
import { closeBrowser, gotoServed, kAnswerMs, kCloseMs, launchBrowser } from './browser.mjs';
import { manifestEntries, musicStartFields, probeDurationMs, soundFields } from './audio.mjs';
import { callPlace, cutText, failureText, loadFailure } from './error_text.mjs';
import { checkedRect, dropInto, dropToken, overlayCreate, overlayProps } from './media_cues.mjs';
import { backgroundCue, maskCues, maskKeyframe } from './layers.mjs';
import { checkHelpers, configWithMediaPaths, firstRefusal, show } from './helper_checks.mjs';
import { brokeWhile, checkCurrent, findTarget, isDisplayed, lateAnswer, notInView, pointsOf, staysAt, waitedText,
  waitVisible } from './reveal.mjs';
import { scrollDurationMs, scrollPlan } from './scroll_plan.mjs';
import { inputMarksMs, Timeline } from './timeline.mjs';
import { CallOrder, inCallOrder, releaseTurn } from './call_order.mjs';
import { MaskFollower, outset } from './mask_follow.mjs';
import { MaskSupport, registerMaskEngine } from './mask_page.mjs';
import { acrossNavigations, answerWithin, orWithin } from './within.mjs';
import { inShadowTree, maskChain, refusedSelector, undoneHiding } from './mask_selector.mjs';
import { pinFrames } from './frame_path.mjs';

const kElementTimeoutMs = 10000;
// How long a session's page may take to load (its `load` event) before the
// session fails.
const kLoadMs = 30000;
// Ends a session's cues; not a helper, so a script cannot call it.
const kEnd = Symbol('end');
// The camera's move when neither the zoom nor the session's config gives one.
const kZoomTransitionMs = 600;
// The recording goes on this many frames past the end of the last transition,
// so its final frame is captured whatever the rounding of cue times to frames.
const kEndMarginFrames = 2;
// The frame rate assumed for that margin when the session does not set one.
const kAssumedFps = 30;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// How far before its `started` answer frame 0 may lie: the capture's start
// and its retries take well under this.
const kMaxStartMs = 120000;
const clamp01 = (v) => Math.min(1, Math.max(0, v));

// Key names as scripts write them (and as the key caps show them) to the
// names the browser's keyboard takes.
const kKeyNames = new Map(Object.entries({
  '⌘': 'Meta', cmd: 'Meta', command: 'Meta', meta: 'Meta',
  '⌃': 'Control', ctrl: 'Control', control: 'Control',
  '⌥': 'Alt', opt: 'Alt', option: 'Alt', alt: 'Alt',
  '⇧': 'Shift', shift: 'Shift',
  '↵': 'Enter', '⏎': 'Enter', return: 'Enter', enter: 'Enter',
  '⌫': 'Backspace', backspace: 'Backspace',
  '⌦': 'Delete', del: 'Delete', delete: 'Delete',
  '⎋': 'Escape', esc: 'Escape', escape: 'Escape',
  '⇥': 'Tab', tab: 'Tab',
  '⇪': 'CapsLock', capslock: 'CapsLock',
  '↑': 'ArrowUp', up: 'ArrowUp', '↓': 'ArrowDown', down: 'ArrowDown',
  '←': 'ArrowLeft', left: 'ArrowLeft', '→': 'ArrowRight', right: 'ArrowRight',
  space: 'Space', '␣': 'Space',
}));

// The session's time 0 in ms since 1970: the moment frame 0 shows, as
// tapeloom gave it, when that is a whole number not after `now` (rounded up,
// it may lie up to a millisecond after) and not implausibly long before;
// else `now`, the moment of the answer.
export function sessionT0(frameZeroMs, now) {
  if (!Number.isSafeInteger(frameZeroMs) || frameZeroMs > now + 1 || frameZeroMs < now - kMaxStartMs) return now;
  return Math.min(frameZeroMs, now);
}

export function browserKey(key) {
  return kKeyNames.get(key.toLowerCase()) ?? key;
}

// What a key cap shows for the keys the browser's keyboard names by their
// place on a US keyboard, by the system's own modifier, or by a character
// that draws nothing: the key as it is on a Linux keyboard. Everything else
// shows as written.
const kCapNames = new Map(Object.entries({
  ControlOrMeta: 'Ctrl', ControlLeft: 'Ctrl', ControlRight: 'Ctrl', ShiftLeft: 'Shift', ShiftRight: 'Shift',
  AltLeft: 'Alt', AltRight: 'Alt', MetaLeft: 'Meta', MetaRight: 'Meta',
  Backquote: '`', Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Backslash: '\\', Semicolon: ';',
  Quote: "'", Comma: ',', Period: '.', Slash: '/',
  NumpadAdd: '+', NumpadSubtract: '-', NumpadMultiply: '*', NumpadDivide: '/', NumpadDecimal: '.', NumpadEnter: 'Enter',
  '\n': 'Enter', '\r': 'Enter', ' ': 'Space',
}));

export function capName(key) {
  return kCapNames.get(key) ?? /^(?:Key([A-Z])|(?:Digit|Numpad)([0-9]))$/.exec(key)?.slice(1).join('') ?? key;
}

// Where the video draws the cursor until the script first moves it: the
// viewport's centre (the cursor track's first waypoint, in viewport
// fractions 0.5, 0.5), in page pixels. The browser's pointer starts there
// too, so that what a first wheel or hover reaches is what the viewer sees
// under the cursor.
export function cursorStart({ width, height }) {
  return { x: width / 2, y: height / 2 };
}

// The keys of a shortcut: an array as written, or one text such as
// 'Control+K' (a '+' at its end is the plus key).
export function shortcutKeys(keys) {
  const list = typeof keys === 'string' ? keys.split(/\+(?!$)/) : keys;
  if (!Array.isArray(list) || list.length === 0 || list.some((k) => typeof k !== 'string' || k === '')) {
    throw new Error(`press: expected keys such as ['Control', 'K'] or 'Control+K', got ${show(keys)}`);
  }
  return list;
}

// A duration in whole milliseconds as the cues carry it.
function millis(what, v) {
  if (typeof v !== 'number' || !Number.isFinite(v) || v < 0) throw new Error(`${what} must be a number of milliseconds`);
  return Math.min(Math.round(v), 4294967295);
}

// A duration to wait for, from an option the helper has already put in its
// cue: anything but a non-negative number counts as no wait.
const waitable = (ms) => (typeof ms === 'number' && Number.isFinite(ms) && ms > 0 ? ms : 0);

// The helpers take their arguments as helper_checks.mjs leaves them: checked,
// and with media paths made absolute from the script's folder.
export class Session {
  #overlays = 0;
  #timeline = new Timeline();
  // How long the video shows a click's ripple and a shortcut's key caps.
  #marks;
  #ended = false;
  #page;
  // The masks' support in the page (null: masks from selectors are refused).
  #maskSupport;
  // Whether the script has done anything to the page since the recording
  // started: until then the page shows what the first frame showed.
  #acted = false;
  // Whether the script has done anything but make masks and spotlights, and
  // where the video goes on after the last of those (ms): see #leadingCut.
  #busy = false;
  #leadEndMs = 0;

  // `zoomTransitionMs`: the session's default camera move; `fps`: its frame
  // rate (0: not known); `config`: the session's config as sent to tapeloom;
  // `t0`: the `started` answer's moment of frame 0 in ms since 1970, when it
  // has one.
  constructor(conn, id, page, viewport,
    { zoomTransitionMs = kZoomTransitionMs, fps = 0, config, maskSupport = null, t0 } = {}) {
    this.conn = conn;
    this.id = id;
    this.#page = page;
    this.#maskSupport = maskSupport;
    this.viewport = viewport;
    this.t0 = sessionT0(t0, Date.now());
    this.mouse = cursorStart(viewport);
    this.masks = 0;
    this.lines = 0;
    this.zoomTransitionMs = zoomTransitionMs;
    const rate = fps > 0 ? fps : kAssumedFps;
    this.endMarginMs = Math.ceil((kEndMarginFrames * 1000) / rate);
    this.#marks = inputMarksMs(config, rate);
  }

  now() {
    return Math.max(0, Date.now() - this.t0);
  }

  // The Playwright page itself: what the script does with it counts as
  // acting on the page.
  get page() {
    this.#acted = true;
    return this.#page;
  }

  // Sends one cue of `type` with `fields`, stamped with the current time.
  cue(type, fields = {}) {
    this.#live();
    if (type !== 'mask_create' && type !== 'mask_keyframe') this.#busy = true;
    this.conn.send({ type, session_id: this.id, ...fields, timestamp_ms: this.now() });
  }

  // A script still running after its session failed sends nothing more.
  #live() {
    if (this.#ended) throw new Error(`the session "${this.id}" has already ended`);
  }

  // Called as the session stops or is aborted.
  [kEnd]() {
    this.#ended = true;
  }

  wait(ms) {
    this.#busy = true;
    return sleep(ms);
  }

  // Every transition the session starts is entered here: its end on the
  // video's timeline is kept for the end of the session, and the promise
  // resolves once the video has played it (at once with `wait` false).
  #transition(durationMs, wait) {
    const end = this.#timeline.begin(this.now(), waitable(durationMs));
    if (wait === false) return Promise.resolve();
    // The next helper need not wait for the video to play this one.
    releaseTurn();
    return this.#untilVideo(end);
  }

  async #untilVideo(end) {
    for (let ms; (ms = this.#timeline.remainingMs(end, this.now())) > 0;) await sleep(ms);
  }

  // Resolves once every transition started so far has played on the video.
  async settled() {
    if (this.#timeline.lastEnd > 0) await this.#untilVideo(this.#timeline.lastEnd + this.endMarginMs);
  }

  // Runs the steps of a scroll plan on the clock, one scroll_gesture cue per
  // step with the pixels it moves; steps whose moment has passed while the
  // page was busy go together, so a slow page does not stretch the scroll.
  async #runScroll(plan, apply) {
    const t0 = Date.now();
    for (let i = 0; i < plan.length;) {
      const wait = t0 + plan[i].atMs - Date.now();
      if (wait > 0) await sleep(wait);
      const late = Date.now() - t0;
      let j = i + 1;
      while (j < plan.length && plan[j].atMs <= late) j++;
      const steps = plan.slice(i, j);
      const dx = steps.reduce((sum, st) => sum + st.dx, 0), dy = steps.reduce((sum, st) => sum + st.dy, 0);
      this.cue('scroll_gesture', { x: this.mouse.x, y: this.mouse.y, dx, dy });
      await apply({ progress: plan[j - 1].progress, dx, dy });
      i = j;
    }
  }

  // Waits for the element to show, scrolls it into view as a person would
  // (the eased scroll of `scroll`, with its cues) when too little of it shows,
  // and gives what shows of it, measured after the scroll: `box`, its box in
  // page pixels; `point`, where it is acted on, in the part that shows;
  // `local`, its box in its own document's pixels. `what` names the helper
  // in errors. An element that shows nowhere is tried again (scrolled again)
  // until `timeout` ms from `since`. With `kind` (see #ready) it also waits
  // until the element can take that action at the point, trying other
  // points, and other scroll positions when something covers them all.
  // A mask or spotlight gives `follow`: `element`, the locator of what its
  // rule matches (in shadow roots, closed ones too); `since`, the moment of
  // its call, from which the wait counts; `unmatched(e)`, the error for
  // when the wait failed with `e` and the page holds nothing its rule
  // matches but an element its selector names otherwise, or the page is to
  // blame, or null; `leading`, whether it was made before the script did
  // anything else (see #scrollTo); and `beforeScroll(move)`, run once
  // the element shows, before any scroll (`move` is null when it is in view
  // already). A mask or spotlight that scrolls nothing has not
  // acted on the page. A mask takes an element that is in the page but not
  // displayed as it is: `beforeScroll` runs at once, with no move, and no
  // box is given.
  async #reveal(what, selector, { timeout = kElementTimeoutMs, follow = null, kind = null, since = Date.now() } = {}) {
    if (typeof selector !== 'string' || selector === '') {
      throw new Error(`${what}: expected a selector, got ${show(selector)}`);
    }
    if (what !== 'mask' && what !== 'spotlight') this.#acted = true;
    since = follow?.since ?? since;
    const left = () => Math.max(1, since + timeout - Date.now());
    const element = follow?.element ?? this.#page.locator((await this.#pinFrames(what, selector,
      { since, timeout, leading: false })).selector).first();
    const late = (e) => lateAnswer(e, element, what, selector, timeout);
    const found = (state) => waitVisible(element, what, selector, timeout, { state, since }).catch(async (e) => {
      throw (await follow?.unmatched(e).catch(() => null)) ?? e;
    });
    if (what === 'mask') {
      await found('attached');
      if (!(await isDisplayed(element, what, selector, left()).catch(late))) {
        await follow.beforeScroll(null).catch(late);
        return null;
      }
    }
    await found('visible');
    // The scroll positions still to try when something covers every point
    // that shows: the element at the view's end, then at its start.
    const aligns = ['end', 'start'];
    let align = null, first = true, why;
    const failed = () => {
      const waited = waitedText(since, timeout);
      if (why) return new Error(`${what}: ${cutText(selector)} ${why}; ${waited}`);
      return notInView(what, selector, `it shows nowhere in the viewport; ${waited}`);
    };
    for (let attempt = 0; ; attempt++) {
      // A look past the wait (on a loaded machine) still gets a second to
      // find the element, and fails with what the looks before it saw.
      const target = await findTarget(element, Math.max(left(), 1000)).catch((e) => {
        if (attempt > 0 && e?.name === 'TimeoutError' && Date.now() - since >= timeout) throw failed();
        return late(e);
      });
      try {
        let seen = await target.look().catch(late);
        const move = seen.enough && !align ? null : await target.plan(align).catch(late);
        if (first && follow) await follow.beforeScroll(move).catch(late);
        first = false;
        align = null;
        if (move) {
          try {
            await this.#scrollTo(what, selector, move, follow?.leading ?? false);
          } catch (e) {
            await late(e);
          } finally {
            move.done();
          }
          seen = await target.look().catch(late);
        }
        if (!seen.part) {
          why = null;
        } else if (!kind) {
          return { ...seen, point: pointsOf(seen.part)[0] };
        } else {
          const can = await target.check(kind, seen).catch(late);
          if (can.point) return { ...seen, point: can.point };
          why = can.why;
          if (can.covered) align = aligns.shift() ?? null;
        }
      } finally {
        target.dispose();
      }
      // Looks no faster than the page's frames come.
      if (Date.now() - since < timeout) await sleep(Math.min(left(), attempt < 2 ? 20 : 100));
      if (Date.now() - since >= timeout) throw failed();
    }
  }

  // The frames `selector` goes through, each pinned to one iframe and
  // loaded (see pinFrames): a lazy frame is scrolled into view, as #reveal
  // scrolls, so that it loads.
  #pinFrames(what, selector, { since, timeout, leading }) {
    return pinFrames(this.#page, what, selector, { single: what !== 'mask' && what !== 'spotlight', since, timeout,
      bringIn: async (frameSelector) => {
        const frame = this.#page.locator(frameSelector).first();
        const late = (e) => lateAnswer(e, frame, what, selector, timeout);
        const target = await findTarget(frame, Math.max(1000, since + timeout - Date.now())).catch(late);
        try {
          const move = await target.plan(null).catch(late);
          if (!move) return;
          try {
            await this.#scrollTo(what, selector, move, leading);
          } catch (e) {
            await late(e);
          } finally {
            move.done();
          }
        } finally {
          target.dispose();
        }
      } });
  }

  // Where the element takes the action `kind` now, with no scroll and no
  // wait, or null.
  async #pointNow(what, selector, kind) {
    const element = this.#page.locator(selector).first();
    const late = (e) => lateAnswer(e, element, what, selector, kElementTimeoutMs);
    const target = await findTarget(element, kElementTimeoutMs).catch(late);
    try {
      const seen = await target.look().catch(late);
      return seen.part ? (await target.check(kind, seen).catch(late)).point ?? null : null;
    } finally {
      target.dispose();
    }
  }

  // Brings the element into view and waits until it can take the action
  // `kind`: 'press' (enabled), or one the pointer makes there ('click',
  // 'drag', a drop; 'type' also editable): enabled, the pointer's event at
  // the point reaches it, and its box still over two frames. Every helper
  // that acts on an element waits through here. With `glide`, the pointer
  // glides to the point meanwhile. Gives what #reveal gives. Past the
  // helper's usual wait it fails saying what stopped it.
  async #ready(what, selector, kind, { glide = false } = {}) {
    const since = Date.now();
    for (;;) {
      const seen = await this.#reveal(what, selector, { kind, since });
      if (kind === 'press') return seen;
      const left = Math.max(1000, since + kElementTimeoutMs - Date.now());
      const element = this.#page.locator(selector).first();
      const [still] = await Promise.all([
        staysAt(element, seen.local, left).catch((e) => lateAnswer(e, element, what, selector, kElementTimeoutMs)),
        glide ? this.#move(seen.point.x, seen.point.y) : null]);
      if (still) return seen;
      if (Date.now() - since >= kElementTimeoutMs) {
        throw new Error(`${what}: ${cutText(selector)} is still moving; ${waitedText(since, kElementTimeoutMs)}`);
      }
    }
  }

  // Makes the planned `move` of a reveal, eased as `scroll` is. A mask made
  // before the script has done anything else (`leading`) covers its element
  // from the video's first frame: its scroll, too, is left out of the video,
  // which goes on with the page where the scroll took it, so that the
  // elements of the masks made after it never show on the way.
  async #scrollTo(what, selector, move, leading) {
    if (!leading || this.#acted || this.#busy) {
      this.#acted = true;
      const plan = scrollPlan({ ...move, durationMs: scrollDurationMs(Math.hypot(move.dx, move.dy)) });
      await this.#runScroll(plan, (step) => move.step(step.progress));
      if (plan.at(-1)?.progress !== 1) await move.step(1);
      return;
    }
    this.#cutFrom(this.#leadEndMs);
    try {
      await move.step(1);
      await this.#inWindow((why) => new Error(`${what}: ${cutText(selector)}: ${why}`));
    } finally {
      this.#leadEndMs = this.now();
      this.#cutTo(this.#leadEndMs);
    }
  }

  // The element's box in page pixels, brought into view first; waits a
  // while for it to appear.
  async boxOf(selector, { timeout = kElementTimeoutMs } = {}) {
    return (await this.#reveal('boxOf', selector, { timeout })).box;
  }

  // The element's box as fractions of the viewport, brought into view first.
  async rectOf(selector) {
    return this.#rectOf('rectOf', selector);
  }

  async #rectOf(what, selector) {
    return this.#fractions((await this.#reveal(what, selector)).box);
  }

  // A box in page pixels as fractions of the viewport.
  #fractions(box) {
    const { width, height } = this.viewport;
    return { x: box.x / width, y: box.y / height, w: box.width / width, h: box.height / height };
  }

  // Moves the pointer to the page point (x, y) in pixels, or to an element
  // (`moveTo(selector)`, brought into view first), at the centre of the part
  // of it that shows; the redrawn cursor goes there too (without a click).
  async moveTo(x, y, options = {}) {
    if (typeof x === 'string') {
      const at = (await this.#reveal('moveTo', x)).point;
      await this.#move(at.x, at.y, (y ?? {}).steps ?? 20);
      this.cue('action', { action: 'hover', selector: x, ...at });
      return;
    }
    if (!Number.isFinite(x) || !Number.isFinite(y)) {
      throw new Error(`moveTo: expected a selector or a page point in pixels, got ${show([x, y])}`);
    }
    await this.#move(x, y, options.steps ?? 20);
    this.cue('action', { action: 'hover', selector: '', x, y });
  }

  async #move(x, y, steps = 20) {
    this.#acted = true;
    await this.#page.mouse.move(x, y, { steps });
    this.mouse = { x, y };
  }

  async click(selector, { cursorStyle = 'pointer' } = {}) {
    await this.#click('click', selector, cursorStyle);
  }

  // The cursor glides to the point the click lands on.
  async #click(what, selector, cursorStyle) {
    const { x, y } = (await this.#ready(what, selector, what === 'type' ? 'type' : 'click', { glide: true })).point;
    this.cue('action', { action: 'click', selector, x, y, cursor_style: cursorStyle });
    // The ripple plays on while the next helper acts.
    this.#transition(this.#marks.rippleMs, false);
    await this.#page.mouse.down();
    await this.#page.mouse.up();
  }

  // Types one key every `delay` ms (a slow page's keys as fast as it takes
  // them), and resolves `delay` ms after the last. With `zoom` (a framing)
  // the camera follows the caret while typing and then holds that view until
  // the next zoom; without it the camera stays where it is, so what the
  // script does next is in the picture.
  async type(selector, text, { delay = 60, zoom } = {}) {
    await this.#click('type', selector, 'text');
    if (zoom) this.cue('follow_type_start', { rect: await this.#rectOf('type', selector), zoom });
    // Sent as the first key goes down: the typing sound starts with it and
    // lasts a set time per character, so the keys are paced by the clock.
    this.cue('action', { action: 'type', selector, value: text });
    const t0 = Date.now();
    let keys = 0;
    for (const ch of text) {
      const wait = t0 + keys * delay - Date.now();
      if (wait > 0) await sleep(wait);
      await this.#page.keyboard.type(ch);
      keys++;
      const caret = await this.#caret(selector);
      if (caret) this.cue('caret_move', caret);
    }
    const wait = t0 + keys * delay - Date.now();
    if (wait > 0) await sleep(wait);
    if (zoom) this.cue('follow_type_stop');
  }

  // The caret of a text field, measured with the field's own font.
  async #caret(selector) {
    const point = await this.#page.locator(selector).first().evaluate((el) => {
      const r = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      const ctx = document.createElement('canvas').getContext('2d');
      ctx.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      const before = (el.value ?? el.textContent ?? '').slice(0, el.selectionStart ?? undefined);
      const left = r.left + parseFloat(style.paddingLeft) + parseFloat(style.borderLeftWidth);
      return [Math.min(r.right, left + ctx.measureText(before).width - (el.scrollLeft || 0)), r.top + r.height / 2];
    }).catch(() => null);
    if (!point) return null;
    return { x: clamp01(point[0] / this.viewport.width), y: clamp01(point[1] / this.viewport.height) };
  }

  // A shortcut: keys such as ['Control', 'a'], or `press(selector, keys)`
  // to press them in an element (brought into view and focused first).
  // Glyphs ('⌘', '⇧', '↵'...) and short names ('Cmd', 'Ctrl', 'Esc'...)
  // are pressed as the keys they stand for and shown as written; the key
  // caps show the browser's names of places and characters as their keys
  // (capName).
  async press(...args) {
    const [selector, keys] = args.length >= 2 ? args : [null, args[0]];
    const list = shortcutKeys(keys);
    this.#acted = true;
    if (selector !== null) {
      await this.#ready('press', selector, 'press');
      await this.#page.locator(selector).first().focus({ timeout: kElementTimeoutMs });
    }
    this.cue('key_combo', { keys: list.map(capName) });
    this.#transition(this.#marks.keyCapsMs, false);
    await this.#page.keyboard.press(list.map(browserKey).join('+')).catch((e) => {
      // The browser's own error quotes the key whole, however long.
      const unknown = /Unknown key: "([^]*)"$/.exec(e?.message ?? '');
      throw unknown ? new Error(`press: the keyboard has no key ${show(unknown[1])}`) : e;
    });
  }

  // The phone frame's status-bar colour from now on: '#rrggbb' or '#rrggbbaa'
  // fixes it, 'auto' follows the page's top again, 'off' hands it back to the
  // page too (the band itself is switched off in the session's config).
  statusBar(color) {
    if (typeof color !== 'string' || !/^(auto|off|#[0-9a-fA-F]{6}([0-9a-fA-F]{2})?)$/.test(color)) {
      throw new Error(`statusBar: expected "auto", "off", "#rrggbb" or "#rrggbbaa", got ${show(color)}`);
    }
    this.cue('status_bar_color', { value: color });
  }

  // Turns the wheel (or swipes) by dy pixels down, dx right, at the pointer:
  // the page moves along an eased curve over durationMs (by default 400 to
  // 700 ms, longer for longer distances), one wheel event per step.
  async scroll(dy, { dx = 0, durationMs } = {}) {
    if (typeof dy !== 'number' || !Number.isFinite(dy) || typeof dx !== 'number' || !Number.isFinite(dx)) {
      throw new Error(`scroll: expected a distance in pixels, got ${show({ dy, dx })}`);
    }
    this.#acted = true;
    const ms = durationMs === undefined ? scrollDurationMs(Math.hypot(dx, dy)) : millis('scroll: durationMs', durationMs);
    await this.#runScroll(scrollPlan({ dx, dy, durationMs: ms }), (step) => this.#page.mouse.wheel(step.dx, step.dy));
    // A wheel event moves the page on its next frame.
    await Promise.race([sleep(200),
      this.#page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))).catch(() => {})]);
  }

  // Presses the mouse at `from`, moves it to `to` over `durationMs` and
  // releases it. Each end is a selector (a point of the element that shows;
  // `from` once it can take the press) or a page point { x, y } in pixels. `cursor` is the hand shown while dragging
  // ('drag', 'pan', 'move' or 'fill'); `stops` switch it part-way, as
  // [{ at: 0..1, cursor }]; `easing` shapes the redrawn motion.
  async drag(from, to, { durationMs = 600, cursor = 'drag', easing, stops } = {}) {
    let a = await this.#pointOf(from, 'drag');
    const b = await this.#pointOf(to, null);
    if (typeof from === 'string' && typeof to === 'string') {
      // Bringing `to` into view may have scrolled `from` away.
      a = await this.#pointNow('drag', from, 'drag');
      if (!a) throw new Error(`drag: ${from} and ${to} do not fit in the view together`);
    }
    await this.#move(a.x, a.y);
    const { width, height } = this.viewport;
    const fraction = (p) => ({ x: clamp01(p.x / width), y: clamp01(p.y / height) });
    this.cue('drag', {
      from: fraction(a),
      to: fraction(b),
      duration_ms: Math.max(0, Math.round(durationMs)),
      cursor,
      ...(easing ? { easing } : {}),
      ...(stops ? { cursor_stops: stops } : {}),
    });
    await this.#page.mouse.down();
    // Paced by the clock, so the page follows the redrawn cursor, which
    // covers the distance in exactly durationMs.
    const steps = Math.max(1, Math.round(durationMs / 16));
    const t0 = Date.now();
    for (let i = 1; i <= steps; i++) {
      const wait = t0 + (durationMs * i) / steps - Date.now();
      if (wait > 0) await sleep(wait);
      await this.#page.mouse.move(a.x + ((b.x - a.x) * i) / steps, a.y + ((b.y - a.y) * i) / steps);
    }
    await this.#page.mouse.up();
    this.mouse = { x: b.x, y: b.y };
  }

  async #pointOf(target, kind) {
    if (typeof target === 'string') {
      return (await (kind ? this.#ready('drag', target, kind) : this.#reveal('drag', target))).point;
    }
    if (!Number.isFinite(target?.x) || !Number.isFinite(target?.y)) {
      throw new Error(`drag: expected a selector or a point { x, y } in page pixels, got ${show(target)}`);
    }
    return { x: target.x, y: target.y };
  }

  // Brings an element (or a rectangle of viewport fractions) into view.
  // Resolves once the camera has arrived (at once with `wait: false`).
  async zoom(target, { framing = 'close-up', transitionMs, easing, wait } = {}) {
    const rect = typeof target === 'string' ? await this.#rectOf('zoom', target) : target;
    this.cue('zoom', { rect, framing, ...(transitionMs !== undefined ? { transition_ms: transitionMs } : {}),
      ...(easing ? { easing } : {}) });
    await this.#transition(transitionMs ?? this.zoomTransitionMs, wait);
  }

  async zoomOut(options = {}) {
    await this.zoom({ x: 0, y: 0, w: 1, h: 1 }, { framing: 'wide', ...options });
  }

  // Resolves once the camera has moved in to follow (at once with `wait: false`).
  followCursor({ zoom, transitionMs, wait } = {}) {
    this.cue('follow_cursor_start', { ...(zoom ? { zoom } : {}),
      ...(transitionMs !== undefined ? { transition_ms: transitionMs } : {}) });
    return this.#transition(transitionMs ?? this.zoomTransitionMs, wait);
  }

  stopFollowingCursor() {
    this.cue('follow_cursor_stop');
  }

  // Hides an element (or a rectangle of viewport fractions) under a blurred,
  // optionally coloured rounded rectangle that fades in. Options: blur
  // (strength, 1 = a radius of 5% of the frame's larger side), color (text or
  // [r, g, b, a]; its alpha is the fill's), opacity, borderRadius (fraction
  // of the larger side; one number or four), distance and feather (pixels),
  // z, transitionMs. Gives the mask, to change (`update`) or fade out
  // (`remove`) later, once it has faded in (at once with `wait: false`);
  // update and remove likewise resolve when their change has played.
  async mask(target, options = {}) {
    return this.#mask('mask', target, options, false);
  }

  // The inverse of a mask: everything outside the element is blurred and
  // dimmed (default: a light blur, black at 63%, a 24-pixel soft edge).
  async spotlight(target, options = {}) {
    return this.#mask('spotlight', target, options, true);
  }

  async #mask(what, target, { wait, ...options }, inverted) {
    let since = Date.now();
    const id = options.id ?? `mask-${++this.masks}`;
    if (typeof target !== 'string') {
      const [create, keyframe] = maskCues(id, target, options, inverted);
      this.cue('mask_create', create);
      this.cue('mask_keyframe', keyframe);
      return this.#maskHandle(id, keyframe, null, null, wait);
    }
    // The look is checked before anything is hidden.
    const [create, keyframe] = maskCues(id, { x: 0, y: 0, w: 0, h: 0 }, options, inverted);
    // Made before the script has done anything else, the mask leaves out of
    // the video the frames from the last such mask (or the first frame) to
    // the moment the page hides the element, so the video never shows it.
    const leading = !this.#acted && !this.#busy;
    if (leading) this.#cutFrom(this.#leadEndMs);
    let tracked;
    try {
      tracked = await this.#trackMask(what, target, id, !inverted, () => {
        since = Date.now();
      });
      if (leading) await this.#inWindow((why) => new Error(`${what}: ${cutText(target)}: ${why}`));
    } catch (e) {
      if (leading) this.#cutTo(this.now());
      tracked?.remove().catch(() => {});
      throw e;
    }
    // A page that no longer answers fails the mask, as any of its waits.
    const refresh = () => answerWithin(tracked.refresh(), kElementTimeoutMs, `${what}: ${cutText(target)}`);
    const follower = new MaskFollower({ create, opacity: keyframe.props.opacity, viewport: this.viewport,
      send: (type, fields, atMs) => this.#cueAt(type, fields, atMs) });
    const start = (atMs, transitionMs) => {
      follower.start(atMs, tracked.boxes().map(outset), transitionMs);
      tracked.listen((wallMs, boxes) => follower.see(wallMs - this.t0, boxes.map(outset)));
      return { ...keyframe, transition_ms: transitionMs };
    };
    let show = null;
    if (leading) {
      // The video goes on with the mask on the element at once.
      try {
        await refresh();
      } catch (e) {
        this.#cutTo(this.now());
        tracked.remove().catch(() => {});
        throw e;
      }
      const at = this.now();
      show = start(at, 0);
      this.#cutTo(at);
      this.#leadEndMs = at;
    }
    // How often the page navigates while the mask waits for its element.
    let navigated = 0;
    const onNavigated = (frame) => {
      if (frame === this.#page.mainFrame()) navigated++;
    };
    this.#page.on('framenavigated', onNavigated);
    try {
      // A selector that names its element only across a shadow root's edge
      // is refused at once, not after the wait for an element its rule matches.
      // Through frames, each pinned to the first that holds a match, and loaded.
      const path = await this.#pinFrames(what, target, { since, timeout: kElementTimeoutMs, leading });
      const found = { element: tracked.through(path.frames), selector: path.selector };
      const refused = await this.#unmatched(what, target, tracked, found);
      if (refused) throw refused;
      const unmatched = async (e) => (await this.#unmatched(what, target, tracked, found)) ??
        this.#unfound(what, target, tracked, navigated, e);
      await this.#reveal(what, target, { follow: { element: found.element, unmatched, since, leading,
        beforeScroll: async (move) => {
          if (show) return;
          // A mask over an element that is not wholly in view yet is at full
          // strength at once, so nothing of it shows while the scroll brings
          // it in.
          await refresh();
          show = start(this.now(), move && !inverted ? 0 : keyframe.transition_ms);
        } } });
    } catch (e) {
      follower.stop();
      tracked.remove().catch(() => {});
      throw e;
    } finally {
      this.#page.off('framenavigated', onNavigated);
    }
    return this.#maskHandle(id, show, follower, tracked, wait);
  }

  // A stretch of the recording left out of the video, from `fromMs` to
  // `toMs`: the script's own pause and resume, sent by the runner.
  #cutFrom(fromMs) {
    this.#timeline.pause(fromMs);
    this.#cueAt('pause', {}, fromMs);
  }

  #cutTo(toMs) {
    this.#timeline.resume(toMs);
    this.#cueAt('resume', {}, toMs);
  }

  // Resolves once what the page shows now is in the browser's window, so the
  // capture's next frames show it: the browser draws a frame from the page as
  // it is (MaskSupport.drawn), and the window takes it within a frame or two.
  // `fail(why)` is the error when the browser does not draw one in time.
  async #inWindow(fail) {
    await this.#maskSupport.drawn(kElementTimeoutMs, fail);
    await sleep(this.endMarginMs + 50);
  }

  // Hides (with `hide`) and measures in every document of the page what
  // `selector` matches, as the mask `id`; refuses a selector the page cannot
  // match before painting. `onRead()` is called once the shadow roots found
  // by then are handed to the page's world, where the mask's locator looks
  // (on a bound of their own; a page that does not answer at all fails
  // within the usual 10 s first): the wait for the element counts from then.
  async #trackMask(what, selector, id, hide, onRead = () => {}) {
    const chain = maskChain(what, selector);
    const support = this.#maskSupport;
    if (!support) throw refusedSelector(what, selector);
    const answer = (call) => answerWithin(call, kElementTimeoutMs, `${what}: ${cutText(selector)}`);
    const fail = (why) => new Error(`${what}: ${cutText(selector)}: ${why}`);
    if (!(await answer(support.parses(chain, fail)))) throw refusedSelector(what, selector);
    // The page answers within the usual bound on either side of the
    // hand-over of shadow roots, which has a bound of its own.
    let made, read;
    const isMade = new Promise((resolve) => {
      made = resolve;
    });
    const isRead = new Promise((resolve) => {
      read = resolve;
    });
    const adding = support.add(id, chain, hide, { undone: (why) => undoneHiding(what, selector, why), fail,
      onMade: made, onRead: () => {
        onRead();
        read();
      } });
    try {
      await answer(Promise.race([isMade, adding]));
      await Promise.race([isRead, adding]);
      return await answer(adding);
    } catch (e) {
      // A mask that failed, or is still being made after its time, leaves
      // nothing behind: no rule in the page, no script, no watch. Not
      // waited for: a page that does not answer would hold the error.
      support.drop(id).catch(() => {});
      throw e;
    }
  }

  // For a mask or spotlight whose rule matches no element in the page: the
  // error for an element its selector names all the same (Playwright's own
  // CSS reaches across the edges of open shadow roots, where a style rule
  // does not; the page's support across those of closed ones too); null
  // when there is none, or the page does not tell. `found` holds the
  // mask's locator and the selector through the frames pinned.
  async #unmatched(what, selector, tracked, found) {
    const answer = (call) => answerWithin(call, kElementTimeoutMs, what);
    try {
      if ((await answer(found.element.count())) > 0) return null;
      const stray = this.#page.locator(found.selector).first();
      if ((await answer(stray.count())) === 0) {
        return (await answer(tracked.acrossEdge())) ? inShadowTree(what, selector) : null;
      }
      const covered = await checkCurrent((ms) => tracked.covers(stray, ms), what, selector, kElementTimeoutMs);
      if (covered === 'yes') return null;
      return covered === 'no' ? refusedSelector(what, selector) : inShadowTree(what, selector);
    } catch {
      return null;
    }
  }

  // For a mask or spotlight whose wait for its element found none (`e`):
  // the error when the page rather than the selector may be why. The page
  // navigated `navigated` times meanwhile; or the page's support holds
  // elements the rule matches, which Playwright's locator, running on the
  // page's own built-ins, did not find. Null otherwise.
  async #unfound(what, selector, tracked, navigated, e) {
    if (!e?.unmatched) return null;
    if (navigated > 0) return new Error(`${e.message}, while the page navigated ${navigated} time${navigated === 1 ? '' : 's'}`);
    const held = await orWithin(tracked.refresh().then(() => tracked.boxes().length, () => 0), 2000, 0);
    if (held === 0) return null;
    return brokeWhile(what, selector, 'finding its element',
      `Playwright's locator found none of the ${held} the ${what}'s rule matches there`);
  }

  // The handle of a mask whose first keyframe is `show`; `follower` and
  // `tracked` are a followed mask's.
  async #maskHandle(id, show, follower, tracked, wait) {
    // Checked and sent at the call; the promise only waits. A rectangle
    // given by the script, and the fade-out, end the following and show the
    // page's element again.
    const change = (props, { transitionMs = 300, wait } = {}, removing = false) => {
      const keyframe = maskKeyframe(id, props, transitionMs);
      if (!follower) {
        this.cue('mask_keyframe', keyframe);
      } else {
        this.#live();
        if (removing || props.rect !== undefined) {
          follower.stop();
          tracked.remove().catch(() => {});
        }
        follower.change(keyframe.props, transitionMs, this.now());
      }
      return this.#transition(transitionMs, wait);
    };
    await this.#transition(show.transition_ms, wait);
    return {
      id,
      update: (changes, options) => change(changes, options),
      remove: (options) => change({ opacity: 0 }, options, true),
    };
  }

  // Sends a cue stamped `ms` (a mask's keyframe at the moment the page
  // showed its boxes, a mask made from the first frame); false once the
  // session has ended or tapeloom has gone (the page reports on its own,
  // outside any helper that could fail).
  #cueAt(type, fields, ms) {
    if (this.#ended) return false;
    try {
      this.conn.send({ type, session_id: this.id, ...fields, timestamp_ms: ms });
    } catch {
      return false;
    }
    return true;
  }

  // Cross-fades the background behind the window to `target`: a whole
  // background ({ type: 'solid', color }, { type: 'gradient', gradient },
  // { type: 'image', path }) or a part of the one shown ({ color: '#0f172a' }).
  // Resolves once the cross-fade has played (at once with `wait: false`).
  background(target, { transitionMs = 600, wait } = {}) {
    this.cue('background_change', backgroundCue(target, { transitionMs }));
    return this.#transition(transitionMs, wait);
  }

  pause() {
    this.#timeline.pause(this.now());
    this.cue('pause');
  }

  resume() {
    this.#timeline.resume(this.now());
    this.cue('resume');
  }

  hideCursor() {
    this.cue('cursor_hidden');
  }

  showCursor() {
    this.cue('cursor_visible');
  }

  // Lays an image or video file over the recording at `rect`: fractions of
  // the whole video ({ x, y, w, h }, sticky: stays put when the camera
  // zooms), or a selector whose element it covers (relative: moves with the
  // page). Fades in over `fadeMs`; returns a handle to change or hide it
  // once it has faded in (at once with `wait: false`). The handle's set,
  // hide and show resolve when their change has played.
  async overlay(file, rect, { wait, ...options } = {}) {
    const onPage = typeof rect === 'string';
    const area = onPage ? await this.#rectOf('overlay', rect) : rect;
    const id = options.id ?? `overlay-${++this.#overlays}`;
    const fadeMs = millis('fadeMs', options.fadeMs ?? 300);
    const create = overlayCreate(id, file, area, { anchor: onPage ? 'relative' : 'sticky', ...options });
    this.cue('overlay_create', create);
    // Checked and sent at the call; the promise only waits.
    const set = (props, { transitionMs = 0, wait } = {}) => {
      const ms = millis('transitionMs', transitionMs);
      this.cue('overlay_keyframe', { id, props: overlayProps(props), transition_ms: ms });
      return this.#transition(ms, wait);
    };
    await set({ opacity: options.opacity ?? 1 }, { transitionMs: fadeMs, wait });
    return {
      id,
      set,
      hide: ({ transitionMs = fadeMs, wait } = {}) => set({ opacity: 0 }, { transitionMs, wait }),
      show: ({ transitionMs = fadeMs, opacity = 1, wait } = {}) => set({ opacity }, { transitionMs, wait }),
    };
  }

  // Drops files onto the element: the video shows a file card carried from
  // the pointer (or `from`, viewport fractions) to the element, then the
  // page receives the files where the card lands (a file input gets them as
  // its selection).
  async dropFile(selector, files, { style = 'lift', durationMs = 900, settleMs = 300, easing, from } = {}) {
    if (!['lift', 'materialize'].includes(style)) throw new Error('style must be "lift" or "materialize"');
    const list = Array.isArray(files) ? files : [files];
    // The card lands on the point where the element takes the drop, at the
    // centre of its target (the video's drop track): the part of the
    // element that shows, centred there; in page pixels.
    const { box, part, point: lands } = await this.#ready('dropFile', selector, 'drop');
    const target = this.#fractions({ x: lands.x - part.width / 2, y: lands.y - part.height / 2,
      width: part.width, height: part.height });
    const { width, height } = this.viewport;
    const start = from ? checkedRect('from', { ...from, w: 0, h: 0 }) : { x: this.mouse.x / width, y: this.mouse.y / height };
    const travel = millis('durationMs', durationMs), settle = millis('settleMs', settleMs);
    this.cue('drop_file', { start: { x: start.x, y: start.y }, target, style, files: list.map(dropToken),
      duration_ms: travel, ...(easing ? { easing } : {}), settle_ms: settle });
    await sleep(travel);
    const at = { x: (lands.x - box.x) / box.width, y: (lands.y - box.y) / box.height };
    await dropInto(this.#page.locator(selector).first(), list.map((f) => dropToken(f).path), at, 'dropFile',
      cutText(selector));
    await this.#page.mouse.move(lands.x, lands.y);
    this.mouse = lands;
    await sleep(settle + 200);
  }

  // A voice-over line: the spoken `audio` file, with `text` as its subtitle.
  // Waits until the line has been spoken unless `wait` is false; resolves
  // with the line's length in milliseconds.
  async say(text, { audio, id, wait = true } = {}) {
    const durationMs = await probeDurationMs(audio, { what: 'say' });
    this.cue('say', { index: this.lines++, ...(id !== undefined ? { id: String(id) } : {}), text: String(text),
      audio_path: audio, duration_ms: durationMs });
    if (wait) {
      // The next helper acts while the line is spoken.
      releaseTurn();
      await sleep(durationMs);
    }
    return durationMs;
  }

  // Background music from now on; a second call switches tracks with a
  // crossfade (on the next bar when both give a `bpm`).
  async music(file, options = {}) {
    this.cue('music_start', musicStartFields(file, await probeDurationMs(file, { what: 'music' }), options));
  }

  stopMusic({ fadeMs = 800 } = {}) {
    this.cue('music_stop', { fade_ms: Math.max(0, Math.round(fadeMs)) });
  }

  // Brings stopped music back where it would be had it kept playing.
  resumeMusic({ fadeMs = 400 } = {}) {
    this.cue('music_resume', { fade_ms: Math.max(0, Math.round(fadeMs)) });
  }

  // One sound effect now.
  async sfx(file, options = {}) {
    this.cue('sfx', soundFields(file, await probeDurationMs(file, { what: 'sfx' }), options));
  }

  async goto(url) {
    this.#acted = true;
    await gotoServed(this.#page, url, { timeout: kLoadMs }).catch((e) => {
      throw new Error(`goto: cannot load ${cutText(url)}: ${loadFailure(e, kLoadMs)}`);
    });
    this.cue('navigated');
  }
}

// Opens a browser, starts the session with tapeloom, runs `body`, and always
// stops (or, when `body` throws, aborts) the session and closes the browser.
// The session's name and options, checked before a browser opens: tapeloom
// cannot read a start message whose members have the wrong type and would
// never answer it.
export function checkSessionOptions(name, options) {
  const bad = (what, expected, value) =>
    new Error(`${what} must be ${expected}, got ${show(value)}`);
  if (typeof name !== 'string' || name === '') throw bad('a session name', 'a non-empty text', name);
  const { viewport, fps, outDir, url, config, subtitles } = options;
  if (viewport !== undefined) {
    const size = (v) => Number.isInteger(v) && v >= 1 && v <= 16384;
    if (!size(viewport?.width) || !size(viewport?.height)) {
      throw bad('viewport', '{ width, height } in whole pixels (1 to 16384)', viewport);
    }
  }
  if (fps !== undefined && !(Number.isInteger(fps) && fps >= 0 && fps <= 4294967295)) {
    throw bad('fps', 'a whole number of frames per second', fps);
  }
  if (outDir !== undefined && (typeof outDir !== 'string' || outDir === '')) throw bad('outDir', 'a directory path', outDir);
  if (url !== undefined && typeof url !== 'string') throw bad('url', 'a text', url);
  if (config !== undefined && (config === null || typeof config !== 'object' || Array.isArray(config))) {
    throw bad('config', 'an object such as { cursor: { scale: 1.5 } }', config);
  }
  if (subtitles !== undefined && typeof subtitles !== 'boolean') throw bad('subtitles', 'true or false', subtitles);
}

// `baseDir` is the script's folder, from which relative media paths are taken.
// `onLateCall(text)` is told of a helper called after the session ended as
// the script asked, which its video therefore lacks. `answerMs` bounds each
// wait on the page as the session starts, `closeMs` the browser's close
// (browser.mjs says why they are what they are), `loadMs` the page's load;
// only tests shorten them.

// The page's viewport in CSS pixels, scroll bars included, as the browser
// gives it by value through the protocol: Playwright's evaluate runs on the
// page's own built-ins, and a page that broke them would give no size.
async function innerSize(page) {
  const session = await page.context().newCDPSession(page);
  try {
    const { result, exceptionDetails } = await session.send('Runtime.evaluate',
      { expression: '[innerWidth, innerHeight]', returnByValue: true });
    const size = result?.value;
    if (exceptionDetails || !Array.isArray(size) || !size.every((v) => Number.isFinite(v) && v > 0)) {
      throw new Error(`the page gave no size (${cutText(JSON.stringify(size) ?? String(size))})`);
    }
    return size;
  } finally {
    session.detach().catch(() => {});
  }
}

export async function runSession(conn, startLock, name, options, body,
  { baseDir = process.cwd(), onLateCall, answerMs = kAnswerMs, closeMs = kCloseMs, loadMs = kLoadMs } = {}) {
  checkSessionOptions(name, options);
  const viewport = options.viewport ?? { width: 1280, height: 720 };
  // Sound files are checked before a browser opens and the recording starts.
  const sfxEntries = options.sfx ? await manifestEntries(options.sfx, { baseDir }) : null;
  const config = configWithMediaPaths(options.config, baseDir);
  await registerMaskEngine();
  const { browser, page, pid } = await launchBrowser(viewport,
    { phone: options.config?.chrome?.style === 'phone', closeMs });
  // A page stuck in a script never answers an evaluate: every wait on it
  // before the recording starts is bounded, and fails naming what it was for.
  const answer = (call, what) => answerWithin(call, answerMs, `session "${name}", ${what}`);
  let session = null;
  // Whether the session has failed: its own error is the one told, not the
  // browser's failing to close after it.
  let failed = false;
  let stopped = false;
  const order = new CallOrder((what, failure) => {
    if (failure) {
      return new Error(`${what}: the session "${name}" failed: ${failureText(failure, { baseDir, oneLine: true })}`,
        { cause: failure });
    }
    const e = new Error(`${what}: the session "${name}" has already ended`);
    if (stopped) {
      const place = callPlace(e, baseDir);
      onLateCall?.(`${what} was called after the session had ended, so its video lacks it; await it inside the ` +
        `session's body${place ? ` (${place})` : ''}`);
    }
    return e;
  });
  try {
    // Before the session's page loads, so that the support of each of its
    // documents is heard from its start, and before the recording starts.
    const maskSupport = await answer(MaskSupport.install(page), "installing the masks' support in its page");
    if (options.url) {
      // Playwright bounds the load itself.
      await gotoServed(page, options.url, { timeout: loadMs }).catch((e) => {
        throw new Error(`session "${name}", loading its page ${cutText(options.url)}: ${loadFailure(e, loadMs)}`);
      });
      await painted(page, answer, answerMs);
    }
    const inner = await answer(acrossNavigations(() => innerSize(page), answerMs), "reading its page's size");
    const pointer = cursorStart({ width: inner[0], height: inner[1] });
    await answer(page.mouse.move(pointer.x, pointer.y), 'placing its pointer where the video draws the cursor');
    const start = {
      type: 'start',
      window_handle: String(pid),
      fps: options.fps ?? 0,
      session_id: name,
      name,
      ...(options.outDir ? { out_dir: options.outDir } : {}),
      ...(config ? { config } : {}),
      playwright_inner_width: inner[0],
      playwright_inner_height: inner[1],
    };
    // Error replies carry no session id, so starts go one at a time.
    const reply = await startLock(async () => {
      const answer = tlAnswer(conn, name);
      conn.send(start);
      return answer;
    });
    if (reply.type === 'error') throw new Error(`${reply.code}: ${reply.message}`);
    const zoomTransitionMs = options.config?.zoom?.default_transition_ms;
    session = checkHelpers(inCallOrder(new Session(conn, name, page, { width: inner[0], height: inner[1] }, {
      fps: Number.isInteger(reply.fps) && reply.fps > 0 ? reply.fps : options.fps ?? 0,
      config: options.config,
      maskSupport,
      t0: reply.t0_unix_ms,
      ...(Number.isInteger(zoomTransitionMs) && zoomTransitionMs >= 0 ? { zoomTransitionMs } : {}),
    }), order), { baseDir, backgroundType: config?.background?.type });
    if (options.subtitles === false) conn.send({ type: 'voiceover_meta', session_id: name, subtitles: false });
    if (sfxEntries) conn.send({ type: 'sfx_manifest', session_id: name, entries: sfxEntries });
    // The session goes on until every helper the script called has done
    // what it was asked, awaited or not; a refused or failed helper call
    // the script does not await fails the session.
    const script = Promise.resolve(body(session)).then(() => order.finished());
    script.catch(() => {});
    // A page that shows what a mask hides fails the session at once.
    await Promise.race([script, firstRefusal(session), maskSupport.failed]);
    // The recording ends once the last transition the script started has played.
    await Promise.race([session.settled(), maskSupport.failed]);
  } catch (e) {
    failed = true;
    // A helper still waiting when the session fails rejects naming the
    // failure, before the browser's close gives it an error of its own.
    order.fail(e);
    if (session) {
      session[kEnd]();
      conn.send({ type: 'abort', session_id: name, error: failureText(e, { baseDir }) });
      await conn.waitFor((m) => m.type === 'stopped' && m.session_id === name).catch(() => {});
      session = null;
    }
    throw e;
  } finally {
    order.close();
    try {
      if (session) {
        stopped = true;
        session[kEnd]();
        conn.send({ type: 'stop', session_id: name });
        await conn.waitFor((m) => m.type === 'stopped' && m.session_id === name);
      }
    } catch (e) {
      failed = true;
      throw e;
    } finally {
      if (!(await closeBrowser(browser, pid, closeMs)) && !failed) {
        throw new Error(`session "${name}": the browser did not close within ${closeMs / 1000} s, so it was killed`);
      }
    }
  }
}

// Resolves once the loaded page has been painted into the window, so that the
// recording's first frame shows it. The load event comes before the page is
// rasterised (a heavy page shows blank for a while after it); a screenshot
// waits for a frame drawn with the page's pixels, which the window then
// shows too. Fonts first, so the text in that frame is the page's own.
// A page that never gets there is recorded as it is after 10 seconds: it
// still answers, well within `answer`'s bound (`answerMs`), which only a page
// that does not answer at all reaches; one that navigates meanwhile is asked
// again on the page the browser lands on.
async function painted(page, answer, answerMs) {
  // No array goes through the page's own iterator (a Promise.race would).
  await answer(acrossNavigations(() => page.evaluate(() => new Promise((resolve) => {
    setTimeout(resolve, 10000);
    document.fonts?.ready.then(resolve, resolve);
  })), answerMs), "waiting for its page's fonts");
  await page.screenshot({ type: 'jpeg', quality: 10, timeout: 10000 }).catch(() => {});
}

function tlAnswer(conn, name) {
  return conn.waitFor((m) => (m.type === 'started' && m.session_id === name) || m.type === 'error');
}
