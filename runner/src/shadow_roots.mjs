// The closed shadow roots of a page that no script of ours saw being made,
// handed to the masks' support in their documents. The support wraps every
// realm's attachShadow, but the HTML parser attaches the roots a document's
// HTML declares (`<template shadowrootmode="closed">`, also through
// setHTMLUnsafe, parseHTMLUnsafe or document.write), and cloneNode copies
// clonable ones: no script of the page's reaches those. The browser's
// DevTools protocol sees every shadow root. Reading a whole page through it
// costs seconds on a big one, so only what can hold such a root is read:
// each document's support keeps a list of it (the document, while its HTML
// is not known to declare none; what a parser call or a clone made) and
// holds it hidden meanwhile where a mask hides; the runner takes the list,
// reads each subtree, hands every closed root in it over, and tells the
// support it is done. Nothing is read for a page that changes its tree in
// other ways, however often. A frame in a process of its own (another site)
// has a protocol session of its own.

// What the DOM domain describes of a subtree is every node down to the depth
// it was asked for, shadow roots included. Asked for in steps of 40 levels:
// the protocol's encoding refuses a reply nested deeper than some 300
// levels, two a node.
const kDepth = 40;

// In the page, with `this` the first of the roots, the roots the arguments
// after `key` and `secret` give: hands each to the support of its host's
// document; whether each support took it. Calls nothing a page may have
// replaced but the support's own ops.
function handOver(key, secret) {
  const out = [];
  for (let i = 2; i < arguments.length; i++) {
    const root = arguments[i];
    const support = root.host?.ownerDocument?.[key]?.(secret);
    out[out.length] = support ? support.note(root) === true : false;
  }
  return out;
}

// In the page: what the supports of this document and of the frames below it
// that this one reaches (same origin) list to be read, as { lists: [url,
// what take gave, ...] for those that list anything, frames: the frame
// elements whose documents this one cannot reach }; null when there is
// nothing. Calls nothing a page may have replaced but the supports' ops.
function collect(key, secret, free) {
  const lists = [];
  const frames = [];
  const visit = (win) => {
    const doc = win.document;
    const support = doc[key]?.(secret);
    if (support) {
      const answer = support.take(free);
      if (answer[0].length) {
        lists[lists.length] = answer[1];
        lists[lists.length] = answer[0];
      }
    }
    for (let i = 0; i < win.length; i++) {
      const child = win[i];
      let reached = true;
      try {
        visit(child);
      } catch {
        reached = false;
      }
      if (reached) continue;
      const elements = doc.querySelectorAll('iframe, frame');
      for (let j = 0; j < elements.length; j++) if (elements[j].contentWindow === child) frames[frames.length] = elements[j];
    }
  };
  visit(window);
  return lists.length || frames.length ? { lists, frames } : null;
}

// In the page, with `this` a document: what its support lists, as collect
// gives it.
function takeFrom(key, secret, free) {
  const support = this[key]?.(secret);
  if (!support) return null;
  const answer = support.take(free);
  return answer[0].length ? { lists: [answer[1], answer[0]], frames: [] } : null;
}

// In the page, with `this` what a support's `take` gave: tells that support
// every closed root in it has been handed over.
function readDone(key, secret, none) {
  document[key]?.(secret)?.done(this, none);
}

// In the page, with `this` a shadow root: whether `selector` matches in it.
function matchesIn(selector) {
  try {
    return this.querySelector(selector) !== null;
  } catch {
    return false;
  }
}

// One protocol session's part: its top document and the frames' documents in
// its process. Asks the browser nothing until a read: a page's tree, however
// big and however busy, costs nothing to watch.
export class RootReader {
  #session;
  #key;
  #secret;
  #onUnreachable;
  #declaresNone;
  #free;
  #stopped = false;
  // The read going on, and the one asked for while it did.
  #running = null;
  #next = null;
  #groups = 0;

  // `session` sends protocol commands (Playwright's CDPSession); `key` and
  // `secret` reach the support in each document; `onUnreachable` is told of
  // a closed root no support took, with `matches(selector)`: whether the
  // selector matches an element in it; `declaresNone(url)` resolves true
  // when the HTML the browser received for the document at `url` declares
  // no shadow root; `free()` resolves to the URLs known so (a document at
  // one of them needs no question of its own).
  constructor(session, { key, secret, onUnreachable = () => {}, declaresNone = async () => false,
    free = async () => [] }) {
    this.#session = session;
    this.#key = key;
    this.#secret = secret;
    this.#onUnreachable = onUnreachable;
    this.#declaresNone = declaresNone;
    this.#free = free;
  }

  stop() {
    this.#stopped = true;
  }

  // Resolves once everything the supports listed before the call has been
  // read and its closed roots handed over. One read at a time, and at most
  // one more asked for meanwhile, however often the page asks.
  read() {
    if (this.#stopped) return Promise.resolve();
    if (!this.#running) {
      this.#running = this.#readAll().finally(() => {
        this.#running = null;
      });
      return this.#running;
    }
    this.#next ??= this.#running.then(() => {
      this.#next = null;
      return this.read();
    });
    return this.#next;
  }

  #send(method, params) {
    return this.#session.send(method, params);
  }

  async #readAll() {
    const group = `tapeloom-roots-${++this.#groups}`;
    try {
      const free = await this.#free().catch(() => []);
      const { result } = await this.#send('Runtime.evaluate', { objectGroup: group,
        expression: `(${collect})(${[this.#key, this.#secret, free].map((v) => JSON.stringify(v)).join(', ')})` });
      await this.#readCollected(result, group, free);
    } catch {
      // The page navigated or went away meanwhile: its next document lists
      // anew.
    } finally {
      this.#send('Runtime.releaseObjectGroup', { objectGroup: group }).catch(() => {});
    }
  }

  // Reads what `collected` (a remote object collect or takeFrom gave) lists.
  async #readCollected(collected, group, free) {
    if (!collected?.objectId) return;
    const parts = await this.#properties(collected.objectId);
    const lists = await this.#items(parts.get('lists').objectId);
    const frames = await this.#items(parts.get('frames').objectId);
    const reads = [];
    for (let i = 0; i + 1 < lists.length; i += 2) reads.push(this.#readList(String(lists[i].value ?? ''), lists[i + 1], group));
    // A frame of another origin in this process: its document, through the
    // browser.
    for (const frame of frames) {
      reads.push((async () => {
        const { node } = await this.#send('DOM.describeNode', { objectId: frame.objectId });
        if (!node.contentDocument) return;
        const { object } = await this.#send('DOM.resolveNode', { backendNodeId: node.contentDocument.backendNodeId,
          objectGroup: group });
        const { result } = await this.#send('Runtime.callFunctionOn', { objectId: object.objectId, objectGroup: group,
          functionDeclaration: String(takeFrom), arguments: [{ value: this.#key }, { value: this.#secret }, { value: free }] });
        await this.#readCollected(result, group, free);
      })().catch(() => {}));
    }
    await Promise.all(reads);
  }

  // Reads one document's list `taken` (a remote array) of the document at
  // `url`, hands the closed roots in it over, and tells its support.
  async #readList(url, taken, group) {
    let none = false;
    try {
      const nodes = await this.#items(taken.objectId);
      const closed = new Set();
      for (const node of nodes) {
        if (node.description === '#document') {
          none = await this.#declaresNone(url.replace(/#.*$/, '')).catch(() => false);
          if (none) continue;
        }
        await this.#readTree(node.objectId, closed, group).catch(() => {
          // Gone from the page meanwhile.
        });
      }
      await this.#handOver([...closed], group);
    } finally {
      // Whatever came of it, what was held for it shows again: a page
      // the protocol could not read holds no blank for ever.
      await this.#send('Runtime.callFunctionOn', { objectId: taken.objectId, functionDeclaration: String(readDone),
        arguments: [{ value: this.#key }, { value: this.#secret }, { value: none }] }).catch(() => {});
    }
  }

  async #properties(objectId) {
    const { result } = await this.#send('Runtime.getProperties', { objectId, ownProperties: true });
    return new Map(result.map((p) => [p.name, p.value]));
  }

  // The array elements of the object `objectId`, as remote objects.
  async #items(objectId) {
    const items = [];
    for (const [name, value] of await this.#properties(objectId)) if (/^\d+$/.test(name)) items[Number(name)] = value;
    return items.filter(Boolean);
  }

  // Adds the backend ids of the closed roots in the subtree of `objectId`
  // to `closed`. Another document (a frame's) is its own support's to list.
  async #readTree(objectId, closed, group) {
    const { node } = await this.#send('DOM.describeNode', { objectId, depth: kDepth, pierce: true });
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
      const { object } = await this.#send('DOM.resolveNode', { backendNodeId, objectGroup: group });
      await this.#readTree(object.objectId, closed, group);
    }));
  }

  async #handOver(backendNodeIds, group) {
    if (backendNodeIds.length === 0) return;
    const resolved = await Promise.all(backendNodeIds.map((backendNodeId) =>
      this.#send('DOM.resolveNode', { backendNodeId, objectGroup: group }).then(({ object }) => object.objectId,
        () => null)));
    const ids = backendNodeIds.filter((_, i) => resolved[i]);
    const objects = resolved.filter(Boolean);
    if (objects.length === 0) return;
    const { result } = await this.#send('Runtime.callFunctionOn', { objectId: objects[0],
      functionDeclaration: String(handOver), returnByValue: true,
      arguments: [{ value: this.#key }, { value: this.#secret }, ...objects.map((objectId) => ({ objectId }))] });
    const taken = Array.isArray(result?.value) ? result.value : [];
    ids.forEach((backendNodeId, i) => {
      if (taken[i] === true || this.#stopped) return;
      this.#onUnreachable({ matches: (selector) => this.#matches(backendNodeId, selector) });
    });
  }

  async #matches(backendNodeId, selector) {
    const group = `tapeloom-roots-${++this.#groups}`;
    try {
      const { object } = await this.#send('DOM.resolveNode', { backendNodeId, objectGroup: group });
      const { result } = await this.#send('Runtime.callFunctionOn', { objectId: object.objectId,
        functionDeclaration: String(matchesIn), arguments: [{ value: selector }], returnByValue: true });
      return result?.value === true;
    } finally {
      this.#send('Runtime.releaseObjectGroup', { objectGroup: group }).catch(() => {});
    }
  }
}

// Every protocol session of a page: its own, and one per frame in a process
// of its own, as frames come and navigate. Watches from the first read()
// until stop(), once.
export class ShadowRootWatch {
  #page;
  #pageSession;
  #options;
  // Frame → [its session, its RootReader]; the main frame's session is the
  // page's.
  #readers = new Map();
  #starting = null;
  #stopped = false;
  #pending = new Set();
  #onFrame = (frame) => this.#track(this.#watchFrame(frame));
  #onGone = (frame) => this.#track(this.#unwatch(frame));

  // `pageSession` is a protocol session of the page's own, which the watch
  // uses and leaves open; `options` are RootReader's.
  constructor(page, pageSession, options) {
    this.#page = page;
    this.#pageSession = pageSession;
    this.#options = options;
  }

  // Starts watching (at the first call) and resolves once everything the
  // page's supports listed to be read before the call has been.
  async read() {
    if (this.#stopped) return;
    this.#starting ??= this.#start();
    await this.#starting;
    do {
      await Promise.allSettled([...this.#pending]);
      await Promise.allSettled([...this.#readers.values()].map(([, r]) => r.read()));
    } while (this.#pending.size > 0);
  }

  async stop() {
    if (this.#stopped) return;
    this.#stopped = true;
    this.#page.off('frameattached', this.#onFrame);
    this.#page.off('framenavigated', this.#onFrame);
    this.#page.off('framedetached', this.#onGone);
    await this.#starting?.catch(() => {});
    await Promise.allSettled([...this.#pending]);
    await Promise.all([...this.#readers.keys()].map((frame) => this.#unwatch(frame)));
  }

  async #start() {
    this.#page.on('frameattached', this.#onFrame);
    this.#page.on('framenavigated', this.#onFrame);
    this.#page.on('framedetached', this.#onGone);
    await Promise.all([this.#watch(this.#page.mainFrame(), this.#pageSession),
      ...this.#page.frames().map((f) => this.#watchFrame(f))]);
  }

  #track(promise) {
    const p = promise.catch(() => {}).finally(() => this.#pending.delete(p));
    this.#pending.add(p);
  }

  async #watch(frame, session) {
    if (this.#stopped) {
      if (session !== this.#pageSession) await session.detach().catch(() => {});
      return;
    }
    this.#readers.set(frame, [session, new RootReader(session, this.#options)]);
  }

  async #unwatch(frame) {
    const entry = this.#readers.get(frame);
    if (!entry) return;
    this.#readers.delete(frame);
    entry[1].stop();
    if (entry[0] !== this.#pageSession) await entry[0].detach().catch(() => {});
  }

  // A frame in a process of its own gets a reader of its session; one in its
  // parent's process is one of its parent's session's contexts. A navigation
  // may move a frame to another process, and so to a new session.
  async #watchFrame(frame) {
    if (frame === this.#page.mainFrame() || this.#stopped) return;
    await this.#unwatch(frame);
    let session;
    try {
      session = await this.#page.context().newCDPSession(frame);
    } catch {
      return;
    }
    await this.#watch(frame, session);
  }
}
