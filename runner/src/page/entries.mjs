// The runner's entries into the page: small functions it sends one at a
// time, each as its own text, outside the support's bundle. Each is called
// with its values as arguments of the protocol's call (or of Playwright's,
// for the selector engine), never built into text the page's built-ins read.

// With `this` a document: `op` with `args` in it and every document its
// support reaches, as the support's `each` gives it: [answers, frames not
// reached (a count, or their elements with `elements`), documents reached
// without a support]; null in a document without the support. The runner
// calls this only on a session's top document and on the documents of other
// origins below it: each is the highest document of its origin, which ran
// the support's init script before any script of its page, or one there was
// when the support was installed, whose page had never seen the key, so what
// it holds under the key is the support's gate.
export function eachFrom(key, secret, op, args, elements) {
  const gate = this[key];
  return typeof gate === 'function' ? gate(secret)?.each(op, args, elements) ?? null : null;
}

// The same with `this` a window, the global of a call in its main world: its
// `document`, an own property no page can replace.
export function eachFromWindow(key, secret, op, args, elements) {
  const gate = this.document[key];
  return typeof gate === 'function' ? gate(secret)?.each(op, args, elements) ?? null : null;
}

// With `this` what a support's `take` gave to call once its list has been
// read and the closed roots found in it handed over (handRoots): lets that
// support go of what it held for the read; `settled`: the response of the
// loader that made its document declares no root, and the document was not
// read.
export function readDone(settled) {
  this(settled);
}

// The same with `this` the supports' answer to `take`, flat as `each` gives
// it, for the `done` at `index` in it.
export function readDoneAt(index, settled) {
  this[index](settled);
}

// With `this` a closed shadow root the runner read, as the protocol
// resolves a node: in the realm of its own document; and that root and the
// others read in the same document as the arguments after `key`: hands each
// to the support of that document through its public op. Gives, as a text of
// '1' and '0', whether a support took each.
export function handRoots(key) {
  const gate = document[key];
  let took = '';
  for (let i = 1; i < arguments.length; i++) {
    took += typeof gate === 'function' && gate('note', arguments[i]) === true ? '1' : '0';
  }
  return took;
}

// With `this` a shadow root no support took: whether `selector` matches in it.
export function matchesIn(selector) {
  try {
    return this.querySelector(selector) !== null;
  } catch {
    return false;
  }
}

// As Playwright's selector engine: what the mask whose id `body` gives
// (URI-encoded) hides (or follows) in `root`, this document or an element or
// shadow root in it. The support's public op answers; the engine knows
// nothing a page may not.
export function maskEngine(key) {
  return { queryAll: (root, body) => document[key]?.('query', root, body) ?? [] };
}

// In a document as it is made, from a mask's init script, before any script
// of the page: the mask of `a[2]` (its id), `a[3]` (its chain) and `a[4]`
// (hide), through the support under `a[0]`, for the secret `a[1]`.
export function addInDocument(a) {
  document[a[0]]?.(a[1])?.run('add', [a[2], a[3], a[4]]);
}
