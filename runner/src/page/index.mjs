// The masks' support in one document of the page, in the runner's own
// extension world: a content script of every frame, run before any script
// of the page, which no script of the page can reach. Each mask hides what
// its selector matches from the first frame it is painted in (hiding.mjs),
// checks on every animation frame that it is hidden and measures it
// (masks.mjs), in every shadow root of the document (roots.mjs). The
// runner calls its ops (ops.mjs) under the run's key in this world; the
// masks made before this document came reach it from the page's own world
// as it starts (hook.mjs), with the roots a script attaches and the sheets
// the page sets; until then the document is held (held.mjs).
import { events, key, token } from './config.mjs';
import { hold, release } from './held.mjs';
import { keepLast } from './hiding.mjs';
import { runOp } from './ops.mjs';
import { listenOnDocument, onRoot } from './roots.mjs';
import { hiding } from './state.mjs';

if (!Object.hasOwn(globalThis, key)) {
  Object.defineProperty(globalThis, key, { value: runOp });
  hold();
  const sheetsSet = (event) => {
    if (hiding()) keepLast(event.target);
  };
  listenOnDocument(events.sheets, sheetsSet);
  onRoot((root) => {
    root.addEventListener(events.sheets, sheetsSet, true);
    if (hiding()) keepLast(root);
  });
  // The masks of the page, once, from the hook as the document starts.
  const specsCame = (event) => {
    document.removeEventListener(events.spec, specsCame, true);
    const detail = event.detail;
    if (typeof detail === 'string' && detail.startsWith(token)) {
      let specs = null;
      try {
        specs = JSON.parse(detail.slice(token.length));
      } catch {}
      if (Array.isArray(specs)) for (const spec of specs) if (Array.isArray(spec)) runOp('add', spec);
    }
    release();
  };
  document.addEventListener(events.spec, specsCame, true);
}
