// Every document of the page, reached through the browser's DevTools
// protocol in the masks' support's own world: each document's content
// script of the run's extension runs there (its execution context is named
// after the extension), one in every frame, whatever its origin or process.
// A call is the protocol's `Runtime.callFunctionOn` in that world's context,
// with the function's text and its values as arguments of the protocol: no
// script of the page sees it. A frame in a process of its own (another
// site) lies in a protocol session of its own.
//
// Each session also carries the binding through which the supports report
// (page/report.mjs): the protocol puts it in the support's world of every
// document the session's process makes, once the Runtime domain is on.

import { keepIn, runIn } from './page/entries.mjs';
import { orWithin } from './within.mjs';

const kRunIn = String(runIn);
const kKeepIn = String(keepIn);

// How long a call goes on asking for the page's top document while the page
// navigates away from it, and how long it waits between asks: the next
// document answers once it has been made, which takes a navigation's round
// trip. Less than the 10 s a helper gives a page to answer, so that a page
// that keeps navigating is told as such.
export const kSettleMs = 8000;
const kRetryMs = 50;
// How long one ask for a drawn frame may take: a few frames, many on a
// loaded machine.
const kDrawnMs = 2000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Why a mask cannot be made in a top document the browser runs no extension
// in.
export const kNoWorld = 'the browser runs no extension in a page at a data: or about: URL, so nothing can be ' +
  'hidden there: give the page a URL of a served origin (a local server, or page.route)';

const kNoWorldMs = 500;

// A call that found the page navigating away from its top document for as
// long as it could wait.
export class NavigatingError extends Error {}
// A call whose document threw, and one into a top document without the
// support's world.
export class PageBrokeError extends Error {}

export class PageDocuments {
  #page;
  #key;
  #world;
  // Frame → its own protocol session (a frame in a process of its own), or
  // null for a frame in its parent's process; the main frame's is the page's.
  #sessions = new Map();
  #pageSession;
  // The sessions being opened for frames that came or navigated, and the
  // latest opening of each frame's (an earlier one gives way to it).
  #pending = new Set();
  #openings = new WeakMap();
  // Session → the id of its top frame; and → Map(frame id → the id of the
  // execution context of the support's world, and of the page's own world,
  // in the document that frame holds now).
  #topFrames = new Map();
  #worlds = new Map();
  #mains = new Map();
  #binding;
  #onWorld;
  // Called once the page's top document next has the support's world.
  #topWorldWaiters = [];

  // `pageSession` is the page's own protocol session, which the caller keeps
  // open; `key` names the support in its world, `world` that world (the
  // extension's name); `binding.name` is put in that world of every
  // document, and `binding.heard(payload, call)` hears each call of it,
  // with a function that runs an op in the world that called (`call(op,
  // args)`);
  // `onWorld(call)` is called as each document's world is made, with a
  // function that runs an op there (`call(op, args)`). Frames are tracked
  // from `bind()` on.
  constructor(page, pageSession, { key, world, binding, onWorld = () => {} }) {
    this.#page = page;
    this.#pageSession = pageSession;
    this.#key = key;
    this.#world = world;
    this.#binding = binding;
    this.#onWorld = onWorld;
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
    const worlds = new Map(), mains = new Map();
    this.#worlds.set(session, worlds);
    this.#mains.set(session, mains);
    session.on('Runtime.bindingCalled', (event) => {
      // The binding is in the support's world alone.
      if (event.name === this.#binding.name && [...worlds.values()].includes(event.executionContextId)) {
        this.#binding.heard(event.payload, (op, args) => this.#run(session, event.executionContextId, op, args));
      }
    });
    session.on('Runtime.executionContextCreated', ({ context }) => {
      const frameId = context.auxData?.frameId;
      if (!frameId) return;
      if (context.auxData.isDefault) {
        mains.set(frameId, context.id);
      } else if (context.name === this.#world && context.auxData.type === 'isolated') {
        worlds.set(frameId, context.id);
        this.#onWorld((op, args) => this.#run(session, context.id, op, args));
        if (session === this.#pageSession && frameId === this.#topFrames.get(session)) {
          for (const wake of this.#topWorldWaiters.splice(0)) wake();
        }
      }
    });
    session.on('Runtime.executionContextDestroyed', ({ executionContextId }) => {
      for (const map of [worlds, mains]) {
        for (const [frameId, id] of map) if (id === executionContextId) map.delete(frameId);
      }
    });
    session.on('Runtime.executionContextsCleared', () => {
      worlds.clear();
      mains.clear();
    });
    const { frameTree } = await session.send('Page.getFrameTree');
    this.#topFrames.set(session, frameTree.frame.id);
    await session.send('Runtime.enable');
    await session.send('Runtime.addBinding', { name: this.#binding.name, executionContextName: this.#world });
  }

  // `op` with `args` in the support's world of the execution context `id`.
  async #run(session, id, op, args) {
    const { result, exceptionDetails } = await session.send('Runtime.callFunctionOn', { executionContextId: id,
      functionDeclaration: kRunIn, arguments: [this.#key, op, args].map((value) => ({ value })), returnByValue: true });
    if (exceptionDetails) {
      throw new PageBrokeError(`the masks' support broke in the page ` +
        `(${String(exceptionDetails.exception?.description ?? exceptionDetails.text).split('\n')[0]})`);
    }
    return result?.value ?? null;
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
    if (session) {
      this.#worlds.delete(session);
      this.#mains.delete(session);
    }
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

  // Whether the support's world is in the page's top document now.
  hasTopWorld() {
    return this.#worlds.get(this.#pageSession)?.has(this.#topFrames.get(this.#pageSession)) ?? false;
  }

  // The answers of the support's `op` with `args` (JSON values) in every
  // document of the page (with `top`, in the page's top document alone), in
  // no set order; a document gone meanwhile gives none. With `complete`,
  // the top document must answer: while the page navigates away from it, it
  // is asked again until its next document answers or `settleMs` have
  // passed (then NavigatingError); one the browser gives no world fails the
  // call (PageBrokeError). A document that throws fails it too; `op` must be
  // one that may run twice in a document.
  async call(op, args = [], { top = false, complete = false, settleMs = kSettleMs } = {}) {
    const begin = Date.now(), deadline = begin + settleMs;
    for (;;) {
      const sessions = await this.sessions({ top });
      const topFrame = this.#topFrames.get(this.#pageSession);
      const asked = this.#worlds.get(this.#pageSession)?.get(topFrame);
      let topAnswered = false;
      const answers = await Promise.all(sessions.flatMap((session) =>
        [...(this.#worlds.get(session) ?? new Map())]
          .filter(([frameId]) => !top || frameId === topFrame)
          .map(async ([frameId, id]) => {
            try {
              const answer = await this.#run(session, id, op, args);
              if (session === this.#pageSession && frameId === topFrame) topAnswered = true;
              return answer === null || answer === undefined ? [] : [answer];
            } catch (e) {
              if (e instanceof PageBrokeError) throw e;
              // Gone with its document.
              return [];
            }
          })));
      if (!complete || topAnswered || this.#page.isClosed()) return answers.flat();
      // A page that stays at such a URL for a moment is not on its way elsewhere.
      if (/^(data|about):/i.test(this.#page.url()) && Date.now() - begin > kNoWorldMs) {
        throw new PageBrokeError(kNoWorld);
      }
      if (Date.now() >= deadline) {
        throw new NavigatingError(`the page kept navigating away from its documents for ${settleMs / 1000} s`);
      }
      // The next document is asked as soon as its world is made: one that
      // lives for less than a few round trips (a page hopping on, a busy
      // machine) would be gone again by the next poll.
      const now = this.#worlds.get(this.#pageSession)?.get(topFrame);
      if (now === undefined || now === asked) {
        let wake;
        await orWithin(new Promise((resolve) => this.#topWorldWaiters.push(wake = resolve)), kRetryMs, null);
        const at = this.#topWorldWaiters.indexOf(wake);
        if (at >= 0) this.#topWorldWaiters.splice(at, 1);
      }
    }
  }

  // Hands every shadow root the support's world found that the page's own
  // world does not know over to the page's world (page/hook.mjs), so that
  // Playwright's locators reach what they hold: the support gives them as
  // objects of its world, which the protocol resolves, by node, in the
  // page's world of the same document. With `top`, those of the page's top
  // document alone.
  async handRoots({ top = false } = {}) {
    const sessions = await this.sessions({ top });
    const topFrame = this.#topFrames.get(this.#pageSession);
    await Promise.all(sessions.flatMap((session) => [...(this.#worlds.get(session) ?? new Map())]
      .filter(([frameId]) => !top || frameId === topFrame)
      .map(async ([frameId, id]) => {
        const main = this.#mains.get(session)?.get(frameId);
        if (main === undefined) return;
        const group = `tapeloom-hand-${Math.random().toString(36).slice(2)}`;
        try {
          const { result } = await session.send('Runtime.callFunctionOn', { executionContextId: id,
            functionDeclaration: kRunIn, arguments: [this.#key, 'unhanded', []].map((value) => ({ value })),
            objectGroup: group });
          if (!result?.objectId) return;
          const { result: items } = await session.send('Runtime.getProperties', { objectId: result.objectId,
            ownProperties: true });
          await Promise.all(items.filter((p) => /^\d+$/.test(p.name) && p.value?.objectId).map(async (p) => {
            const { node } = await session.send('DOM.describeNode', { objectId: p.value.objectId });
            const { object } = await session.send('DOM.resolveNode', { backendNodeId: node.backendNodeId,
              executionContextId: main, objectGroup: group });
            await session.send('Runtime.callFunctionOn', { objectId: object.objectId, functionDeclaration: kKeepIn,
              arguments: [{ value: this.#key }] });
          }));
        } catch {
          // Gone with its document.
        } finally {
          session.send('Runtime.releaseObjectGroup', { objectGroup: group }).catch(() => {});
        }
      })));
  }
}
