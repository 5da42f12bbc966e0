// The runner's entries into the page: small functions it sends one at a
// time, each as its own text, outside the support's bundles. Each is called
// with its values as arguments of the protocol's call (or of Playwright's,
// for the selector engine and the init scripts), never built into text the
// page's built-ins read.

// In the support's world: `op` with `args` under the run's key; null where
// the support is not.
export function runIn(key, op, args) {
  const run = globalThis[key];
  return typeof run === 'function' ? run(op, args) : null;
}

// In the page's world, with `this` a shadow root the support's world knows
// and this one does not: hands it over, so that the selector engine reaches
// what it holds.
export function keepIn(key) {
  document[key]?.('keep', this);
}

// As Playwright's selector engine: what a mask's selector, URI-encoded as
// `body`, matches in `root` (this document, or an element or shadow root
// in it), in the shadow roots the page's world knows too, closed ones
// included, which Playwright's own CSS does not reach.
export function maskEngine(key) {
  return { queryAll: (root, body) => document[key]?.('query', root, body) ?? [] };
}

// A mask's init script, in each document as it is made, before any script
// of the page: leaves the mask `a[1]` ([id, chain, hide]) under `a[0]` for
// the hook of the support, which takes it before the page's scripts run.
export function leaveSpec(a) {
  (window[a[0]] ??= []).push(a[1]);
}
