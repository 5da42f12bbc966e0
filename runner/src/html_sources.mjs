// What the responses of a page's navigations say of the HTML each document
// was made from: whether it declares no shadow root, the one thing that
// spares reading a big page's tree for closed roots. A response settles the
// one document its loader made, and no other: not a document of the same
// URL made since (a reload), nor one made before. The protocol names the
// loader with the response (Network.responseReceived) and with the frame's
// document (Page.getFrameTree); a document whose loader is not known (its
// response came before the runner watched its frame's process) is read.
// Each response is read as it comes, so a mask made later need not wait for
// it. A read never waits for a response: a document is listed once its
// parser is done, after its body has all come; the end of that body is heard
// on the session of the document's own process before the answer that lists
// it, or never: a frame that moved to a process of its own ends its body on
// a session opened after it, whose process kept none of the body to give.
// A document whose response's end was not heard is read.

import { orWithin } from './within.mjs';

// Whether a text may declare a shadow root (the parser's own test of the
// attribute's name ignores case).
export const kDeclaresRoot = /shadowrootmode/i;
// How long a read waits for the body of a response whose end was heard
// before it reads the document's tree instead: a round trip to the browser,
// many on a loaded machine.
const kBodyWaitMs = 15000;
// How many navigations' answers are kept.
const kSourcesKept = 64;

// The loader of `frame` at both looks at the loaders, when it is the same.
function sameLoader(first, after, frame) {
  const loader = first.byFrame.get(frame);
  return loader && after.byFrame.get(frame) === loader ? loader : null;
}

export class HtmlSources {
  // Loader id → { ended: whether the end of its body was heard, none:
  // whether the HTML its response brought declares no shadow root (a
  // promise) }, for the latest navigations.
  #answers = new Map();
  // Request id → what to call, with the session that heard its end or null
  // for one that failed, once its body is whole. A frame that moves out of
  // its parent's process gets its response on its parent's session and the
  // end of its body on its own, if that one is open by then.
  #whole = new Map();

  // Hears the navigations' responses of `session`, a protocol session of
  // the page or of one of its frames. The Network domain is on for it from
  // then on: it tells the loader of each response.
  async watch(session) {
    session.on('Network.responseReceived', ({ requestId, loaderId, type, response }) => {
      // A navigation's request is its loader's.
      if (type !== 'Document' || requestId !== loaderId) return;
      const body = (from) => from.send('Network.getResponseBody', { requestId }).then(({ body: text, base64Encoded }) =>
        (base64Encoded ? Buffer.from(text, 'base64').toString('latin1') : text));
      const answer = { ended: false, none: null };
      answer.none = new Promise((resolve) => this.#whole.set(requestId, (ended) => {
        answer.ended = true;
        resolve(ended);
      })).then((ended) => (!ended || !/html|xml/i.test(response.mimeType ?? '') ? false
        : body(ended).catch(() => body(session)).then((text) => !kDeclaresRoot.test(text), () => false)));
      this.#answers.set(loaderId, answer);
      if (this.#answers.size > kSourcesKept) {
        const oldest = this.#answers.keys().next().value;
        this.#answers.delete(oldest);
        this.#whole.get(oldest)?.(null);
        this.#whole.delete(oldest);
      }
    });
    const ended = (finished) => ({ requestId }) => {
      this.#whole.get(requestId)?.(finished ? session : null);
      this.#whole.delete(requestId);
    };
    session.on('Network.loadingFinished', ended(true));
    session.on('Network.loadingFailed', ended(false));
    await session.send('Network.enable');
  }

  // Whether the HTML that `doc` (a document's remote object in `session`,
  // which a support listed once its parser was done) was made from declares
  // no shadow root, as its loader's response says; false at once when the
  // end of that response was not heard before the answer that listed it.
  // `frameElement` is the remote object of the document's frame element,
  // or null for the session's top document as the question that listed it
  // found it current; `looks` are the looks at the session's loaders
  // (`loaders`) right before and right behind that question.
  async declaresNone(session, doc, frameElement, looks) {
    const loader = await this.#loaderOf(session, doc, frameElement, looks);
    const answer = loader ? this.#answers.get(loader) : undefined;
    return answer?.ended ? (await orWithin(answer.none, kBodyWaitMs, null)) === true : false;
  }

  // The loader of each frame of `session` now, by frame id, and its top
  // frame's id.
  async loaders(session) {
    const { frameTree } = await session.send('Page.getFrameTree');
    const byFrame = new Map();
    const walk = (t) => {
      byFrame.set(t.frame.id, t.frame.loaderId);
      for (const c of t.childFrames ?? []) walk(c);
    };
    walk(frameTree);
    return { top: frameTree.frame.id, byFrame };
  }

  // The loader that made `doc`, or null. The frame's document is found
  // between two looks at the frame tree: the frame's loader the same at
  // both, no navigation came between, and the document found is the one
  // that loader made.
  async #loaderOf(session, doc, frameElement, looks) {
    try {
      const first = await looks.before;
      if (!frameElement) return sameLoader(first, await looks.after, first.top);
      // The second look goes right behind the looks at the documents: the
      // session runs its commands in the order sent.
      const [{ node }, { node: own }, after] = await Promise.all([
        session.send('DOM.describeNode', { objectId: frameElement }),
        session.send('DOM.describeNode', { objectId: doc }), this.loaders(session)]);
      if (!node.frameId || node.contentDocument?.backendNodeId !== own.backendNodeId) return null;
      return sameLoader(first, after, node.frameId);
    } catch {
      // Gone meanwhile: read, as one not known.
      return null;
    }
  }
}
