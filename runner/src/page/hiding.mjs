// Decides how what a mask selects is hidden, and whether it is: one rule per
// hiding mask in a cascade layer of the support's own sheet, adopted by the
// document and each shadow root it knows; the same declarations inline,
// important, for an element the page's own important styles win over; and
// the check that an element is hidden indeed.
//
// Two properties hide, each of which alone paints nothing of the element and
// what it holds, moves nothing and leaves it clickable, so a page that forces
// one of them back (an inline important opacity) still shows nothing. A
// transition outranks important styles, but only a transition the page's own
// styles start: mask-image is discrete, and discrete properties transition
// only with allow-discrete, which the rule turns off; an opacity transition
// (`transition: all`) is left to run behind the mask-image. Animations rank
// below important styles.
import { hides } from './config.mjs';
import { styleOf } from './geometry.mjs';
import { liveRoots } from './roots.mjs';
import { hidingMasks } from './state.mjs';
import { weakList } from './weak_list.mjs';

export const kHideText = hides.map(([p, v]) => `${p}: ${v} !important;`).join(' ');

export const sheet = new CSSStyleSheet();

// The sheets a document or shadow root has adopted are a list the platform
// keeps: the sheet goes last in it, in place, so that nothing the page adds
// later is painted without it. One the page set anew (hook.mjs tells) gets
// it back at once.
export const keepLast = (holder) => {
  try {
    const sheets = holder.adoptedStyleSheets;
    const at = sheets.indexOf(sheet);
    if (at >= 0 && at === sheets.length - 1) return;
    if (at >= 0) sheets.splice(at, 1);
    sheets.push(sheet);
  } catch {
    // A shadow root moved to another document takes no sheet of this one.
  }
};
// `live`: the shadow roots in the document now, when the caller has them.
export const adopt = (live = liveRoots()) => {
  keepLast(document);
  for (const r of live) keepLast(r);
};
// The first holder that has lost the sheet, or null.
export const sheetLost = () => {
  for (const h of [document, ...liveRoots()]) {
    try {
      if (!h.adoptedStyleSheets.includes(sheet)) return h;
    } catch {}
  }
  return null;
};

const inlineStyleOf = (el) => el.style ?? null;
// Gives `el` the hiding declarations inline, important; gives what it had
// inline before, as [property, value, priority], for restoreInline; null for
// an element without an inline style.
const hideInline = (el) => {
  const s = inlineStyleOf(el);
  if (!s) return null;
  const before = hides.map(([p]) => [p, s.getPropertyValue(p), s.getPropertyPriority(p)]);
  for (const [p, v] of hides) s.setProperty(p, v, 'important');
  return before;
};
const restoreInline = (el, before) => {
  const s = inlineStyleOf(el);
  for (const [p, v, priority] of before) s.setProperty(p, v, priority);
};

// Important declarations of a layer win over those of later layers and of
// none; the page's inline important styles alone still win.
export const restyle = () => {
  const rules = hidingMasks().map((m) => `${m.selector} { ${kHideText} }`);
  sheet.replaceSync(`@layer tapeloom-masks-1f7c { ${rules.join('\n')} }`);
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
  const display = s.getPropertyValue('display');
  if (display === '') return null;
  if (display === 'contents') {
    return 'it has display: contents, so it has no box of its own to hide and what it holds shows';
  }
  const opacity = s.getPropertyValue('opacity'), maskImage = s.getPropertyValue('mask-image');
  if (opacity === '0' || kClear.test(maskImage)) return null;
  const values = [];
  if (opacity !== '') values.push(`opacity ${opacity}`);
  if (maskImage !== '') values.push(`mask-image ${maskImage}`);
  const why = 'its own styles or script show it';
  return values.length ? `${why} (${values.join(', ')})` : why;
};

// The page's own important styles (inline, in a cascade layer it declared
// before ours, or in a shadow root's styles for the element it holds in a
// slot) may win over the rule: such an element gets the same declarations
// inline until no mask hides it any more. One the page shows again after that
// is beyond repair: the mask fails. The support holds such an element weakly:
// one the page let go of (replaced, say) goes, and with it what it held.
// Element → its inline declarations before, as hideInline gives them.
const forced = new WeakMap();
const forcedList = weakList();
// Gives back their own inline styles to the elements no hiding mask selects.
export const unforce = () => {
  const masks = hidingMasks();
  forcedList.filter((el) => {
    if (masks.some((m) => el.matches(m.selector))) return true;
    const before = forced.get(el);
    forced.delete(el);
    if (before) restoreInline(el, before);
    return false;
  });
};
// Why `el`, which a hiding mask selects, shows after the support did what it
// could, or null when it is hidden.
export const stillShown = (el) => {
  if (shown(el) === null) return null;
  if (!forced.has(el)) {
    forced.set(el, hideInline(el));
    forcedList.add(el);
  }
  return shown(el);
};
