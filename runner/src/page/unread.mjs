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
//  - what a parser call or a clone made outside the document, what was
//    written into another document, and the contents of this document's
//    templates while its HTML or what was written into it may declare a root,
//    read where it is inserted (the registry's `unread`): a template's
//    content lives in a document of its own, which the parser fills and no
//    read of this one reaches, and what is stamped from it (a clone, an
//    import, the content moved in whole) carries the roots it declared.
/* global supportArg */
import {
  append, atob, contentOf, decode, documentElementOf, elementsUnder, firstChildElementOf, frameElementOf, getAttribute,
  hasMatch, includes, list, listLength, keyedMap, nextElementOf, readyStateOf, RegExpOf, slice,
  selectUnder, textIndexOf, tuple, urlOf, weakAdd, weakDelete, weakGet, weakHas, weakSet, weakUnset, WeakMapOf, win,
  addListener,
} from './builtins.mjs';
import { styleValue } from './geometry.mjs';
import { hideInline, isForced, restoreInline, restyle } from './hiding.mjs';
import { hiding, masks, tell } from './masks.mjs';
import { belowItsOrigin, own, registry } from './registry.mjs';
import { clonableRootKnown } from './roots.mjs';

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
// Marks what was written into this document, a frame's below a document of
// its origin, to be read where the page moves it into another document.
export const markWritten = () => {
  if (!belowItsOrigin) return;
  const all = elementsUnder(own);
  const n = listLength(all);
  for (let i = 0; i < n; i++) weakSet(registry.written, all[i], own);
};
// Whether `n` came here from another document than it was made or written
// in, unread.
export const cameUnread = (n) => {
  if (weakHas(registry.unread, n)) return true;
  const written = weakGet(registry.written, n);
  return written !== undefined && written !== own;
};
// Takes the marks off `el` and what it holds, now listed with it.
export const forgetUnread = (el) => {
  weakDelete(registry.unread, el);
  weakUnset(registry.written, el);
  const all = elementsUnder(el);
  const n = listLength(all);
  for (let i = 0; i < n; i++) {
    weakDelete(registry.unread, all[i]);
    weakUnset(registry.written, all[i]);
  }
};

// Whether this document's HTML declares no closed root, as far as the
// support can tell: a data: URL and a srcdoc carry their HTML, and a
// window's first, empty document has none; for the rest the runner reads the
// response, or the document when it came with none of its own. An
// about:blank document that took over its window's first one (its install
// reuses what that one kept) may hold whatever a javascript: URL gave.
const sourceURL = urlOf(own);
const sourceDeclaresNone = () => {
  if (sourceURL === 'about:blank') return !supportArg.kept;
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
// Whether the HTML this document was made from, or anything written into it,
// may have declared a root, read or not: what it declared in a template's
// content is never read with the document.
let htmlMayDeclare = htmlUnread;
let everWritten = false;
const templatesMayHold = () => htmlMayDeclare || everWritten;
// Marks the content of every template under `node` (and of those in them)
// to be read where it is inserted, while this document's templates may hold
// a declared root.
export const markTemplates = (node) => {
  if (!templatesMayHold()) return;
  const found = selectUnder(node, 'template');
  const n = listLength(found);
  for (let i = -1; i < n; i++) {
    let content;
    try {
      content = contentOf(i < 0 ? node : found[i]);
    } catch {
      // Not a template.
      continue;
    }
    if (isUnread(content)) continue;
    markUnread(content);
    markTemplates(content);
  }
};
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
// Whether only the HTML the document was made from is unread: while it is,
// the document keeps the root element it had when its support was
// installed, none for one made by its loader.
const onlyHtmlUnread = () => !treeUnread && (readRoot === null || !rootReplaced());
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
// A whole document is held while it loads, or when something was written
// into it. One that has loaded and is unread only for the HTML it was made
// from is not: the read that follows the mask's making settles it by its
// loader's response, or reads it, at once, and a page whose HTML declares no
// root is not blanked for it.
export const holdListed = () => {
  if (!hiding()) return;
  if (wholeUnread() && (loading() || !onlyHtmlUnread())) holdDocument();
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
  if (!masks.size()) return;
  // The parser may have filled templates since they were inserted.
  markTemplates(own);
  if (listed()) tell();
};
// document.open (a write after the document loaded opens it too) erases the
// document's listeners: each one is followed by this again.
const kCapture = true;
export const listen = () => addListener(own, 'readystatechange', parsed, kCapture);
// Something was written into the document, or its root replaced: it is read
// whole once its parser is done, held hidden till then.
export const wrote = () => {
  listen();
  everWritten = true;
  treeUnread = true;
  changes++;
  holdListed();
  parsed();
};

// What the runner is to read: [how many nodes it is to read; what to call
// once the closed roots in them were handed over, with whether the response
// of the loader that made the document settled its HTML without a read;
// whether the document is there only for the HTML it was made from, which
// the response of the loader that made it may settle (the runner then hands
// over what it read of the elements alone); this document's frame element,
// null where its parent's origin hides it; then the nodes: elements, and
// the document itself, last, to be read whole]; null for nothing. A
// document that is still loading is not listed: it is held hidden while a
// mask hides (holdListed) and told of once its parser is done (`parsed`).
export const take = () => {
  const taken = toRead;
  toRead = list();
  let htmlOnly = false;
  if (wholeUnread() && !loading()) {
    append(taken, own);
    htmlOnly = onlyHtmlUnread();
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
  const answer = tuple(taken.length, (settled) => done(taken, settled === true), htmlOnly, frameElement);
  for (let i = 0; i < taken.length; i++) append(answer, taken[i]);
  return answer;
};

// The runner has handed every closed root the read of `taken` found to the
// support of its host's document, or found that the response of the loader
// that made this document declares none (`settled`): lets go of what was
// held for the read.
const done = (taken, settled) => {
  const read = weakGet(reading, taken);
  if (!read) return;
  weakUnset(reading, taken);
  inFlight--;
  for (let i = 0; i < taken.length; i++) {
    const n = taken[i];
    if (n === own) {
      // The document as it was when the read was taken is read, or its
      // loader's response declared no root: its HTML for good (the HTML a
      // document was made from never changes, and what a script puts in it
      // later is listed on its own), and what was written into it unless
      // something was written since (`changes`), which a later read covers.
      htmlUnread = false;
      // Only a response that declares none says so of the document's
      // templates too: a read of the document does not reach their content.
      if (settled) htmlMayDeclare = false;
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
};
