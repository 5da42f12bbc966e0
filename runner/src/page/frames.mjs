// Decides where this document lies among the frames: its path from the top,
// and whether the frame elements above it match a mask's chain.

// This document's place among the frames: the index of each window in its
// parent's frames, from the top. Readable across origins.
export const pathOf = () => {
  const path = [];
  for (let w = window; w !== w.parent; w = w.parent) {
    const p = w.parent;
    let i = 0;
    while (i < p.length && p[i] !== w) i++;
    path.unshift(i);
  }
  return path;
};

// Whether the frame elements above this document match `frames`, the
// iframe selectors from the top. A frame element in another origin cannot
// be checked and counts as matching: hiding too much shows no secret.
export const onChain = (frames, depth) => {
  let w = window;
  for (let level = depth - 1; level >= 0; level--, w = w.parent) {
    let el = null;
    try {
      el = w.frameElement;
    } catch {}
    try {
      if (el && !el.matches(frames[level])) return false;
    } catch {
      return false;
    }
  }
  return true;
};
