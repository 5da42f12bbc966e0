// Decides how the support holds what the page makes and may let go of (the
// roots it took, the elements it gave inline styles): weakly, in a list
// that drops what the page let go of each time it has doubled, so that it
// holds at most about twice what is still alive however long the page
// keeps making and dropping.
export const weakList = () => {
  let refs = [];
  let pruneAt = 64;
  const prune = () => {
    refs = refs.filter((ref) => ref.deref() !== undefined);
    pruneAt = Math.max(64, 2 * refs.length);
  };
  return {
    add: (value) => {
      refs.push(new WeakRef(value));
      if (refs.length >= pruneAt) prune();
    },
    // Calls `fn(value)` for what is still alive, in the order it was added.
    forEach: (fn) => {
      for (const ref of refs) {
        const value = ref.deref();
        if (value !== undefined) fn(value);
      }
    },
    // Keeps only what is alive and `keep(value)` says to keep.
    filter: (keep) => {
      refs = refs.filter((ref) => {
        const value = ref.deref();
        return value !== undefined && keep(value);
      });
      pruneAt = Math.max(64, 2 * refs.length);
    },
    clear: () => {
      refs = [];
      pruneAt = 64;
    },
    get size() {
      return refs.length;
    },
  };
};
