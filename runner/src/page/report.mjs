// Decides what the runner hears from this document and how: the boxes that
// changed, the masks the page undid and whether there are roots to hand to
// the page's world, and a held document's ask for the masks, through the DevTools binding the runner put in this
// world alone (no script of the page reaches it). Every message opens with
// the run's token. A number that is not finite goes as 0, so the runner
// never hears one it could not pass on.
import { binding, token } from './config.mjs';

const encode = (value) => JSON.stringify(value, (_, v) => (typeof v === 'number' && !Number.isFinite(v) ? 0 : v));

// Sends [wall-clock ms of the frame, this document's path among the frames,
// [mask id, boxes] for each mask whose boxes changed, [mask id, why] for
// each mask undone, whether there are roots to hand over].
const tell = (value) => {
  const to = globalThis[binding];
  if (typeof to === 'function') to(token + encode(value));
};
export const send = (wallMs, path, boxes, undone, hand) => tell([wallMs, path, boxes, undone, hand]);
// Asks for every mask of the page, for a document held until it has them
// (held.mjs).
export const askForMasks = () => tell('held');
