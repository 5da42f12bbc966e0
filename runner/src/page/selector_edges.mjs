// Decides whether a mask's selector names an element inside a shadow root,
// closed ones too, only across the edge of a shadow root: one its rule does
// not match there, as a style rule inside a root matches only what lies in
// that root. The selector is read right to left across the edges of the
// roots the support knows, as Playwright's CSS reads open ones, each pair of
// an element and a compound worked out once, so the cost grows with the tree
// times the selector, never with the ways its compounds could be laid over
// the tree's chains.
import { matching } from './masks.mjs';
import { liveRoots } from './roots.mjs';

const hostIfRoot = (n) => (n instanceof ShadowRoot ? n.host : null);
const previousElementOf = (el) => el.previousElementSibling;

// A selector list as its complex selectors, each [compound, combinator,
// compound, ...] (a combinator is ' ', '>', '+' or '~'): split at commas and
// combinators outside brackets, parentheses, quotes and escapes.
const complexes = (text) => {
  const all = [];
  let parts = [], cur = '', between = '', depth = 0, quote = '';
  const flush = () => {
    if (cur === '') return;
    if (parts.length) parts.push(between.trim() || ' ');
    parts.push(cur);
    cur = between = '';
  };
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '\\') {
      // A hex escape takes the one white space after it.
      const escape = /^\\(?:[0-9a-fA-F]{1,6}\s?|[^])?/.exec(text.slice(i))[0];
      cur += escape;
      i += escape.length - 1;
      continue;
    }
    if (quote || c === '"' || c === "'") {
      if (!quote) quote = c;
      else if (c === quote) quote = '';
      cur += c;
      continue;
    }
    if (depth === 0 && c === ',') {
      flush();
      all.push(parts);
      parts = [];
      between = '';
      continue;
    }
    if (depth === 0 && /[\s>+~]/.test(c)) {
      flush();
      between += c;
      continue;
    }
    if (c === '(' || c === '[') depth++;
    if (c === ')' || c === ']') depth--;
    cur += c;
  }
  flush();
  all.push(parts);
  return all;
};

// An element's parent, or the host of the shadow root it lies in.
const composedParent = (el) => hostIfRoot(el.parentNode) ?? el.parentElement;

// Whether an element matches the complex selector `parts` read across shadow
// roots' edges, as (el) => boolean.
const acrossReader = (parts) => {
  // upTo[i]: element → whether it matches compounds 0..i and the combinators
  // between them; below[i] and after[i]: element → whether it or one of its
  // ancestors (previous siblings) does.
  const upTo = [], below = [], after = [];
  for (let i = 0; i < parts.length; i++) {
    upTo.push(new Map());
    below.push(new Map());
    after.push(new Map());
  }
  const compound = (el, i) => {
    try {
      return el.matches(parts[i]);
    } catch {
      return false;
    }
  };
  const reaches = (el, i) => {
    let known = upTo[i].get(el);
    if (known === undefined) {
      known = compound(el, i) && (i === 0 || linked(el, parts[i - 1], i - 2));
      upTo[i].set(el, known);
    }
    return known;
  };
  // Whether `n` or one of the elements `step` leads to from it reaches
  // compound i. Walks the chain only up to the first element already known,
  // so each element is walked past once per compound.
  const anyOn = (n, i, step, memo) => {
    const passed = [];
    let found = false;
    for (; n; n = step(n)) {
      const known = memo.get(n);
      if (known !== undefined) {
        found = known;
        break;
      }
      if (reaches(n, i)) {
        memo.set(n, true);
        found = true;
        break;
      }
      passed.push(n);
    }
    for (let k = 0; k < passed.length; k++) memo.set(passed[k], found);
    return found;
  };
  const linked = (el, combinator, i) => {
    if (combinator === '>') {
      const n = composedParent(el);
      return !!n && reaches(n, i);
    }
    if (combinator === '+') {
      const n = previousElementOf(el);
      return !!n && reaches(n, i);
    }
    return combinator === '~' ? anyOn(previousElementOf(el), i, previousElementOf, after[i])
      : anyOn(composedParent(el), i, composedParent, below[i]);
  };
  return (el) => reaches(el, parts.length - 1);
};

// Whether the mask `m`'s selector names an element in a shadow root the
// support knows only across the root's edge.
export const acrossEdge = (m) => {
  const ruled = new Set();
  const matched = matching(m);
  for (let i = 0; i < matched.length; i++) ruled.add(matched[i]);
  const readers = [];
  const all = complexes(m.selector);
  for (let i = 0; i < all.length; i++) if (all[i].length) readers.push(acrossReader(all[i]));
  const live = liveRoots();
  for (let r = 0; r < live.length; r++) {
    const els = live[r].querySelectorAll('*');
    const n = els.length;
    for (let i = 0; i < n; i++) {
      const el = els[i];
      if (ruled.has(el)) continue;
      for (let k = 0; k < readers.length; k++) if (readers[k](el)) return true;
    }
  }
  return false;
};
