// Every document of a page, reached through the browser's DevTools protocol.
// Playwright's evaluate runs the function it is given through the page's own
// `eval`, spreads the arguments with the page's array iterator and builds an
// object argument by assignment in the page's realm, where setters the page
// put on Object.prototype see it; a text the browser evaluates that calls
// `.call` or anything else of the page's reaches the page as well: nothing
// the page must not see (the masks' secret) can go those ways. Here each
// call is the protocol's `Runtime.callFunctionOn` on a document's own object
// (`document`, which no page can replace, gives it), with the function's
// text and its values as arguments of the protocol, which the browser makes
// into values in the page's realm without calling anything of the page's.
//
// A protocol session reaches its top document. That document's support
// reaches the documents of its origin below it, each through its own view of
// its frames (`eachDocument` in page/frames.mjs); a frame of another origin
// in the same process is reached through its frame element, and a frame in a
// process of its own (another site) through a session of its own.
//
// Each session also carries the binding through which the supports report
// (page/report.mjs): the protocol puts it on every document the session's
// process makes, before the document's scripts run, once the Runtime domain
// is on for the session; and whatever else the caller watches on it
// (`watch`), from before the session's next document.

import { eachFrom, eachFromWindow } from './page/entries.mjs';
import { orWithin } from './within.mjs';

const kEachFrom = String(eachFrom);
const kEachFromWindow = String(eachFromWindow);

// How long a call goes on asking a session whose document the page navigated
// away from meanwhile, and how long it waits between asks: the next document
// answers once it has been made, which takes a navigation's round trip. Less
// than the 10 s a helper gives a page to answer, so that a page that keeps
// navigating is told as such.
export const kSettleMs = 8000;
const kRetryMs = 50;
// How long one ask for a drawn frame may take: a few frames, many on a
// loaded machine.
const kDrawnMs = 2000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What one question answered, as eachFrom gives it by value: throws for a
// document that threw, and (with `complete`) for one without the support.
function answered(result, exceptionDetails, complete) {
  if (exceptionDetails) {
    throw new PageBrokeError(`the page broke what the runner calls in it ` +
      `(${String(exceptionDetails.exception?.description ?? exceptionDetails.text).split('\n')[0]})`);
  }
  const value = result?.value;
  if (complete && (value === null || value?.[2] > 0)) {
    throw new PageBrokeError('a document of the page has no support for masks, where nothing can be hidden');
  }
  return value ?? [];
}

// A call that found the page navigating away from each document it asked, for
// as long as it could wait.
export class NavigatingError extends Error {}
// A call whose document threw: the page broke something the support calls;
// and one that found a document without the support, where nothing can be
// hidden.
export class PageBrokeError extends Error {}

export class PageDocuments {
  #page;
  #key;
  #secret;
  // Frame → its own protocol session (a frame in a process of its own), or
  // null for a frame in its parent's process; the main frame's is the page's.
  #sessions = new Map();
  #pageSession;
  // The sessions being opened for frames that came or navigated, and the
  // latest opening of each frame's (an earlier one gives way to it).
  #pending = new Set();
  #openings = new WeakMap();
  // Session → the id of its top frame, and of the main world's execution
  // context of the document that frame holds now.
  #topFrames = new Map();
  #contexts = new Map();
  #binding;
  #watch;

  // `pageSession` is the page's own protocol session, which the caller keeps
  // open; `key` and `secret` reach each document's support; `binding.name`
  // is put on every document, and `binding.heard(payload)` hears each call
  // of it; `watch(session)` is called (and awaited) for each session as it
  // is opened. Frames are tracked from `bind()` on.
  constructor(page, pageSession, { key, secret, binding, watch = async () => {} }) {
    this.#page = page;
    this.#pageSession = pageSession;
    this.#key = key;
    this.#secret = secret;
    this.#binding = binding;
    this.#watch = watch;
  }

  // Puts the binding on the page's documents to come, and on its frames'.
  async bind() {
    await this.#bindSession(this.#pageSession);
    this.#page.on('frameattached', (frame) => this.#track(frame));
    this.#page.on('framenavigated', (frame) => this.#track(frame));
    this.#page.on('framedetached', (frame) => this.#untrack(frame));
    for (const frame of this.#page.frames()) this.#track(frame);
  }

  async #bindSession(session) {
    session.on('Runtime.bindingCalled', (event) => {
      if (event.name === this.#binding.name) this.#binding.heard(event.payload);
    });
    // The main world of the session's top document, as the browser makes
    // and drops it: a call there is made in one round trip, on whatever
    // document is there by then.
    session.on('Runtime.executionContextCreated', ({ context }) => {
      if (context.auxData?.isDefault && context.auxData.frameId === this.#topFrames.get(session)) {
        this.#contexts.set(session, context.id);
      }
    });
    session.on('Runtime.executionContextDestroyed', ({ executionContextId }) => {
      if (this.#contexts.get(session) === executionContextId) this.#contexts.delete(session);
    });
    session.on('Runtime.executionContextsCleared', () => this.#contexts.delete(session));
    const { frameTree } = await session.send('Page.getFrameTree');
    this.#topFrames.set(session, frameTree.frame.id);
    await session.send('Runtime.enable');
    await session.send('Runtime.addBinding', { name: this.#binding.name });
    await this.#watch(session);
  }

  // The protocol's arguments of eachFrom.
  #arguments(op, args, elements) {
    return [this.#key, this.#secret, op, args, elements].map((value) => ({ value }));
  }

  // `op` with `args` in the document `doc` (a remote object of `session`)
  // and in the documents its support reaches, as eachFrom gives it: by value,
  // or as a remote object of `group`.
  ask(session, doc, op, args, { elements = false, group = null } = {}) {
    return session.send('Runtime.callFunctionOn', { objectId: doc, functionDeclaration: kEachFrom,
      arguments: this.#arguments(op, args, elements), ...(group ? { objectGroup: group } : { returnByValue: true }) });
  }

  // The same in `session`'s top document, through its window (`this` of a
  // call in its main world), whose `document` no page can replace; with
  // `preview`, a remote answer comes with the browser's preview of its items.
  askTop(session, op, args, { elements = false, group = null, preview = false } = {}) {
    const context = this.#contexts.get(session);
    if (context === undefined) return Promise.reject(new Error('Cannot find context with specified id'));
    return session.send('Runtime.callFunctionOn', { executionContextId: context, functionDeclaration: kEachFromWindow,
      arguments: this.#arguments(op, args, elements),
      ...(group ? { objectGroup: group, generatePreview: preview } : { returnByValue: true }) });
  }

  // A frame in a process of its own has a session of its own; a navigation
  // may move a frame to another process.
  #track(frame) {
    if (frame === this.#page.mainFrame()) return;
    const opening = (async () => {
      const old = this.#sessions.get(frame);
      this.#sessions.delete(frame);
      await old?.detach().catch(() => {});
      let session = null;
      try {
        session = await this.#page.context().newCDPSession(frame);
      } catch {
        // One of its parent's process: its parent's session reaches it.
      }
      if (session) await this.#bindSession(session).catch(() => {});
      if (this.#openings.get(frame) !== opening || frame.isDetached()) {
        await session?.detach().catch(() => {});
        return;
      }
      this.#sessions.set(frame, session);
    })().catch(() => {});
    this.#openings.set(frame, opening);
    const p = opening.finally(() => this.#pending.delete(p));
    this.#pending.add(p);
  }

  #untrack(frame) {
    const session = this.#sessions.get(frame);
    this.#sessions.delete(frame);
    if (session) this.#contexts.delete(session);
    session?.detach().catch(() => {});
  }

  // Resolves once the browser has drawn a frame of the page as it is now:
  // one pixel of it, taken through the protocol (Playwright's screenshot
  // waits for the page's fonts first). A frame asked for as the page
  // navigates may never come: each ask waits kDrawnMs, and they go on for
  // `ms`; then this rejects with `fail(why)`.
  async drawn(ms, fail) {
    const deadline = Date.now() + ms;
    for (;;) {
      const drawn = this.#pageSession.send('Page.captureScreenshot', { format: 'jpeg', quality: 10,
        clip: { x: 0, y: 0, width: 1, height: 1, scale: 1 } }).then(() => true, () => false);
      if (await orWithin(drawn, Math.max(1, Math.min(kDrawnMs, deadline - Date.now())), false)) return;
      if (Date.now() >= deadline) throw fail(`the browser drew no frame of the page within ${ms / 1000} s`);
      await sleep(kRetryMs);
    }
  }

  // The page's sessions once those of the frames so far are open: the page's
  // own first; with `top`, the page's own alone, at once.
  async sessions({ top = false } = {}) {
    if (top) return [this.#pageSession];
    while (this.#pending.size) await Promise.allSettled([...this.#pending]);
    return [this.#pageSession, ...[...this.#sessions.values()].filter(Boolean)];
  }

  // The answers of the support's `op` with `args` (JSON values) in every
  // document of the page, in no set order (one whose frame went away
  // meanwhile gives none). A session whose top document the page navigated
  // away from is asked again, until its next document answers or `settleMs`
  // have passed (then NavigatingError): so `op` must be one that may run
  // twice in a document. With `top`, only the page's top document is asked;
  // with `complete`, a document without the support fails the call
  // (PageBrokeError), as does a document that throws.
  async call(op, args = [], { top = false, complete = false, settleMs = kSettleMs } = {}) {
    const sessions = await this.sessions({ top });
    const answers = await Promise.all(sessions.map((s, i) =>
      this.#callSettled(s, op, args, { top, complete }, settleMs, i === 0)));
    return answers.flat();
  }

  async #callSettled(session, op, args, how, settleMs, own) {
    const deadline = Date.now() + settleMs;
    for (;;) {
      try {
        return await this.#callIn(session, op, args, how);
      } catch (e) {
        if (e instanceof PageBrokeError) throw e;
        // A frame's session ends with its frame: nothing of it is left to ask.
        if (!own && !this.#sessionLive(session)) return [];
        if (this.#page.isClosed()) return [];
        if (Date.now() >= deadline) {
          throw new NavigatingError(`the page kept navigating away from its documents for ${settleMs / 1000} s`);
        }
        await sleep(kRetryMs);
      }
    }
  }

  #sessionLive(session) {
    return [...this.#sessions.values()].includes(session);
  }

  async #callIn(session, op, args, { top, complete }) {
    const { result, exceptionDetails } = await this.askTop(session, op, args);
    const [answers = [], unreached = 0] = answered(result, exceptionDetails, complete);
    if (top || unreached === 0) return answers;
    // Frames of another origin in this process: through their frame elements.
    const group = `tapeloom-documents-${Math.random().toString(36).slice(2)}`;
    try {
      const { result: framed } = await this.askTop(session, null, [], { elements: true, group });
      return [...answers, ...await this.#throughFrames(session, framed, op, args, group, complete)];
    } finally {
      session.send('Runtime.releaseObjectGroup', { objectGroup: group }).catch(() => {});
    }
  }

  // The answers of the documents in the frames that `reached` (what a
  // question with `elements` gave) lists, and of those below them.
  async #throughFrames(session, reached, op, args, group, complete) {
    const { frames: elements } = await this.answersAndFrames(session, reached?.objectId);
    const answers = await Promise.all(elements.map(async (element) => {
      const doc = await this.frameDocument(session, element.objectId, group);
      if (!doc) return [];
      const { result, exceptionDetails } = await this.ask(session, doc, op, args);
      const [own = [], unreached = 0] = answered(result, exceptionDetails, complete);
      if (unreached === 0) return own;
      const { result: framed } = await this.ask(session, doc, null, [], { elements: true, group });
      // Only the frames are wanted of the second answer: `op` has run.
      return [...own, ...await this.#throughFrames(session, framed, op, args, group, complete)];
    }));
    return answers.flat();
  }

  // The document of the frame element `objectId`, as a remote object in
  // `group`, or null for a frame whose document lies in another process.
  async frameDocument(session, objectId, group) {
    const { node } = await session.send('DOM.describeNode', { objectId });
    if (!node.contentDocument) return null;
    const { object } = await session.send('DOM.resolveNode', { backendNodeId: node.contentDocument.backendNodeId,
      objectGroup: group });
    return object.objectId;
  }

  // What a question asked with `elements` gave (the remote `objectId`, flat
  // as the support's `each` gives it): the items of its answers in order, and
  // the elements of the frames of other origins below.
  async answersAndFrames(session, objectId) {
    const none = { answers: [], frames: [] };
    if (!objectId) return none;
    const { result } = await session.send('Runtime.getProperties', { objectId, ownProperties: true });
    const items = [];
    for (const p of result) if (/^\d+$/.test(p.name)) items[Number(p.name)] = p.value;
    const n = items[0]?.value;
    if (!Number.isInteger(n) || n < 0 || n >= items.length) return none;
    return { answers: items.slice(1, n + 1), frames: items.slice(n + 1).filter(Boolean) };
  }

  // Runs `install(arg)` (the text of a function of the page's, `arg` a
  // JSON value) in every document of the page that exists now, each in its
  // own realm: the top document of each session, and the document of each
  // frame below it in that session's process, reached through the browser's
  // frame tree.
  async installEverywhere(install, arg) {
    const call = (session, target) => session.send('Runtime.callFunctionOn', { ...target,
      functionDeclaration: install, arguments: [{ value: arg }] });
    await Promise.all((await this.sessions()).map(async (session) => {
      const context = this.#contexts.get(session);
      if (context !== undefined) await call(session, { executionContextId: context }).catch(() => {});
      const { frameTree } = await session.send('Page.getFrameTree').catch(() => ({}));
      const group = `tapeloom-install-${Math.random().toString(36).slice(2)}`;
      const below = (tree) => (tree?.childFrames ?? []).flatMap((c) => [c.frame.id, ...below(c)]);
      await Promise.all(below(frameTree).map(async (frameId) => {
        try {
          const { backendNodeId } = await session.send('DOM.getFrameOwner', { frameId });
          const { node } = await session.send('DOM.describeNode', { backendNodeId });
          if (!node.contentDocument) return;
          const { object } = await session.send('DOM.resolveNode', { backendNodeId: node.contentDocument.backendNodeId,
            objectGroup: group });
          await call(session, { objectId: object.objectId });
        } catch {
          // Gone meanwhile, or in another process (whose session installs it).
        }
      }));
      session.send('Runtime.releaseObjectGroup', { objectGroup: group }).catch(() => {});
    }));
  }
}
