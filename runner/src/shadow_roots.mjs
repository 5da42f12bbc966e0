// The closed shadow roots of a page that no script of ours saw being made,
// handed to the masks' support in their documents. The support wraps every
// realm's attachShadow, but a page's HTML declares roots its parser attaches
// (`<template shadowrootmode="closed">`, also through setHTMLUnsafe), and a
// closed root of a clonable kind is copied by cloneNode: no script of the
// page's reaches those. The browser's DevTools protocol sees every shadow
// root: its DOM domain reports the whole tree, pierced into shadow roots and
// the frames of one process, and then each change to it. Each closed root it
// reports is resolved to a script object and handed to the support of the
// document that holds it. A frame in a process of its own (another site)
// has a protocol session of its own.

// What the DOM domain reports of a tree is every node down to the depth it
// was asked for, shadow roots and frames' documents included; the children
// of a node inserted later are not, and neither are roots attached in them,
// until they are asked for. Asked for in steps of 40 levels: the protocol's
// encoding refuses a reply nested deeper than some 300 levels, two a node.
const kPart = { depth: 40, pierce: true };

// In the page, with `this` the shadow root: hands it to the support of its
// host's document; whether the support took it.
function handOver(key) {
  const support = this.host?.ownerDocument?.[key];
  return support ? support.note(this) === true : false;
}

// One protocol session's part: the tree of its frames' documents.
export class TreeWatch {
  #session;
  #key;
  #onUnreachable;
  // The DOM domain's work this watch started and has not seen end: asks
  // for children (their answer comes before the reply) and hand-overs.
  #pending = new Set();
  // Nodes (backend ids) of the closed roots handed over or given up on.
  #seen = new Set();
  #listeners = [];
  #stopped = false;

  // `session` sends protocol commands and emits their events (Playwright's
  // CDPSession); `key` names the support in each document; `onUnreachable`
  // is told of a closed root no support took, with `matches(selector)`:
  // whether the selector matches an element in it.
  constructor(session, key, onUnreachable = () => {}) {
    this.#session = session;
    this.#key = key;
    this.#onUnreachable = onUnreachable;
  }

  // Resolves once every closed root in the tree now has been handed over.
  async start() {
    const on = (event, fn) => {
      const guarded = (params) => {
        if (!this.#stopped) fn(params);
      };
      this.#session.on(event, guarded);
      this.#listeners.push([event, guarded]);
    };
    on('DOM.documentUpdated', () => {
      this.#seen.clear();
      this.#track(this.#sweep());
    });
    on('DOM.setChildNodes', ({ nodes }) => nodes.forEach((n) => this.#scan(n)));
    on('DOM.childNodeInserted', ({ node }) => this.#scan(node));
    on('DOM.shadowRootPushed', ({ root }) => this.#scan(root));
    on('DOM.childNodeCountUpdated', ({ nodeId, childNodeCount }) => {
      if (childNodeCount > 0) this.#askChildren(nodeId);
    });
    await this.#session.send('DOM.enable');
    await this.#sweep();
    await this.#drain();
  }

  // Resolves once every closed root the browser has reported so far has
  // been handed over: the reply to a command the page's thread answers
  // comes after every event that thread sent before it.
  async settled() {
    await this.#session.send('Runtime.evaluate', { expression: '0' }).catch(() => {});
    await this.#drain();
  }

  async #drain() {
    while (this.#pending.size) await Promise.allSettled([...this.#pending]);
  }

  async stop() {
    this.#stopped = true;
    for (const [event, fn] of this.#listeners) this.#session.off(event, fn);
    this.#listeners = [];
    await this.#session.send('DOM.disable').catch(() => {});
  }

  #track(promise) {
    const p = promise.catch(() => {}).finally(() => this.#pending.delete(p));
    this.#pending.add(p);
  }

  async #sweep() {
    const { root } = await this.#session.send('DOM.getDocument', kPart);
    this.#scan(root);
  }

  #askChildren(nodeId) {
    this.#track(this.#session.send('DOM.requestChildNodes', { nodeId, ...kPart }));
  }

  // Hands over the closed roots in what the browser reported of `node`, and
  // asks for the children it left out.
  #scan(node) {
    if (node.shadowRootType === 'closed' && !this.#seen.has(node.backendNodeId)) {
      this.#seen.add(node.backendNodeId);
      this.#track(this.#handOver(node));
    }
    if (node.children === undefined && node.childNodeCount > 0) this.#askChildren(node.nodeId);
    for (const n of node.children ?? []) this.#scan(n);
    for (const n of node.shadowRoots ?? []) this.#scan(n);
    if (node.contentDocument) this.#scan(node.contentDocument);
  }

  async #handOver(root) {
    const { object } = await this.#session.send('DOM.resolveNode', { backendNodeId: root.backendNodeId });
    const { result } = await this.#session.send('Runtime.callFunctionOn', { objectId: object.objectId,
      functionDeclaration: String(handOver), arguments: [{ value: this.#key }], returnByValue: true })
      .finally(() => {
        // The support holds the root as long as its host lives; the
        // protocol's reference would keep it after that.
        this.#session.send('Runtime.releaseObject', { objectId: object.objectId }).catch(() => {});
      });
    if (result.value === true || this.#stopped) return;
    this.#onUnreachable({
      matches: async (selector) => {
        const { nodeIds } = await this.#session.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector });
        return nodeIds.length > 0;
      },
    });
  }
}

// Every protocol session of a page: its own, and one per frame in a process
// of its own, as frames come and navigate. Watches from the first settle()
// until stop(), once.
export class ShadowRootWatch {
  #page;
  #pageSession;
  #key;
  #onUnreachable;
  // Frame → [its session, its TreeWatch]; the main frame's session is the
  // page's.
  #watches = new Map();
  #starting = null;
  #stopped = false;
  #pending = new Set();
  #onFrame = (frame) => this.#track(this.#watchFrame(frame));
  #onGone = (frame) => this.#track(this.#unwatch(frame));

  // `pageSession` is a protocol session of the page's own, which the watch
  // uses and leaves open.
  constructor(page, pageSession, key, onUnreachable) {
    this.#page = page;
    this.#pageSession = pageSession;
    this.#key = key;
    this.#onUnreachable = onUnreachable;
  }

  // Starts watching (at the first call) and resolves once every closed root
  // of the page that the browser has reported is handed over: at the first
  // call, every one there is.
  async settle() {
    if (this.#stopped) return;
    if (!this.#starting) {
      this.#starting = this.#start();
      await this.#starting;
      while (this.#pending.size) await Promise.allSettled([...this.#pending]);
      return;
    }
    await this.#starting;
    do {
      const watches = [...this.#watches.values()].map(([, w]) => w.settled());
      await Promise.allSettled([...this.#pending, ...watches]);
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
    await Promise.all([...this.#watches.keys()].map((frame) => this.#unwatch(frame)));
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
    const watch = new TreeWatch(session, this.#key, this.#onUnreachable);
    this.#watches.set(frame, [session, watch]);
    await watch.start();
  }

  async #unwatch(frame) {
    const entry = this.#watches.get(frame);
    if (!entry) return;
    this.#watches.delete(frame);
    await entry[1].stop();
    if (entry[0] !== this.#pageSession) await entry[0].detach().catch(() => {});
  }

  // A frame in a process of its own gets a watch of its session; one in its
  // parent's process is in its parent's tree. A navigation may move a frame
  // to another process, and so to a new session.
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
