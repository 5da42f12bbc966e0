// What masks made from selectors need inside the page, and the runner's side
// of it. Every document of the page (every frame, after every navigation)
// gets the support before its own scripts run; in it, each mask
//  - hides what its selector matches, through a style rule the document
//    and each of its shadow roots hold in a stylesheet of their own, before
//    any of it is painted;
//  - checks on every animation frame that each of its elements is hidden
//    indeed, and reports the mask as failed when the page undoes it;
//  - is measured on every animation frame: the boxes of its elements, or,
//    in a document that holds the iframes its selector goes through, where
//    those iframes show their frames; what changed goes to the runner,
//    stamped with the frame's time on the wall clock.
// The support keeps the browser's own animation frames, clock and style
// functions from before the page's scripts ran, so a page (or a script)
// that fakes its clock or replaces them moves no mask.
import { randomBytes } from 'node:crypto';
import { selectors } from 'playwright-core';
import { kQuietMs } from './mask_follow.mjs';
import { kReplaced } from './reveal.mjs';
import { NavigatingError, PageBrokeError, PageDocuments } from './page_documents.mjs';
import { RootReader } from './shadow_roots.mjs';
import { orWithin } from './within.mjs';

// Where a document keeps its support: not enumerable, not deletable, not
// writable, on the document (a window may outlive its document). What is
// kept there gives the support only to a caller with this run's secret, which
// reaches the page only through the protocol (page_documents.mjs) and from
// one support to another: a page can neither call the support's ops nor
// replace them. It may call the public ops, which add work and settle
// nothing.
const kSupportKey = `__tl_${randomBytes(6).toString('hex')}`;
const kSecret = randomBytes(16).toString('hex');
const kBinding = '__tapeloomMaskBoxes';
// Playwright's selector engine for a mask's elements: `tapeloom-mask=<the
// mask's id, URI-encoded>` selects, in one document, what the mask's rule
// matches there and in every shadow root the support knows of, closed ones
// too, which Playwright's own CSS does not reach.
const kEngine = 'tapeloom-mask';

// How a mask hides an element: two properties, each of which alone paints
// nothing of the element and what it holds, moves nothing and leaves it
// clickable, so a page that forces one of them back (an inline important
// opacity) still shows nothing. A transition outranks important styles, but
// only a transition the page's own styles start: mask-image is discrete,
// and discrete properties transition only with allow-discrete, which the
// rule turns off; an opacity transition (`transition: all`) is left to run
// behind the mask-image. Animations rank below important styles.
const kHideDeclarations = [['opacity', '0'], ['mask-image', 'linear-gradient(#0000, #0000)'],
  ['transition-behavior', 'normal']];

// In the page: installs the support in this document once. After a box
// changed, its document goes on reporting it for `quietMs`, and in the
// first frame after that.
function installSupport(arg) {
  const { key, binding, quietMs, hides, secret } = arg;
  if (Object.prototype.hasOwnProperty.call(document, key)) return;
  const own = document;
  const raf = window.requestAnimationFrame;
  const perfNow = performance.now.bind(performance);
  const timeOrigin = performance.timeOrigin;
  const computed = window.getComputedStyle;
  const Sheet = window.CSSStyleSheet;
  const replaceSync = Sheet.prototype.replaceSync;
  const adopted = Object.getOwnPropertyDescriptor(Document.prototype, 'adoptedStyleSheets');
  const rootAdopted = Object.getOwnPropertyDescriptor(ShadowRoot.prototype, 'adoptedStyleSheets');
  const Root = window.ShadowRoot;
  const attach = Element.prototype.attachShadow;
  const queryAll = Document.prototype.querySelectorAll;
  const queryAllIn = DocumentFragment.prototype.querySelectorAll;
  const queryAllUnder = Element.prototype.querySelectorAll;
  const parseCheck = DocumentFragment.prototype.querySelector;
  const rectOf = Element.prototype.getBoundingClientRect;
  const checkVisibility = Element.prototype.checkVisibility;
  const matches = Element.prototype.matches;
  const Observer = window.MutationObserver;
  const deref = WeakRef.prototype.deref;
  const hasOwn = Object.prototype.hasOwnProperty;
  const freeze = Object.freeze;
  const bare = Object.setPrototypeOf;
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name)?.get;
  // Throws for anything but a real shadow root, of any realm.
  const rootHost = getter(Root.prototype, 'host');
  const rootMode = getter(Root.prototype, 'mode');
  const rootClonable = getter(Root.prototype, 'clonable') ?? (() => false);
  const isConnected = getter(Node.prototype, 'isConnected');
  // Throws for anything but a node, of any realm.
  const nodeTypeOf = getter(Node.prototype, 'nodeType');
  const ownerOf = getter(Node.prototype, 'ownerDocument');
  const parentNodeOf = getter(Node.prototype, 'parentNode');
  const rootNodeOf = Node.prototype.getRootNode;
  const contentOf = getter(HTMLTemplateElement.prototype, 'content');
  const documentElementOf = getter(Document.prototype, 'documentElement');
  const urlOf = getter(Document.prototype, 'URL');
  const readyStateOf = getter(Document.prototype, 'readyState');
  // An element's inline style, and the declaration's own methods: the hold
  // below must hide what it holds whatever the page made of them.
  const styleGetters = [getter(HTMLElement.prototype, 'style'), getter(SVGElement.prototype, 'style'),
    window.MathMLElement && getter(MathMLElement.prototype, 'style')];
  const { getPropertyValue, getPropertyPriority, setProperty } = CSSStyleDeclaration.prototype;
  // This window's frames and parent, each a property of the window that the
  // page may replace by assignment.
  const frameCount = getter(window, 'length');
  const parentOf = getter(window, 'parent');
  const frameElementGetter = getter(window, 'frameElement');
  const frameWindows = [HTMLIFrameElement, HTMLFrameElement, HTMLObjectElement]
    .map((C) => getter(C.prototype, 'contentWindow'));
  // Trusted Types: a TrustedHTML's own text (the toString that throws for
  // anything else), and the factory's default policy, which rewrites the
  // text a parser call is given where the page enforces them.
  const trustedText = window.TrustedHTML?.prototype.toString;
  const types = window.trustedTypes;
  const defaultPolicyOf = types && getter(Object.getPrototypeOf(types), 'defaultPolicy');
  const getAttribute = Element.prototype.getAttribute;
  const addListener = EventTarget.prototype.addEventListener;
  const atob = window.atob;
  const toText = String;
  const apply = Reflect.apply;
  const { add: weakAdd, has: weakHas, delete: weakDel } = WeakSet.prototype;
  const { get: mapGet, set: mapSet, delete: mapDelete } = WeakMap.prototype;
  const WeakSetOf = WeakSet, WeakMapOf = WeakMap;
  // A map whose methods and iteration are the ones kept now: a page that
  // replaces Map's, or the iterators', cannot empty what the support keeps
  // or the checks it runs over it. `each(fn)` calls fn(value, key) for every
  // entry, in order, until fn gives false.
  const MapOf = Map;
  const { get: keyedGet, set: keyedSet, has: keyedHas, delete: keyedDelete, entries: keyedEntries } = Map.prototype;
  const keyedSize = getter(Map.prototype, 'size');
  const nextEntry = Object.getPrototypeOf(new Map().entries()).next;
  const keyed = () => {
    const m = new MapOf();
    return freeze(bare({
      get: (k) => keyedGet.call(m, k),
      set: (k, v) => {
        keyedSet.call(m, k, v);
      },
      has: (k) => keyedHas.call(m, k),
      delete: (k) => keyedDelete.call(m, k),
      get size() {
        return keyedSize.call(m);
      },
      each: (fn) => {
        const it = keyedEntries.call(m);
        for (let e = nextEntry.call(it); !e.done; e = nextEntry.call(it)) if (fn(e.value[1], e.value[0]) === false) return;
      },
    }, null));
  };
  // A list that no setter the page puts on Array.prototype sees filled.
  const list = () => bare([], null);
  const append = (a, v) => {
    a[a.length] = v;
  };
  const addedOf = getter(MutationRecord.prototype, 'addedNodes');
  // The language's built-ins the support calls, as they are before the
  // page's scripts run: a page may replace any of them later (a polyfill, a
  // patch of its own). Calls, iteration and the collections' own methods
  // are the page's to leave alone, as its own code needs them.
  const { filter, map, some, every, includes, join, push, unshift, indexOf, splice } = Array.prototype;
  const { max, min } = Math;
  // A regular expression's test looks its exec up on the expression: the
  // built-in exec is called as it is.
  const { exec } = RegExp.prototype;
  const hasMatch = (re, text) => exec.call(re, text) !== null;
  const { trim, slice } = String.prototype;
  const decode = window.decodeURIComponent;
  const number = window.parseFloat;
  const bound = window[binding];
  const style = (el) => computed.call(window, el);
  const box = (el) => rectOf.call(el);
  // Whether the browser renders `el`: not under display: none, nor in
  // content it skips (content-visibility: hidden, as in a closed details;
  // auto, away from the viewport). A skipped element is laid out when asked
  // for its box, at a place where nothing of it shows yet.
  const rendered = (el) => checkVisibility.call(el, { contentVisibilityAuto: true });

  // This document's place among the frames: the index of each window in
  // its parent's frames, from the top. Readable across origins.
  const pathOf = () => {
    const path = list();
    for (let w = window; w !== parentOf.call(w); w = parentOf.call(w)) {
      const p = parentOf.call(w);
      const n = frameCount.call(p);
      let i = 0;
      while (i < n && p[i] !== w) i++;
      unshift.call(path, i);
    }
    return path;
  };

  // Whether the frame elements above this document match `frames`, the
  // iframe selectors from the top. A frame element in another origin cannot
  // be checked and counts as matching: hiding too much shows no secret.
  const onChain = (frames, depth) => {
    let w = window;
    for (let level = depth - 1; level >= 0; level--, w = parentOf.call(w)) {
      let el = null;
      try {
        el = frameElementGetter.call(w);
      } catch {}
      if (el && !matches.call(el, frames[level])) return false;
    }
    return true;
  };

  // Whether `el` lies in `root`, across the edges of shadow roots.
  const within = (el, root) => {
    for (let n = el; n; n = n.parentNode ?? n.host) if (n === root) return true;
    return false;
  };

  // The element `n` is laid out in: across shadow roots, the slot it is
  // given to (unless a closed shadow root keeps it), or the host of the
  // shadow root it lies in.
  const layoutParent = (n) => {
    if (n.assignedSlot) return n.assignedSlot;
    const p = n.parentNode;
    return p instanceof Root ? p.host : n.parentElement;
  };

  // The part of a viewport rectangle of `el`'s (left, top, right, bottom)
  // that can show: cut by every ancestor that clips it (overflow other than
  // visible). An absolutely positioned box is clipped only by ancestors
  // from its containing block (the nearest positioned one) up; one inside a
  // fixed box by nothing above it. Gives [x, y, w, h].
  const visible = (el, left, top, right, bottom) => {
    const root = own.documentElement;
    let escaping = false;
    for (let n = el; ;) {
      const position = style(n).position;
      if (position === 'fixed') break;
      if (position === 'absolute') escaping = true;
      const a = layoutParent(n);
      if (!a || a === root || a === own.body) break;
      const s = style(a);
      const positioned = s.position !== 'static';
      if ((!escaping || positioned) && !(s.overflowX === 'visible' && s.overflowY === 'visible')) {
        const c = box(a);
        left = max(left, c.left + a.clientLeft);
        top = max(top, c.top + a.clientTop);
        right = min(right, c.left + a.clientLeft + a.clientWidth);
        bottom = min(bottom, c.top + a.clientTop + a.clientHeight);
      }
      if (positioned) escaping = false;
      n = a;
    }
    return [left, top, max(0, right - left), max(0, bottom - top)];
  };

  // An element's visible box; none for one not rendered.
  const elementBox = (el) => {
    if (!rendered(el)) return [0, 0, 0, 0];
    const r = box(el);
    return visible(el, r.left, r.top, r.right, r.bottom);
  };

  // An iframe's frame as [index in this window's frames, x, y of its
  // content box (its document's viewport origin), x, y, w, h of the part of
  // it that shows (none of one not rendered)], or null for an element that
  // holds no frame.
  const frameBox = (el) => {
    const win = el.contentWindow;
    if (!win) return null;
    const n = frameCount.call(window);
    let i = 0;
    while (i < n && window[i] !== win) i++;
    if (i === n) return null;
    if (!rendered(el)) return [i, 0, 0, 0, 0, 0, 0];
    const r = box(el), s = style(el);
    const x = r.left + el.clientLeft + number(s.paddingLeft);
    const y = r.top + el.clientTop + number(s.paddingTop);
    const w = el.clientWidth - number(s.paddingLeft) - number(s.paddingRight);
    const h = el.clientHeight - number(s.paddingTop) - number(s.paddingBottom);
    const shows = visible(el, x, y, x + max(0, w), y + max(0, h));
    return [i, x, y, shows[0], shows[1], shows[2], shows[3]];
  };

  // Every mask of the page by id, as [chain, hide]; and those that select
  // something in this document: { selector, frames (whether it selects
  // iframes here), hide, last (what was reported), quietUntil, told
  // (whether a frame past quietUntil was reported), failed (reported as
  // undone) }.
  const specs = keyed();
  const masks = keyed();
  const sheet = new Sheet();
  let lastPath = '';
  let running = false;
  // What undid a mask since the last report, as [id, why].
  let failures = list();

  const hidingMasks = () => {
    const out = list();
    masks.each((m) => {
      if (m.hide) append(out, m);
    });
    return out;
  };
  const hiding = () => hidingMasks().length > 0;

  // Every shadow root of this document's elements the support knows of:
  // each one attached since the support was installed (open or closed),
  // the open ones found in the tree while a mask is on, and the closed ones
  // the runner read. A hiding mask's rule is in each of them, as the
  // document's own rules do not reach inside.
  const roots = list();
  const knownRoots = new WeakSetOf();
  const hostOf = (root) => rootHost.call(root);
  const liveRoots = () => {
    const live = list();
    for (let i = 0; i < roots.length; i++) {
      const r = deref.call(roots[i]);
      if (r && isConnected.call(hostOf(r))) append(live, r);
    }
    return live;
  };
  // The sheets a document or shadow root has adopted are an array the
  // platform keeps: appended to in place, not set anew, no array of the
  // page's own making goes through its iterators.
  const adoptInto = (holder, d) => {
    try {
      const sheets = d.get.call(holder);
      if (!includes.call(sheets, sheet)) push.call(sheets, sheet);
    } catch {
      // A shadow root moved to another document takes no sheet of this one.
    }
  };
  const adopt = () => {
    adoptInto(own, adopted);
    const live = liveRoots();
    for (let i = 0; i < live.length; i++) adoptInto(live[i], rootAdopted);
  };
  // Whether a closed shadow root that may be cloned (`clonable`) is known
  // here: a clone of it carries a copy that no script of ours sees made.
  let clonableKnown = false;
  const noteRoot = (root) => {
    if (!root || weakHas.call(knownRoots, root) || ownerOf.call(hostOf(root)) !== own) return;
    weakAdd.call(knownRoots, root);
    push.call(roots, new WeakRef(root));
    if (rootMode.call(root) === 'closed' && rootClonable.call(root)) clonableKnown = true;
    if (hiding()) adoptInto(root, rootAdopted);
    if (masks.size) treeWatch.observe(root, { childList: true, subtree: true });
  };
  // Takes a shadow root the page made (a script's, or one the runner read):
  // this document's, or handed to the support of its host's document;
  // whether a support took it.
  const note = (root) => {
    let doc;
    try {
      doc = ownerOf.call(hostOf(root));
    } catch {
      return false;
    }
    if (doc !== own) return theirs(doc)?.('note', root) === true;
    noteRoot(root);
    return weakHas.call(knownRoots, root);
  };

  // Closed shadow roots no script of ours sees made: the HTML parser's
  // (`<template shadowrootmode="closed">` in a document's HTML, in
  // setHTMLUnsafe, setHTML, parseHTMLUnsafe or document.write) and clones of
  // clonable ones. The support cannot see into them; the runner reads them
  // through the browser's DevTools protocol and hands each one over
  // (`note`). So that a read costs what those roots cost, not the page, the
  // support tells the runner where they can be, and what it tells is what
  // the parser was given, not a second reading of it:
  //  - the HTML the document was made from (`htmlUnread`), until the runner
  //    finds that the response it came in declares no root, or reads the
  //    document: the response settles that HTML and nothing else;
  //  - whatever a script wrote into the document (document.write, open), in
  //    any pieces, which only the parser puts together, and a root element
  //    put in its place behind the support's back (a test driver's
  //    document.open from a world of its own) (`treeUnread`);
  //  - each element a parser call filled with text that declares a root (a
  //    string tested as it is; a TrustedHTML's own text; any other object,
  //    and any string a default Trusted Types policy may rewrite, counts as
  //    declaring one), before, during or after a mask (`toRead`);
  //  - what a parser call or a clone made outside the document, read where
  //    it is inserted (`shared.unread`).
  // What is to be read while a mask hides is held hidden until it has been,
  // before it is painted: a blank frame rather than a key.
  const declares = new RegExp(arg.declares, 'i');
  // One registry for the documents of this origin under the highest one of
  // this origin above (whose own parent, if any, is of another origin, so
  // it ran its init script before any script of its page: what it holds
  // under the key is its support's): the nodes a parser call or a clone made
  // outside a document, as a page may move them between its frames; the
  // documents without a support where a script made a clonable closed root;
  // for each window the install of its support (`again`, below); and each
  // document's support, as the support put it there (`gates`): a document
  // that ran no init script may hold something of its page's under the key,
  // which is given nothing but public ops.
  const shared = (() => {
    let highest = window;
    try {
      for (let w = parentOf.call(window); w !== highest && w.document; highest = w, w = parentOf.call(w));
    } catch {
      // A frame of another origin above: the search stops below it.
    }
    const theirs = highest === window ? null : highest.document[key]?.(secret);
    return theirs?.shared ?? freeze({ unread: new WeakSetOf(), clonable: new WeakSetOf(), again: new WeakMapOf(),
      gates: new WeakMapOf() });
  })();
  const isUnread = (n) => weakHas.call(shared.unread, n);
  const markUnread = (node) => {
    weakAdd.call(shared.unread, node);
    const type = nodeTypeOf.call(node);
    const all = type === 1 ? queryAllUnder.call(node, '*') : type === 9 ? queryAll.call(node, '*')
      : type === 11 ? queryAllIn.call(node, '*') : [];
    for (let i = 0; i < all.length; i++) weakAdd.call(shared.unread, all[i]);
  };
  // Whether this document's HTML declares no closed root, as far as the
  // support can tell: a data: URL and a srcdoc carry their HTML, an empty
  // document has none; for the rest the runner reads the response.
  const sourceURL = urlOf.call(own);
  const sourceDeclaresNone = () => {
    const url = sourceURL;
    if (url === 'about:blank') return true;
    try {
      if (url === 'about:srcdoc') return !hasMatch(declares, getAttribute.call(window.frameElement, 'srcdoc') ?? '');
      if (slice.call(url, 0, 5) === 'data:') {
        const comma = indexOf.call(url, ',');
        const head = slice.call(url, 0, comma);
        const body = slice.call(url, comma + 1);
        return !hasMatch(declares, hasMatch(/;base64$/i, head) ? atob(decode(body)) : decode(body));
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
  let readRoot = documentElementOf.call(own);
  const rootReplaced = () => {
    const now = documentElementOf.call(own);
    if (readRoot === null && !htmlUnread) readRoot = now;
    return now !== readRoot;
  };
  const wholeUnread = () => htmlUnread || treeUnread || rootReplaced();
  const loading = () => readyStateOf.call(own) === 'loading';
  // The elements to read; beyond kListed of them the whole document is.
  const kListed = 64;
  let toRead = list();
  // A read the runner has taken and not finished: its list → [the changes
  // counted when it was taken, the root element then].
  const reading = new WeakMapOf();
  let inFlight = 0;
  // Whether a clone made here may carry a clonable closed root no script of
  // ours saw made.
  const mayClone = () => clonableKnown || inFlight > 0 || toRead.length > 0 || wholeUnread();
  // Element → its inline declarations before it was held hidden, as force
  // keeps them.
  const held = keyed();
  // Whether the document's own root is held hidden (a rule in the sheet).
  let holdingDocument = false;
  const tell = () => report(perfNow(), pathOf(), [], true);
  const holdDocument = () => {
    if (holdingDocument || !hiding()) return;
    holdingDocument = true;
    restyle();
  };
  const hold = (el) => {
    if (held.has(el) || forced.has(el)) return;
    // An element without a box of its own hides nothing: its children are.
    if (style(el).display === 'contents') {
      for (let c = el.firstElementChild; c; c = c.nextElementSibling) hold(c);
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
    if (style(el).display === 'contents') for (let c = el.firstElementChild; c; c = c.nextElementSibling) release(c);
  };
  // Holds what is listed, while a mask hides.
  const holdListed = () => {
    if (!hiding()) return;
    if (wholeUnread()) holdDocument();
    for (let i = 0; i < toRead.length; i++) hold(toRead[i]);
  };
  const listed = () => toRead.length > 0 || (wholeUnread() && !loading());
  // Has the runner read the closed roots under `el`, an element of this
  // document, held hidden meanwhile while a mask hides.
  const listElement = (el) => {
    if (!includes.call(toRead, el)) {
      if (toRead.length < kListed) {
        push.call(toRead, el);
      } else {
        treeUnread = true;
        changes++;
      }
    }
    holdListed();
    if (masks.size) tell();
  };
  // Something was written into the document, or its root replaced: it is
  // read whole once its parser is done, held hidden till then.
  const wrote = () => {
    listen();
    treeUnread = true;
    changes++;
    holdListed();
    parsed();
  };
  const parsed = () => {
    if (masks.size && listed()) tell();
  };
  // document.open (a write after the document loaded opens it too) erases
  // the document's listeners: each one is followed by this again.
  const listen = () => addListener.call(own, 'readystatechange', parsed, true);
  listen();
  const reopened = wrote;
  // Whether the parser may make a shadow root of the text `html` a parser
  // call was given.
  const rewritten = () => {
    try {
      return !!defaultPolicyOf && defaultPolicyOf.call(types) !== null;
    } catch {
      return true;
    }
  };
  const mayDeclare = (html) => {
    if (typeof html === 'string') return hasMatch(declares, html) || rewritten();
    if (trustedText) {
      try {
        return hasMatch(declares, apply(trustedText, html, []));
      } catch {
        // Not a TrustedHTML: what the parser makes of it is its own reading.
      }
    }
    return true;
  };
  // For its public ops, the support of `doc`, another document of this page
  // (what it holds under the key, of another origin's registry), or null.
  const theirs = (doc) => (doc === own ? null : mapGet.call(shared.gates, doc) ?? (hasOwn.call(doc, key) ? doc[key] : null));
  // After a parser call that may have made a root under `target`: an
  // element (a shadow root's host for the root's own call) or a document.
  const afterParse = (target) => {
    const type = nodeTypeOf.call(target);
    if (type === 9) {
      if (target === own) wrote();
      else if (theirs(target)) theirs(target)('written');
      else markUnread(target);
      return;
    }
    let content = null;
    try {
      content = contentOf.call(target);
    } catch {
      // Not a template.
    }
    const doc = ownerOf.call(target);
    if (content || !isConnected.call(target)) {
      markUnread(target);
      if (content) markUnread(content);
    } else if (doc === own) {
      listElement(target);
    } else if (theirs(doc)) {
      theirs(doc)('parsed', target);
    } else {
      markUnread(target);
    }
  };
  // Wraps the built-in `holder[name]`: `after(this, its result, its
  // arguments)` once it has returned.
  const wrap = (holder, name, after) => {
    const f = holder[name];
    if (typeof f !== 'function') return;
    Object.defineProperty(holder, name, {
      value: { [name](...args) {
        const result = apply(f, this, args);
        try {
          after(this, result, args);
        } catch (e) {
          failAll(broke('what the support calls after a parser call', e));
        }
        return result;
      } }[name],
      writable: true, enumerable: false, configurable: true,
    });
  };
  for (const name of ['setHTMLUnsafe', 'setHTML']) {
    wrap(Element.prototype, name, (el, _, args) => {
      if (mayDeclare(args[0])) afterParse(el);
    });
    wrap(ShadowRoot.prototype, name, (root, _, args) => {
      if (mayDeclare(args[0])) afterParse(hostOf(root));
    });
  }
  wrap(Document, 'parseHTMLUnsafe', (_, doc, args) => {
    if (mayDeclare(args[0])) markUnread(doc);
  });
  wrap(Document.prototype, 'open', (doc, _, args) => {
    if (args.length >= 3) return;
    if (doc === own) reopened();
    else afterParse(doc);
  });
  for (const name of ['write', 'writeln']) wrap(Document.prototype, name, (doc) => afterParse(doc));
  // A clone of what may hold a clonable closed root is read where it is
  // inserted.
  const afterClone = (source, copy) => {
    if (!copy) return;
    const doc = nodeTypeOf.call(source) === 9 ? source : ownerOf.call(source);
    const may = doc === own ? mayClone() : theirs(doc) ? theirs(doc)('mayClone') === true
      : weakHas.call(shared.clonable, doc);
    if (may || isUnread(source)) markUnread(copy);
  };
  wrap(Node.prototype, 'cloneNode', (source, copy) => afterClone(source, copy));
  wrap(Document.prototype, 'importNode', (_, copy, args) => afterClone(args[0], copy));
  // The open roots in the tree, now and as they are inserted, for every
  // mask: a spotlight follows an element in them as a mask hides one.
  const watchRoots = () => {
    findRoots(own);
    let live = liveRoots();
    for (let i = 0; i < live.length; i++) findRoots(live[i]);
    treeWatch.observe(own, { childList: true, subtree: true });
    live = liveRoots();
    for (let i = 0; i < live.length; i++) treeWatch.observe(live[i], { childList: true, subtree: true });
  };
  Object.defineProperty(Element.prototype, 'attachShadow', {
    value: function attachShadow(init) {
      const root = attach.call(this, init);
      // A script of another document of this origin may take this built-in
      // for an element of its own (a component wary of patched built-ins
      // takes a fresh frame's): the host's document takes the root.
      try {
        const doc = ownerOf.call(this);
        if (doc === own) noteRoot(root);
        else if (theirs(doc)) theirs(doc)('note', root);
        else if (rootMode.call(root) === 'closed' && rootClonable.call(root)) weakAdd.call(shared.clonable, doc);
      } catch (e) {
        failAll(broke('what the support calls after attachShadow', e));
      }
      return root;
    },
    writable: true, enumerable: false, configurable: true,
  });
  // Open shadow roots in the tree under `node` (a document, a shadow root
  // or an element), those in the shadow roots in it included: a page's
  // declarative shadow roots are attached by its parser, not by a call.
  // An element among them that a parser call or a clone made, where a
  // closed root no script of ours saw may lie, has the runner read it.
  const findRoots = (node) => {
    const type = nodeTypeOf.call(node);
    const all = type === 9 ? queryAll.call(node, '*') : type === 11 ? queryAllIn.call(node, '*')
      : queryAllUnder.call(node, '*');
    for (let i = type === 1 ? -1 : 0; i < all.length; i++) {
      const el = i < 0 ? node : all[i];
      if (isUnread(el) && !isUnread(parentNodeOf.call(el))) {
        // Listed once: what it holds is read with it.
        weakDel.call(shared.unread, el);
        const under = queryAllUnder.call(el, '*');
        for (let j = 0; j < under.length; j++) weakDel.call(shared.unread, under[j]);
        listElement(el);
      }
      if (!el.shadowRoot) continue;
      noteRoot(el.shadowRoot);
      findRoots(el.shadowRoot);
    }
  };
  const treeWatch = new Observer((records) => {
    for (let i = 0; i < records.length; i++) {
      const added = addedOf.call(records[i]);
      for (let j = 0; j < added.length; j++) {
        const n = added[j];
        if (nodeTypeOf.call(n) !== 1) continue;
        if (n === documentElementOf.call(own) && rootReplaced()) reopened();
        findRoots(n);
      }
    }
  });
  // A page (or a framework) that sets the list of sheets of its document
  // or shadow root keeps the support's in it, so nothing it adds later is
  // painted before the next animation frame adopts the sheet again.
  for (const [proto, d] of [[Document.prototype, adopted], [ShadowRoot.prototype, rootAdopted]]) {
    Object.defineProperty(proto, 'adoptedStyleSheets', {
      ...d,
      set(sheets) {
        d.set.call(this, sheets);
        if (!hiding() || (this !== own && !weakHas.call(knownRoots, this))) return;
        const now = d.get.call(this);
        const at = indexOf.call(now, sheet);
        if (at === now.length - 1 && at >= 0) return;
        if (at >= 0) splice.call(now, at, 1);
        push.call(now, sheet);
      },
    });
  }

  // Gives `el` the hiding declarations inline, important; gives what it had
  // inline before, as [property, value, priority], for restoreInline; null
  // for an element without an inline style.
  const styleOf = (el) => {
    for (let i = 0; i < styleGetters.length; i++) {
      try {
        if (styleGetters[i]) return styleGetters[i].call(el);
      } catch {
        // Not an element of that kind.
      }
    }
    return null;
  };
  const hideInline = (el) => {
    const s = styleOf(el);
    if (!s) return null;
    const before = list();
    for (let i = 0; i < hides.length; i++) {
      const p = hides[i][0];
      before[i] = [p, getPropertyValue.call(s, p), getPropertyPriority.call(s, p)];
    }
    for (let i = 0; i < hides.length; i++) setProperty.call(s, hides[i][0], hides[i][1], 'important');
    return before;
  };
  const restoreInline = (el, before) => {
    const s = styleOf(el);
    for (let i = 0; i < before.length; i++) setProperty.call(s, before[i][0], before[i][1], before[i][2]);
  };

  // Important declarations of a layer win over those of later layers and
  // of none; the page's inline important styles alone still win.
  const restyle = () => {
    const hide = join.call(map.call(hides, (h) => `${h[0]}: ${h[1]} !important;`), ' ');
    const rules = list();
    const hiding = hidingMasks();
    for (let i = 0; i < hiding.length; i++) append(rules, `${hiding[i].selector} { ${hide} }`);
    if (holdingDocument && rules.length) append(rules, `:root { ${hide} }`);
    replaceSync.call(sheet, `@layer tapeloom-masks-1f7c { ${join.call(rules, '\n')} }`);
    if (rules.length) adopt();
  };

  // Why `el` may be painted although a mask hides it, or null when it is
  // hidden: neither of the hiding properties holds (the page's own
  // important styles or script won over both), or it has no box of its
  // own that they could hide.
  const clear = /^linear-gradient\((rgba\(\d+, \d+, \d+, 0\)|transparent), (rgba\(\d+, \d+, \d+, 0\)|transparent)\)$/;
  const shown = (el) => {
    const s = style(el);
    const value = (p) => getPropertyValue.call(s, p);
    if (value('display') === 'contents') {
      return 'it has display: contents, so it has no box of its own to hide and what it holds shows';
    }
    const opacity = value('opacity'), maskImage = value('mask-image');
    if (opacity === '0' || hasMatch(clear, maskImage)) return null;
    return `its own styles or script show it (opacity ${opacity}, mask-image ${maskImage})`;
  };

  // The page's own important styles (inline, in a cascade layer it
  // declared before ours, or in a shadow root's styles for the element it
  // holds in a slot) may win over the rule: such an element gets the same
  // declarations inline until no mask hides it any more. One the page
  // shows again after that is beyond repair: the mask fails.
  // Element → its inline declarations before, as [property, value, priority].
  const forced = keyed();
  const force = (el) => {
    // One held for the runner keeps what it had before the hold.
    const before = held.get(el);
    held.delete(el);
    forced.set(el, before ?? hideInline(el));
  };
  const unforce = () => {
    const selectors = map.call(hidingMasks(), (m) => m.selector);
    forced.each((before, el) => {
      if (some.call(selectors, (sel) => matches.call(el, sel))) return;
      forced.delete(el);
      restoreInline(el, before);
    });
  };
  const check = (id, m, el) => {
    if (shown(el) === null) return;
    if (!forced.has(el)) force(el);
    const why = shown(el);
    if (why !== null && !m.failed) {
      m.failed = why;
      push.call(failures, [id, why]);
    }
  };

  // What the mask selects: in the document and in each shadow root, as a
  // style rule there would.
  const matching = (m) => {
    const els = list();
    const add = (found) => {
      for (let i = 0; i < found.length; i++) append(els, found[i]);
    };
    add(queryAll.call(own, m.selector));
    const live = liveRoots();
    for (let i = 0; i < live.length; i++) add(queryAllIn.call(live[i], m.selector));
    return els;
  };
  // A selector list as its complex selectors, each [compound, combinator,
  // compound, ...] (a combinator is ' ', '>', '+' or '~'): split at commas
  // and combinators outside brackets, parentheses, quotes and escapes.
  const complexes = (text) => {
    const list = [];
    let parts = [], cur = '', between = '', depth = 0, quote = '';
    const flush = () => {
      if (cur === '') return;
      if (parts.length) push.call(parts, trim.call(between) || ' ');
      push.call(parts, cur);
      cur = between = '';
    };
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (c === '\\') {
        // A hex escape takes the one white space after it.
        const escape = exec.call(/^\\(?:[0-9a-fA-F]{1,6}\s?|[^])?/, slice.call(text, i))[0];
        cur += escape;
        i += escape.length - 1;
        continue;
      }
      if (quote || c === '"' || c === "'") {
        if (!quote) quote = c;
        else if (c === quote) quote = '';
        cur += c;
        continue;
      }
      if (depth === 0 && c === ',') {
        flush();
        push.call(list, parts);
        parts = [];
        between = '';
        continue;
      }
      if (depth === 0 && hasMatch(/[\s>+~]/, c)) {
        flush();
        between += c;
        continue;
      }
      if (c === '(' || c === '[') depth++;
      if (c === ')' || c === ']') depth--;
      cur += c;
    }
    flush();
    push.call(list, parts);
    return list;
  };
  // An element's parent, or the host of the shadow root it lies in, as
  // Playwright's CSS reads open roots.
  const composedParent = (el) => {
    const p = el.parentNode;
    return p instanceof Root ? p.host : el.parentElement;
  };
  const previousSibling = (el) => el.previousElementSibling;
  // Whether an element matches the complex selector `parts` read across
  // shadow roots' edges, as (el) => boolean. Each pair of an element and a
  // compound is worked out once, and so is whether some ancestor (or
  // previous sibling) of an element matches up to a compound, as a style
  // engine does: the cost grows with the tree times the selector, never
  // with the ways its compounds could be laid over the tree's chains.
  const acrossReader = (parts) => {
    // upTo[i]: element → whether it matches compounds 0..i and the
    // combinators between them; below[i] and after[i]: element → whether it
    // or one of its ancestors (previous siblings) does.
    const upTo = map.call(parts, keyed);
    const below = map.call(parts, keyed), after = map.call(parts, keyed);
    const compound = (el, i) => {
      try {
        return matches.call(el, parts[i]);
      } catch {
        return false;
      }
    };
    const reaches = (el, i) => {
      let known = upTo[i].get(el);
      if (known === undefined) {
        known = compound(el, i) && (i === 0 || linked(el, parts[i - 1], i - 2));
        upTo[i].set(el, known);
      }
      return known;
    };
    // Whether `n` or one of the elements `step` leads to from it reaches
    // compound i. Walks the chain only up to the first element already
    // known, so each element is walked past once per compound.
    const anyOn = (n, i, step, memo) => {
      const passed = [];
      let found = false;
      for (; n; n = step(n)) {
        const known = memo.get(n);
        if (known !== undefined) {
          found = known;
          break;
        }
        if (reaches(n, i)) {
          memo.set(n, true);
          found = true;
          break;
        }
        push.call(passed, n);
      }
      for (let k = 0; k < passed.length; k++) memo.set(passed[k], found);
      return found;
    };
    const linked = (el, combinator, i) => {
      if (combinator === '>') {
        const n = composedParent(el);
        return !!n && reaches(n, i);
      }
      if (combinator === '+') {
        const n = el.previousElementSibling;
        return !!n && reaches(n, i);
      }
      return combinator === '~' ? anyOn(el.previousElementSibling, i, previousSibling, after[i])
        : anyOn(composedParent(el), i, composedParent, below[i]);
    };
    return (el) => reaches(el, parts.length - 1);
  };
  // Whether the mask's selector names an element inside a shadow root, closed
  // ones too, only across the edge of a shadow root: one its rule does not
  // match.
  const acrossEdge = (m) => {
    const ruled = keyed();
    const matched = matching(m);
    for (let i = 0; i < matched.length; i++) ruled.set(matched[i], true);
    const readers = map.call(filter.call(complexes(m.selector), (parts) => parts.length), acrossReader);
    const live = liveRoots();
    for (let r = 0; r < live.length; r++) {
      const all = queryAllIn.call(live[r], '*');
      for (let i = 0; i < all.length; i++) {
        const el = all[i];
        if (!ruled.has(el) && some.call(readers, (reads) => reads(el))) return true;
      }
    }
    return false;
  };
  const measure = (id, m) => {
    const els = matching(m);
    if (m.hide) for (let i = 0; i < els.length; i++) check(id, m, els[i]);
    return filter.call(map.call(els, m.frames ? frameBox : elementBox), (b) => b !== null);
  };
  const same = (a, b) => a.length === b.length &&
    every.call(a, (x, i) => x.length === b[i].length && every.call(x, (v, j) => v === b[i][j]));

  // Sends the boxes `out` of the frame at `t` and the masks undone since
  // the last report.
  // `read`: the runner has something to read.
  const report = (t, path, out, read = false) => {
    const send = bound ?? window[binding];
    if ((out.length || failures.length || read) && typeof send === 'function') {
      send(timeOrigin + t, path, out, failures, read);
    }
    failures = list();
  };

  // Why a mask fails when the page broke `what` of the support's (`e`):
  // nothing tells any more that the masks hide what they should.
  const broke = (what, e) => {
    let why = `the page broke ${what}`;
    try {
      why += ` (${toText(e?.message ?? e)})`;
    } catch {}
    return why;
  };
  // Fails every hiding mask, saying `why`; reported at once unless `later`.
  const failAll = (why, later = false) => {
    masks.each((m, id) => {
      if (m.hide && !m.failed) {
        m.failed = why;
        push.call(failures, [id, why]);
      }
    });
    if (!later) report(perfNow(), [], []);
  };
  const frame = (t) => {
    if (masks.size === 0 || document !== own) {
      running = false;
      return;
    }
    raf.call(window, frame);
    try {
      everyFrame(t);
    } catch (e) {
      failAll(broke('the check that it stays hidden', e));
    }
  };
  const everyFrame = (t) => {
    if (hiding()) adopt();
    if (window === window.top) reachFrames(window);
    const path = pathOf();
    const key = join.call(path, '/');
    const moved = key !== lastPath;
    lastPath = key;
    const out = list();
    masks.each((m, id) => {
      const now = measure(id, m);
      if (moved || !m.last || !same(now, m.last)) {
        m.last = now;
        m.quietUntil = t + quietMs;
        m.told = false;
      }
      // The first frame past the quiet time is reported too: the runner
      // learns only from reports that the boxes held still, and after a
      // frame that came late (a view transition's snapshots, a busy page)
      // none would come within it.
      if (!m.told) {
        push.call(out, [id, now]);
        m.told = t > m.quietUntil;
      }
    });
    report(t, path, out);
  };

  // The frame element of `win`, a frame of this window's.
  const frameElementOf = (win) => {
    const live = liveRoots();
    for (let h = -1; h < live.length; h++) {
      const els = h < 0 ? queryAll.call(own, 'iframe, frame, object') : queryAllIn.call(live[h], 'iframe, frame, object');
      for (let i = 0; i < els.length; i++) {
        for (let g = 0; g < frameWindows.length; g++) {
          try {
            if (frameWindows[g].call(els[i]) === win) return els[i];
          } catch {
            // Not a frame element of that kind.
          }
        }
      }
    }
    return null;
  };
  // A frame's first, empty document hands its window on to the document
  // the frame then loads from the same origin, and that document runs no
  // init script when the empty one's had run (a binding of the runner's
  // makes it run early). The support the empty document got left, for its
  // window, the install (`again`): the document that took the window over
  // gets it from there, and the masks of the page with it, at the first
  // look of a document above it (the top document's loop looks on every
  // animation frame, and frames of one origin are painted together).
  // A document whose page put something of its own under the key first can
  // take no support: the masks fail. Gives whether `doc` is one of this
  // registry's: a document of this origin that another origin's registry
  // holds (its page set document.domain) is reached as other origins' are.
  const supported = (win, doc) => {
    if (mapGet.call(shared.gates, doc)) return true;
    const install = mapGet.call(shared.again, win);
    if (!install) return false;
    if (!hasOwn.call(doc, key)) install();
    const gate = mapGet.call(shared.gates, doc);
    if (gate) {
      const support = gate(secret);
      specs.each((spec, id) => {
        support.run('add', [id, spec[0], spec[1]]);
      });
    } else {
      failAll('a frame\'s document holds something of its page\'s where its support goes, so nothing can be hidden ' +
        'there');
    }
    return true;
  };
  const reachFrames = (win) => {
    const n = frameCount.call(win);
    for (let i = 0; i < n; i++) {
      let child, doc;
      try {
        child = win[i];
        doc = child.document;
      } catch {
        continue;
      }
      supported(child, doc);
      reachFrames(child);
    }
  };
  // This window's frames, through its own view of them: [the documents this
  // realm may reach, the others' frame elements (with `elements`) or count].
  const frames = (elements) => {
    const docs = list(), others = list();
    let count = 0;
    const n = frameCount.call(window);
    for (let i = 0; i < n; i++) {
      const win = window[i];
      let doc = null;
      try {
        doc = win.document;
      } catch {
        // Another origin's.
      }
      if (doc && supported(win, doc)) {
        append(docs, doc);
      } else if (elements) {
        const el = frameElementOf(win);
        if (el) append(others, el);
      } else {
        count++;
      }
    }
    return [docs, elements ? others : count];
  };

  // What the mask whose id `body` gives (URI-encoded) hides (or follows) in
  // `root`: this document, or an element or shadow root in it.
  const query = (root, body) => {
    let id;
    try {
      nodeTypeOf.call(root);
      id = decode(body);
    } catch {
      return [];
    }
    const m = masks.get(id);
    if (!m) return [];
    const found = matching(m), inside = [];
    for (let i = 0; i < found.length; i++) if (within(found[i], root)) push.call(inside, found[i]);
    return inside;
  };
  // Whether the mask `id` hides (or follows) the element `el`: 'yes', 'no',
  // 'not in its shadow root' for one in a shadow root the selector does not
  // match in, or `replaced` for one the page took out meanwhile.
  const covers = (id, el) => {
    try {
      if (!isConnected.call(el)) return arg.replaced;
    } catch {
      return 'no';
    }
    const m = masks.get(id);
    if (m && includes.call(matching(m), el)) return 'yes';
    try {
      hostOf(rootNodeOf.call(el));
      return 'not in its shadow root';
    } catch {
      return 'no';
    }
  };

  // The runner has handed over every closed root the read of `taken` found
  // (`found`, array-like): gives for each whether a support took it, and
  // lets go of what was held for the read.
  const done = (taken, found) => {
    const read = mapGet.call(reading, taken);
    if (!read) return list();
    mapDelete.call(reading, taken);
    inFlight--;
    const took = list();
    for (let i = 0; i < found.length; i++) append(took, note(found[i]));
    for (let i = 0; i < taken.length; i++) {
      const n = taken[i];
      if (n === own) {
        htmlUnread = false;
        if (changes === read[0]) treeUnread = false;
        readRoot = read[1];
      } else if (!includes.call(toRead, n)) {
        release(n);
      }
    }
    if (holdingDocument && !wholeUnread()) {
      holdingDocument = false;
      restyle();
    }
    // What came to be read meanwhile is read next.
    if (listed()) tell();
    return took;
  };

  // The ops the runner calls with the secret.
  const ops = bare({
    // Whether each of `parts` reads as a CSS selector.
    parses: (parts) => map.call(parts, (p) => {
      try {
        parseCheck.call(own.createDocumentFragment(), p);
        return true;
      } catch {
        return false;
      }
    }),
    // Starts the mask `id` of `chain` (iframe selectors from the top, then
    // the element's) in this document if the document lies on its chain;
    // gives [this document's path, what it measures], or null. What is
    // listed to be read is held hidden from now on, before it is painted.
    add: (id, chain, hide) => {
      if (typeof id !== 'string' || !Array.isArray(chain) || !every.call(chain, (c) => typeof c === 'string')) return null;
      specs.set(id, [chain, hide === true]);
      const path = pathOf();
      const depth = path.length;
      if (depth >= chain.length || !onChain(chain, depth)) return null;
      const target = depth === chain.length - 1;
      const m = { selector: chain[depth], frames: !target, hide: hide === true && target, last: null,
        quietUntil: -Infinity, told: false };
      masks.set(id, m);
      watchRoots();
      if (m.hide) restyle();
      holdListed();
      if (listed()) tell();
      if (!running) {
        running = true;
        raf.call(window, frame);
      }
      const boxes = measure(id, m);
      report(perfNow(), path, []);
      return [path, boxes];
    },
    measure: (id) => (masks.has(id) ? [pathOf(), measure(id, masks.get(id))] : null),
    // Measures every mask now, which checks that what it hides is hidden;
    // gives what failed since the last report, as [id, why], and takes it
    // out of the next report.
    check: () => {
      try {
        masks.each((m, id) => {
          measure(id, m);
        });
      } catch (e) {
        failAll(broke('the check that it stays hidden', e), true);
      }
      const failed = failures;
      failures = list();
      return failed;
    },
    // What the runner is to read: [elements, and the document itself to be
    // read whole; what to call with the closed roots read in them, which
    // needs no secret, as only this gives it]; null for nothing.
    // `free`: the URLs (without their fragment) whose responses the runner
    // found to declare no shadow root: they settle the HTML this document
    // was made from, nothing written into it since.
    take: (free) => {
      if (htmlUnread && Array.isArray(free) && includes.call(free, exec.call(/^[^#]*/, sourceURL)[0])) {
        htmlUnread = false;
      }
      const taken = toRead;
      toRead = list();
      if (wholeUnread() && !loading()) push.call(taken, own);
      if (taken.length === 0) return null;
      mapSet.call(reading, taken, [changes, documentElementOf.call(own)]);
      inFlight++;
      return [taken, (found) => done(taken, found)];
    },
    acrossEdge: (id) => masks.has(id) && !masks.get(id).frames && acrossEdge(masks.get(id)),
    remove: (id) => {
      const m = masks.get(id);
      specs.delete(id);
      masks.delete(id);
      if (masks.size === 0) treeWatch.disconnect();
      if (!hiding()) {
        // Nothing is hidden any more: what was held for the runner shows.
        holdingDocument = false;
        held.each((_, el) => {
          release(el);
        });
      }
      if (m?.hide) {
        restyle();
        unforce();
      }
    },
  }, null);
  // `op` with `args` (an array) here and in every document of this origin
  // below, each reached through its parent's own view of its frames:
  // [the answers (those that gave one), the frames of other origins (their
  // elements with `elements`, else their count), the documents found without
  // a support]. With no `op`, only the frames.
  const each = (op, args, elements) => {
    const answers = list(), unreached = list();
    let hidden = 0, missing = 0;
    const docs = list();
    append(docs, own);
    for (let i = 0; i < docs.length; i++) {
      const doc = docs[i];
      const theirs = doc === own ? support : mapGet.call(shared.gates, doc)?.(secret);
      if (!theirs) {
        missing++;
        continue;
      }
      const here = theirs.here(op, args, elements);
      const answer = here[0], below = here[1][0], others = here[1][1];
      if (answer !== null && answer !== undefined) append(answers, answer);
      for (let j = 0; j < below.length; j++) append(docs, below[j]);
      if (elements) for (let j = 0; j < others.length; j++) append(unreached, others[j]);
      else hidden += others;
    }
    return [answers, elements ? unreached : hidden, missing];
  };
  const run = (op, args) => {
    const f = op === null ? null : ops[op];
    return f ? apply(f, null, Array.isArray(args) ? args : []) : null;
  };
  const support = freeze(bare({
    // `op`'s answer with `args` (an array) here.
    run,
    // That, and this document's frames (as `frames` gives them).
    here: (op, args, elements) => [run(op, args), frames(elements)],
    each,
    // What nodes made outside a document are still to be read, shared with
    // the documents of this origin below.
    shared,
  }, null));
  // The support's public ops, which any script of the page may call: each
  // adds work (a root to take, an element or document to read) or answers
  // a question, none settles anything.
  const gate = freeze(function (token, a, b) {
    if (token === secret) return support;
    switch (token) {
      case 'note': return note(a);
      case 'parsed':
        if (nodeTypeOf.call(a) === 1 && ownerOf.call(a) === own) afterParse(a);
        return undefined;
      case 'written': return reopened();
      case 'mayClone': return mayClone();
      case 'query': return query(a, b);
      case 'covers': return covers(a, b);
      default: return undefined;
    }
  });
  Object.defineProperty(own, key, { value: gate, enumerable: false, configurable: false, writable: false });
  mapSet.call(shared.gates, own, gate);
  mapSet.call(shared.again, window, () => installSupport(arg));
}

// In the page, as the selector engine: what the mask whose id `body` gives
// (URI-encoded) hides (or follows) in `root`, this document or an element or
// shadow root in it. The support's public op answers; the engine knows
// nothing a page may not.
function maskEngine(key) {
  return { queryAll: (root, body) => document[key]?.('query', root, body) ?? [] };
}

// In a document as it is made, from a mask's init script: the mask of
// `a[2]` (its id), `a[3]` (its chain) and `a[4]` (hide), through the
// support under `a[0]`, for the secret `a[1]`.
function addInDocument(a) {
  document[a[0]]?.(a[1])?.run('add', [a[2], a[3], a[4]]);
}

// A mask's id as the engine's selector body: letters, digits and %XX only,
// which Playwright's selector parser takes as they are (a quote would start
// a quoted text).
const engineBody = (id) => encodeURIComponent(id).replace(/[-_.!~*'()]/g, (c) => `%${c.charCodeAt(0).toString(16)}`);

let engineRegistered = null;
// Registers the engine, once per process. A browser context takes the
// engines registered when it is made, and each document the engines its
// context had when Playwright first looked for an element there: so before
// the first browser is launched.
export function registerMaskEngine() {
  engineRegistered ??= selectors.register(kEngine, { content: `(${maskEngine})(${JSON.stringify(kSupportKey)})` });
  return engineRegistered;
}

// Whether a document's HTML declares a shadow root (the parser's own test
// of the attribute's name ignores case).
const kDeclaresRoot = /shadowrootmode/i;
// How long a read waits for a document's HTML to arrive before it reads its
// tree instead: a page may stream its HTML for ever.
const kSourceWaitMs = 15000;
// How many navigations' answers are kept for that.
const kSourcesKept = 64;
// How long the closed shadow roots of a page may take to be read before a
// mask fails for it: a page of 100,000 elements whose HTML declares them
// takes a few seconds, many times that on a loaded machine.
export const kRootsReadMs = 60000;

// Why a mask fails over a closed shadow root no support could take.
const kUnreachable = 'it lies in a closed shadow root of a document the runner cannot reach into, where nothing ' +
  'can be hidden';

// Boxes [x, y, w, h] of elements in the top page's viewport pixels, from
// what each document of the page reported for one mask: `docs` maps a
// document's path (as text) to { path, boxes }; `depth` is the number of
// iframes the mask's selector goes through. A document's element boxes are
// moved by the origin of each frame above it and cut to where that frame
// shows; those of a frame no longer on the chain are left out. In the
// order of the documents' paths, and of the page within each.
export function composeBoxes(depth, docs) {
  const out = [];
  const targets = [...docs.values()].filter((d) => d.path.length === depth);
  targets.sort((a, b) => {
    for (let i = 0; i < depth; i++) if (a.path[i] !== b.path[i]) return a.path[i] - b.path[i];
    return 0;
  });
  for (const doc of targets) {
    for (const b of doc.boxes) {
      let [x, y, w, h] = b;
      let kept = true;
      for (let level = depth - 1; level >= 0 && kept; level--) {
        const parent = docs.get(doc.path.slice(0, level).join('/'));
        const f = parent?.boxes.find((e) => e[0] === doc.path[level]);
        if (!f) {
          kept = false;
          break;
        }
        const left = Math.max(x + f[1], f[3]), top = Math.max(y + f[2], f[4]);
        const right = Math.min(x + f[1] + w, f[3] + f[5]), bottom = Math.min(y + f[2] + h, f[4] + f[6]);
        [x, y, w, h] = [left, top, Math.max(0, right - left), Math.max(0, bottom - top)];
      }
      if (kept) out.push([x, y, w, h]);
    }
  }
  return out;
}

// The runner's side, one per page: the support in every document, and the
// masks it measures.
export class MaskSupport {
  #page;
  #context;
  // Per mask id: { depth, docs (as composeBoxes takes them), listener,
  // undone (the error of the mask undone by the page), hide, selector (the
  // chain's last part), script (its init script), dropped }.
  #masks = new Map();
  // Every document of the page, through the protocol.
  #documents = null;
  // The reader of the closed shadow roots no script of ours saw made, from
  // the first mask until the last is removed; and the roots it found that no
  // support could take.
  #roots = null;
  #unreachable = [];
  // URL → whether the HTML the browser received for it declares no shadow
  // root (a promise), for the latest navigations; and the URLs some
  // response of which declared one or could not be read, which no later
  // response settles: a document made by the earlier one may still be there.
  #sources = new Map();
  #unsettled = new Set();
  #fail;
  // Rejects with the error of the first mask the page undid: an element it
  // hides that the page shows again. Never resolves.
  failed = new Promise((_, reject) => {
    this.#fail = reject;
  });

  constructor(page) {
    this.#page = page;
    this.#context = page.context();
    this.failed.catch(() => {});
  }

  #reader() {
    this.#roots ??= new RootReader(this.#documents, {
      onUnreachable: (root) => {
        this.#unreachable.push(root);
        for (const m of this.#masks.values()) this.#refuseUnreachable(m, [root]).catch((e) => this.#fail(e));
      },
      free: () => this.#free(),
    });
    return this.#roots;
  }

  // The URLs whose responses so far declare no shadow root, once each has
  // been read: a response may take kSourceWaitMs to arrive whole, and one
  // that takes longer is not waited for again.
  async #free() {
    const entries = [...this.#sources].filter(([url]) => !this.#unsettled.has(url));
    const none = await Promise.all(entries.map(async ([url, v]) => {
      const answer = await orWithin(v, kSourceWaitMs, null);
      if (answer === null) this.#unsettled.add(url);
      return answer === true;
    }));
    return entries.filter((_, i) => none[i]).map(([url]) => url);
  }

  // Keeps, for each document a navigation brings, whether its HTML declares
  // no shadow root: the one thing that spares reading a big page's tree.
  // Read as the response comes, so a mask made later need not wait for it.
  #noteSource(response) {
    if (!response.request().isNavigationRequest()) return;
    const url = response.url().replace(/#.*$/, '');
    const type = response.headers()['content-type'] ?? '';
    const none = /html|xml/i.test(type)
      ? response.body().then((body) => !kDeclaresRoot.test(body.toString('latin1')), () => false)
      : Promise.resolve(false);
    none.then((yes) => {
      if (!yes) this.#unsettled.add(url);
    });
    this.#sources.delete(url);
    this.#sources.set(url, none);
    if (this.#sources.size > kSourcesKept) {
      const oldest = this.#sources.keys().next().value;
      this.#sources.delete(oldest);
      this.#unsettled.add(oldest);
    }
  }

  // Throws the error of `m`, a hiding mask, when it matches an element in
  // one of `roots`, closed roots no support took.
  async #refuseUnreachable(m, roots) {
    if (!m.hide) return;
    for (const root of roots) if (await root.matches(m.selector).catch(() => false)) throw m.undone(kUnreachable);
  }

  // Installs the support in the page's documents to come and in those it
  // has now. To be done before the recording starts: before a script can
  // fake the page's clock.
  static async install(page) {
    await registerMaskEngine();
    const support = new MaskSupport(page);
    support.#documents = new PageDocuments(page, await support.#context.newCDPSession(page),
      { key: kSupportKey, secret: kSecret });
    page.on('response', (r) => support.#noteSource(r));
    await page.exposeBinding(kBinding, (_source, wallMs, path, entries, undone, read) =>
      support.#report(wallMs, path, entries, undone, read === true));
    const arg = { key: kSupportKey, secret: kSecret, binding: kBinding, quietMs: kQuietMs, hides: kHideDeclarations,
      declares: kDeclaresRoot.source, replaced: kReplaced };
    await support.#context.addInitScript(installSupport, arg);
    await support.#documents.installEverywhere(installSupport, arg);
    return support;
  }

  #report(wallMs, path, entries, undone = [], read = false) {
    if (read) this.#roots?.read().catch(() => {});
    for (const [id, why] of undone) {
      const m = this.#masks.get(id);
      if (m) this.#fail(m.undone(why));
    }
    const key = path.join('/');
    for (const [id, boxes] of entries) {
      const m = this.#masks.get(id);
      if (!m) continue;
      m.docs.set(key, { path, boxes });
      m.listener?.(wallMs, composeBoxes(m.depth, m.docs));
    }
  }

  // Undoes the mask `m` (of id `id`) wherever its set-up got: its script
  // for documents to come, its rule and measures in the page's documents,
  // and the reader of shadow roots once no mask is left.
  async #undo(m, id) {
    m.dropped = true;
    m.listener = null;
    await Promise.all([m.script?.dispose().catch(() => {}),
      this.#documents.call('remove', [id]).catch(() => {})]);
    if (this.#masks.get(id) === m) this.#masks.delete(id);
    this.#idle();
  }

  // Ends the reader of shadow roots when no mask needs it.
  #idle() {
    if (this.#masks.size > 0 || !this.#roots) return;
    this.#roots.stop();
    this.#roots = null;
    this.#unreachable = [];
  }

  // Undoes the mask `id`, made or still being made: one whose making failed
  // or took too long leaves nothing behind, in the page or in the runner.
  async drop(id) {
    const m = this.#masks.get(id);
    if (m) await this.#undo(m, id);
  }

  // Reads the closed shadow roots that no script of ours saw made, of every
  // document whose support has listed any so far: a mask made after it
  // hides what it matches in them from the call on. Rejects with
  // `fail(why)` when they are not all read within `ms`.
  async readRoots(fail = (why) => new Error(why), ms = kRootsReadMs) {
    try {
      if (!(await orWithin(this.#reader().read().then(() => true), ms, false))) {
        throw fail(`its page's closed shadow roots could not all be read within ${ms / 1000} s`);
      }
    } catch (e) {
      this.#idle();
      throw e;
    }
  }

  // Resolves once the browser has drawn a frame of the page as it is now;
  // rejects with `fail(why)` when it has not within `ms`.
  drawn(ms, fail) {
    return this.#documents.drawn(ms, fail);
  }

  // Whether every part of a mask's chain parses as a CSS selector; `fail`
  // makes the error of a page that kept navigating meanwhile.
  async parses(chain, fail = (why) => new Error(why)) {
    const [answer] = await this.#call('parses', [chain], fail, { top: true });
    return Array.isArray(answer) ? answer.every(Boolean) : true;
  }

  // Measures every mask in every document now, which checks that what each
  // hides is hidden: `failed` has rejected once this resolves, if the page
  // shows what a mask hides.
  async check() {
    let answers;
    try {
      answers = await this.#documents.call('check');
    } catch (e) {
      if (!(e instanceof PageBrokeError)) throw e;
      // Nothing tells any more that the masks hide what they should.
      for (const m of this.#masks.values()) if (m.hide) this.#fail(m.undone(e.message));
      return;
    }
    for (const failures of answers) {
      for (const [id, why] of failures) {
        const m = this.#masks.get(id);
        if (m) this.#fail(m.undone(why));
      }
    }
  }

  async #call(op, args, fail, options) {
    try {
      return await this.#documents.call(op, args, options);
    } catch (e) {
      throw e instanceof NavigatingError || e instanceof PageBrokeError ? fail(e.message) : e;
    }
  }

  // Starts the mask `id` of `chain` (as maskChain gives it): from now on,
  // in every document, what it matches is hidden (with `hide`) and
  // measured; `undone(why)` gives the error `failed` rejects with when the
  // page shows one of its elements all the same, `fail(why)` the error of a
  // mask that cannot be made. Gives { boxes(): its elements' boxes in the
  // top page's viewport pixels as last measured, refresh(): measures them
  // again, listen(fn): fn(wallMs, boxes) on each report, covers(locator,
  // timeout): whether the mask hides (or follows) the locator's element
  // ('yes', 'no', or 'not in its shadow root' for one inside a shadow root
  // that the selector names only across its edge; kReplaced for one the
  // page had replaced by then), acrossEdge(): whether the selector names,
  // in some document, an element only across a shadow root's edge, closed
  // roots included (Playwright's CSS crosses no closed one), remove() }.
  // Its `element` is a Playwright locator of the first element the mask
  // hides (or follows), closed shadow roots included.
  async add(id, chain, hide, { undone = (why) => new Error(`mask ${id}: ${why}`),
    fail = (why) => new Error(`mask ${id}: ${why}`) } = {}) {
    const m = { depth: chain.length - 1, docs: new Map(), listener: null, undone, hide, selector: chain.at(-1),
      script: null, dropped: false };
    this.#masks.set(id, m);
    const note = (answers) => {
      for (const [path, boxes] of answers) m.docs.set(path.join('/'), { path, boxes });
    };
    const goOn = () => {
      if (m.dropped) throw new Error(`mask ${id} was dropped while it was being made`);
    };
    const args = [id, chain, hide];
    try {
      // Every closed root there is now is known to its document's support
      // before the mask is made, so the mask hides what it matches in them
      // as it is made; what is listed to be read after that is held hidden
      // from the moment the mask is made in its document till it is read.
      await this.readRoots(fail);
      goOn();
      m.script = await this.#context.addInitScript(
        `(${addInDocument})(${JSON.stringify([kSupportKey, kSecret, ...args])})`);
      goOn();
      note(await this.#call('add', args, fail, { complete: true }));
      goOn();
      await this.#refuseUnreachable(m, this.#unreachable);
    } catch (e) {
      await this.#undo(m, id);
      throw e;
    }
    let removed = null;
    return {
      boxes: () => composeBoxes(m.depth, m.docs),
      refresh: async () => note(await this.#call('measure', [id], fail)),
      listen: (fn) => {
        m.listener = fn;
      },
      element: this.#page.locator([...chain.slice(0, -1), `${kEngine}=${engineBody(id)}`]
        .join(' >> internal:control=enter-frame >> ')).first(),
      acrossEdge: async () => (await this.#call('acrossEdge', [id], fail)).some(Boolean),
      covers: (locator, timeout) => locator.evaluate((el, a) => document[a[0]]?.('covers', a[1], el) ?? 'no',
        [kSupportKey, id], { timeout }),
      remove: () => {
        removed ??= this.#undo(m, id);
        return removed;
      },
    };
  }
}
