// The masks' support in the page's own world, run before any script of the
// page, in every frame: the little that must live where the page's scripts
// run. It tells the support in the runner's world (index.mjs), at once and
// through events of the run's names dispatched where no listener of the
// page's waits for them: the masks the runner's init scripts left for this
// document as it starts; each root a script attaches (an element already in
// the document makes no record for the support's observer); and each list
// of adopted sheets the page sets anew. It also answers Playwright's
// selector engine for a mask's elements in the roots this world can reach:
// those attached here and those the runner handed over.
//
// Each root is told at once only while the support watches the tree (a mask
// is on), which it tells on a node of the hook's own, out of the document,
// that no script of the page holds and whose listeners no document.open
// takes off; before that, the support finds the roots by looking through
// the tree when a mask is made, and asks each it finds whether this world
// knows it.
//
// It calls only what it took before the page ran: a page that later
// replaces a built-in, a prototype's method or getter, or puts setters on
// Object.prototype or Array.prototype changes nothing here.
import { events, key, replaced, specsKey, token } from './config.mjs';

const uncurry = Function.prototype.bind.bind(Function.prototype.call);
const descriptor = Object.getOwnPropertyDescriptor;
const defineOwn = Object.defineProperty;
const getter = (proto, name) => uncurry(descriptor(proto, name).get);
const EventOf = Event, CustomEventOf = CustomEvent, MouseEventOf = MouseEvent, WeakRefOf = WeakRef, TextOf = Text;
const dispatch = uncurry(EventTarget.prototype.dispatchEvent);
const listen = uncurry(EventTarget.prototype.addEventListener);
const preventDefault = uncurry(Event.prototype.preventDefault);
const deref = uncurry(WeakRef.prototype.deref);
const attach = uncurry(Element.prototype.attachShadow);
const queryAll = uncurry(Element.prototype.querySelectorAll);
const queryAllDocument = uncurry(Document.prototype.querySelectorAll);
const queryAllFragment = uncurry(DocumentFragment.prototype.querySelectorAll);
const matches = uncurry(Element.prototype.matches);
const nodeType = getter(Node.prototype, 'nodeType');
const parentNode = getter(Node.prototype, 'parentNode');
const isConnected = getter(Node.prototype, 'isConnected');
const getRootNode = uncurry(Node.prototype.getRootNode);
const host = getter(ShadowRoot.prototype, 'host');
const ownerDocument = getter(Node.prototype, 'ownerDocument');
const listLength = getter(NodeList.prototype, 'length');
const decode = decodeURIComponent;
const quote = JSON.stringify;
const arrayProto = Array.prototype;
const withProto = Object.setPrototypeOf;
const doc = document;

// `node`'s shadow root's host when `node` is a shadow root, else null.
const hostOf = (node) => {
  try {
    return host(node);
  } catch {
    return null;
  }
};

// Whether the support watches this document's tree, as it tells on `line`,
// handed over before the masks left for this document, which it starts
// watching with.
let watched = false;
const line = new TextOf();
listen(line, events.watch, () => {
  watched = true;
});
listen(line, events.unwatch, () => {
  watched = false;
});
dispatch(doc, new MouseEventOf(events.line, { relatedTarget: line }));

// The masks the runner's init scripts left for this document.
const left = descriptor(window, specsKey)?.value;
delete window[specsKey];
let text = '[';
if (left) for (let i = 0; i < left.length; i++) text += (i ? ',' : '') + quote(left[i]);
dispatch(doc, new CustomEventOf(events.spec, { detail: `${token}${text}]` }));

// The support's question, on a root it found: whether this world knows it.
const answerKnown = (event) => preventDefault(event);

// The roots this world knows: attached here, or handed over, held weakly
// in a set (its own methods, taken before the page ran, read and change it
// whatever the page does to Set.prototype).
const SetOf = Set;
const setAdd = uncurry(Set.prototype.add), setDelete = uncurry(Set.prototype.delete);
const setForEach = uncurry(Set.prototype.forEach), setSize = getter(Set.prototype, 'size');
const roots = new SetOf();
// An entry goes as soon as the collector has taken its root: between two
// collections every root the page let go of still looks alive, and the
// pruning alone would let the set grow by all of them.
const gone = new FinalizationRegistry((ref) => setDelete(roots, ref));
const whenGone = uncurry(FinalizationRegistry.prototype.register);
const known = new WeakSet();
const weakHas = uncurry(WeakSet.prototype.has), weakAdd = uncurry(WeakSet.prototype.add);
// The set holds at most about twice the roots still alive (see forget).
let pruneAt = 64;
const keep = (root) => {
  if (weakHas(known, root)) return;
  weakAdd(known, root);
  listen(root, events.ask, answerKnown);
  const ref = new WeakRefOf(root);
  setAdd(roots, ref);
  whenGone(gone, root, ref);
  if (setSize(roots) >= pruneAt) forget();
};

const attachShadow = descriptor(Element.prototype, 'attachShadow');
defineOwn(Element.prototype, 'attachShadow', {
  __proto__: null,
  ...attachShadow,
  value: function attachShadow(init) {
    const root = attach(this, init);
    // A script may take this realm's attachShadow for an element of another
    // document of the page (a component wary of patched built-ins takes a
    // fresh frame's): that document's world keeps the root.
    const owner = ownerDocument(this);
    const gate = owner === doc ? null : gateOf(owner);
    if (owner === doc) keep(root);
    else gate?.('keep', root);
    // A document without a hook of its own is told.
    if (owner === doc ? watched : gate?.('watched') !== false) dispatch(this, new EventOf(events.root));
    return root;
  },
});

// A list of adopted sheets set anew.
for (const proto of [Document.prototype, ShadowRoot.prototype]) {
  const d = descriptor(proto, 'adoptedStyleSheets');
  const set = uncurry(d.set);
  defineOwn(proto, 'adoptedStyleSheets', {
    __proto__: null,
    get: d.get,
    enumerable: d.enumerable,
    configurable: d.configurable,
    set: function adoptedStyleSheets(sheets) {
      set(this, sheets);
      dispatch(this, new EventOf(events.sheets));
    },
  });
}

// The gate of another document of this origin, as its hook put it there.
const gateOf = (d) => {
  const g = descriptor(d, key)?.value;
  return typeof g === 'function' ? g : null;
};

// Whether `node` lies in `scope`, across the edges of shadow roots.
const within = (node, scope) => {
  for (let n = node; n; n = parentNode(n) ?? hostOf(n)) if (n === scope) return true;
  return false;
};

const put = (list, i, value) => defineOwn(list, i, { __proto__: null, value, enumerable: true, writable: true,
  configurable: true });

// Appends to `list` from `at` what `selector` matches in `scope`; gives the
// new length.
const queryIn = (scope, selector, list, at) => {
  const type = nodeType(scope);
  const found = type === 1 ? queryAll(scope, selector) : type === 9 ? queryAllDocument(scope, selector)
    : queryAllFragment(scope, selector);
  const n = listLength(found);
  for (let i = 0; i < n; i++) put(list, at + i, found[i]);
  return at + n;
};

// Drops from the set the roots the page let go of.
const forget = () => {
  setForEach(roots, (ref) => {
    if (!deref(ref)) setDelete(roots, ref);
  });
  const kept = setSize(roots);
  pruneAt = 2 * kept > 64 ? 2 * kept : 64;
};

// What the selector `body` gives (URI-encoded) matches in `scope` (this
// document, or an element or shadow root in it) and in the roots this world
// knows under it. An array of the page's realm, for Playwright's engine.
const query = (scope, body) => {
  let list = [];
  try {
    const selector = decode(body);
    const whole = nodeType(scope) === 9;
    let n = queryIn(scope, selector, list, 0);
    forget();
    setForEach(roots, (ref) => {
      const r = deref(ref);
      if (!r || r === scope || !isConnected(host(r))) return;
      // Under a document is every connected root of that document.
      if (whole ? ownerDocument(host(r)) === scope : within(host(r), scope)) n = queryIn(r, selector, list, n);
    });
  } catch {
    list = [];
  }
  return withProto(list, arrayProto);
};

// Whether a mask of the selector `body` gives hides (or follows) `el`: 'yes',
// 'no', 'not in its shadow root' for one in a shadow root the selector does
// not match in, or the answer for one the page took out meanwhile.
const covers = (body, el) => {
  try {
    if (!isConnected(el)) return replaced;
    if (matches(el, decode(body))) return 'yes';
    return hostOf(getRootNode(el)) ? 'not in its shadow root' : 'no';
  } catch {
    return 'no';
  }
};

defineOwn(doc, key, {
  __proto__: null,
  value: function gate(op, a, b) {
    switch (op) {
      case 'query': return query(a, b);
      case 'covers': return covers(a, b);
      case 'keep': return void (hostOf(a) && keep(a));
      case 'watched': return watched;
      default: return undefined;
    }
  },
});
