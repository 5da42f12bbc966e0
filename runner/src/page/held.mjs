// Decides whether this document may be painted yet: not before the masks
// it needs are here. They come from the page's own world as the document
// starts (hook.mjs), in the same task as this script, so a document with
// scripts is never painted held. A document whose own scripts never run (a
// frame sandboxed without allow-scripts, a page whose CSP sandboxes it) has
// no hook: once the task that started it is over, it asks the runner for
// the masks, again and again until they come (a runner that hears the
// page's documents only from some moment on hears it then).
import { kHideText } from './hiding.mjs';
import { askForMasks } from './report.mjs';

const kAskAgainMs = 200;

// As a mask hides an element (hiding.mjs), in a layer of its own.
const sheet = new CSSStyleSheet();
sheet.replaceSync(`@layer tapeloom-held-4a1e { :root { ${kHideText} } }`);
let held = false;

const ask = () => {
  if (!held) return;
  askForMasks();
  setTimeout(ask, kAskAgainMs);
};
export const hold = () => {
  held = true;
  document.adoptedStyleSheets.push(sheet);
  setTimeout(ask, 0);
};
export const release = () => {
  if (!held) return;
  held = false;
  const sheets = document.adoptedStyleSheets;
  const at = sheets.indexOf(sheet);
  if (at >= 0) sheets.splice(at, 1);
};
