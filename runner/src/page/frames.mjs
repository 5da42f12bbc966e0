// Decides how this document reaches the frames below it and where it lies
// among them: its path from the top, whether the frame elements above match
// a mask's chain, and every document of this origin below, each through its
// parent's own view of its frames (kept getters and the window's indexed
// frames, which no page can replace).
//
// A frame's first, empty document hands its window on to the document the
// frame then loads from the same origin, and that document runs no init
// script when the empty one's had run (the runner's binding makes it run
// early). The support the empty document got left, for its window, its
// install in the registry: the document that took the window over gets it
// from there, and the masks of the page with it, at the first look of a
// document above it (the top document's loop looks on every animation
// frame, and frames of one origin are painted together). A document whose
// page put something of its own under the key first can take no support:
// the masks fail.
import {
  append, frameCount, frameElementOf, hasOwn, list, listLength, matches, parentOf, queryUnder, tuple, weakGet, win,
} from './builtins.mjs';
import { windowOfFrame } from './geometry.mjs';
import { failAll, specs } from './masks.mjs';
import { support } from './ops.mjs';
import { key, own, registry, secret } from './registry.mjs';
import { liveRoots } from './roots.mjs';

// This document's place among the frames: the index of each window in its
// parent's frames, from the top. Readable across origins.
export const pathOf = () => {
  const reversed = list();
  for (let w = win; w !== parentOf(w); w = parentOf(w)) {
    const p = parentOf(w);
    const n = frameCount(p);
    let i = 0;
    while (i < n && p[i] !== w) i++;
    append(reversed, i);
  }
  const path = list();
  for (let i = reversed.length - 1; i >= 0; i--) append(path, reversed[i]);
  return path;
};

// Whether the frame elements above this document match `frames`, the
// iframe selectors from the top. A frame element in another origin cannot
// be checked and counts as matching: hiding too much shows no secret.
export const onChain = (frames, depth) => {
  let w = win;
  for (let level = depth - 1; level >= 0; level--, w = parentOf(w)) {
    let el = null;
    try {
      el = frameElementOf(w);
    } catch {}
    if (el && !matches(el, frames[level])) return false;
  }
  return true;
};

// The frame element of `frame`, a window of this window's frames.
const frameElementFor = (frame) => {
  const live = liveRoots();
  for (let h = -1; h < live.length; h++) {
    const els = queryUnder(h < 0 ? own : live[h], 'iframe, frame, object');
    const n = listLength(els);
    for (let i = 0; i < n; i++) if (windowOfFrame(els[i]) === frame) return els[i];
  }
  return null;
};

// Gives whether `doc`, the document of the frame `frame`, is one of this
// registry's, installing the support there when it took over a window whose
// first document had it. A document of this origin that another origin's
// registry holds (its page set document.domain) is reached as other
// origins' are.
const supported = (frame, doc) => {
  if (weakGet(registry.gates, doc)) return true;
  const install = weakGet(registry.installs, frame);
  if (!install) return false;
  if (!hasOwn(doc, key)) install();
  const gate = weakGet(registry.gates, doc);
  if (gate) {
    const frameSupport = gate(secret);
    specs.each((spec, id) => {
      frameSupport.run('add', tuple(id, spec[0], spec[1]));
    });
  } else {
    failAll('a frame\'s document holds something of its page\'s where its support goes, so nothing can be hidden ' +
      'there');
  }
  return true;
};

// Installs the support wherever a frame below `w` took over a window whose
// first document had it.
export const reachFrames = (w) => {
  const n = frameCount(w);
  for (let i = 0; i < n; i++) {
    let child, doc;
    try {
      child = w[i];
      doc = child.document;
    } catch {
      continue;
    }
    supported(child, doc);
    reachFrames(child);
  }
};

// This window's frames, through its own view of them: [the documents this
// realm may reach, the others' frame elements (with `elements`) or count].
export const framesBelow = (elements) => {
  const docs = list(), others = list();
  let count = 0;
  const n = frameCount(win);
  for (let i = 0; i < n; i++) {
    const frame = win[i];
    let doc = null;
    try {
      doc = frame.document;
    } catch {
      // Another origin's.
    }
    if (doc && supported(frame, doc)) {
      append(docs, doc);
    } else if (elements) {
      const el = frameElementFor(frame);
      if (el) append(others, el);
    } else {
      count++;
    }
  }
  return tuple(docs, elements ? others : count);
};

// `op` with `args` (an array) here and in every document of this origin
// below, each reached through its parent's own view of its frames: [the
// answers (those that gave one), the number of frames of other origins, the
// documents found without a support]. With `elements`, flat, for the runner
// to read at one look: [n, then the n items of the answers, each answer
// whether it is this document's and then its tuple spread, in turn, then
// the elements of the frames of other origins]. With no `op`, only the
// frames.
export const eachDocument = (op, args, elements) => {
  const answers = list(), unreached = list();
  let hidden = 0, missing = 0;
  const docs = list();
  append(docs, own);
  for (let i = 0; i < docs.length; i++) {
    const doc = docs[i];
    const docSupport = doc === own ? support : weakGet(registry.gates, doc)?.(secret);
    if (!docSupport) {
      missing++;
      continue;
    }
    const answered = docSupport.answerHere(op, args, elements);
    const answer = answered[0], below = answered[1][0], others = answered[1][1];
    if (answer !== null && answer !== undefined) {
      if (elements) {
        append(answers, doc === own);
        for (let j = 0; j < answer.length; j++) append(answers, answer[j]);
      } else {
        append(answers, answer);
      }
    }
    for (let j = 0; j < below.length; j++) append(docs, below[j]);
    if (elements) for (let j = 0; j < others.length; j++) append(unreached, others[j]);
    else hidden += others;
  }
  if (!elements) return tuple(answers, hidden, missing);
  const flat = tuple(answers.length);
  for (let j = 0; j < answers.length; j++) append(flat, answers[j]);
  for (let j = 0; j < unreached.length; j++) append(flat, unreached[j]);
  return flat;
};
