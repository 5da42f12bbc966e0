// The arguments of a session's helpers, checked before the helper runs: a
// value that its cue cannot carry (a wrong type, a number out of range, a name
// tapeloom does not know) or a media file that cannot be used fails the call
// with the helper's name and the option's, instead of a cue that tapeloom
// drops. Media paths come back absolute, taken from the script's folder.
import fs from 'node:fs';
import path from 'node:path';
import { cutText, kQuotedLength } from './error_text.mjs';
import { rgba } from './layers.mjs';

const kU32Max = 4294967295;
const kMaxMoveSteps = 10000;
// setTimeout fires at once for longer waits.
const kLongestWaitMs = 2147483647;
// The farthest page point, and the longest scroll, in CSS pixels. The browser
// lays pages out in 32-bit fixed-point units of 1/64 pixel, so no page
// reaches beyond 2^25 pixels either way; and it carries pointer and wheel
// positions as 32-bit floats, whose range ends near 3.4e38: past that the
// page's input stalls and the call never returns.
const kMaxPagePx = 2 ** 25;
// What the render draws of an overlay: every number of its rectangle and of
// its anchoring within 100 widths or heights of the area it lies in, and its
// z within 1e12; it leaves out any other (and a drop file's card whose start
// lies farther off).
const kMaxOverlayExtent = 100;
const kMaxOverlayZ = 1e12;
// Linux's PATH_MAX.
const kPathMax = 4096;

export const kFramings = ['super-close-up', 'close-up', 'medium', 'wide', 'cover', 'contain'];
export const kDragCursors = ['drag', 'pan', 'move', 'fill'];
const kEasingNames = ['linear', 'ease', 'ease-in', 'ease-out', 'ease-in-out'];

// A value from a script as an error quotes it: as JSON, cut to a readable
// length (a long text says how long it is).
export function show(v) {
  if (typeof v === 'function') return 'a function';
  if (typeof v === 'number' || v === undefined) return String(v);
  if (typeof v === 'bigint') return `${v}n`;
  if (typeof v === 'string') {
    return v.length > kQuotedLength ? `${JSON.stringify(cutText(v))} (${v.length} characters)` : JSON.stringify(v);
  }
  try {
    // NaN and infinities would show as null.
    return cutText(JSON.stringify(v, (k, x) => (typeof x === 'number' && !Number.isFinite(x) ? String(x) : x)) ?? String(v));
  } catch {
    // A cycle, or a BigInt inside.
    return Array.isArray(v) ? 'a list' : 'an object';
  }
}

function refuse(name, expected, value) {
  throw new Error(`${name} must be ${expected}, got ${show(value)}`);
}

// Whether `v` is a number from -bound to bound (NaN is not).
const within = (v, bound) => typeof v === 'number' && Math.abs(v) <= bound;

// Whether tapeloom reads `v` as a colour.
function isColour(v) {
  try {
    rgba(v);
    return true;
  } catch {
    return false;
  }
}

// Each checker takes the option's name and value and gives the value as the
// cue carries it, or throws.
export const check = {
  number(name, v) {
    if (typeof v !== 'number' || !Number.isFinite(v)) refuse(name, 'a finite number', v);
    return v;
  },
  atLeast0(name, v) {
    if (typeof v !== 'number' || !Number.isFinite(v) || v < 0) refuse(name, 'a number from 0 up', v);
    return v;
  },
  // A level sent as a 32-bit float, so it must stay finite there too.
  level(name, v) {
    if (typeof v !== 'number' || !Number.isFinite(Math.fround(v)) || v < 0) refuse(name, 'a number from 0 up', v);
    return v;
  },
  fraction(name, v) {
    if (typeof v !== 'number' || !(v >= 0 && v <= 1)) refuse(name, 'a number from 0 to 1', v);
    return v;
  },
  positive(name, v) {
    if (typeof v !== 'number' || !Number.isFinite(v) || v <= 0) refuse(name, 'a number above 0', v);
    return v;
  },
  // Milliseconds as the cues carry them: whole, 0 to 4294967295.
  ms(name, v) {
    if (typeof v !== 'number' || !(v >= 0 && v <= kU32Max)) refuse(name, 'a number of milliseconds from 0 to 4294967295', v);
    return Math.round(v);
  },
  // Each step of a pointer move is one input event the browser answers in
  // turn (about a millisecond each), so billions of them would hold the call,
  // and its session, for days.
  moveSteps(name, v) {
    if (!Number.isInteger(v) || v < 1 || v > kMaxMoveSteps) refuse(name, `a whole number from 1 to ${kMaxMoveSteps}`, v);
    return v;
  },
  boolean(name, v) {
    if (typeof v !== 'boolean') refuse(name, 'true or false', v);
    return v;
  },
  text(name, v) {
    if (typeof v !== 'string') refuse(name, 'a text', v);
    return v;
  },
  id(name, v) {
    if (typeof v !== 'string' || v === '') refuse(name, 'a non-empty text', v);
    return v;
  },
  selector(name, v) {
    if (typeof v !== 'string' || v.trim() === '') refuse(name, 'a selector', v);
    return v;
  },
  oneOf: (names) => (name, v) => {
    if (!names.includes(v)) refuse(name, `one of ${names.map((n) => `"${n}"`).join(', ')}`, v);
    return v;
  },
  // What tapeloom's easing reader takes: one of five names, or
  // cubic-bezier(x1, y1, x2, y2) whose x1 and x2 lie in 0..1, as in CSS.
  easing(name, v) {
    const expected = `one of ${kEasingNames.map((n) => `"${n}"`).join(', ')} or "cubic-bezier(x1, y1, x2, y2)" with x1 and x2 from 0 to 1`;
    if (typeof v !== 'string') refuse(name, expected, v);
    const text = v.trim();
    if (kEasingNames.includes(text)) return v;
    const inner = /^cubic-bezier\((.*)\)$/.exec(text)?.[1];
    const numbers = inner?.split(',').map((p) => (p.trim() === '' ? NaN : Number(p)));
    if (!numbers || numbers.length !== 4 || !numbers.every(Number.isFinite) ||
        !(numbers[0] >= 0 && numbers[0] <= 1 && numbers[2] >= 0 && numbers[2] <= 1)) {
      refuse(name, expected, v);
    }
    return v;
  },
  colour(name, v) {
    if (!isColour(v)) {
      refuse(name, 'a colour: "#rgb", "#rgba", "#rrggbb", "#rrggbbaa" or [r, g, b, a] of whole numbers 0 to 255', v);
    }
    return v;
  },
  // Corner radii: one number or four, each from 0 up.
  radii(name, v) {
    const four = Array.isArray(v) ? v : [v];
    if ((four.length !== 1 && four.length !== 4) || !four.every((r) => typeof r === 'number' && r >= 0 && Number.isFinite(r))) {
      refuse(name, 'one number or four, each from 0 up', v);
    }
    return v;
  },
  // A page point's x or y, or a distance on the page, in CSS pixels.
  pagePx(name, v) {
    if (!within(v, kMaxPagePx)) {
      refuse(name, `a number of page pixels from -${kMaxPagePx} to ${kMaxPagePx}`, v);
    }
    return v;
  },
  overlayZ(name, v) {
    if (!within(v, kMaxOverlayZ)) refuse(name, 'a number from -1e12 to 1e12', v);
    return v;
  },
  overlaySize(name, v) {
    if (typeof v !== 'number' || !(v > 0 && v <= kMaxOverlayExtent)) refuse(name, 'a number above 0, at most 100', v);
    return v;
  },
  // A pair of an overlay's anchoring, in fractions of its rectangle.
  overlayPair(name, v) {
    if (!Array.isArray(v) || v.length !== 2 || !v.every((n) => within(n, kMaxOverlayExtent))) {
      refuse(name, '[x, y] of two numbers from -100 to 100', v);
    }
    return v;
  },
  // A point in fractions of the viewport, as far off as a drop file's card
  // may start.
  point(name, v) {
    if (!within(v?.x, kMaxOverlayExtent) || !within(v?.y, kMaxOverlayExtent)) {
      refuse(name, '{ x, y } of two numbers from -100 to 100', v);
    }
    return v;
  },
  rect(name, v) {
    const ok = v !== null && typeof v === 'object' && ['x', 'y', 'w', 'h'].every((k) => Number.isFinite(v[k])) &&
      v.w > 0 && v.h > 0;
    if (!ok) refuse(name, '{ x, y, w, h } of finite numbers with w and h above 0', v);
    return v;
  },
  // An overlay's rectangle, in fractions of the area it lies in.
  overlayRect(name, v) {
    const ok = v !== null && typeof v === 'object' &&
      ['x', 'y', 'w', 'h'].every((k) => within(v[k], kMaxOverlayExtent)) &&
      v.w > 0 && v.h > 0;
    if (!ok) refuse(name, '{ x, y, w, h } of numbers from -100 to 100 with w and h above 0', v);
    return v;
  },
  selectorOrRect(name, v) {
    if (typeof v === 'string') return check.selector(name, v);
    const ok = v !== null && typeof v === 'object' && ['x', 'y', 'w', 'h'].every((k) => Number.isFinite(v[k])) &&
      v.w > 0 && v.h > 0;
    if (!ok) refuse(name, 'a selector or { x, y, w, h } of finite numbers with w and h above 0', v);
    return v;
  },
  // A gradient's colour stops, as tapeloom reads them: colours as text
  // only. A hole in the list is refused like any other bad stop.
  gradientStops(name, v) {
    const ok = Array.isArray(v) && v.length > 0 && [...v].every((s) => s !== null && typeof s === 'object' &&
      typeof s.color === 'string' && isColour(s.color) && Number.isFinite(s.position));
    if (!ok) refuse(name, 'a list of one or more { color: a colour text such as "#rrggbb", position: a finite number }', v);
    return v;
  },
  stops(name, v) {
    const ok = Array.isArray(v) && v.every((s) => s !== null && typeof s === 'object' &&
      typeof s.at === 'number' && s.at >= 0 && s.at <= 1 && kDragCursors.includes(s.cursor));
    if (!ok) refuse(name, `a list of { at: 0 to 1, cursor: ${kDragCursors.map((n) => `"${n}"`).join(' | ')} }`, v);
    return v;
  },
};

// `options` (absent: {}) with each member named in `spec` checked; members
// left out stay out, members not in `spec` pass unchanged.
// `strict`: a member not in `spec` is refused too (a change of a layer,
// where a misspelt name would change nothing).
export function checkOptions(options, spec, what = 'options', { strict = false } = {}) {
  if (options === undefined) return {};
  if (options === null || typeof options !== 'object' || Array.isArray(options)) {
    refuse(what, 'an object such as { transitionMs: 300 }', options);
  }
  if (strict) {
    for (const key of Object.keys(options)) {
      if (!(key in spec)) throw new Error(`${what} has no member ${show(key)}; its members are ${Object.keys(spec).join(', ')}`);
    }
  }
  const out = { ...options };
  for (const [key, checker] of Object.entries(spec)) {
    if (out[key] !== undefined) out[key] = checker(key, out[key]);
  }
  return out;
}

function fileKind(stat) {
  if (stat.isDirectory()) return 'a directory';
  if (stat.isFIFO()) return 'a FIFO';
  if (stat.isSocket()) return 'a socket';
  if (stat.isCharacterDevice() || stat.isBlockDevice()) return 'a device';
  return 'not a regular file';
}

const kErrnoText = { ENOENT: 'no such file', EACCES: 'permission denied', ENOTDIR: 'a part of the path is not a folder',
  ELOOP: 'too many symbolic links', ENAMETOOLONG: 'the name is too long' };

// The absolute path of a media file the script names (relative paths are
// taken from `baseDir`, the script's folder); throws unless it is a regular
// file that can be read.
export function mediaFile(baseDir, file, name = 'path') {
  if (typeof file !== 'string' || file === '') refuse(name, 'a file path', file);
  const abs = path.resolve(baseDir, file);
  // Whole up to the longest path the system takes.
  const cannot = (why) => new Error(`cannot use ${cutText(abs, kPathMax)}: ${why}`);
  let stat;
  try {
    stat = fs.statSync(abs);
  } catch (e) {
    throw cannot(kErrnoText[e.code] ?? e.message);
  }
  if (!stat.isFile()) throw cannot(`${fileKind(stat)}, not a regular file`);
  try {
    fs.accessSync(abs, fs.constants.R_OK);
  } catch (e) {
    throw cannot(kErrnoText[e.code] ?? e.message);
  }
  return abs;
}

// The session's `config` with the files it names (an image background, a
// title-bar image, cursor images) taken from `baseDir` and checked like any
// media file, so a config reads the same from any working directory.
export function configWithMediaPaths(config, baseDir) {
  if (config === undefined) return undefined;
  const out = structuredClone(config);
  const resolve = (holder, key, name) => {
    if (holder && typeof holder === 'object' && holder[key] !== undefined && holder[key] !== null) {
      try {
        holder[key] = mediaFile(baseDir, holder[key], name);
      } catch (e) {
        e.message = `config: ${e.message}`;
        throw e;
      }
    }
  };
  if (out.background?.type === 'image') resolve(out.background, 'path', 'background.path');
  resolve(out.chrome, 'image', 'chrome.image');
  const preset = out.cursor?.preset;
  if (preset && typeof preset === 'object' && !Array.isArray(preset)) {
    for (const [style, spec] of Object.entries(preset)) resolve(spec, 'image', `cursor.preset.${style}.image`);
  }
  return out;
}

// `wait: false` lets a helper that starts a transition resolve at once.
const kWait = { wait: check.boolean };
const kMaskOptions = {
  id: check.id, blur: check.atLeast0, color: check.colour, opacity: check.fraction, borderRadius: check.radii,
  distance: check.number, feather: check.atLeast0, z: check.number, transitionMs: check.ms, ...kWait,
};
const kMaskChanges = {
  blur: check.atLeast0, color: check.colour, opacity: check.fraction, borderRadius: check.radii,
  distance: check.number, feather: check.atLeast0, z: check.number, rect: check.rect,
};
const kOverlayOptions = {
  id: check.id, fadeMs: check.ms, opacity: check.fraction, kind: check.oneOf(['image', 'video']),
  onEnd: check.oneOf(['hold', 'loop', 'hide']), loop: check.boolean, anchor: check.oneOf(['sticky', 'relative']),
  z: check.overlayZ, fixedSize: check.boolean, anchorAt: check.overlayPair, anchorMargin: check.overlayPair,
  anchorSize: check.overlaySize, ...kWait,
};
const kOverlayProps = { rect: check.overlayRect, opacity: check.fraction, z: check.overlayZ };
const kCamera = { transitionMs: check.ms, easing: check.easing, ...kWait };
export const kSoundOptions = { volume: check.level, variationPitch: check.level, variationGain: check.level };
const kMusicOptions = {
  ...kSoundOptions, startOffsetMs: check.ms, loop: check.boolean, bpm: check.positive, bedVolume: check.level,
  bedVolumeWithVoiceover: check.level, duck: check.boolean, duckTo: check.level, duckRampMs: check.ms,
  crossfadeMs: check.ms,
};

// A background_change target: a whole background or a part of the one
// shown; an image's path is taken from the script's folder like other media.
function backgroundTarget(ctx, target) {
  if (target === null || typeof target !== 'object' || Array.isArray(target)) {
    refuse('target', "an object such as { type: 'solid', color: '#1e293b' }", target);
  }
  const out = checkOptions(target, { type: check.oneOf(['solid', 'gradient', 'image']), color: check.colour }, 'target');
  if (out.type === 'image' || out.path !== undefined) out.path = mediaFile(ctx.baseDir, out.path, 'path');
  if (out.gradient !== undefined) out.gradient = gradientOf(out.gradient, out.type === 'gradient' && ctx.backgroundType !== 'gradient');
  // tapeloom can only change a part of the background of the type shown;
  // anything else would be left out of the video.
  const given = Object.keys(out).filter((k) => out[k] !== undefined && k !== 'type');
  if (out.type !== undefined) {
    const fields = kBackgroundFields[out.type];
    if (fields.some((k) => !given.includes(k))) refuse('target', `a whole ${out.type} background with ${fields.join(', ')}`, target);
    const other = given.find((k) => !fields.includes(k));
    if (other !== undefined) {
      throw new Error(`target has no member ${show(other)} for a ${out.type} background; its members are type, ${fields.join(', ')}`);
    }
  } else {
    const allowed = kBackgroundFields[ctx.backgroundType];
    if (given.length === 0 || given.some((k) => !allowed.includes(k))) {
      refuse('target', `a part of the ${ctx.backgroundType} background shown (${allowed.join(', ')}), ` +
        'or a whole background with its type', target);
    }
  }
  return out;
}

const kBackgroundFields = { solid: ['color'], gradient: ['gradient'], image: ['path'] };
// Each member's error names it as the gradient's.
const kGradient = Object.fromEntries(Object.entries({
  type: check.oneOf(['linear', 'radial']), angle: check.number, stops: check.gradientStops,
}).map(([key, checker]) => [key, (name, v) => checker(`gradient.${name}`, v)]));

// A background's gradient: whole where the background turns into a gradient
// (tapeloom needs all three members then, the angle even of a radial one),
// otherwise the members it changes. A member tapeloom does not know, or
// none at all, would change nothing.
function gradientOf(v, whole) {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) {
    refuse('gradient', "an object such as { type: 'linear', angle: 135, stops: [...] }", v);
  }
  const out = checkOptions(v, kGradient, 'gradient', { strict: true });
  const missing = Object.keys(kGradient).filter((k) => out[k] === undefined);
  if (whole && missing.length > 0) refuse('gradient', 'a whole gradient with type, angle and stops', v);
  if (missing.length === Object.keys(kGradient).length) refuse('gradient', 'a change of its type, angle or stops', v);
  return out;
}

// A fresh id for a layer, or the script's own when it is not yet used.
function layerId(used, kind, id) {
  if (id === undefined) {
    let n = used.size + 1;
    while (used.has(`${kind}-${n}`)) n++;
    id = `${kind}-${n}`;
  } else if (used.has(id)) {
    throw new Error(`id ${show(id)} is already used by ${kind === 'mask' ? 'a mask or spotlight' : 'an overlay'} of this session`);
  }
  used.add(id);
  return id;
}

// A rectangle for the camera, in fractions of the viewport: some of it on
// the viewport and at least a pixel of the page wide and high. The camera
// frames nothing of what was asked for a rectangle off the page or smaller
// than a pixel (it would show an edge, or a blur of one point).
function zoomRect(ctx, v) {
  const { width, height } = ctx.viewport;
  const ok = v !== null && typeof v === 'object' && ['x', 'y', 'w', 'h'].every((k) => Number.isFinite(v[k])) &&
    v.w * width >= 1 && v.h * height >= 1 && v.x < 1 && v.y < 1 && v.x + v.w > 0 && v.y + v.h > 0;
  if (!ok) {
    refuse('target', 'a selector or { x, y, w, h } in fractions of the viewport, partly inside it and at least ' +
      `a pixel of the ${width}x${height} page wide and high`, v);
  }
  return v;
}

function maskArgs(ctx, target, options) {
  check.selectorOrRect('target', target);
  const o = checkOptions(options, kMaskOptions);
  return [target, { ...o, id: layerId(ctx.maskIds, 'mask', o.id) }];
}

// helper name → (context, ...arguments) → the arguments to run it with.
const kHelperChecks = {
  wait: (ctx, ms) => {
    if (typeof ms !== 'number' || !(ms >= 0 && ms <= kLongestWaitMs)) refuse('ms', 'a number of milliseconds from 0 to 2147483647', ms);
    return [ms];
  },
  boxOf: (ctx, selector, options) => [check.selector('selector', selector), checkOptions(options, { timeout: check.ms })],
  rectOf: (ctx, selector) => [check.selector('selector', selector)],
  moveTo: (ctx, x, y, options) => (typeof x === 'string'
    ? [check.selector('selector', x), checkOptions(y, { steps: check.moveSteps })]
    : [check.pagePx('x', x), check.pagePx('y', y), checkOptions(options, { steps: check.moveSteps })]),
  click: (ctx, selector, options) => [check.selector('selector', selector),
    checkOptions(options, { cursorStyle: check.oneOf(['pointer', 'text', 'default']) })],
  type: (ctx, selector, text, options) => [check.selector('selector', selector), check.text('text', text),
    checkOptions(options, { delay: check.ms, zoom: check.oneOf(kFramings) })],
  scroll: (ctx, dy, options) => [check.pagePx('dy', dy), checkOptions(options, { dx: check.pagePx, durationMs: check.ms })],
  drag: (ctx, from, to, options) => {
    const end = (name, v) => {
      if (typeof v === 'string' && v.trim() !== '') return v;
      if (!within(v?.x, kMaxPagePx) || !within(v?.y, kMaxPagePx)) {
        refuse(name, `a selector or a page point { x, y } in pixels from -${kMaxPagePx} to ${kMaxPagePx}`, v);
      }
      return v;
    };
    return [end('from', from), end('to', to), checkOptions(options, {
      durationMs: check.ms, cursor: check.oneOf(kDragCursors), easing: check.easing, stops: check.stops })];
  },
  zoom: (ctx, target, options) => [typeof target === 'string' ? check.selector('target', target) : zoomRect(ctx, target),
    checkOptions(options, { framing: check.oneOf(kFramings), ...kCamera })],
  zoomOut: (ctx, options) => [checkOptions(options, { framing: check.oneOf(kFramings), ...kCamera })],
  followCursor: (ctx, options) => [checkOptions(options, { zoom: check.oneOf(kFramings), transitionMs: check.ms, ...kWait })],
  mask: maskArgs,
  spotlight: maskArgs,
  background: (ctx, target, options) => {
    const checked = [backgroundTarget(ctx, target), checkOptions(options, { transitionMs: check.ms, ...kWait })];
    // A whole background refused for its options does not change the type shown.
    if (checked[0].type !== undefined) ctx.backgroundType = checked[0].type;
    return checked;
  },
  overlay: (ctx, file, rect, options) => {
    const abs = mediaFile(ctx.baseDir, file, 'file');
    const o = checkOptions(options, kOverlayOptions);
    if (typeof rect === 'string') check.selector('rect', rect);
    else check.overlayRect('rect', rect);
    return [abs, rect, { ...o, id: layerId(ctx.overlayIds, 'overlay', o.id) }];
  },
  dropFile: (ctx, selector, files, options) => {
    const list = Array.isArray(files) ? files : [files];
    if (list.length === 0) refuse('files', 'a file path or a list of them', files);
    return [check.selector('selector', selector), list.map((f) => mediaFile(ctx.baseDir, f, 'files')),
      checkOptions(options, { style: check.oneOf(['lift', 'materialize']), durationMs: check.ms, settleMs: check.ms,
        easing: check.easing, from: check.point })];
  },
  say: (ctx, text, options) => {
    if (typeof text !== 'string' || text.trim() === '') refuse('text', 'the words of the line', text);
    const o = checkOptions(options, { wait: check.boolean });
    if (o.id !== undefined && typeof o.id !== 'string' && !Number.isFinite(o.id)) refuse('id', 'a text or a number', o.id);
    return [text, { ...o, audio: mediaFile(ctx.baseDir, o.audio, 'audio') }];
  },
  music: (ctx, file, options) => [mediaFile(ctx.baseDir, file, 'file'), checkOptions(options, kMusicOptions)],
  stopMusic: (ctx, options) => [checkOptions(options, { fadeMs: check.ms })],
  resumeMusic: (ctx, options) => [checkOptions(options, { fadeMs: check.ms })],
  sfx: (ctx, file, options) => [mediaFile(ctx.baseDir, file, 'file'), checkOptions(options, kSoundOptions)],
  goto: (ctx, url) => [check.text('url', url)],
};

// The methods of the handles that mask, spotlight and overlay give.
const kChange = { transitionMs: check.ms, ...kWait };
const kHandleChecks = {
  mask: {
    update: (changes, options) => [checkOptions(changes, kMaskChanges, 'changes', { strict: true }),
      checkOptions(options, kChange)],
    remove: (options) => [checkOptions(options, kChange)],
  },
  overlay: {
    set: (props, options) => [checkOptions(props, kOverlayProps, 'props', { strict: true }),
      checkOptions(options, kChange)],
    hide: (options) => [checkOptions(options, kChange)],
    show: (options) => [checkOptions(options, { ...kChange, opacity: check.fraction })],
  },
};
kHandleChecks.spotlight = kHandleChecks.mask;

// Runs `fn`, naming `what` in the error it throws.
export function named(what, fn) {
  try {
    return fn();
  } catch (e) {
    if (e instanceof Error) e.message = `${what}: ${e.message}`;
    throw e;
  }
}

// The helpers that return nothing to await; a refusal of any other is a
// rejected promise, so that a .catch() on the call sees it.
const kSyncHelpers = new Set(['stopMusic', 'resumeMusic']);

// The first unawaited failure of a helper of each checked session, as a
// promise that rejects with it (see firstRefusal).
const refusals = new WeakMap();
// Each error a helper call rejects with (refused at the call or failed as
// it ran), with the session failure it becomes when nobody handles it.
const sessionErrors = new WeakMap();
let watchingRefusals = false;

// A helper's failure nobody awaits or catches fails its session instead of
// ending the whole runner; any other unhandled rejection still ends it, as
// before.
function watchUnhandledRefusals() {
  if (watchingRefusals) return;
  watchingRefusals = true;
  process.on('unhandledRejection', (reason) => {
    const fail = reason instanceof Error ? sessionErrors.get(reason) : undefined;
    if (!fail) throw reason;
    fail(reason);
  });
}

function guarded(what, method, checkArgs, self, sync, ctx) {
  const mark = (e) => {
    if (e instanceof Error && !sessionErrors.has(e)) sessionErrors.set(e, ctx.refuse);
  };
  return (...args) => {
    let checked;
    try {
      checked = named(what, () => checkArgs(...args));
    } catch (e) {
      if (sync) throw e;
      mark(e);
      return Promise.reject(e);
    }
    const result = method.apply(self, checked);
    // A selector that matches nothing, or any other failure as it runs.
    return result instanceof Promise ? result.catch((e) => { mark(e); throw e; }) : result;
  };
}

function guardedHandle(helper, handle, ctx) {
  for (const [name, checkArgs] of Object.entries(kHandleChecks[helper])) {
    if (typeof handle?.[name] === 'function') {
      handle[name] = guarded(`${helper}.${name}`, handle[name], checkArgs, handle, false, ctx);
    }
  }
  return handle;
}

// A promise that rejects with the first failed helper call of `session`
// (refused at the call or failed as it ran) that the script neither awaited
// nor caught; it never resolves. A
// session's run races its script against it, so such a mistake fails the
// session as soon as it goes unhandled.
export function firstRefusal(session) {
  return refusals.get(session) ?? new Promise(() => {});
}

// Puts the checks in front of every helper of `session`. `baseDir` is the
// folder relative media paths are taken from.
// `backgroundType` is the type of the session's background ('gradient'
// unless its config says otherwise).
export function checkHelpers(session, { baseDir, backgroundType = 'gradient' }) {
  watchUnhandledRefusals();
  let refuse;
  const refused = new Promise((resolve, reject) => { refuse = reject; });
  refused.catch(() => {});
  refusals.set(session, refused);
  const ctx = { baseDir, backgroundType, viewport: session.viewport, maskIds: new Set(), overlayIds: new Set(), refuse };
  for (const [name, checkArgs] of Object.entries(kHelperChecks)) {
    const method = session[name];
    if (typeof method !== 'function') continue;
    const run = guarded(name, method, (...args) => checkArgs(ctx, ...args), session, kSyncHelpers.has(name), ctx);
    session[name] = kHandleChecks[name]
      ? (...args) => Promise.resolve(run(...args)).then((handle) => guardedHandle(name, handle, ctx))
      : run;
  }
  return session;
}
