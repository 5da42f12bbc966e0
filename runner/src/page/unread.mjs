// Decides what in this document may hold a closed shadow root no script of
// ours saw made, so the runner reads it, and holds it hidden meanwhile while
// a mask hides: a blank frame rather than a key. The HTML parser attaches
// the roots a text declares (`<template shadowrootmode="closed">`) and a
// clone copies clonable ones; the support cannot see into those, the runner
// reads them through the DevTools protocol and hands each one over. What is
// listed is what the parser was given, not a second reading of it:
//  - the HTML the document was made from (`htmlUnread`), until the runner
//    finds that the response its own loader got declares no root, or reads
//    the document: the response settles that HTML and nothing else;
//  - whatever a script wrote into the document (document.write, open), in
//    any pieces, which only the parser puts together, and a root element put
//    in its place behind the support's back (a test driver's document.open
//    from a world of its own) (`treeUnread`);
//  - each element a parser call filled with text that may declare a root,
//    before, during or after a mask (`toRead`);
//  - what a parser call or a clone made outside the document, read where it
//    is inserted (the registry's `unread`).
/* global supportArg */
import {
  append, atob, decode, documentElementOf, elementsUnder, firstChildElementOf, frameElementOf, getAttribute,
  hasMatch, includes, list, listLength, keyedMap, nextElementOf, readyStateOf, RegExpOf, slice,
  textIndexOf, tuple, urlOf, weakAdd, weakDelete, weakGet, weakHas, weakSet, weakUnset, WeakMapOf, win,
  addListener,
} from './builtins.mjs';
import { styleValue } from './geometry.mjs';
import { hideInline, isForced, restoreInline, restyle } from './hiding.mjs';
import { hiding, masks, tell } from './masks.mjs';
import { own, registry } from './registry.mjs';
import { clonableRootKnown, takeRoot } from './roots.mjs';

// Whether a text may declare a shadow root (the parser's own test of the
// attribute's name ignores case).
export const declaresRoot = new RegExpOf(supportArg.declares, 'i');

export const isUnread = (n) => weakHas(registry.unread, n);
// Marks `node` and everything under it to be read where it is inserted.
export const markUnread = (node) => {
  weakAdd(registry.unread, node);
  const all = elementsUnder(node);
  const n = listLength(all);
  for (let i = 0; i < n; i++) weakAdd(registry.unread, all[i]);
};
// Takes the marks off `el` and what it holds, now listed with it.
export const forgetUnread = (el) => {
  weakDelete(registry.unread, el);
  const all = elementsUnder(el);
  const n = listLength(all);
  for (let i = 0; i < n; i++) weakDelete(registry.unread, all[i]);
};

// Whether this document's HTML declares no closed root, as far as the
// support can tell: a data: URL and a srcdoc carry their HTML, an empty
// document has none; for the rest the runner reads the response.
const sourceURL = urlOf(own);
const sourceDeclaresNone = () => {
  if (sourceURL === 'about:blank') return true;
  try {
    if (sourceURL === 'about:srcdoc') return !hasMatch(declaresRoot, getAttribute(frameElementOf(win), 'srcdoc') ?? '');
    if (slice(sourceURL, 0, 5) === 'data:') {
      const comma = textIndexOf(sourceURL, ',');
      const head = slice(sourceURL, 0, comma);
      const body = slice(sourceURL, comma + 1);
      return !hasMatch(declaresRoot, hasMatch(/;base64$/i, head) ? atob(decode(body)) : decode(body));
    }
  } catch {
    // A frame of another origin, or a URL that does not decode.
  }
  return false;
};
let htmlUnread = !sourceDeclaresNone();
let treeUnread = false;
// Counts what made the document to be read whole since it was made, so a
// read that took it before the last such change leaves it to be read.
let changes = 0;
// The root element the document had when it was last read (or, for one
// whose HTML needs no read, the first it got): one in its place holds a
// tree nobody read.
let readRoot = documentElementOf(own);
export const rootReplaced = () => {
  const now = documentElementOf(own);
  if (readRoot === null && !htmlUnread) readRoot = now;
  return now !== readRoot;
};
const wholeUnread = () => htmlUnread || treeUnread || rootReplaced();
const loading = () => readyStateOf(own) === 'loading';
// The elements to read; beyond kListed of them the whole document is.
const kListed = 64;
let toRead = list();
// A read the runner has taken and not finished: its list → [the changes
// counted when it was taken, the root element then].
const reading = new WeakMapOf();
let inFlight = 0;

// Whether a clone made here may carry a clonable closed root no script of
// ours saw made.
export const mayClone = () => clonableRootKnown() || inFlight > 0 || toRead.length > 0 || wholeUnread();

// Element → its inline declarations before it was held hidden, as
// hideInline gives them.
export const held = keyedMap();
// Whether the document's own root is held hidden (a rule in the sheet).
let documentHeld = false;
export const holdingDocument = () => documentHeld;
const holdDocument = () => {
  if (documentHeld || !hiding()) return;
  documentHeld = true;
  restyle();
};
const hold = (el) => {
  if (held.has(el) || isForced(el)) return;
  // An element without a box of its own hides nothing: its children are.
  if (styleValue(el, 'display') === 'contents') {
    for (let c = firstChildElementOf(el); c; c = nextElementOf(c)) hold(c);
    return;
  }
  const before = hideInline(el);
  if (before === null) holdDocument();
  else held.set(el, before);
};
const release = (el) => {
  const before = held.get(el);
  if (before) {
    held.delete(el);
    restoreInline(el, before);
  }
  if (styleValue(el, 'display') === 'contents') for (let c = firstChildElementOf(el); c; c = nextElementOf(c)) release(c);
};
// Lets go of everything held: no mask hides any more.
export const releaseAll = () => {
  documentHeld = false;
  held.each((_, el) => {
    release(el);
  });
};
// Holds what is listed, while a mask hides.
export const holdListed = () => {
  if (!hiding()) return;
  if (wholeUnread()) holdDocument();
  for (let i = 0; i < toRead.length; i++) hold(toRead[i]);
};
export const listed = () => toRead.length > 0 || (wholeUnread() && !loading());
// Has the runner read the closed roots under `el`, an element of this
// document, held hidden meanwhile while a mask hides.
export const listElement = (el) => {
  if (!includes(toRead, el)) {
    if (toRead.length < kListed) {
      append(toRead, el);
    } else {
      treeUnread = true;
      changes++;
    }
  }
  holdListed();
  if (masks.size()) tell();
};
const parsed = () => {
  if (masks.size() && listed()) tell();
};
// document.open (a write after the document loaded opens it too) erases the
// document's listeners: each one is followed by this again.
const kCapture = true;
export const listen = () => addListener(own, 'readystatechange', parsed, kCapture);
// Something was written into the document, or its root replaced: it is read
// whole once its parser is done, held hidden till then.
export const wrote = () => {
  listen();
  treeUnread = true;
  changes++;
  holdListed();
  parsed();
};

// What the runner is to read: [elements, and the document itself to be read
// whole; what to call with the closed roots read in them; whether the
// document is there only for the HTML it was made from, which the response
// of the loader that made it may settle (the runner then hands over what it
// read of the elements alone); this document's frame element, null where its
// parent's origin hides it]; null for nothing. A document that is still
// loading is not listed: it is held hidden while a mask hides (holdListed)
// and told of once its parser is done (`parsed`).
export const take = () => {
  const taken = toRead;
  toRead = list();
  let htmlOnly = false;
  if (wholeUnread() && !loading()) {
    append(taken, own);
    // While its HTML is unread the document keeps the root element it had
    // when its support was installed, none for one made by its loader.
    htmlOnly = !treeUnread && (readRoot === null || !rootReplaced());
  }
  if (taken.length === 0) return null;
  weakSet(reading, taken, tuple(changes, documentElementOf(own)));
  inFlight++;
  let frameElement = null;
  try {
    frameElement = frameElementOf(win);
  } catch {
    // A window the page broke: the runner finds the frame on its own.
  }
  return tuple(taken, (found) => done(taken, found), htmlOnly, frameElement);
};

// The runner has handed over every closed root the read of `taken` found
// (`found`, array-like): gives for each whether a support took it, and lets
// go of what was held for the read.
const done = (taken, found) => {
  const read = weakGet(reading, taken);
  if (!read) return list();
  weakUnset(reading, taken);
  inFlight--;
  const took = list();
  for (let i = 0; i < found.length; i++) append(took, takeRoot(found[i]));
  for (let i = 0; i < taken.length; i++) {
    const n = taken[i];
    if (n === own) {
      // The document as it was when the read was taken is read, or its
      // loader's response declared no root: its HTML for good (the HTML a
      // document was made from never changes, and what a script puts in it
      // later is listed on its own), and what was written into it unless
      // something was written since (`changes`), which a later read covers.
      htmlUnread = false;
      if (changes === read[0]) treeUnread = false;
      readRoot = read[1];
    } else if (!includes(toRead, n)) {
      release(n);
    }
  }
  if (documentHeld && !wholeUnread()) {
    documentHeld = false;
    restyle();
  }
  // What came to be read meanwhile is read next.
  if (listed()) tell();
  return took;
};
