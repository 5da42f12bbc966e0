// The closed shadow roots of a page that no script of ours saw being made,
// handed to the masks' support in their documents. The support wraps every
// realm's attachShadow, but the HTML parser attaches the roots a document's
// HTML declares (`<template shadowrootmode="closed">`, also through
// setHTMLUnsafe, parseHTMLUnsafe or document.write), and cloneNode copies
// clonable ones: no script of the page's reaches those. The browser's
// DevTools protocol sees every shadow root. Reading a whole page through it
// costs seconds on a big one, so only what can hold such a root is read:
// each document's support keeps a list of it (mask_page.mjs says what) and
// holds it hidden meanwhile where a mask hides; the runner takes the lists,
// reads each subtree, hands every closed root in it to the support that
// listed it, and so tells it that it is done. Nothing is read for a page that
// changes its tree in other ways, however often.

// What the DOM domain describes of a subtree is every node down to the depth
// it was asked for, shadow roots included. Asked for in steps of 40 levels:
// the protocol's encoding refuses a reply nested deeper than some 300
// levels, two a node.
const kDepth = 40;

import { handRoots, matchesIn, readDone, readDoneAt } from './page/entries.mjs';

// Reads what the supports of a page's documents (PageDocuments) list. Asks
// the browser nothing until a read: a page's tree, however big and however
// busy, costs nothing to watch.
export class RootReader {
  #documents;
  #key;
  #onUnreachable;
  #declaresNone;
  #loaders;
  #stopped = false;
  // Per protocol session: { running: the read going on, next: the one asked
  // for while it did }. A session's read waits for no other's: a frame's
  // process that answers slowly holds up no read of the page's own.
  #reads = new WeakMap();
  #groups = 0;

  // `key` is where each document keeps its support; `onUnreachable` is told
  // of a closed root no support took, with `matches(selector)`: whether the
  // selector matches an element in it; `declaresNone(session, doc,
  // frameElement, looks)` resolves to whether the response that the
  // document `doc` was made from declares no shadow root (HtmlSources), which
  // spares reading it whole, given `looks`, what `loaders(session)` (a look
  // at the session's loaders, as HtmlSources takes it) gave right before
  // and right behind the question to the session's top document.
  constructor(documents, { key, onUnreachable = () => {}, declaresNone = async () => false,
    loaders = async () => null } = {}) {
    this.#documents = documents;
    this.#key = key;
    this.#onUnreachable = onUnreachable;
    this.#declaresNone = declaresNone;
    this.#loaders = loaders;
  }

  // How many closed roots the reads so far handed to a support.
  handed = 0;

  stop() {
    this.#stopped = true;
  }

  // Resolves once everything the supports listed before the call has been
  // read and its closed roots handed over: in every document of the page,
  // or with `top` in those of the page's own session (its top document and
  // the frames in its process). One read at a time per session, and at most
  // one more asked for meanwhile, however often the page asks.
  async read({ top = false } = {}) {
    if (this.#stopped) return;
    await Promise.all((await this.#documents.sessions({ top })).map((session) => this.#readOne(session)));
  }

  #readOne(session) {
    if (this.#stopped) return Promise.resolve();
    const reads = this.#reads.get(session) ?? { running: null, next: null };
    this.#reads.set(session, reads);
    if (!reads.running) {
      reads.running = this.#readSession(session).finally(() => {
        reads.running = null;
      });
      return reads.running;
    }
    reads.next ??= reads.running.then(() => {
      reads.next = null;
      return this.#readOne(session);
    });
    return reads.next;
  }

  // One question to the session's top document, which answers for itself
  // and the documents of its origin below it; a frame of another origin in
  // the same process is asked through its frame element.
  async #readSession(session) {
    const group = `tapeloom-roots-${++this.#groups}`;
    const send = (method, params) => session.send(method, params);
    // The looks at the session's loaders go right before and right behind
    // the question (the session runs its commands in the order sent): the
    // question finds the top document current, so the loader both looks
    // name, when they name the same, made it; the first look serves the
    // other documents listed too.
    const before = this.#loaders(session);
    const taking = this.#documents.askTop(session, 'take', [], { elements: true, group, preview: true });
    const after = this.#loaders(session);
    for (const look of [before, taking, after]) look.catch(() => {});
    try {
      const { result } = await taking;
      const looks = { before, after };
      if (await this.#settledAtOnce(session, result, looks)) return;
      await this.#readTaken(session, result, group, null, looks);
    } catch {
      // The page navigated or went away meanwhile: its next document lists
      // anew, and what this one held went with it.
    } finally {
      send('Runtime.releaseObjectGroup', { objectGroup: group }).catch(() => {});
    }
  }

  // What the question to the top document most often gets: its own
  // document alone, listed for the HTML it was made from, beside no frame or
  // only frames in processes of their own (an ad's, an embed's), which their
  // own sessions read. When the preview of `taken` says so and the looks
  // (`looks`) tell the response of its loader declares no root, the support
  // is told at once, with no look at the items of the answer. Whether it
  // was.
  async #settledAtOnce(session, taken, looks) {
    const preview = taken?.objectId ? taken.preview : null;
    if (!preview || preview.overflow) return false;
    const items = [];
    for (const p of preview.properties ?? []) if (/^\d+$/.test(p.name)) items[Number(p.name)] = p;
    // [the answers' length, then one answer: its own, one node, done,
    // for its HTML only, its frame element, the document], then the frame
    // elements of other origins.
    const own = items.length >= 7 && items[0]?.value === '6' && items[1]?.value === 'true' &&
      items[2]?.value === '1' && items[3]?.type === 'function' && items[4]?.value === 'true';
    if (!own || (items.length > 7 && !(await this.#topAlone(looks)))) return false;
    if (!(await this.#declaresNone(session, null, null, looks).catch(() => false))) return false;
    await session.send('Runtime.callFunctionOn', { objectId: taken.objectId, functionDeclaration: String(readDoneAt),
      arguments: [{ value: 3 }, { value: true }] });
    return true;
  }

  // Whether the session's process held no frame but its top one at both
  // looks: a frame element the question found lay in another process then,
  // and a frame that came in between and left again took what it held with
  // it.
  async #topAlone(looks) {
    try {
      const [before, after] = await Promise.all([looks.before, looks.after]);
      return before.byFrame.size === 1 && after.byFrame.size === 1;
    } catch {
      return false;
    }
  }

  // Reads what `taken` (the remote answer of the supports' `take`, with the
  // frames of other origins, as `each` gives it) lists; `outer` is the frame
  // element through which the document asked was reached, or null for the
  // session's top one; `looks`, the looks at the session's loaders around
  // the question to its top document.
  async #readTaken(session, taken, group, outer, looks) {
    if (!taken?.objectId) return;
    const { answers, frames } = await this.#documents.answersAndFrames(session, taken.objectId);
    // Each support's answer in turn: whether it is the asked document's, how
    // many nodes it lists, its `done`, whether its document is listed only
    // for its HTML, its frame element, then the nodes.
    const each = [];
    for (let i = 0; i + 5 <= answers.length;) {
      const n = answers[i + 1].value;
      if (!Number.isInteger(n) || n < 0 || i + 5 + n > answers.length) break;
      each.push({ asked: answers[i].value === true, done: answers[i + 2], htmlOnly: answers[i + 3],
        frameElement: answers[i + 4], nodes: answers.slice(i + 5, i + 5 + n) });
      i += 5 + n;
    }
    const reads = each.map(async ({ asked, done, htmlOnly, frameElement, nodes }) => {
      // The document, listed last, needs no read when it is listed only for
      // its HTML and the response its loader got declares no root: the
      // session's top document as the looks around the question tell it,
      // another through its frame element.
      const through = asked && !outer ? null : frameElement?.objectId ?? outer;
      const settles = htmlOnly?.value === true
        ? (doc) => this.#declaresNone(session, doc, through, looks).catch(() => false)
        : null;
      await this.#readList(session, nodes, done, group, settles);
    }).map((read) => read.catch(() => {}));
    for (const frame of frames) {
      reads.push((async () => {
        const doc = await this.#documents.frameDocument(session, frame.objectId, group);
        if (!doc) return;
        const { result } = await this.#documents.ask(session, doc, 'take', [], { elements: true, group });
        await this.#readTaken(session, result, group, frame.objectId, looks);
      })().catch(() => {}));
    }
    await Promise.all(reads);
  }

  // Reads one support's list (`nodes`, remote elements, and its document to
  // be read whole), hands the closed roots in it to the support of their
  // document, and then tells the support that listed it (`done`, the remote
  // function it gave), which lets go of what it held for the read.
  // `settles(doc)`, when given, tells whether the document, last in the
  // list, is settled without a read.
  async #readList(session, nodes, done, group, settles) {
    if (!done?.objectId) return;
    const closed = new Set();
    let settled = false;
    try {
      nodes = nodes.filter((node) => node?.objectId);
      settled = !!settles && nodes.length > 0 && await settles(nodes.at(-1).objectId);
      if (settled) nodes.pop();
      for (const node of nodes) {
        await this.#readTree(session, node.objectId, closed, group).catch(() => {
          // Gone from the page meanwhile.
        });
      }
    } finally {
      // Whatever came of it, what was held for it shows again: a page the
      // protocol could not read holds no blank for ever.
      await this.#handOver(session, done.objectId, [...closed], group, settled).catch(() => {});
    }
  }

  // Adds the backend ids of the closed roots in the subtree of `objectId`
  // to `closed`. Another document (a frame's) is its own support's to list.
  async #readTree(session, objectId, closed, group) {
    const { node } = await session.send('DOM.describeNode', { objectId, depth: kDepth, pierce: true });
    const deeper = [];
    const walk = (n, depth) => {
      if (n.shadowRootType === 'closed') closed.add(n.backendNodeId);
      if (n.children === undefined && (n.childNodeCount > 0 || (depth >= kDepth - 1 && n.nodeType === 1))) {
        if (depth > 0) deeper.push(n.backendNodeId);
      }
      for (const c of n.children ?? []) walk(c, depth + 1);
      for (const c of n.shadowRoots ?? []) walk(c, depth + 1);
    };
    walk(node, 0);
    await Promise.all(deeper.map(async (backendNodeId) => {
      const { object } = await session.send('DOM.resolveNode', { backendNodeId, objectGroup: group });
      await this.#readTree(session, object.objectId, closed, group);
    }));
  }

  // The protocol takes as arguments only objects of the realm it calls in.
  // A root is resolved in the realm of its own document, while what a
  // support gave is of the realm of the document the question was asked of,
  // the session's top one for a frame of its origin below it: so the roots
  // go to their document's support from their own realm, and `done` is
  // called with nothing.
  async #handOver(session, done, backendNodeIds, group, settled) {
    const resolved = await Promise.all(backendNodeIds.map((backendNodeId) =>
      session.send('DOM.resolveNode', { backendNodeId, objectGroup: group }).then(({ object }) => object.objectId,
        () => null)));
    const ids = backendNodeIds.filter((_, i) => resolved[i]);
    const roots = resolved.filter(Boolean);
    const hand = async (some) => {
      const { result } = await session.send('Runtime.callFunctionOn', { objectId: some[0],
        functionDeclaration: String(handRoots), returnByValue: true,
        arguments: [{ value: this.#key }, ...some.map((objectId) => ({ objectId }))] });
      return typeof result?.value === 'string' ? result.value : '';
    };
    let taken = '';
    if (roots.length > 0) {
      // The roots of one read lie in one document, but a page may have moved
      // a listed element into another meanwhile: each is handed on its own then.
      taken = await hand(roots).catch(() => Promise.all(roots.map((root) => hand([root]).catch(() => '')))
        .then((each) => each.map((t) => t || '0').join('')));
    }
    for (let i = 0; i < taken.length; i++) if (taken[i] === '1') this.handed++;
    try {
      await session.send('Runtime.callFunctionOn', { objectId: done, functionDeclaration: String(readDone),
        arguments: [{ value: settled }] });
    } finally {
      ids.forEach((backendNodeId, i) => {
        if (taken[i] === '1' || this.#stopped) return;
        this.#onUnreachable({ matches: (selector) => this.#matches(session, backendNodeId, selector) });
      });
    }
  }

  async #matches(session, backendNodeId, selector) {
    const group = `tapeloom-roots-${++this.#groups}`;
    try {
      const { object } = await session.send('DOM.resolveNode', { backendNodeId, objectGroup: group });
      const { result } = await session.send('Runtime.callFunctionOn', { objectId: object.objectId,
        functionDeclaration: String(matchesIn), arguments: [{ value: selector }], returnByValue: true });
      return result?.value === true;
    } finally {
      session.send('Runtime.releaseObjectGroup', { objectGroup: group }).catch(() => {});
    }
  }
}
