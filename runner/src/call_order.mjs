// The order in which a session's helpers act: one after another, in the order
// the script calls them, awaited or not. Two `type` calls the script forgot
// to await type one text and then the other instead of mixing their keys, a
// `pause` called after them cuts what follows them, and the session does not
// end while a call is still waiting for its turn or running.
//
// A helper holds its turn while it acts on the page and sends its cues; a
// helper that then only waits for the video to play what it started (a
// camera move, a fade, a spoken line) gives its turn up (`releaseTurn`), so
// that a script that does not await it goes on while it plays, as before.
// A helper that another helper calls runs at once, inside its caller's turn.
import { AsyncLocalStorage } from 'node:async_hooks';

// The turn of the helper running in this asynchronous context.
const current = new AsyncLocalStorage();

// Gives up the running helper's turn: what it still does is wait.
export function releaseTurn() {
  current.getStore()?.release();
}

export class CallOrder {
  #held = false;
  #waiting = [];
  #pending = new Set();
  #closed = false;
  // Rejects each call still waiting or running, once the session failed.
  #leftWaiting = new Set();

  // `ended(what, failure)` makes the error of a call of the helper `what`
  // that comes after `close`, or (with the session's `failure`) of one left
  // waiting when the session failed.
  constructor(ended) {
    this.ended = ended;
  }

  // Runs `fn` in its turn: at once when no helper is acting (so a helper
  // that is awaited behaves as it always did, and one that returns nothing
  // still throws at the call), else once every call before it has had its
  // turn, giving a promise of its result. `what` names the helper.
  run(fn, what) {
    if (current.getStore()?.order === this) return fn();
    if (this.#closed) throw this.ended(what);
    if (!this.#held) {
      this.#held = true;
      const turn = this.#turn();
      let result;
      try {
        result = current.run(turn, fn);
      } catch (e) {
        turn.release();
        throw e;
      }
      if (!(result instanceof Promise)) {
        turn.release();
        return result;
      }
      return this.#track(result.finally(() => turn.release()), what);
    }
    const granted = new Promise((resolve) => this.#waiting.push(resolve));
    return this.#track(granted.then((turn) => {
      try {
        if (this.#closed) throw this.ended(what);
        return Promise.resolve(current.run(turn, fn)).finally(() => turn.release());
      } catch (e) {
        turn.release();
        throw e;
      }
    }), what);
  }

  // Resolves once no call is waiting or running; a call that a finished
  // one made is waited for too. A failure of a call nobody awaited is
  // reported (as an unhandled rejection) before this resolves.
  async finished() {
    do {
      await Promise.allSettled([...this.#pending]);
      // Unhandled rejections are told after the microtasks that made them.
      await new Promise((resolve) => setImmediate(resolve));
    } while (this.#pending.size > 0);
  }

  // From now on every call fails, and calls still waiting for their turn
  // fail when it comes, without acting.
  close() {
    this.#closed = true;
  }

  // The session failed with `failure`: closes, and every call still waiting
  // for its turn or running rejects at once with the error naming it,
  // rather than with what the page or browser gives it as they go.
  fail(failure) {
    this.close();
    for (const reject of [...this.#leftWaiting]) reject(failure);
  }

  #turn() {
    let released = false;
    return {
      order: this,
      release: () => {
        if (released) return;
        released = true;
        const next = this.#waiting.shift();
        if (next) next(this.#turn());
        else this.#held = false;
      },
    };
  }

  #track(promise, what) {
    let reject;
    const failed = new Promise((_, r) => {
      reject = (failure) => r(this.ended(what, failure));
    });
    this.#leftWaiting.add(reject);
    const call = Promise.race([promise, failed]);
    this.#pending.add(call);
    const forget = () => {
      this.#pending.delete(call);
      this.#leftWaiting.delete(reject);
    };
    call.then(forget, forget);
    return call;
  }
}

// Every helper the script can call on `session` (the methods of its class
// but `now` and `cue`, which act at once) runs in `order`; the handles that
// helpers give (a mask's update and remove, an overlay's set, hide and show)
// too. Set before the helpers' checks are put in front, so that a call is
// checked when it is made and acts in its turn.
export function inCallOrder(session, order) {
  const immediate = new Set(['constructor', 'now', 'cue']);
  const proto = Object.getPrototypeOf(session);
  for (const name of Object.getOwnPropertyNames(proto)) {
    // An accessor (the page) is read by the script, not called.
    const method = Object.getOwnPropertyDescriptor(proto, name).value;
    if (immediate.has(name) || typeof method !== 'function') continue;
    session[name] = ordered(order, name, method, session, (result) =>
      (result instanceof Promise ? result.then((handle) => orderedHandle(handle, name, order)) : result));
  }
  return session;
}

function orderedHandle(handle, helper, order) {
  if (handle === null || typeof handle !== 'object' || Array.isArray(handle)) return handle;
  for (const [name, method] of Object.entries(handle)) {
    if (typeof method === 'function') handle[name] = ordered(order, `${helper}.${name}`, method, handle);
  }
  return handle;
}

// `method` of `self` run in `order`; a helper that gives a promise refuses a
// call after the end with a rejected one, as it refuses anything else.
function ordered(order, what, method, self, then = (result) => result) {
  const promised = method.constructor.name === 'AsyncFunction';
  return (...args) => {
    try {
      return then(order.run(() => method.apply(self, args), what));
    } catch (e) {
      if (promised) return Promise.reject(e);
      throw e;
    }
  };
}
