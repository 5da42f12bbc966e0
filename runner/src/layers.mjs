// The cues of masks and background changes, shaped from a script's options.
// Pure functions, so the shapes can be checked without a browser.

// '#rgb', '#rgba', '#rrggbb', '#rrggbbaa' or [r, g, b, a] as [r, g, b, a].
export function rgba(color) {
  if (Array.isArray(color)) {
    if (color.length !== 4 || !color.every((c) => Number.isInteger(c) && c >= 0 && c <= 255)) {
      throw new Error(`a colour array needs four whole numbers 0 to 255, got ${JSON.stringify(color)}`);
    }
    return color;
  }
  const hex = String(color).trim().replace(/^#+/, '');
  const full = hex.length === 3 || hex.length === 4 ? [...hex].map((c) => c + c).join('') : hex;
  if (!/^[0-9a-fA-F]{6}([0-9a-fA-F]{2})?$/.test(full)) throw new Error(`not a colour: ${JSON.stringify(color)}`);
  const bytes = full.match(/../g).map((p) => parseInt(p, 16));
  return bytes.length === 3 ? [...bytes, 255] : bytes;
}

// A finite number, or an error naming the option.
function finite(name, v) {
  if (typeof v !== 'number' || !Number.isFinite(v)) throw new Error(`${name} must be a finite number, got ${v}`);
  return v;
}

function radii(r) {
  const four = Array.isArray(r) ? r : [r, r, r, r];
  if (four.length !== 4) throw new Error(`borderRadius needs one number or four, got ${JSON.stringify(r)}`);
  return four.map((v) => finite('borderRadius', v));
}

export const kMaskDefaults = {
  blur: 1, color: '#00000000', opacity: 1, borderRadius: 0, distance: 0, feather: 0, z: 0, transitionMs: 300,
};
export const kSpotlightDefaults = { ...kMaskDefaults, blur: 0.1, color: '#000000a0', feather: 24 };

// The mask_create cue (invisible at first) and the mask_keyframe that fades
// it in. `rect` is in fractions of the page's viewport.
export function maskCues(id, rect, options, inverted) {
  const o = { ...(inverted ? kSpotlightDefaults : kMaskDefaults), ...options };
  const create = {
    id,
    rect: { x: finite('x', rect.x), y: finite('y', rect.y), w: finite('w', rect.w), h: finite('h', rect.h) },
    border_radius: radii(o.borderRadius),
    color: rgba(o.color),
    blur: finite('blur', o.blur),
    distance: finite('distance', o.distance),
    feather: finite('feather', o.feather),
    inverted,
    z: finite('z', o.z),
  };
  return [create, maskKeyframe(id, { opacity: o.opacity }, o.transitionMs)];
}

// A mask_keyframe changing some of a mask's properties (opacity, blur,
// distance, feather, z, color, rect, borderRadius) over transitionMs.
export function maskKeyframe(id, changes, transitionMs = 300) {
  const props = {};
  for (const [k, v] of Object.entries(changes)) {
    if (k === 'color') props.color = rgba(v);
    else if (k === 'borderRadius') props.border_radius = radii(v);
    else if (k === 'rect') props.rect = { x: finite('x', v.x), y: finite('y', v.y), w: finite('w', v.w), h: finite('h', v.h) };
    else if (['opacity', 'blur', 'distance', 'feather', 'z'].includes(k)) props[k] = finite(k, v);
    else throw new Error(`a mask has no property ${k}`);
  }
  return { id, props, transition_ms: transitionMs };
}

// The background_change cue: a whole background ({ type: 'solid', color }, a
// gradient, an image) or a part of the one shown ({ color }, { gradient: {
// angle } }), cross-faded over transitionMs.
export function backgroundCue(target, { transitionMs = 600 } = {}) {
  if (target === null || typeof target !== 'object' || Array.isArray(target)) {
    throw new Error(`background needs an object such as { type: 'solid', color: '#1e293b' }, got ${JSON.stringify(target)}`);
  }
  return { target, transition_ms: transitionMs };
}
