// Decides what the support calls in the page: the realm's built-ins as they
// are when the support is installed, before any script of the page ran, each
// bound so that calling it looks nothing up on an object the page can reach.
// A method is called as `name(receiver, ...args)`, a getter as
// `name(receiver)`, a plain function as it is. A page that later replaces
// Function.prototype.call, apply or bind, Reflect, JSON, a prototype's
// method or getter, an iterator, or puts setters on Object.prototype or
// Array.prototype, reaches none of it.
//
// The rest of the support keeps to the same rule: its records are made
// without a prototype (`{ __proto__: null, ... }`), its lists by `list()`,
// its maps by `keyedMap()`; it loops by index, spreads and destructures
// nothing the page can reach, and builds no text from an object.
//
// A document that takes over its window's first, empty document runs no init
// script of its own: its install, later, reuses what the empty document's
// kept (`supportArg.kept`), as the window and its realm are the same.
/* global supportArg */

const take = () => {
  const proto = Object.getPrototypeOf;
  const descriptor = Object.getOwnPropertyDescriptor;
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const method = (holder, name) => uncurry(holder[name]);
  const getterOf = (holder, name) => {
    const get = descriptor(holder, name)?.get;
    return get ? uncurry(get) : null;
  };
  const win = window;
  const maps = Map.prototype, weakSets = WeakSet.prototype, weakMaps = WeakMap.prototype;
  const arrays = Array.prototype, strings = String.prototype;
  const nodes = Node.prototype, elements = Element.prototype, documents = Document.prototype;
  const fragments = DocumentFragment.prototype, roots = ShadowRoot.prototype;
  const declarations = CSSStyleDeclaration.prototype, rects = DOMRectReadOnly.prototype;
  const types = win.trustedTypes;
  const kept = {
    __proto__: null,
    win,
    perf: win.performance,
    timeOrigin: win.performance.timeOrigin,
    // The language's.
    uncurry,
    getterOf,
    apply: Reflect.apply,
    deleteOwn: Reflect.deleteProperty,
    defineOwn: Object.defineProperty,
    descriptor,
    freeze: Object.freeze,
    withProto: Object.setPrototypeOf,
    hasOwn: method(Object.prototype, 'hasOwnProperty'),
    isArray: Array.isArray,
    arrayProto: arrays,
    toText: String,
    number: win.parseFloat,
    decode: win.decodeURIComponent,
    atob: win.atob,
    quote: JSON.stringify,
    max: Math.max,
    min: Math.min,
    exec: method(RegExp.prototype, 'exec'),
    RegExpOf: RegExp,
    trim: method(strings, 'trim'),
    slice: method(strings, 'slice'),
    textIndexOf: method(strings, 'indexOf'),
    includes: method(arrays, 'includes'),
    indexOf: method(arrays, 'indexOf'),
    join: method(arrays, 'join'),
    MapOf: Map,
    mapGet: method(maps, 'get'),
    mapSet: method(maps, 'set'),
    mapHas: method(maps, 'has'),
    mapDelete: method(maps, 'delete'),
    mapEntries: method(maps, 'entries'),
    mapSize: getterOf(maps, 'size'),
    nextEntry: method(proto(new Map().entries()), 'next'),
    WeakSetOf: WeakSet,
    weakAdd: method(weakSets, 'add'),
    weakHas: method(weakSets, 'has'),
    weakDelete: method(weakSets, 'delete'),
    WeakMapOf: WeakMap,
    weakGet: method(weakMaps, 'get'),
    weakSet: method(weakMaps, 'set'),
    weakUnset: method(weakMaps, 'delete'),
    WeakRefOf: WeakRef,
    deref: method(WeakRef.prototype, 'deref'),
    // The window's: its frames, parent and frame element are properties of
    // the window the page may replace by assignment.
    raf: method(win, 'requestAnimationFrame'),
    perfNow: method(proto(win.performance), 'now'),
    computed: method(win, 'getComputedStyle'),
    frameCount: getterOf(win, 'length'),
    parentOf: getterOf(win, 'parent'),
    frameElementOf: getterOf(win, 'frameElement'),
    frameWindows: [HTMLIFrameElement, HTMLFrameElement, HTMLObjectElement]
      .map((C) => getterOf(C.prototype, 'contentWindow')),
    // The DOM's: the prototypes the support wraps methods of, and what it
    // calls.
    nodeProto: nodes,
    elementProto: elements,
    documentProto: documents,
    rootProto: roots,
    DocumentClass: Document,
    nodeTypeOf: getterOf(nodes, 'nodeType'),
    ownerOf: getterOf(nodes, 'ownerDocument'),
    parentNodeOf: getterOf(nodes, 'parentNode'),
    parentElementOf: getterOf(nodes, 'parentElement'),
    isConnected: getterOf(nodes, 'isConnected'),
    rootNodeOf: method(nodes, 'getRootNode'),
    listLength: getterOf(NodeList.prototype, 'length'),
    addedOf: getterOf(MutationRecord.prototype, 'addedNodes'),
    queryAllDocument: method(documents, 'querySelectorAll'),
    queryAllFragment: method(fragments, 'querySelectorAll'),
    queryAllElement: method(elements, 'querySelectorAll'),
    queryFragment: method(fragments, 'querySelector'),
    makeFragment: method(documents, 'createDocumentFragment'),
    documentElementOf: getterOf(documents, 'documentElement'),
    bodyOf: getterOf(documents, 'body'),
    urlOf: getterOf(documents, 'URL'),
    readyStateOf: getterOf(documents, 'readyState'),
    adoptedSheets: descriptor(documents, 'adoptedStyleSheets'),
    rootAdoptedSheets: descriptor(roots, 'adoptedStyleSheets'),
    attach: method(elements, 'attachShadow'),
    shadowRootOf: getterOf(elements, 'shadowRoot'),
    rootHost: getterOf(roots, 'host'),
    rootMode: getterOf(roots, 'mode'),
    rootClonable: getterOf(roots, 'clonable') ?? (() => false),
    assignedSlotOf: getterOf(elements, 'assignedSlot'),
    firstChildElementOf: getterOf(elements, 'firstElementChild'),
    nextElementOf: getterOf(elements, 'nextElementSibling'),
    previousElementOf: getterOf(elements, 'previousElementSibling'),
    clientLeftOf: getterOf(elements, 'clientLeft'),
    clientTopOf: getterOf(elements, 'clientTop'),
    clientWidthOf: getterOf(elements, 'clientWidth'),
    clientHeightOf: getterOf(elements, 'clientHeight'),
    rectOf: method(elements, 'getBoundingClientRect'),
    rectLeft: getterOf(rects, 'left'),
    rectTop: getterOf(rects, 'top'),
    rectRight: getterOf(rects, 'right'),
    rectBottom: getterOf(rects, 'bottom'),
    checkVisibility: method(elements, 'checkVisibility'),
    matches: method(elements, 'matches'),
    getAttribute: method(elements, 'getAttribute'),
    contentOf: getterOf(HTMLTemplateElement.prototype, 'content'),
    addListener: method(EventTarget.prototype, 'addEventListener'),
    Observer: MutationObserver,
    observe: method(MutationObserver.prototype, 'observe'),
    disconnect: method(MutationObserver.prototype, 'disconnect'),
    // Styles: a sheet of the support's own, an element's inline style and
    // the declaration's own methods.
    Sheet: CSSStyleSheet,
    replaceSync: method(CSSStyleSheet.prototype, 'replaceSync'),
    styleGetters: [getterOf(HTMLElement.prototype, 'style'), getterOf(SVGElement.prototype, 'style'),
      win.MathMLElement ? getterOf(MathMLElement.prototype, 'style') : null],
    getPropertyValue: method(declarations, 'getPropertyValue'),
    getPropertyPriority: method(declarations, 'getPropertyPriority'),
    setProperty: method(declarations, 'setProperty'),
    // Trusted Types: a TrustedHTML's own text (the toString that throws for
    // anything else), and the factory's default policy, which rewrites the
    // text a parser call is given where the page enforces them.
    trustedText: win.TrustedHTML ? uncurry(TrustedHTML.prototype.toString) : null,
    trustedTypes: types,
    defaultPolicyOf: types ? getterOf(proto(types), 'defaultPolicy') : null,
    // The DevTools binding the runner added under the run's name: the
    // support keeps it and takes it off the window.
    binding: null,
  };
  kept.frameWindows = Object.setPrototypeOf(kept.frameWindows, null);
  kept.styleGetters = Object.setPrototypeOf(kept.styleGetters, null);
  return Object.freeze(kept);
};

export const kept = supportArg.kept ?? take();
export const {
  win, perf, timeOrigin, uncurry, getterOf, apply, deleteOwn, defineOwn, descriptor, freeze, withProto, hasOwn,
  isArray, arrayProto, toText, number, decode, atob, quote, max, min, exec, RegExpOf, trim, slice, textIndexOf, includes, indexOf,
  join, MapOf, mapGet, mapSet, mapHas, mapDelete, mapEntries, mapSize, nextEntry, WeakSetOf, weakAdd, weakHas,
  weakDelete, WeakMapOf, weakGet, weakSet, weakUnset, WeakRefOf, deref, raf, perfNow, computed, frameCount, parentOf,
  frameElementOf, frameWindows, nodeProto, elementProto, documentProto, rootProto, DocumentClass, nodeTypeOf, ownerOf, parentNodeOf, parentElementOf, isConnected, rootNodeOf,
  listLength, addedOf, queryAllDocument, queryAllFragment, queryAllElement, queryFragment, makeFragment,
  documentElementOf, bodyOf, urlOf, readyStateOf, adoptedSheets, rootAdoptedSheets, attach, shadowRootOf, rootHost,
  rootMode, rootClonable, assignedSlotOf, firstChildElementOf, nextElementOf, previousElementOf, clientLeftOf,
  clientTopOf, clientWidthOf, clientHeightOf, rectOf, rectLeft, rectTop, rectRight, rectBottom, checkVisibility,
  matches, getAttribute, contentOf, addListener, Observer, observe, disconnect, Sheet, replaceSync, styleGetters,
  getPropertyValue, getPropertyPriority, setProperty, trustedText, trustedTypes, defaultPolicyOf,
} = kept;

// A list of the support's: without a prototype, so no setter the page puts
// on Array.prototype sees it filled, and no method the page adds finds it.
export const list = () => withProto([], null);
export const append = (a, v) => {
  a[a.length] = v;
};
export const tuple = (...items) => withProto(items, null);

// A Map of the support's, through the methods and iteration kept above:
// `each(fn)` calls fn(value, key) for every entry, in order, until fn gives
// false.
export const keyedMap = () => {
  const m = new MapOf();
  return freeze({
    __proto__: null,
    get: (k) => mapGet(m, k),
    set: (k, v) => {
      mapSet(m, k, v);
    },
    has: (k) => mapHas(m, k),
    delete: (k) => mapDelete(m, k),
    size: () => mapSize(m),
    each: (fn) => {
      const it = mapEntries(m);
      for (let e = nextEntry(it); !e.done; e = nextEntry(it)) if (fn(e.value[1], e.value[0]) === false) return;
    },
  });
};

export const hasMatch = (re, text) => exec(re, text) !== null;

// Node types the support tells apart.
export const kElement = 1;
export const kDocument = 9;
export const kFragment = 11;

// What `selector` matches under `node` (a document, a shadow root or other
// fragment, or an element, itself left out), as a static NodeList: the one
// switch over the kinds of node the support walks.
const kNothing = queryAllFragment(makeFragment(document), '*');
export const selectUnder = (node, selector) => {
  const type = nodeTypeOf(node);
  return type === kDocument ? queryAllDocument(node, selector) : type === kFragment ? queryAllFragment(node, selector)
    : type === kElement ? queryAllElement(node, selector) : kNothing;
};
export const elementsUnder = (node) => selectUnder(node, '*');
// What `selector` matches under `node`, a document or a shadow root.
export const queryUnder = (node, selector) =>
  (nodeTypeOf(node) === kDocument ? queryAllDocument(node, selector) : queryAllFragment(node, selector));
// What the first of `getters` that takes `node` gives (getters of several
// kinds of element, each of which throws for another kind); null for none.
export const fromFirstGetter = (getters, node) => {
  for (let i = 0; i < getters.length; i++) {
    if (!getters[i]) continue;
    try {
      return getters[i](node);
    } catch {
      // Not an element of that kind.
    }
  }
  return null;
};

// The host of `node` when it is a shadow root, else null.
export const hostIfRoot = (node) => {
  if (!node || nodeTypeOf(node) !== kFragment) return null;
  try {
    return rootHost(node);
  } catch {
    return null;
  }
};
