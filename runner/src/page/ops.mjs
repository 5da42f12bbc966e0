// Decides what the runner may ask of this document's support: to add,
// measure, check and remove masks, tell a selector across a shadow root's
// edge, and give the roots to hand to the page's world. Only the runner
// reaches this world; nothing here is the page's to call.
import { onChain, pathOf } from './frames.mjs';
import { release } from './held.mjs';
import { restyle, unforce } from './hiding.mjs';
import { handed, matching, measure, report, run, takeFailures, failAll, broke } from './masks.mjs';
import { stopWatching, takeUnhanded, watch } from './roots.mjs';
import { acrossEdge } from './selector_edges.mjs';
import { masks, newMask, specs } from './state.mjs';

export const ops = {
  __proto__: null,
  // Whether each of `parts` reads as a CSS selector.
  parses: (parts) => parts.map((part) => {
    try {
      document.createDocumentFragment().querySelector(part);
      return true;
    } catch {
      return false;
    }
  }),
  // Starts the mask `id` of `chain` (iframe selectors from the top, then the
  // element's) in this document if the document lies on its chain; gives
  // [this document's path, what it measures], or null.
  add: (id, chain, hide) => {
    if (typeof id !== 'string' || !Array.isArray(chain) || !chain.every((c) => typeof c === 'string')) return null;
    specs.set(id, [chain, hide === true]);
    const path = pathOf();
    const depth = path.length;
    if (depth >= chain.length || !onChain(chain, depth)) return null;
    const target = depth === chain.length - 1;
    const m = newMask(chain[depth], !target, hide === true && target);
    masks.set(id, m);
    watch();
    if (m.hide) restyle();
    run();
    const boxes = measure(id, m);
    report(performance.now(), path, []);
    return [path, boxes];
  },
  // Adds each of `list` ([id, chain, hide]) this document was not given
  // yet: every mask of the page, which this document may be painted with.
  reach: (list) => {
    for (const spec of Array.isArray(list) ? list : []) {
      if (Array.isArray(spec) && !specs.has(spec[0])) ops.add(...spec);
    }
    release();
  },
  measure: (id) => (masks.has(id) ? [pathOf(), measure(id, masks.get(id))] : null),
  // Measures every mask now, which checks that what it hides is hidden;
  // gives what failed since the last report, as [id, why], and takes it out
  // of the next report.
  check: () => {
    try {
      for (const [id, m] of masks) measure(id, m);
    } catch (e) {
      failAll(broke('the check that it stays hidden', e), true);
    }
    return takeFailures();
  },
  acrossEdge: (id) => masks.has(id) && !masks.get(id).frames && acrossEdge(masks.get(id)),
  // How many elements the mask selects here.
  count: (id) => (masks.has(id) ? matching(masks.get(id)).length : 0),
  remove: (id) => {
    const m = masks.get(id);
    specs.delete(id);
    masks.delete(id);
    if (masks.size === 0) stopWatching();
    if (m?.hide) {
      restyle();
      unforce();
    }
  },
  // The roots the page's world does not know, for the runner to hand over;
  // null for none.
  unhanded: () => {
    const roots = takeUnhanded();
    handed();
    return roots.length ? roots : null;
  },
};

// `op`'s answer with `args` (an array), or null for no such op.
export const runOp = (op, args) => {
  const f = typeof op === 'string' ? ops[op] : undefined;
  return f ? f(...(Array.isArray(args) ? args : [])) : null;
};
