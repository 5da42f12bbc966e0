// Decides what may be asked of this document's support, and by whom. The
// runner's ops need the run's secret, which reaches the page only through
// the protocol (as an argument of the runner's calls) and from one support
// to another (registry.mjs says which are trusted): they add, measure,
// check and remove masks and take what is to be read. The public ops, which
// any script of the page may call through the gate on the document, each
// add work (a root to take, an element or document to read) or answer a
// question (whether a clone may carry a root, what a mask hides): none
// settles anything, so a page that calls them hides nothing less.
/* global supportArg */
import {
  append, apply, arrayProto, decode, freeze, includes, isArray, isConnected, list, makeFragment, nodeTypeOf, perf,
  perfNow, queryFragment, rootHost, rootNodeOf, tuple, withProto,
} from './builtins.mjs';
import { eachDocument, framesBelow, onChain, pathOf } from './frames.mjs';
import { within } from './geometry.mjs';
import { restyle, unforce } from './hiding.mjs';
import {
  broke, failAll, hiding, masks, matching, measure, newMask, report, run, specs, takeFailures, tell,
} from './masks.mjs';
import { parsedHere } from './parser_calls.mjs';
import { own, registry, secret } from './registry.mjs';
import { stopWatching, takeRoot, watchRoots } from './roots.mjs';
import { acrossEdge } from './selector_edges.mjs';
import { holdListed, listed, mayClone, releaseAll, take, wrote } from './unread.mjs';

const kReplaced = supportArg.replaced;

// The runner's ops. Functions of other modules are called, never kept here:
// the bundle may run this module's code before theirs.
const ops = {
  __proto__: null,
  // Whether each of `parts` reads as a CSS selector.
  parses: (parts) => {
    const answers = list();
    for (let i = 0; i < parts.length; i++) {
      try {
        queryFragment(makeFragment(own), parts[i]);
        append(answers, true);
      } catch {
        append(answers, false);
      }
    }
    return answers;
  },
  // Starts the mask `id` of `chain` (iframe selectors from the top, then the
  // element's) in this document if the document lies on its chain; gives
  // [this document's path, what it measures], or null. What is listed to be
  // read is held hidden from now on, before it is painted.
  add: (id, chain, hide) => {
    if (typeof id !== 'string' || !isArray(chain)) return null;
    for (let i = 0; i < chain.length; i++) if (typeof chain[i] !== 'string') return null;
    specs.set(id, tuple(chain, hide === true));
    const path = pathOf();
    const depth = path.length;
    if (depth >= chain.length || !onChain(chain, depth)) return null;
    const target = depth === chain.length - 1;
    const m = newMask(chain[depth], !target, hide === true && target);
    masks.set(id, m);
    watchRoots();
    if (m.hide) restyle();
    holdListed();
    if (listed()) tell();
    run();
    const boxes = measure(id, m);
    report(perfNow(perf), path, list());
    return tuple(path, boxes);
  },
  measure: (id) => (masks.has(id) ? tuple(pathOf(), measure(id, masks.get(id))) : null),
  // Measures every mask now, which checks that what it hides is hidden;
  // gives what failed since the last report, as [id, why], and takes it out
  // of the next report.
  check: () => {
    try {
      masks.each((m, id) => {
        measure(id, m);
      });
    } catch (e) {
      failAll(broke('the check that it stays hidden', e), true);
    }
    return takeFailures();
  },
  take: () => take(),
  acrossEdge: (id) => masks.has(id) && !masks.get(id).frames && acrossEdge(masks.get(id)),
  remove: (id) => {
    const m = masks.get(id);
    specs.delete(id);
    masks.delete(id);
    if (masks.size() === 0) stopWatching();
    // Nothing is hidden any more: what was held for the runner shows.
    if (!hiding()) releaseAll();
    if (m?.hide) {
      restyle();
      unforce();
    }
  },
};

const runOp = (op, args) => {
  const f = typeof op === 'string' ? ops[op] : undefined;
  return f ? apply(f, null, isArray(args) ? args : list()) : null;
};

// What a caller with the secret gets.
export const support = freeze({
  __proto__: null,
  // `op`'s answer with `args` (an array) here.
  run: runOp,
  // That, and this document's frames (as framesBelow gives them).
  answerHere: (op, args, elements) => tuple(runOp(op, args), framesBelow(elements)),
  // `op` here and in every document of this origin below.
  each: (op, args, elements) => eachDocument(op, args, elements),
  registry,
});

// What the mask whose id `body` gives (URI-encoded) hides (or follows) in
// `root`: this document, or an element or shadow root in it. An array of the
// page's realm, for Playwright's selector engine.
const query = (root, body) => {
  const inside = list();
  let id;
  try {
    nodeTypeOf(root);
    id = decode(body);
  } catch {
    return withProto(inside, arrayProto);
  }
  const m = masks.get(id);
  if (m) {
    const found = matching(m);
    for (let i = 0; i < found.length; i++) if (within(found[i], root)) append(inside, found[i]);
  }
  return withProto(inside, arrayProto);
};
// Whether the mask `id` hides (or follows) the element `el`: 'yes', 'no',
// 'not in its shadow root' for one in a shadow root the selector does not
// match in, or kReplaced for one the page took out meanwhile.
const covers = (id, el) => {
  try {
    if (!isConnected(el)) return kReplaced;
  } catch {
    return 'no';
  }
  const m = masks.get(id);
  if (m && includes(matching(m), el)) return 'yes';
  try {
    rootHost(rootNodeOf(el));
    return 'not in its shadow root';
  } catch {
    return 'no';
  }
};

// The gate the document holds under the run's key.
export const gate = freeze(function (token, a, b) {
  if (token === secret) return support;
  switch (token) {
    case 'note': return takeRoot(a);
    case 'parsed': return void parsedHere(a);
    case 'written': return void wrote();
    case 'mayClone': return mayClone();
    case 'query': return query(a, b);
    case 'covers': return covers(a, b);
    default: return undefined;
  }
});
