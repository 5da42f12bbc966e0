// The frames a selector through iframes goes through, pinned one by one:
// each part before an enter-frame may select several iframes, which
// Playwright's locator refuses to enter, and an iframe may not have loaded
// (a lazy one below the fold loads once it comes near the view; until then
// Playwright waits inside it for ever).
import { cutText } from './error_text.mjs';
import { show } from './helper_checks.mjs';
import { waitedText } from './reveal.mjs';
import { orWithin } from './within.mjs';

const kEnter = ' >> internal:control=enter-frame >> ';
const kEnterFrame = /\s*>>\s*internal:control=enter-frame\s*>>\s*/;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Whether the iframe element's frame has loaded a document; false for a
// lazy one that has not (its frame has no URL yet), whose element needs
// to come near the view. Null when the element is not an iframe or has
// gone.
async function loadState(iframe, ms) {
  const handle = await iframe.elementHandle({ timeout: ms }).catch(() => null);
  if (!handle) return null;
  try {
    const frame = await handle.contentFrame();
    if (frame && frame.url() !== '') return true;
    return (await handle.evaluate((el) => el.loading === 'lazy').catch(() => false)) ? false : null;
  } finally {
    handle.dispose().catch(() => {});
  }
}

// The selector's frame parts, each pinned to one iframe (`nth`), and the
// selector through them: `{ frames, selector }`. The helper `what` that
// acts on one element (`single`) fails when a part matches several frames;
// a mask or spotlight goes on through the first frame that holds a match
// (the page hides the matches in every frame itself). A lazy frame that has
// not loaded is brought into view (`bringIn(selector)`, its element's
// selector) and waited for until `timeout` ms from `since`. A part that
// matches no frame by then is left as it is, for the helper's own wait to
// fail on.
export async function pinFrames(page, what, selector, { single, since, timeout, bringIn }) {
  const deadline = since + timeout;
  const parts = selector.split(kEnterFrame);
  const last = parts.pop();
  const frames = [];
  const left = () => Math.max(1, deadline - Date.now());
  const count = (sel) => orWithin(page.locator(sel).count().catch(() => 0), left(), 0);
  for (let level = 0; level < parts.length; level++) {
    const part = parts[level];
    const through = [...frames, part].join(kEnter);
    let n = await count(through);
    while (n === 0 && Date.now() < deadline) {
      await sleep(Math.min(100, left()));
      n = await count(through);
    }
    if (n === 0) return { frames, selector: [through, ...parts.slice(level + 1), last].join(kEnter) };
    if (n > 1 && single) {
      throw new Error(`${what}: ${cutText(selector)}: ${show(part)} matches ${n} frames; name one`);
    }
    // The first loaded frame that holds a match (at the last level), else
    // the first loaded one, else the first.
    let pick = -1, loaded = -1;
    for (let k = 0; k < n && n > 1 && pick < 0; k++) {
      if (!(await loadState(page.locator(through).nth(k), left()))) continue;
      if (loaded < 0) loaded = k;
      if (level < parts.length - 1 || (await count([...frames, `${part} >> nth=${k}`, last].join(kEnter))) > 0) pick = k;
    }
    const pinned = `${part} >> nth=${pick >= 0 ? pick : Math.max(loaded, 0)}`;
    const iframe = page.locator([...frames, pinned].join(kEnter));
    if ((await loadState(iframe, left())) === false) {
      await bringIn([...frames, pinned].join(kEnter));
      while ((await loadState(iframe, left())) === false) {
        if (Date.now() >= deadline) {
          throw new Error(`${what}: ${cutText(selector)}: the frame ${show(part)} selects has not loaded; ` +
            waitedText(since, timeout));
        }
        await sleep(Math.min(100, left()));
      }
    }
    frames.push(pinned);
  }
  return { frames, selector: [...frames, last].join(kEnter) };
}
