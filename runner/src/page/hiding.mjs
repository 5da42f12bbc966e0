// Decides how what a mask selects is hidden, and whether it is: one rule per
// hiding mask in a cascade layer of the support's own sheet, adopted by the
// document and each shadow root it knows; the same declarations inline,
// important, for an element the page's own important styles win over, or
// one held hidden until it has been read; and the check that an element is
// hidden indeed.
//
// Two properties hide, each of which alone paints nothing of the element and
// what it holds, moves nothing and leaves it clickable, so a page that forces
// one of them back (an inline important opacity) still shows nothing. A
// transition outranks important styles, but only a transition the page's own
// styles start: mask-image is discrete, and discrete properties transition
// only with allow-discrete, which the rule turns off; an opacity transition
// (`transition: all`) is left to run behind the mask-image. Animations rank
// below important styles.
/* global supportArg */
import {
  Sheet, adoptedSheets, append, defineOwn, documentProto, exec, fromFirstGetter, getPropertyPriority, getPropertyValue, includes, indexOf, join,
  keyedMap, list, matches, replaceSync, rootAdoptedSheets, rootProto, setProperty, styleGetters, tuple, uncurry, weakHas,
} from './builtins.mjs';
import { styleOf } from './geometry.mjs';
import { hiding, hidingMasks } from './masks.mjs';
import { knownRoots, liveRoots } from './roots.mjs';
import { holdingDocument, held } from './unread.mjs';
import { own } from './registry.mjs';

const kHides = supportArg.hides;
const kHideText = (() => {
  const parts = list();
  for (let i = 0; i < kHides.length; i++) append(parts, `${kHides[i][0]}: ${kHides[i][1]} !important;`);
  return join(parts, ' ');
})();

export const sheet = new Sheet();

const getAdopted = uncurry(adoptedSheets.get), setAdopted = uncurry(adoptedSheets.set);
const getRootAdopted = uncurry(rootAdoptedSheets.get), setRootAdopted = uncurry(rootAdoptedSheets.set);

// The sheets a document or shadow root has adopted are a list the platform
// keeps: the sheet is appended to it in place, never set anew, so no list of
// the page's making goes through its iterators.
const adoptInto = (holder, get) => {
  try {
    const sheets = get(holder);
    if (!includes(sheets, sheet)) sheets[sheets.length] = sheet;
  } catch {
    // A shadow root moved to another document takes no sheet of this one.
  }
};
export const adoptIntoRoot = (root) => adoptInto(root, getRootAdopted);
export const adopt = () => {
  adoptInto(own, getAdopted);
  const live = liveRoots();
  for (let i = 0; i < live.length; i++) adoptInto(live[i], getRootAdopted);
};

// A page (or a framework) that sets the list of sheets of its document or
// shadow root keeps the support's last in it, so nothing it adds later is
// painted before the next animation frame adopts the sheet again.
const keepLast = (sheets) => {
  const at = indexOf(sheets, sheet);
  const n = sheets.length;
  if (at >= 0 && at === n - 1) return;
  const after = list();
  if (at >= 0) {
    for (let i = at + 1; i < n; i++) append(after, sheets[i]);
    sheets.length = at;
  }
  for (let i = 0; i < after.length; i++) sheets[sheets.length] = after[i];
  sheets[sheets.length] = sheet;
};
export const keepSheetLast = () => {
  const wrapSetter = (proto, d, get, set) => {
    defineOwn(proto, 'adoptedStyleSheets', { __proto__: null, get: d.get, enumerable: d.enumerable,
      configurable: d.configurable, set: function adoptedStyleSheets(sheets) {
        set(this, sheets);
        if (!hiding() || (this !== own && !weakHas(knownRoots, this))) return;
        keepLast(get(this));
      } });
  };
  wrapSetter(documentProto, adoptedSheets, getAdopted, setAdopted);
  wrapSetter(rootProto, rootAdoptedSheets, getRootAdopted, setRootAdopted);
};

// The element's inline style, whatever kind of element it is; null for one
// without.
const inlineStyleOf = (el) => fromFirstGetter(styleGetters, el);
// Gives `el` the hiding declarations inline, important; gives what it had
// inline before, as [property, value, priority], for restoreInline; null for
// an element without an inline style.
export const hideInline = (el) => {
  const s = inlineStyleOf(el);
  if (!s) return null;
  const before = list();
  for (let i = 0; i < kHides.length; i++) {
    const p = kHides[i][0];
    append(before, tuple(p, getPropertyValue(s, p), getPropertyPriority(s, p)));
  }
  for (let i = 0; i < kHides.length; i++) setProperty(s, kHides[i][0], kHides[i][1], 'important');
  return before;
};
export const restoreInline = (el, before) => {
  const s = inlineStyleOf(el);
  for (let i = 0; i < before.length; i++) setProperty(s, before[i][0], before[i][1], before[i][2]);
};

// Important declarations of a layer win over those of later layers and of
// none; the page's inline important styles alone still win.
export const restyle = () => {
  const rules = list();
  const masks = hidingMasks();
  for (let i = 0; i < masks.length; i++) append(rules, `${masks[i].selector} { ${kHideText} }`);
  if (holdingDocument() && rules.length) append(rules, `:root { ${kHideText} }`);
  replaceSync(sheet, `@layer tapeloom-masks-1f7c { ${join(rules, '\n')} }`);
  if (rules.length) adopt();
};

// Why `el` may be painted although a mask hides it, or null when it is
// hidden: neither of the hiding properties holds (the page's own important
// styles or script won over both), or it has no box of its own that they
// could hide.
//
// An element the browser gives no style at all (every styled element has a
// display) is outside the flat tree: a light child that no slot of its
// host's shadow root takes, or what such a child holds. Nothing of it is
// rendered, so nothing shows. A slot that takes it later gives it the
// rule's style and a box in the same rendering, and the check on that
// frame's animation callbacks, before its paint, sees it as any other.
const kClear = /^linear-gradient\((rgba\(\d+, \d+, \d+, 0\)|transparent), (rgba\(\d+, \d+, \d+, 0\)|transparent)\)$/;
const shown = (el) => {
  const s = styleOf(el);
  const display = getPropertyValue(s, 'display');
  if (display === '') return null;
  if (display === 'contents') {
    return 'it has display: contents, so it has no box of its own to hide and what it holds shows';
  }
  const opacity = getPropertyValue(s, 'opacity'), maskImage = getPropertyValue(s, 'mask-image');
  if (opacity === '0' || exec(kClear, maskImage) !== null) return null;
  const values = list();
  if (opacity !== '') append(values, `opacity ${opacity}`);
  if (maskImage !== '') append(values, `mask-image ${maskImage}`);
  const why = 'its own styles or script show it';
  return values.length ? `${why} (${join(values, ', ')})` : why;
};

// The page's own important styles (inline, in a cascade layer it declared
// before ours, or in a shadow root's styles for the element it holds in a
// slot) may win over the rule: such an element gets the same declarations
// inline until no mask hides it any more. One the page shows again after that
// is beyond repair: the mask fails.
// Element → its inline declarations before, as hideInline gives them.
const forced = keyedMap();
export const isForced = (el) => forced.has(el);
const force = (el) => {
  // One held for the runner keeps what it had before the hold.
  const before = held.get(el);
  held.delete(el);
  forced.set(el, before ?? hideInline(el));
};
// Gives back their own inline styles to the elements no hiding mask selects.
export const unforce = () => {
  const masks = hidingMasks();
  forced.each((before, el) => {
    for (let i = 0; i < masks.length; i++) if (matches(el, masks[i].selector)) return;
    forced.delete(el);
    if (before) restoreInline(el, before);
  });
};
// Why `el`, which a hiding mask selects, shows after the support did what it
// could, or null when it is hidden.
export const stillShown = (el) => {
  if (shown(el) === null) return null;
  if (!forced.has(el)) force(el);
  return shown(el);
};
