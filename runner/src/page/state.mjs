// What this document's support holds of the masks: every mask of the page
// by id, as [chain, hide], and those that select something here.

// Every mask of the page: a document made later gets them all.
export const specs = new Map();
// Those that select something in this document, by id: { selector, frames
// (whether it selects the iframes its chain goes through), hide, last (the
// boxes last reported), quietUntil, told (whether a frame past quietUntil
// was reported), failed (why it was reported undone, or null) }.
export const masks = new Map();
export const newMask = (selector, frames, hide) =>
  ({ selector, frames, hide, last: null, quietUntil: -Infinity, told: false, failed: null });

export const hidingMasks = () => [...masks.values()].filter((m) => m.hide);
export const hiding = () => {
  for (const m of masks.values()) if (m.hide) return true;
  return false;
};
