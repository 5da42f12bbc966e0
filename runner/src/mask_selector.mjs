// The selector of a mask or spotlight made from a selector: what the page's
// own style rules and queries can match, so that the page hides every
// element it matches before that element is painted. A CSS selector, or a
// chain of them through iframes as Playwright's frame locators write it:
// the parts before each enter-frame select the iframe elements, the last
// one the elements inside the innermost frame.
import { show } from './helper_checks.mjs';

const kEnterFrame = /\s*>>\s*internal:control=enter-frame\s*>>\s*/;

// Playwright's other selector engines and its own syntax, which no style
// rule can match: an engine prefix ("text=", "role=", "xpath=",
// "internal:text="...), chaining with ">>", XPath ("//", "..", "("),
// quoted text. Its pseudo-classes (":has-text()", ":visible"...) are not
// CSS either; the page's own parser refuses them.
const kNotCss = /^(?!css=)[a-zA-Z_][\w-]*(:[\w-]+)?=|>>|^\/\/|^\.\.|^\(|^["'`]/;

// The error of `what` ('mask' or 'spotlight') refusing `selector`.
export function refusedSelector(what, selector) {
  const how = what === 'mask' ? 'hide' : 'follow';
  return new Error(`${what}: cannot ${how} ${show(selector)} in the page before it is painted: a ${what} takes a ` +
    'CSS selector, optionally inside frames reached with ">> internal:control=enter-frame >>"');
}

// The parts of `selector` (the iframes' selectors, then the element's),
// each a text for querySelectorAll; refuses what is not CSS in form. The
// page still checks that each part parses as CSS (`checkInPage`).
export function maskChain(what, selector) {
  const parts = selector.split(kEnterFrame).map((p) => p.trim().replace(/^css=/, '').trim());
  if (parts.some((p) => p === '' || kNotCss.test(p))) throw refusedSelector(what, selector);
  return parts;
}

// The error of `what` whose element, found by the page's locator, is not
// one the selector matches as a style rule would: one inside a shadow root
// that only a selector reaching across the shadow root's edge names.
export function inShadowTree(what, selector) {
  const how = what === 'mask' ? 'hide' : 'follow';
  return new Error(`${what}: cannot ${how} ${show(selector)} in the page before it is painted: it lies inside a ` +
    'shadow root, and inside a shadow root a selector matches as a style rule of that shadow root would, ' +
    'without the elements outside it: name the element by what lies inside the shadow root');
}

// The error of a mask whose element the page shows although the mask hides
// it (`why` says how).
export function undoneHiding(what, selector, why) {
  return new Error(`${what}: the page shows an element that ${show(selector)} matches although the mask hides ` +
    `it: ${why}`);
}
