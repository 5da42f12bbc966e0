// Decides which shadow roots of this document the support knows, so that a
// mask's rule is in each of them (the document's own rules do not reach
// inside). From this world every root shows, closed ones too
// (chrome.dom.openOrClosedShadowRoot). While a mask is on, an observer of
// the document and of each root it knows sees every element inserted, and
// each root on it or under it is taken before the next paint (an observer's
// records come at the end of the task that made the change). When a mask is
// made, the whole tree is looked through once.
//
// What makes no record: a root a script attaches to an element already in
// the document, which the page's own world tells at once (hook.mjs), and a
// root the parser declares on an element inserted in an earlier turn, which
// lies on the parser's way down the tree (the last child at each level) and
// is looked for there at every turn and animation frame while the document
// loads, and once more as the parser ends (the document turns interactive
// in the parser's last task, before anything more is painted).
import { events } from './config.mjs';
import { weakList } from './weak_list.mjs';

const roots = weakList();
const known = new WeakSet();
// The roots the page's own world does not know (neither a script attached
// them nor were they handed to it): the runner hands them over so that
// Playwright's locators reach what they hold.
const unhanded = weakList();
const taken = [];
let watching = false;

// The hook's line (hook.mjs): a node of the page's world, out of the
// document, handed over as the document starts, before any script of the
// page; on it the support tells the hook whether it watches, so that the
// hook tells each root a script attaches only while a mask is on.
let line = null;
const lineCame = (event) => {
  document.removeEventListener(events.line, lineCame, true);
  line = event.relatedTarget ?? null;
  if (watching) tellHook(events.watch);
};
document.addEventListener(events.line, lineCame, true);
const tellHook = (type) => line?.dispatchEvent(new Event(type));
// Whether the page's world knows `root` (its hook answers on each root it
// keeps).
const hookKnows = (root) => !root.dispatchEvent(new Event(events.ask, { cancelable: true }));

// Calls `fn(root)` for each root taken from now on.
export const onRoot = (fn) => taken.push(fn);

// The elements that may hold a shadow root: custom elements and these.
const kHosts = new Set(['article', 'aside', 'blockquote', 'body', 'div', 'footer', 'h1', 'h2', 'h3', 'h4', 'h5',
  'h6', 'header', 'main', 'nav', 'p', 'section', 'span']);
// Bound once: the lookup of the extension's API on every call costs as much
// as the call.
const openOrClosedShadowRoot = chrome.dom.openOrClosedShadowRoot.bind(chrome.dom);
const rootOf = (el) => {
  const name = el.localName;
  if (!kHosts.has(name) && !name.includes('-')) return null;
  try {
    return openOrClosedShadowRoot(el) ?? null;
  } catch {
    return null;
  }
};

// The roots whose hosts are in this document now.
export const liveRoots = () => {
  const live = [];
  roots.forEach((r) => {
    if (r.host.isConnected && r.host.ownerDocument === document) live.push(r);
  });
  return live;
};
export const isKnown = (root) => known.has(root);

// The support's listeners on the document. `document.open` (a page's own,
// or Playwright's setContent) takes every listener off the document, while
// the document and this world stay: they are put back when the document's
// own children change, and when a mask is made.
const onDocument = [];
export const listenOnDocument = (type, fn) => {
  onDocument.push([type, fn]);
  document.addEventListener(type, fn, true);
};
const listenAgain = () => {
  for (const [type, fn] of onDocument) document.addEventListener(type, fn, true);
};

const observer = new MutationObserver((records) => {
  for (const record of records) {
    if (record.target === document) listenAgain();
    for (const node of record.addedNodes) if (node.nodeType === Node.ELEMENT_NODE) look(node);
  }
  if (document.readyState === 'loading') followParser();
});
const kTree = { childList: true, subtree: true };

const take = (root, hooked) => {
  if (known.has(root)) return false;
  known.add(root);
  roots.add(root);
  if (!hooked && !hookKnows(root)) unhanded.add(root);
  // A host the page's world tells of lies in this root.
  root.addEventListener(events.root, heard, true);
  if (watching) observer.observe(root, kTree);
  for (const fn of taken) fn(root);
  return true;
};

// Takes every root on `node` (an element, document or root) and under it,
// walking the tree (cheaper than a query for the few elements a change of
// the page usually inserts).
const look = (node) => {
  const pending = [node];
  while (pending.length) {
    const n = pending.pop();
    if (n.nodeType === Node.ELEMENT_NODE) {
      const r = rootOf(n);
      if (r && take(r, false)) pending.push(r);
    }
    for (let el = n.firstElementChild; el; el = el.nextElementSibling) pending.push(el);
  }
};

// The elements on the parser's way down at the last look, looked at again
// at the next: one whose root the parser declared since then may have left
// that way by now.
let lastWay = [];
const followParser = () => {
  const way = [];
  for (let el = document.documentElement; el;) {
    way.push(el);
    const r = rootOf(el);
    if (r && take(r, false)) look(r);
    el = (r?.lastElementChild ?? null) || el.lastElementChild;
  }
  for (const el of lastWay) {
    const r = rootOf(el);
    if (r && take(r, false)) look(r);
  }
  lastWay = way;
};

// A host the page's world attached a root to.
const heard = (event) => {
  const host = event.target;
  const r = rootOf(host);
  if (r && take(r, true)) look(r);
};
listenOnDocument(events.root, heard);
listenOnDocument('readystatechange', () => {
  if (watching && document.readyState === 'interactive') followParser();
});

// From the first mask on: the tree now, and every change before its paint.
export const watch = () => {
  listenAgain();
  if (watching) return;
  watching = true;
  // The hook tells each root from now on; those attached before are in the
  // tree looked through now, or come into it later, in a record.
  tellHook(events.watch);
  look(document);
  observer.observe(document, kTree);
  for (const r of liveRoots()) observer.observe(r, kTree);
  if (document.readyState === 'loading') followParser();
};
export const stopWatching = () => {
  watching = false;
  tellHook(events.unwatch);
  observer.disconnect();
};
// At each animation frame while the document loads.
export const lookWhileLoading = () => {
  if (watching && document.readyState === 'loading') followParser();
};

// The roots the page's world does not know yet, taken off the list.
export const takeUnhanded = () => {
  const out = [];
  unhanded.forEach((r) => {
    if (r.host.isConnected) out.push(r);
  });
  unhanded.clear();
  return out;
};
export const hasUnhanded = () => unhanded.size > 0;
