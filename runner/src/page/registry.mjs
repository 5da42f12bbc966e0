// Decides which supports of the page's other documents this one trusts, and
// what the documents of one origin share: one registry for the documents of
// this origin under the highest one of it above this document.
//
// The highest document of an origin is the top one, or one whose parent is
// of another origin: either way it is a document the browser loaded, so its
// init script ran before any script of its page, and what it holds under the
// run's key is its own support's; or one that was there when the support
// was installed, whose page had never seen the key. So the secret goes to
// that support only. A document of this origin that ran no init script (one
// that took over its frame's first, empty document) may hold something of
// its page's under the key: it is reached through the registry (`gates`),
// never through what it holds.
/* global supportArg */
import { WeakMapOf, WeakSetOf, freeze, hasOwn, parentOf, weakGet, win } from './builtins.mjs';

export const own = document;
export const key = supportArg.key;
export const secret = supportArg.secret;

// `unread`: nodes a parser call or a clone made outside a document, read
// where they are inserted (a page may move them between its frames);
// `written`: element → the frame's document it was written into, read where
// it is inserted into another; `closedRoots`: host → the closed root a
// support of this origin knows on it, which the document the host is moved
// into takes;
// `clonable`: the documents without a support where a script made a
// clonable closed root; `installs`: for each window, the install of its
// support, which the document that takes the window over runs; `gates`:
// each document's support, as the support put it there.
const highest = (() => {
  let w = win;
  try {
    for (let up = parentOf(w); up !== w && up.document; w = up, up = parentOf(w));
  } catch {
    // A frame of another origin above: the search stops below it.
  }
  return w;
})();
// Whether a document of this origin lies above this one, into which its page
// may move what it made here.
export const belowItsOrigin = highest !== win;
export const registry = (() => {
  const highestSupport = belowItsOrigin ? highest.document[key]?.(secret) : null;
  return highestSupport?.registry ?? freeze({ __proto__: null, unread: new WeakSetOf(), written: new WeakMapOf(),
    closedRoots: new WeakMapOf(), clonable: new WeakSetOf(), installs: new WeakMapOf(), gates: new WeakMapOf() });
})();

// The gate of `doc`, another document of the page, for its public ops: the
// one its support put in this registry, or what it holds under the key (a
// document of this origin another origin's registry holds, after its page
// set document.domain); null for this document or one with neither.
export const gateOf = (doc) =>
  (doc === own ? null : weakGet(registry.gates, doc) ?? (hasOwn(doc, key) ? doc[key] : null));
