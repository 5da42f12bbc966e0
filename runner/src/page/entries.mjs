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

// A document whose own scripts never run (sandboxed without allow-scripts)
// has no hook: there the entries below keep the roots handed over in a list
// of their own on the document, and answer with the page's own built-ins,
// which no script of that page can have changed.

// In the page's world, with `this` a shadow root the support's world knows
// and this one does not: hands it over, so that the selector engine reaches
// what it holds.
export function keepIn(key) {
  const gate = document[key];
  if (typeof gate === 'function') gate('keep', this);
  else (document[`${key}:roots`] ??= []).push(this);
}

// As Playwright's selector engine: what a mask's selector, URI-encoded as
// `body`, matches in `root` (this document, or an element or shadow root
// in it), in the shadow roots the page's world knows too, closed ones
// included, which Playwright's own CSS does not reach.
export function maskEngine(key) {
  return { queryAll: (root, body) => {
    const gate = document[key];
    if (typeof gate === 'function') return gate('query', root, body) ?? [];
    try {
      const selector = decodeURIComponent(body);
      const found = [...root.querySelectorAll(selector)];
      for (const r of document[`${key}:roots`] ?? []) {
        if (r !== root && r.host.isConnected && (root === document || root.contains(r.host))) {
          found.push(...r.querySelectorAll(selector));
        }
      }
      return found;
    } catch {
      return [];
    }
  } };
}

// In the page's world, with `el` found by a locator: whether a mask of the
// selector `a[1]` (URI-encoded) hides (or follows) it, as the hook's gate
// under `a[0]` answers; `a[2]` is the answer for an element the page took out.
export function coversIn(el, a) {
  const gate = document[a[0]];
  if (typeof gate === 'function') return gate('covers', a[1], el) ?? 'no';
  try {
    if (!el.isConnected) return a[2];
    if (el.matches(decodeURIComponent(a[1]))) return 'yes';
    return el.getRootNode() instanceof ShadowRoot ? 'not in its shadow root' : 'no';
  } catch {
    return 'no';
  }
}

// A mask's init script, in each document as it is made, before any script
// of the page: leaves the mask `a[1]` ([id, chain, hide]) under `a[0]` for
// the hook of the support, which takes it before the page's scripts run.
export function leaveSpec(a) {
  (window[a[0]] ??= []).push(a[1]);
}
