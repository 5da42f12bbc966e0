// Decides which shadow roots of this document the support knows, so that a
// mask's rule is in each of them (the document's own rules do not reach
// inside): every root attached since the support was installed (open or
// closed, through the attachShadow of every realm of this origin, which
// hands a root to the support of its host's document), the open ones found
// in the tree while a mask is on (the parser attaches those it declares),
// and the closed ones the runner read. A root once known stays known while
// its host is in the document: nothing the page does takes a shadow root
// off its host.
import {
  WeakRefOf, WeakSetOf, addedOf, append, attach, defineOwn, deref, disconnect, documentElementOf, elementProto,
  elementsUnder, isConnected, kElement, list, listLength, nodeTypeOf, observe, ownerOf, parentNodeOf, rootClonable,
  rootHost, rootMode, shadowRootOf, weakAdd, weakGet, weakHas, weakSet, Observer,
} from './builtins.mjs';
import { adoptIntoRoot } from './hiding.mjs';
import { broke, failAll, hiding, masks } from './masks.mjs';
import { gateOf, own, registry } from './registry.mjs';
import { cameUnread, forgetUnread, listElement, markTemplates, rootReplaced, wrote } from './unread.mjs';

const roots = list();
export const knownRoots = new WeakSetOf();
const kWatchTree = { __proto__: null, childList: true, subtree: true };

export const liveRoots = () => {
  const live = list();
  for (let i = 0; i < roots.length; i++) {
    const r = deref(roots[i]);
    // One whose host the page moved into another document is that one's.
    if (r && isConnected(rootHost(r)) && ownerOf(rootHost(r)) === own) append(live, r);
  }
  return live;
};

// Whether a closed shadow root that may be cloned (`clonable`) is known
// here: a clone of it carries a copy that no script of ours sees made.
let clonableKnown = false;
export const clonableRootKnown = () => clonableKnown;

const noteRoot = (root) => {
  if (!root || weakHas(knownRoots, root) || ownerOf(rootHost(root)) !== own) return;
  weakAdd(knownRoots, root);
  append(roots, new WeakRefOf(root));
  if (rootMode(root) === 'closed') {
    weakSet(registry.closedRoots, rootHost(root), root);
    if (rootClonable(root)) clonableKnown = true;
  }
  if (hiding()) adoptIntoRoot(root);
  if (masks.size()) observe(treeWatch, root, kWatchTree);
};

// Takes a shadow root the page made (a script's, or one the runner read):
// this document's, or handed to the support of its host's document; gives
// whether a support took it.
export const takeRoot = (root) => {
  let doc;
  try {
    doc = ownerOf(rootHost(root));
  } catch {
    return false;
  }
  if (doc !== own) return gateOf(doc)?.('note', root) === true;
  noteRoot(root);
  return weakHas(knownRoots, root);
};

// Open shadow roots in the tree under `node` (a document, a shadow root or
// an element), those in the shadow roots in it included. An element among
// them that a parser call or a clone made, or that came from a template's
// content or another document, where a closed root no script of ours saw
// may lie, is listed to be read, with what it holds.
const findRoots = (node) => {
  markTemplates(node);
  const all = elementsUnder(node);
  const n = listLength(all);
  for (let i = nodeTypeOf(node) === kElement ? -1 : 0; i < n; i++) {
    const el = i < 0 ? node : all[i];
    if (cameUnread(el) && !cameUnread(parentNodeOf(el))) {
      forgetUnread(el);
      listElement(el);
    }
    // A closed root known in another document of this origin, whose host the
    // page moved here.
    const root = shadowRootOf(el) ?? weakGet(registry.closedRoots, el);
    if (!root) continue;
    noteRoot(root);
    findRoots(root);
  }
};

const treeWatch = new Observer((records) => {
  for (let i = 0; i < records.length; i++) {
    const added = addedOf(records[i]);
    const n = listLength(added);
    for (let j = 0; j < n; j++) {
      const node = added[j];
      if (nodeTypeOf(node) !== kElement) continue;
      if (node === documentElementOf(own) && rootReplaced()) wrote();
      findRoots(node);
    }
  }
});

// Finds the open roots in the tree now and as they are inserted, for every
// mask: a spotlight follows an element in them as a mask hides one.
export const watchRoots = () => {
  findRoots(own);
  let live = liveRoots();
  for (let i = 0; i < live.length; i++) findRoots(live[i]);
  observe(treeWatch, own, kWatchTree);
  live = liveRoots();
  for (let i = 0; i < live.length; i++) observe(treeWatch, live[i], kWatchTree);
};
export const stopWatching = () => disconnect(treeWatch);

// A script of another document of this origin may take this realm's
// attachShadow for an element of its own (a component wary of patched
// built-ins takes a fresh frame's): the host's document takes the root.
export const wrapAttachShadow = () => defineOwn(elementProto, 'attachShadow', {
  __proto__: null,
  value: function attachShadow(init) {
    const root = attach(this, init);
    try {
      const doc = ownerOf(this);
      const gate = gateOf(doc);
      if (doc === own) noteRoot(root);
      else if (gate) gate('note', root);
      else if (rootMode(root) === 'closed' && rootClonable(root)) weakAdd(registry.clonable, doc);
    } catch (e) {
      failAll(broke('what the support calls after attachShadow', e));
    }
    return root;
  },
  writable: true, enumerable: false, configurable: true,
});
