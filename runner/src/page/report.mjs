// Decides what the runner hears from this document and how: the boxes that
// changed, the masks the page undid and whether there is something to read,
// sent through the DevTools binding the runner added under the run's name.
// The support takes the binding off the window before the page's scripts
// run, and every message opens with the run's report token, so a page that
// calls the binding all the same is not heard. The text is made here from
// numbers, strings and lists alone: a number that is not finite goes as 0,
// so the runner never hears one that it could not pass on.
/* global supportArg */
import { deleteOwn, hasOwn, isArray, join, list, append, quote, win } from './builtins.mjs';

const kToken = supportArg.token;
const kBindingName = supportArg.binding;

// The binding, once the browser has put it on this window; a frame in a
// process of its own may run its first document before the runner reached
// it, and gets it later.
let binding = null;
export const takeBinding = () => {
  if (binding || !hasOwn(win, kBindingName)) return binding;
  const found = win[kBindingName];
  deleteOwn(win, kBindingName);
  if (typeof found === 'function') binding = found;
  return binding;
};

const encode = (value) => {
  if (typeof value === 'number') return value === value && value !== Infinity && value !== -Infinity ? `${value}` : '0';
  if (typeof value === 'string') return quote(value);
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  if (!isArray(value)) return 'null';
  const items = list();
  for (let i = 0; i < value.length; i++) append(items, encode(value[i]));
  return `[${join(items, ',')}]`;
};

// Sends [wall-clock ms of the frame, this document's path among the frames,
// [mask id, boxes] for each mask whose boxes changed, [mask id, why] for
// each mask undone, whether there is something to read].
export const send = (wallMs, path, boxes, undone, read) => {
  const to = takeBinding();
  if (to) to(kToken + encode([wallMs, path, boxes, undone, read]));
};
