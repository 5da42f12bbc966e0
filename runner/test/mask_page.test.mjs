// The masks' support inside the page, with real chromium: what a mask's
// selector matches is hidden from the first frame it is painted in, in every
// document it reaches, and measured in the top page's pixels.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { MaskCover } from '../src/mask_follow.mjs';
import { MaskSupport } from '../src/mask_page.mjs';
import { checkCurrent, isDisplayed, kReplaced } from '../src/reveal.mjs';
import { hangTimeout } from './support/fake_tapeloom.mjs';
import { box, failureSoFar, frames, html, magentaIn, magentaShown, openPage, pageWait, protocolSent, reported, serve, sleep }
  from './support/mask_page.mjs';


// In each document: the computed opacity of every element with a data-probe
// name, at the first animation frame after it entered the page (before that
// frame is painted), as "name=opacity".
const kProbe = `<script>
  window.firstOpacity = [];
  const pending = new Set();
  new MutationObserver((rs) => {
    for (const r of rs) for (const n of r.addedNodes) if (n.nodeType === 1) [n, ...n.querySelectorAll('*')].forEach((e) => pending.add(e));
  }).observe(document, { childList: true, subtree: true });
  const tick = () => {
    for (const n of pending) {
      if (n.dataset?.probe) firstOpacity.push(n.dataset.probe + '=' + getComputedStyle(n).opacity);
    }
    pending.clear();
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
</script>`;

// The rows of a long table run this many at once, a browser each.
const kRowsAtOnce = 3;

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

const srcdoc = (body) => body.replace(/&/g, '&amp;').replace(/"/g, '&quot;');

// Top page: two .secret, an .inner that no frame chain reaches, and the frame
// #f1 (at 100, 50, a 5 px border) holding an .inner and the frame #f2 (at 30,
// 60 in it, a 2 px border) holding another .inner and a .secret.
const kNested = `${kProbe}<body style="margin:0"><p data-probe=nested-inner class=inner style="${box(5, 5, 20, 10)};margin:0"></p>
  <p data-probe=nested-secret class=secret style="${box(40, 5, 20, 10)};margin:0"></p></body>`;
const kFrame = `${kProbe}<body style="margin:0"><p data-probe=f1-inner class=inner style="${box(10, 20, 40, 30)};margin:0"></p>
  <iframe id=f2 style="${box(30, 60, 200, 100)};border:2px solid" srcdoc="${srcdoc(kNested)}"></iframe></body>`;
const kTop = `<head>${kProbe}</head><body style="margin:0;height:3000px">
  <p data-probe=top-first class=secret style="${box(10, 10, 50, 20)};margin:0"></p>
  <p data-probe=top-second class=secret style="${box(10, 400, 50, 20)};margin:0"></p>
  <p data-probe=top-inner class=inner style="${box(300, 10, 50, 20)};margin:0"></p>
  <iframe id=f1 style="${box(100, 50, 300, 200)};border:5px solid" srcdoc="${srcdoc(kFrame)}"></iframe></body>`;


// Every frame of the page has loaded its document.
const framesLoaded = (page) => page.waitForFunction(() => document.querySelector('#f1')?.contentDocument
  ?.querySelector('#f2')?.contentDocument?.querySelector('.inner'), null, { timeout: pageWait });

// The probes of every frame whose names match `pattern`, once there are `count` of them.
async function probes(page, pattern, count) {
  for (const giveUp = Date.now() + pageWait; ;) {
    const all = (await Promise.all(page.frames().map((f) => f.evaluate(() => window.firstOpacity ?? [])
      .catch(() => [])))).flat().filter((p) => pattern.test(p)).sort();
    if (all.length >= count || Date.now() > giveUp) return all;
    await sleep(200);
  }
}


test('what a mask matches is hidden from its first frame: replaced, inserted later, in frames, after a navigation',
  { timeout: hangTimeout }, async (t) => {
    const page = await openPage(t, html(kTop));
    await framesLoaded(page);
    const support = await MaskSupport.install(page);
    await support.add('plain', ['.secret'], true);
    await support.add('one-frame', ['#f1', '.inner'], true);
    await support.add('two-frames', ['#f1', '#f2', '.inner'], true);
    await support.add('spotlight', ['#f1'], false);
    // Already in the page: hidden as the mask is made; the frame a spotlight follows is not.
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[data-probe], #f1')]
      .map((n) => `${n.dataset.probe ?? n.id}=${getComputedStyle(n).opacity}`)),
    ['top-first=0', 'top-second=0', 'top-inner=1', 'f1=1']);
    const nested = page.frames().find((f) => f.parentFrame() && f.parentFrame() !== page.mainFrame());
    await page.evaluate(() => {
      // A framework's re-render: an equal node in another place; then one more, later.
      const next = document.querySelector('[data-probe=top-first]').cloneNode();
      next.dataset.probe = 'top-replaced';
      next.style.left = '400px';
      document.querySelector('[data-probe=top-first]').replaceWith(next);
      setTimeout(() => document.body.insertAdjacentHTML('beforeend', '<b data-probe=top-later class=secret>k</b>'), 100);
    });
    await nested.evaluate(() => document.body.insertAdjacentHTML('beforeend',
      '<i data-probe=nested-later class=inner>k</i><i data-probe=nested-later-secret class=secret>k</i>'));
    assert.deepEqual(await probes(page, /later|replaced/, 4),
      ['nested-later-secret=1', 'nested-later=0', 'top-later=0', 'top-replaced=0']);
    // Those of the nested frame, made before the mask was:
    assert.deepEqual(await nested.evaluate(() => [...document.querySelectorAll('[data-probe]')]
      .map((n) => `${n.dataset.probe}=${getComputedStyle(n).opacity}`)),
    ['nested-inner=0', 'nested-secret=1', 'nested-later=0', 'nested-later-secret=1']);
    // A new page with the same selectors: hidden as it is parsed, frames included.
    await page.goto(html(kTop.replace(/data-probe=(top|f1|nested)-/g, 'data-probe=next-$1-')));
    await framesLoaded(page);
    assert.deepEqual(await probes(page, /^next-/, 6), [
      'next-f1-inner=0', 'next-nested-inner=0', 'next-nested-secret=1', 'next-top-first=0', 'next-top-inner=1',
      'next-top-second=0']);
  });

test('boxes: every match, and elements in frames and nested frames, in the top page\'s pixels cut to where the ' +
  'frames show; a faked page clock stops no report', { timeout: hangTimeout }, async (t) => {
  const page = await openPage(t, html(kTop));
  await framesLoaded(page);
  const support = await MaskSupport.install(page);
  const plain = await support.add('plain', ['.secret'], true);
  const oneFrame = await support.add('one-frame', ['#f1', '.inner'], true);
  const twoFrames = await support.add('two-frames', ['#f1', '#f2', '.inner'], true);
  assert.deepEqual(plain.boxes(), [[10, 10, 50, 20], [10, 400, 50, 20]]);
  assert.deepEqual(oneFrame.boxes(), [[115, 75, 40, 30]]);
  assert.deepEqual(twoFrames.boxes(), [[142, 122, 20, 10]]);
  // The page's clock faked and paused: its own animation frames stop, the support's go on.
  await page.clock.install({ time: new Date('2024-01-01T00:00:00Z') });
  await page.clock.pauseAt(new Date('2024-01-02T00:00:00Z'));
  const moved = reported(twoFrames, (b) => b[0]?.[1] === 102);
  await page.evaluate(() => scrollBy(0, 20));
  assert.deepEqual(await moved, [[142, 102, 20, 10]]);
  // The nested frame scrolled up past the top of #f1's view: cut at its edge.
  const cut = reported(twoFrames, (b) => b[0]?.[1] === 35);
  await page.evaluate(() => document.querySelector('#f1').contentDocument.querySelector('#f2').style.top = '-10px');
  assert.deepEqual(await cut, [[142, 35, 20, 7]]);
  // The frame gone: nothing of it is covered.
  const gone = reported(oneFrame, (b) => b.length === 0);
  await page.evaluate(() => document.querySelector('#f1').remove());
  assert.deepEqual(await gone, []);
});

test('an element the page makes visible with important styles of its own is hidden too, and given back its own ' +
  'style when the mask ends', { timeout: hangTimeout }, async (t) => {
  const block = 'width:40px;height:20px;background:#f0f;margin:4px';
  const page = await openPage(t, html('<style>@layer base { .k { opacity: 1 !important } ' +
    '.both { opacity: 1 !important; mask-image: none !important } }</style>' +
    `<p id=inline class=k style="${block};opacity: 0.9 !important"></p><p id=layered class=k style="${block}"></p>` +
    `<p id=both class="k both" style="${block}"></p><p id=plain style="${block}"></p>`));
  const support = await MaskSupport.install(page);
  const styles = () => page.evaluate(() => ['inline', 'layered', 'both', 'plain'].map((id) => {
    const el = document.getElementById(id);
    return `${id} "${el.getAttribute('style').replace(/^.*?margin: ?4px;? ?/, '')}"`;
  }));
  const mask = await support.add('k', ['.k'], true);
  await frames(page, 2);
  // Only #plain shows; the one whose page styles win over both ways of hiding is given them inline.
  assert.equal(await magentaShown(page), 40 * 20);
  assert.deepEqual(await styles(), ['inline "opacity: 0.9 !important"', 'layered ""',
    'both "opacity: 0 !important; mask-image: linear-gradient(rgba(0, 0, 0, 0), rgba(0, 0, 0, 0)) !important; ' +
    'transition-behavior: normal !important;"', 'plain ""']);
  await mask.remove();
  await frames(page, 2);
  assert.equal(await magentaShown(page), 4 * 40 * 20);
  assert.deepEqual(await styles(), ['inline "opacity: 0.9 !important"', 'layered ""', 'both ""', 'plain ""']);
});

// A page whose own styles, script or shadow roots would show the secret
// (a magenta block of 120 x 80, class .secret) once a mask hides it.
const kSecret = 'width:120px;height:80px;background:#f0f';
const kFights = [
  { name: 'a transition of opacity (a transition outranks important styles)',
    page: `<style>.secret { transition: opacity 20s }</style><div class=secret style="${kSecret}"></div>` },
  { name: 'a transition of everything, discrete properties too',
    page: `<style>.secret { transition: all 20s allow-discrete }</style><div class=secret style="${kSecret}"></div>` },
  { name: 'an opacity transition running as the mask is made',
    page: `<div class=secret style="${kSecret};opacity:.9;transition:opacity 20s"></div>`,
    before: () => { document.querySelector('.secret').style.opacity = '1'; } },
  { name: 'an inline important opacity of 1 that the page puts back at every change',
    page: `<div class=secret style="${kSecret};opacity:1 !important"></div><script>
      const keep = (el) => {
        if (el.style.getPropertyValue('opacity') !== '1') el.style.setProperty('opacity', '1', 'important');
      };
      new MutationObserver(() => keep(document.querySelector('.secret')))
        .observe(document.body, { attributes: true, subtree: true });</script>` },
  { name: 'one inserted later into an open shadow root that was there before the mask',
    page: '<div id=host></div><script>host.attachShadow({ mode: "open" })</script>',
    after: () => { host.shadowRoot.innerHTML = `<div class=secret style="${kSecret}"></div>`; } },
  { name: 'one in a closed shadow root attached after the mask, which a framework gives sheets of its own',
    page: '<div id=host></div>',
    after: () => {
      const root = host.attachShadow({ mode: 'closed' });
      const own = new CSSStyleSheet();
      own.replaceSync('.secret { opacity: 1 !important }');
      root.adoptedStyleSheets = [own];
      root.innerHTML = `<div class=secret style="${kSecret}"></div>`;
    } },
  { name: "one in a page's declarative shadow root, nested in an open one",
    page: '<div id=host></div><script>host.attachShadow({ mode: "open" })</script>',
    after: () => {
      host.shadowRoot.setHTMLUnsafe(`<div><template shadowrootmode=open><div class=secret style="${kSecret}">` +
        '</div></template></div>');
    } },
  // Hostile: it may fail the mask instead, naming it. `window.painted`
  // counts the frames painted with the key showing, looked at once each
  // frame's rendering is done.
  { name: 'the document\'s adopted sheets emptied in place on every animation frame, after the mask\'s check',
    page: `<div class=secret style="${kSecret}"></div>`, orFails: true,
    after: () => {
      const key = document.querySelector('.secret');
      const painted = new MessageChannel();
      window.painted = 0;
      painted.port1.onmessage = () => {
        window.painted += key.checkVisibility({ opacityProperty: true, visibilityProperty: true }) &&
          getComputedStyle(key).maskImage === 'none';
      };
      const empty = () => {
        document.adoptedStyleSheets.length = 0;
        painted.port2.postMessage(0);
        requestAnimationFrame(empty);
      };
      requestAnimationFrame(empty);
    } },
];

test('what a mask hides stays hidden whatever the page\'s own styles, transitions, script or shadow roots do; a ' +
  'page that takes away what hides it shows no key unnoticed', { timeout: 2 * hangTimeout, concurrency: kRowsAtOnce },
  async (t) => {
    await Promise.all(kFights.map((c) => t.test(c.name, async (t) => {
      const page = await openPage(t, html(`<body style="margin:0;background:#fff">${c.page}</body>`));
      const support = await MaskSupport.install(page);
      if (c.before) await page.evaluate(`(${c.before})()`);
      const mask = await support.add('secret', ['.secret'], true);
      if (c.after) await page.evaluate(`window.kSecret = ${JSON.stringify(kSecret)}; (${c.after})()`);
      // The element's first frame: as the page's own script would see it.
      await frames(page, 3);
      const shown = [await magentaShown(page)];
      await frames(page, 10);
      shown.push(await magentaShown(page), await page.evaluate(() => window.painted ?? 0));
      const failed = await failureSoFar(support);
      if (c.orFails && failed !== 'no failure') {
        assert.match(failed, /^mask secret: /);
        return;
      }
      assert.deepEqual(shown, [0, 0, 0]);
      await mask.refresh();
      assert.deepEqual(mask.boxes().length, 1);
      assert.equal(failed, 'no failure');
    })));
  });

test('a page that shows what a mask hides all the same fails the mask at once, saying why', { timeout: hangTimeout },
  async (t) => {
    const cases = [
      { name: 'both ways of hiding undone by the page at every change',
        page: `<div class=secret style="${kSecret}"></div><script>
          const keep = (el) => {
            if (el.style.getPropertyValue('opacity') !== '1') el.style.setProperty('opacity', '1', 'important');
            if (el.style.getPropertyValue('mask-image') !== 'none') {
              el.style.setProperty('mask-image', 'none', 'important');
            }
          };
          new MutationObserver(() => keep(document.querySelector('.secret')))
            .observe(document.body, { attributes: true, subtree: true });
          keep(document.querySelector('.secret'));</script>`,
        why: /: its own styles or script show it \(opacity 1, mask-image none\)$/ },
      { name: 'an element without a box of its own',
        page: '<div class=secret style="display:contents"><p style="' + kSecret + '"></p></div>',
        why: /: it has display: contents, so it has no box of its own to hide and what it holds shows$/ },
    ];
    for (const c of cases) {
      await t.test(c.name, async (t) => {
        const page = await openPage(t, html(`<body style="margin:0;background:#fff">${c.page}</body>`));
        const support = await MaskSupport.install(page);
        await support.add('secret', ['.secret'], true, (why) => new Error(why));
        await assert.rejects(support.failed, c.why);
      });
    }
  });

// A magenta key of 120 x 80 that the page does not display yet, and how it
// shows it; its box, once shown, in the viewport; `chain` for one in a frame.
const kKey = `<p id=key style="width:120px;height:80px;margin:0;background:#f0f"></p>`;
const kUndisplayed = [
  { name: 'in a closed dialog, opened as a modal',
    page: `<dialog id=holder style="margin:0;top:40px;left:30px;padding:0;border:0">${kKey}</dialog>`,
    show: () => document.querySelector('#holder').showModal(), box: [30, 40, 120, 80] },
  { name: 'in a closed popover',
    page: `<div id=holder popover style="margin:0;top:40px;left:30px;padding:0;border:0">${kKey}</div>`,
    show: () => document.querySelector('#holder').showPopover(), box: [30, 40, 120, 80] },
  { name: 'inside a hidden element',
    page: `<div id=holder hidden style="${box(30, 40, 200, 100)}">${kKey}</div>`,
    show: () => { document.querySelector('#holder').hidden = false; }, box: [30, 40, 120, 80] },
  { name: 'with display: none of its own',
    page: kKey.replace('style="', `style="display:none;${box(30, 40, 120, 80)};`),
    show: () => { document.querySelector('#key').style.display = 'block'; }, box: [30, 40, 120, 80] },
  // Laid out on request all the same, where nothing of it shows.
  { name: 'under a parent with content-visibility: hidden',
    page: `<div id=holder style="content-visibility:hidden;${box(30, 40, 200, 100)}">${kKey}</div>`,
    show: () => { document.querySelector('#holder').style.contentVisibility = 'visible'; }, box: [30, 40, 120, 80] },
  { name: 'in a frame under a parent with content-visibility: hidden', chain: ['#fr', '#key'],
    page: `<div id=holder style="content-visibility:hidden;${box(30, 40, 200, 100)}"><iframe id=fr ` +
      `style="border:0;width:200px;height:100px" srcdoc="${srcdoc(`<body style="margin:0">${kKey}</body>`)}"></iframe></div>`,
    show: () => { document.querySelector('#holder').style.contentVisibility = 'visible'; }, box: [30, 40, 120, 80] },
  { name: 'in a closed details',
    page: `<details id=holder style="position:absolute;left:30px;top:40px"><summary style="display:block;height:0">` +
      `</summary>${kKey}</details>`,
    show: () => { document.querySelector('#holder').open = true; }, box: [30, 40, 120, 80] },
  { name: "a light child no slot of its host's closed shadow root takes, given one",
    page: `<x-tabs id=holder>${kKey.replace('<p ', '<p slot=none ')}</x-tabs><script>
      holder.attachShadow({ mode: 'closed' }).innerHTML = '<div style="${box(30, 40, 200, 100)}"><slot name=body></slot></div>';
      </script>`,
    show: () => { document.querySelector('#key').slot = 'body'; }, box: [30, 40, 120, 80] },
  { name: 'under a parent with content-visibility: auto far below the viewport, scrolled to',
    page: `<div style="height:6000px"></div><div style="content-visibility:auto;${box(30, 3000, 200, 100)}">${kKey}</div>`,
    show: () => scrollTo(0, 2960), box: [30, 40, 120, 80] },
];

test('a key masked while the page does not display it is hidden from the first frame it is painted in, and its ' +
  'box is reported once it is', { timeout: hangTimeout, concurrency: kRowsAtOnce }, async (t) => {
  await Promise.all(kUndisplayed.map((c) => t.test(c.name, async (t) => {
    const page = await openPage(t, html(`<body style="margin:0;background:#fff">${c.page}</body>`));
    const support = await MaskSupport.install(page);
    const mask = await support.add('key', c.chain ?? ['#key'], true);
    assert.deepEqual(mask.boxes(), [[0, 0, 0, 0]]);
    await frames(page, 3);
    assert.deepEqual(mask.boxes(), [[0, 0, 0, 0]]);
    const shown = reported(mask, (b) => b[0]?.[2] > 0);
    // The key's opacity in the first animation frame after it is shown, before that frame is painted.
    const first = await page.evaluate(`new Promise((resolve) => {
      (${c.show})();
      const key = document.querySelector('#key') ?? document.querySelector('#fr').contentDocument.querySelector('#key');
      requestAnimationFrame(() => resolve([key.checkVisibility(), getComputedStyle(key).opacity]));
    })`);
    assert.deepEqual(first, [true, '0']);
    assert.deepEqual(await shown, [c.box]);
    assert.equal(await magentaShown(page), 0);
    const failed = await failureSoFar(support);
    assert.equal(failed, 'no failure');
  })));
});

// How a page moves a block of 264 x 20 from x 10 to x 410: by a view
// transition, alone or with the page busy after it (as one rendering its new
// view is), or by a plain jump. In the page, with the time it is busy.
const viewTransition = (busyMs) => document.startViewTransition(() => {
  document.querySelector('#k').style.left = '410px';
}).ready.then(() => setTimeout(() => { const end = performance.now() + busyMs; while (performance.now() < end); }));
const jump = (busyMs) => {
  document.querySelector('#k').style.left = '410px';
  requestAnimationFrame(() => setTimeout(() => { const end = performance.now() + busyMs; while (performance.now() < end); }));
};
const kMoves = [
  { name: 'a view transition', move: viewTransition, named: false, busyMs: 0 },
  { name: 'a view transition of the element itself', move: viewTransition, named: true, busyMs: 0 },
  { name: 'a view transition, the page busy for 0.3 s after it', move: viewTransition, named: false, busyMs: 300 },
  { name: 'a view transition of the element itself, the page busy for 0.3 s after it', move: viewTransition,
    named: true, busyMs: 300 },
  { name: 'a plain jump, the page busy for 0.3 s after it', move: jump, named: false, busyMs: 300 },
];

test('after any motion the follow settles on the element\'s new box within a few frames', { timeout: hangTimeout },
  async (t) => {
    for (const c of kMoves) {
      await t.test(c.name, async (t) => {
        const named = c.named ? 'view-transition-name:k;' : '';
        const page = await openPage(t,
          html(`<body style="margin:0"><p id=k style="${box(10, 10, 264, 20)};margin:0;${named}">k</p></body>`));
        const support = await MaskSupport.install(page);
        const mask = await support.add('k', ['#k'], true);
        const t0 = Date.now();
        const cover = new MaskCover(0, mask.boxes()[0]);
        const keyframes = [];
        let movedAt = null;
        mask.listen((wallMs, boxes) => {
          if (movedAt === null && boxes[0]?.[0] === 410) movedAt = wallMs - t0;
          keyframes.push(...cover.see(wallMs - t0, boxes[0]));
        });
        await frames(page, 3);
        await page.evaluate(`(${c.move})(${c.busyMs})`);
        // Until the follow has a keyframe on the new box, however slow the
        // machine; without one the reports stopped short of it.
        const settled = () => keyframes.at(-1)?.box?.[0] === 410;
        for (const giveUp = Date.now() + pageWait; !settled() && Date.now() < giveUp;) await sleep(50);
        assert.ok(movedAt !== null, 'the move was never reported');
        assert.deepEqual(keyframes.at(-1)?.box, [410, 10, 264, 20], JSON.stringify(keyframes));
        // Settled a few frames after the page first showed the new box.
        assert.ok(keyframes.at(-1).atMs <= movedAt + 100, JSON.stringify([movedAt, keyframes]));
      });
    }
  });

// Keys in closed shadow roots the page's script attaches: #skey in one,
// #nkey in one inside another.
const kClosed = `<body style="margin:0"><x-key></x-key><x-outer></x-outer><script>
  const holding = (html) => class extends HTMLElement {
    constructor() { super(); this.attachShadow({ mode: 'closed' }).innerHTML = html; } };
  customElements.define('x-key', holding('<p id=skey>k</p>'));
  customElements.define('x-inner', holding('<p id=nkey>k</p>'));
  customElements.define('x-outer', holding('<x-inner></x-inner>'));
</script></body>`;

test('a mask\'s element is found where its rule matches, in closed shadow roots and nested ones too, whatever the ' +
  'mask\'s id', { timeout: hangTimeout }, async (t) => {
  const page = await openPage(t, html('<body></body>'));
  const support = await MaskSupport.install(page);
  // Loaded once the support is there to see the shadow roots its script attaches.
  await page.goto(html(kClosed), { timeout: pageWait });
  const found = async (id, selector, hide) => {
    const { element } = await support.add(id, [selector], hide);
    const count = await element.count();
    return [count, count ? await element.evaluate((el) => el.id, null, { timeout: pageWait }) : null];
  };
  assert.deepEqual(await found('key', '#skey', true), [1, 'skey']);
  assert.deepEqual(await found(`it's "nested" >> deep`, '#nkey', true), [1, 'nkey']);
  assert.deepEqual(await found('(spotlight)', '#skey', false), [1, 'skey']);
  assert.deepEqual(await found('none', '#nope', true), [0, null]);
});

test('a spotlight finds and measures its element in an open shadow root the page\'s HTML declares, there at first ' +
  'or inserted later, as a mask does', { timeout: hangTimeout }, async (t) => {
  const key = (id, left) => `<p id=${id} style="${box(left, 40, 120, 80)};margin:0">k</p>`;
  const page = await openPage(t, html(`<body style="margin:0"><div id=first><template shadowrootmode=open>${key('dkey', 30)}` +
    '</template></div><div id=later></div></body>'));
  const support = await MaskSupport.install(page);
  const first = await support.add('first', ['#dkey'], false);
  assert.equal(await first.element.count(), 1);
  assert.deepEqual(first.boxes(), [[30, 40, 120, 80]]);
  const inserted = await support.add('inserted', ['#lkey'], false);
  const measured = reported(inserted, (boxes) => boxes.length > 0);
  await page.evaluate((body) => document.querySelector('#later').setHTMLUnsafe(body),
    `<div><template shadowrootmode=open>${key('lkey', 300)}</template></div>`);
  await inserted.element.waitFor({ state: 'attached', timeout: pageWait });
  assert.deepEqual(await measured, [[300, 40, 120, 80]]);
});

// Keys (magenta, 60 x 40, ids as named, class secret) in closed shadow
// roots that no script of ours sees made, and a light one: #realm's root
// attached with the built-in of a fresh frame (as components wary of
// patched built-ins do), #declared's declared in the HTML with #nested in a
// declared root inside it, #deep's declared under 300 nested elements,
// #cloned's in a clonable declared root the page clones from a template,
// and #site's in a frame of another site. `later()` declares one more root
// (#late) in each document, through setHTMLUnsafe. The top page is served
// from 127.0.0.1, its frame from localhost.
const secretKey = (id) => `<p id=${id} class=secret style="width:60px;height:40px;margin:0;background:#f0f">k</p>`;
const closedDecl = (inside) => `<div><template shadowrootmode=closed>${inside}</template></div>`;
const kLater = `<div id=later></div><script>window.later = () => document.querySelector('#later')
  .setHTMLUnsafe(${JSON.stringify(closedDecl(secretKey('late')))});</script>`;
const kMadeTop = (port) => `<body style="margin:0">${secretKey('light')}<x-realm></x-realm>
  ${closedDecl(`${secretKey('declared')}${closedDecl(secretKey('nested'))}`)}
  ${'<div>'.repeat(300)}${closedDecl(secretKey('deep'))}${'</div>'.repeat(300)}
  <template id=tpl><div><template shadowrootmode=closed shadowrootclonable>${secretKey('cloned')}</template></div></template>
  <iframe id=site style="position:absolute;left:400px;top:0;border:0;width:200px;height:100px" src="http://localhost:${port}/site"></iframe>${kLater}<script>
  const frame = document.createElement('iframe');
  frame.style.display = 'none';
  document.body.append(frame);
  const attach = frame.contentWindow.Element.prototype.attachShadow;
  customElements.define('x-realm', class extends HTMLElement { constructor() { super();
    attach.call(this, { mode: 'closed' }).innerHTML = ${JSON.stringify(secretKey('realm'))}; } });
  document.body.append(tpl.content.cloneNode(true));
</script></body>`;
const kMadeSite = `<body style="margin:0">${closedDecl(secretKey('site'))}${kLater}</body>`;

// Serves kMadeTop at / and kMadeSite at /site on a port of its own; closed
// after the test.
async function madeServer(t) {
  const server = http.createServer((req, res) => {
    res.setHeader('content-type', 'text/html');
    res.end(req.url === '/site' ? kMadeSite : kMadeTop(server.address().port));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  return server.address().port;
}

test('a mask reaches its element in every shadow root however the page made it, from the mask on, and in one ' +
  'declared after it', { timeout: hangTimeout }, async (t) => {
  const port = await madeServer(t);
  const page = await openPage(t, html('<body></body>'));
  const support = await MaskSupport.install(page);
  await page.goto(`http://127.0.0.1:${port}/`, { timeout: pageWait });
  const site = page.frames().find((f) => f.url().endsWith('/site'));
  await site.waitForLoadState('load', { timeout: pageWait });
  assert.ok(await magentaShown(page) > 0, 'no key shows before the masks');
  const top = await support.add('top', ['.secret'], true);
  const inSite = await support.add('site', ['#site', '.secret'], true);
  // Hidden as the masks are made: the next frame shows none of them.
  assert.equal(await magentaShown(page), 0);
  await Promise.all([top.refresh(), inSite.refresh()]);
  assert.equal(top.boxes().length, 6);
  assert.deepEqual(inSite.boxes(), [[400, 0, 60, 40]]);
  const found = async (id, chain) => (await support.add(`find-${id}`, chain, false)).element.count();
  for (const id of ['light', 'realm', 'declared', 'nested', 'deep', 'cloned']) assert.equal(await found(id, [`#${id}`]), 1, id);
  assert.equal(await found('site', ['#site', '#site']), 1);
  // Declared after the masks: found through the browser a moment later. A
  // mask made after that (here, to find them) is made once the browser's
  // reports so far are handed over.
  await page.evaluate(() => later());
  await site.evaluate(() => later());
  assert.equal(await found('late', ['#late']), 1);
  assert.equal(await found('late-site', ['#site', '#late']), 1);
  assert.equal(await magentaShown(page), 0);
  const failed = await failureSoFar(support);
  assert.equal(failed, 'no failure');
});

// Where the rule of a selector that names an element across shadow roots'
// edges matches nothing, the support tells, for closed roots too. The page:
// x-key (data-k "a b") holds a <b> and #skey (class key) in a closed root,
// x-outer holds an x-inner holding #nkey, each in a closed root, and #decl
// holds #dkey in an open root its HTML declares.
const kEdges = `<body><x-key data-k="a b"></x-key><x-outer></x-outer>
  <div id=decl><template shadowrootmode=open><p id=dkey>k</p></template></div><script>
  const holding = (html) => class extends HTMLElement {
    constructor() { super(); this.attachShadow({ mode: 'closed' }).innerHTML = html; } };
  customElements.define('x-key', holding('<b></b><p id=skey class=key>k</p>'));
  customElements.define('x-inner', holding('<p id=nkey>k</p>'));
  customElements.define('x-outer', holding('<x-inner></x-inner>'));
</script></body>`;
const kAcross = [
  ['x-key #skey', true], ['x-key > #skey', true], ['body > x-key #skey', true], ['x-key b + #skey', true],
  ['x-outer #nkey', true], ['x-outer > x-inner > #nkey', true], ['x-key ~ x-outer #nkey', true],
  ['[data-k="a b"] #skey', true], [':is(x-key, x-outer) :is(#skey, #nkey)', true], ['#nope, x-key   >   .key', true],
  ['x-\\6b ey #skey', true], ['#decl #dkey', true],
  ['#skey', false], ['x-outer > #nkey', false], ['x-outer #skey', false], ['x-key + #skey', false],
  ['x-key #nope', false], ['#nope', false],
];

test('a selector that names an element in a closed or open shadow root only across its edge is told from one ' +
  'that names none', { timeout: hangTimeout }, async (t) => {
  const page = await openPage(t, html('<body></body>'));
  const support = await MaskSupport.install(page);
  // Loaded once the support is there to see the shadow roots its script attaches.
  await page.goto(html(kEdges), { timeout: pageWait });
  await page.waitForFunction(() => customElements.get('x-outer'), null, { timeout: pageWait });
  for (const [i, [selector, across]] of kAcross.entries()) {
    const tracked = await support.add(`s${i}`, [selector], false);
    assert.equal(await tracked.acrossEdge(), across, selector);
  }
});

test('telling a selector across a shadow root\'s edge costs the tree times the selector, however many ways its ' +
  'compounds could be laid over the tree', { timeout: hangTimeout }, async (t) => {
  const page = await openPage(t, html('<body></body>'));
  // Counts the support's element matches; past a million it throws, which
  // ends a search that would otherwise go on for hours.
  await page.context().addInitScript(() => {
    const matches = Element.prototype.matches;
    window.matchCalls = 0;
    Element.prototype.matches = function counted(selector) {
      if (++window.matchCalls > 1e6) throw new Error('too many matches');
      return matches.call(this, selector);
    };
  });
  const support = await MaskSupport.install(page);
  await page.goto(html('<body><div id=host></div><script>host.attachShadow({ mode: "open" }).innerHTML = ' +
    '"<div>".repeat(30) + "</div>".repeat(30);</script></body>'), { timeout: pageWait });
  const elements = await page.evaluate(() => document.querySelectorAll('*').length +
    host.shadowRoot.querySelectorAll('*').length);
  for (const selector of ['span div div div div div div div div div div', 'span ~ div div > div div div div div div']) {
    const compounds = selector.split(/ [>~]? ?/).length;
    const tracked = await support.add(selector, [selector], true);
    await page.evaluate(() => { window.matchCalls = 0; });
    assert.equal(await tracked.acrossEdge(), false, selector);
    const calls = await page.evaluate(() => window.matchCalls);
    assert.ok(calls <= elements * compounds, `${selector}: ${calls} matches over ${elements} elements`);
  }
});

// Built-ins a page may replace after it loaded (here with functions that
// throw): those the masks' support and selector engine call.
const kReplacedBuiltIns = `<script>addEventListener('load', () => {
  const broken = () => { throw new Error('replaced by the page'); };
  for (const [o, n] of [[window, 'decodeURIComponent'], [window, 'parseFloat'], [Math, 'max'], [Math, 'min'],
    [Array.prototype, 'filter'], [Array.prototype, 'map'], [Array.prototype, 'some'], [Array.prototype, 'every'],
    [Array.prototype, 'unshift'], [RegExp.prototype, 'test'], [RegExp.prototype, 'exec'], [String.prototype, 'trim'],
    [String.prototype, 'slice'], [Set.prototype, 'forEach'], [Set.prototype, 'delete']]) {
    o[n] = broken;
  }
  Object.defineProperty(Set.prototype, 'size', { get: broken });
  window.replaced = true;
});</script>`;

test('a mask finds, hides and measures its element, and tells a selector across a shadow root\'s edge, though the ' +
  'page replaced built-ins after it loaded', { timeout: hangTimeout }, async (t) => {
  const page = await openPage(t, html('<body></body>'));
  const support = await MaskSupport.install(page);
  await page.goto(html(`<body style="margin:0">${kReplacedBuiltIns}<p id=key class=secret style="${box(10, 10, 60, 40)};` +
    `margin:0;background:#f0f"></p><x-key></x-key><script>customElements.define('x-key', class extends HTMLElement {
      constructor() { super(); this.attachShadow({ mode: 'closed' }).innerHTML = ${JSON.stringify(secretKey('skey'))};
        this.style = '${box(200, 10, 60, 40)}'; } });</script></body>`), { timeout: pageWait });
  await page.waitForFunction(() => window.replaced, null, { timeout: pageWait });
  const plain = await support.add('plain', ['#key'], true);
  const all = await support.add('all', ['.secret'], true);
  await frames(page, 3);
  assert.equal(await magentaShown(page), 0);
  assert.equal(await plain.element.count(), 1);
  assert.deepEqual([plain.boxes(), all.boxes()], [[[10, 10, 60, 40]], [[10, 10, 60, 40], [200, 10, 60, 40]]]);
  assert.equal(await (await support.add('across', ['x-key #skey'], true)).acrossEdge(), true);
  const failed = await failureSoFar(support);
  assert.equal(failed, 'no failure');
});

test('an element the page replaces between the locator finding it and the check is checked in its place',
  { timeout: hangTimeout }, async (t) => {
    const page = await openPage(t, html(`<body style="margin:0"><div id=k style="${box(10, 10, 40, 20)}"></div></body>`));
    const support = await MaskSupport.install(page);
    const mask = await support.add('k', ['#k'], true);
    // The first look finds the element the page has just replaced.
    const replacedFirst = async () => {
      const stale = await page.$('#k');
      await page.evaluate(() => document.querySelector('#k').replaceWith(document.querySelector('#k').cloneNode()));
      let looks = 0;
      return { evaluate: (fn, arg) => (looks++ === 0 ? stale : page.locator('#k')).evaluate(fn, arg) };
    };
    const element = await replacedFirst();
    assert.equal(await checkCurrent((ms) => mask.covers(element, ms), 'mask', '#k', 5000), 'yes');
    assert.equal(await isDisplayed(await replacedFirst(), 'mask', '#k', 5000), true);
    // A page that replaces it at every look fails the helper in time, saying so.
    await assert.rejects(checkCurrent(async () => kReplaced, 'mask', '#k', 300),
      { message: 'mask: #k: the page replaced the element at every look for 0.3 s' });
  });


// Pages served from 127.0.0.1, as a user's come: 100,000 plain elements and a
// key; a key beside an ad's frame from another site (`localhost`), which
// holds nothing a mask names, and the key alone; a key in a closed root the
// HTML declares too; a page that inserts and removes 2,000 elements on every
// animation frame.
const kBigKey = `<div class=secret style="${box(10, 10, 120, 80)};background:#f0f"></div>`;
const kBigPages = {
  '/plain': `<body style="margin:0">${kBigKey}${'<div class=row>row</div>'.repeat(100000)}</body>`,
  '/ad': `<body style="margin:0">${kBigKey}<iframe id=ad style="${box(300, 10, 300, 100)};border:0"></iframe><script>
    ad.src = location.href.replace('127.0.0.1', 'localhost').replace('/ad', '/banner')</script></body>`,
  '/banner': '<body style="margin:0"><p>Buy now</p></body>',
  '/key': `<body style="margin:0">${kBigKey}</body>`,
  '/declared': `<body style="margin:0">${kBigKey}${'<div class=row>row</div>'.repeat(100000)}` +
    `<div style="${box(200, 10, 60, 40)}">${closedDecl(secretKey('dkey'))}</div></body>`,
  '/busy': `<body style="margin:0">${kBigKey}<div id=churn></div><script>
    const churn = document.querySelector('#churn');
    const step = () => {
      churn.replaceChildren();
      for (let i = 0; i < 2000; i++) churn.append(Object.assign(document.createElement('div'), { innerHTML: '<span>x</span>' }));
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  </script></body>`,
};

const bigServer = (t) => serve(t, kBigPages);

test('a mask costs what the page\'s shadow roots cost: nothing of a big page\'s tree goes through the protocol, ' +
  'only a closed root its HTML declares is handed to the page\'s world, and a page that churns its tree sends nothing', { timeout: hangTimeout },
async (t) => {
  const origin = await bigServer(t);
  // The page at `path`, loaded, its frames too; the protocol commands the
  // masks' support sends for it, and the support.
  const loaded = async (page, path) => {
    const sent = protocolSent(page);
    const support = await MaskSupport.install(page);
    await page.goto(`${origin}${path}`, { timeout: pageWait });
    await page.waitForFunction(() => [...document.querySelectorAll('iframe')].every((f) => f.src), null,
      { timeout: pageWait });
    await Promise.all(page.frames().map((f) => f.waitForLoadState('load', { timeout: pageWait })));
    return { sent, support };
  };
  // How long making a mask of `.secret` takes on a fresh page at `path`, and
  // what the support sends meanwhile.
  const making = async (context, path) => {
    const page = await context.newPage();
    try {
      const { sent, support } = await loaded(page, path);
      const from = sent.length;
      const start = performance.now();
      await support.add('m', ['.secret'], true);
      return { ms: performance.now() - start, sent: sent.slice(from).sort() };
    } finally {
      await page.close();
    }
  };
  for (const c of [
    { path: '/plain', handed: 0, found: [] },
    // Beside the ad's frame the mask costs what it costs without it: the same
    // commands, and within 1.2 times the time (medians of makings interleaved
    // on fresh pages, and 300 ms for a loaded machine's jitter).
    { path: '/ad', handed: 0, found: [], beside: '/key' },
    { path: '/declared', handed: 1, found: ['#dkey'] },
    { path: '/busy', handed: 0, found: [] },
  ]) {
    await t.test(c.path, async (t) => {
      const page = await openPage(t, html('<body></body>'));
      const { sent, support } = await loaded(page, c.path);
      const mask = await support.add('m', ['.secret'], true);
      assert.equal(sent.filter((m) => m === 'DOM.describeNode').length, c.handed);
      assert.deepEqual(sent.filter((m) => /^DOM\.(getDocument|requestChildNodes|enable)$/.test(m)), []);
      if (c.beside) {
        const times = { [c.path]: [], [c.beside]: [] }, commands = {};
        for (let run = 0; run < 3; run++) {
          for (const path of run % 2 ? [c.path, c.beside] : [c.beside, c.path]) {
            const made = await making(page.context(), path);
            times[path].push(made.ms);
            commands[path] = made.sent;
          }
        }
        assert.deepEqual(commands[c.path], commands[c.beside]);
        assert.ok(median(times[c.path]) <= 1.2 * median(times[c.beside]) + 300, JSON.stringify(times));
      }
      await frames(page, 3);
      assert.equal(await magentaShown(page), 0);
      for (const id of c.found) assert.equal(await (await support.add(id, [id], false)).element.count(), 1, id);
      // However the page changes its tree meanwhile, nothing is asked.
      const before = sent.length;
      await frames(page, 20);
      assert.deepEqual(sent.slice(before), []);
      await mask.refresh();
      assert.equal(mask.boxes().length, c.found.length + 1);
      assert.equal(await failureSoFar(support), 'no failure');
    });
  }
});

// What a page makes and lets go of, over and over: `churn(n)` makes n of
// them in a task and drops them, `each` at a time, `total` in all; `mask` (a
// hiding mask's selector) is on while it does. Held for good, what each row
// makes would take over 13 MB.
const kChurned = [
  { name: 'shadow roots, attached to elements in the document or out of it',
    page: `<body><script>
      window.churn = (n) => {
        for (let i = 0; i < n; i++) {
          const host = document.createElement('div');
          if (i % 2) document.body.append(host);
          host.attachShadow({ mode: 'closed' });
          host.remove();
        }
      };</script></body>`,
    each: 20000, total: 600000 },
  { name: 'elements whose own important styles a mask had to outdo inline',
    mask: '.k',
    page: `<style>@layer base { .k { opacity: 1 !important; mask-image: none !important } }</style><body><script>
      window.churn = (n) => {
        const made = [];
        for (let i = 0; i < n; i++) {
          const el = document.createElement('p');
          el.className = 'k';
          el.textContent = 'k';
          // What the page hangs on it, and the support would keep with it.
          el.held = Array.from({ length: 1000 }, (_, j) => j);
          made.push(el);
        }
        document.body.append(...made);
        requestAnimationFrame(() => requestAnimationFrame(() => {
          for (const el of made) el.remove();
        }));
      };</script></body>`,
    each: 500, total: 6000 },
];

test('what a page makes and lets go of is let go of by the masks\' support too', { timeout: hangTimeout,
  concurrency: kRowsAtOnce }, async (t) => {
  for (const c of kChurned) {
    await t.test(c.name, async (t) => {
      const page = await openPage(t, html(c.page));
      const support = await MaskSupport.install(page);
      if (c.mask) await support.add('m', [c.mask], true);
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Performance.enable');
      // The page's heap (the support's world shares it) after a full collection.
      const heapMb = async () => {
        await cdp.send('HeapProfiler.collectGarbage');
        const { metrics } = await cdp.send('Performance.getMetrics');
        return metrics.find((m) => m.name === 'JSHeapUsedSize').value / 1e6;
      };
      const churn = () => page.evaluate((n) => new Promise((resolve) => {
        churn(n);
        requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
      }), c.each);
      for (let i = 0; i < 10; i++) await churn();
      const before = await heapMb();
      for (let made = 0; made < c.total; made += c.each) await churn();
      // What the lists hold between their prunings comes and goes by a few MB.
      const grown = (await heapMb()) - before;
      assert.ok(grown < 8, `${grown.toFixed(1)} MB`);
      if (c.mask) assert.equal(await failureSoFar(support), 'no failure');
    });
  }
});

test('a page with no mask pays for the shadow roots it attaches little more than a page without the support does',
  { timeout: hangTimeout }, async (t) => {
    const attachMany = (n) => {
      const t0 = performance.now();
      for (let i = 0; i < n; i++) {
        const host = document.createElement('x-c');
        document.body.append(host);
        host.attachShadow({ mode: 'closed' }).innerHTML = '<b>x</b>';
      }
      const ms = performance.now() - t0;
      document.body.replaceChildren();
      return ms;
    };
    const page = await openPage(t, html('<body></body>'));
    await MaskSupport.install(page);
    // The browser runs no extension in a top-level about:blank.
    const bare = await page.context().newPage();
    await bare.setContent('<body></body>');
    const times = { support: [], bare: [] };
    for (let run = 0; run < 5; run++) {
      for (const [name, p] of run % 2 ? [['support', page], ['bare', bare]] : [['bare', bare], ['support', page]]) {
        times[name].push(await p.evaluate(attachMany, 10000));
      }
    }
    // The support telling itself of each root at once cost three times the
    // page's own work; the hook alone costs a fraction of it.
    assert.ok(median(times.support) <= 2 * median(times.bare), JSON.stringify(times));
  });

// A closed root a script attaches to an element already in the document
// makes no record: the hook tells it, once the support watches, however
// the watch began. `attachKey()` attaches one holding a key and gives the
// key's opacity right after.
const kAttachKey = `<div id=host style="position:absolute;left:0;top:0"></div><script>
  window.attachKey = () => {
    const root = host.attachShadow({ mode: 'closed' });
    root.innerHTML = ${JSON.stringify(secretKey('attached'))};
    return getComputedStyle(root.firstChild).opacity;
  };</script>`;

test('a closed root a script attaches to an element in the document under a mask is hidden at once: in the next ' +
  'document after masks made first, in a document the page wrote anew, and after roots attached before the mask',
{ timeout: hangTimeout, concurrency: kRowsAtOnce }, async (t) => {
  const rows = [
    { name: 'the next document', steps: async (page, support) => {
      await support.add('m', ['.secret'], true);
      await page.goto(html(kAttachKey), { timeout: pageWait });
    } },
    { name: 'a document written anew', steps: async (page, support) => {
      await page.goto(html(kAttachKey), { timeout: pageWait });
      await support.add('m', ['.secret'], true);
      await page.evaluate((text) => {
        document.open();
        document.write(text);
        document.close();
      }, kAttachKey);
    } },
    { name: 'roots attached before the mask', steps: async (page, support) => {
      await page.goto(html(`<div id=early></div>${kAttachKey}`), { timeout: pageWait });
      await page.evaluate(() => early.attachShadow({ mode: 'closed' }).innerHTML = '<p>early</p>');
      await support.add('m', ['.secret'], true);
    } },
  ];
  for (const row of rows) {
    await t.test(row.name, async (t) => {
      const page = await openPage(t, html('<body></body>'));
      const support = await MaskSupport.install(page);
      await row.steps(page, support);
      assert.equal(await page.evaluate(() => attachKey()), '0');
      await frames(page, 3);
      assert.equal(await magentaShown(page), 0);
      assert.equal(await failureSoFar(support), 'no failure');
    });
  }
});

test('a mask dropped while it is being made leaves nothing behind, in the page or the watch, and a later mask works',
  { timeout: hangTimeout }, async (t) => {
    const origin = await bigServer(t);
    const page = await openPage(t, html('<body></body>'));
    const sent = protocolSent(page);
    const support = await MaskSupport.install(page);
    await page.goto(`${origin}/busy`, { timeout: pageWait });
    for (const wait of [0, 5, 50]) {
      const making = support.add('gone', ['.secret'], true);
      await sleep(wait);
      await support.drop('gone');
      await making.then(() => {}, () => {});
      await frames(page, 3);
      assert.ok(await magentaShown(page) > 0, `the key is hidden after a drop ${wait} ms in`);
      // The watch is off: nothing is sent however the page churns.
      const before = sent.length;
      await frames(page, 10);
      assert.deepEqual(sent.slice(before), []);
    }
    await support.add('later', ['.secret'], true);
    await frames(page, 3);
    assert.equal(await magentaShown(page), 0);
    assert.equal(await failureSoFar(support), 'no failure');
  });

// A key in a closed root its page declares, where the page's own script (as
// the element's) reaches it: `window.firstVisible` tells whether anything of
// it could show in the first frame after it came.
const kLateKey = `<x-late><template shadowrootmode=closed><p class=secret style="${box(300, 10, 60, 40)};margin:0;` +
  'background:#f0f">k</p></template></x-late>';
const kLateElement = `<script>customElements.define('x-late', class extends HTMLElement {
  connectedCallback() {
    const internals = this.attachInternals();
    // The parser may declare the root a frame after it inserted the host.
    const look = () => {
      const key = internals.shadowRoot?.querySelector('.secret');
      if (!key) return requestAnimationFrame(look);
      window.firstVisible = key.checkVisibility({ opacityProperty: true });
    };
    requestAnimationFrame(look);
  } });</script>`;

test('a closed root declared after a mask is hidden from the first frame it could show in: by a parser call, in an ' +
  'element moved in from where it was staged, under a style rewritten right after, and in the next document the ' +
  'page navigates to', { timeout: hangTimeout, concurrency: kRowsAtOnce }, async (t) => {
  await Promise.all([
    { name: 'setHTMLUnsafe', declare: (page) => page.evaluate((key) => document.querySelector('#target')
      .setHTMLUnsafe(key), kLateKey) },
    { name: 'a shadow root\'s setHTMLUnsafe', declare: (page) => page.evaluate((key) => {
      const host = document.querySelector('#target');
      host.attachShadow({ mode: 'open' }).setHTMLUnsafe(`<div>${key}</div>`);
    }, kLateKey) },
    // What a page renders into an element of its own, then moves into place.
    { name: 'setHTMLUnsafe in a staging element moved in at once', declare: (page) => page.evaluate((key) => {
      const staging = document.createElement('div');
      staging.setHTMLUnsafe(key);
      document.querySelector('#target').append(staging);
    }, kLateKey) },
    { name: 'setHTMLUnsafe in a staging element moved in 15 ms later', declare: (page) => page.evaluate((key) => {
      const staging = document.createElement('div');
      staging.setHTMLUnsafe(key);
      setTimeout(() => document.querySelector('#target').append(staging), 15);
    }, kLateKey) },
    { name: 'setHTMLUnsafe, the style attribute rewritten right after', declare: (page) => page.evaluate((key) => {
      const target = document.querySelector('#target');
      target.setHTMLUnsafe(key);
      target.setAttribute('style', 'display:block');
    }, kLateKey) },
    { name: 'navigation', declare: (page) => Promise.all([page.waitForNavigation({ timeout: pageWait }),
      page.evaluate(() => { location.href = '/late'; })]) },
  ].map((c) => t.test(c.name, async (t) => {
    const server = http.createServer((req, res) => {
      res.setHeader('content-type', 'text/html');
      res.end(`<body style="margin:0">${kLateElement}${req.url === '/late' ? kLateKey : '<div id=target></div>'}</body>`);
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    t.after(() => server.close());
    const page = await openPage(t, `http://127.0.0.1:${server.address().port}/`);
    const support = await MaskSupport.install(page);
    await support.add('m', ['.secret'], true);
    await c.declare(page);
    await page.waitForFunction(() => window.firstVisible !== undefined, null, { timeout: pageWait });
    assert.equal(await page.evaluate(() => window.firstVisible), false);
    // Loaded: the page shows, without the key.
    await page.waitForFunction(() => getComputedStyle(document.documentElement).opacity === '1' &&
      [...document.querySelectorAll('*')].every((e) => getComputedStyle(e).opacity === '1'), null,
    { timeout: pageWait });
    await frames(page, 3);
    assert.equal(await magentaShown(page), 0);
    assert.equal(await failureSoFar(support), 'no failure');
  })));
});

// A card whose template declares a closed, clonable root holding a key
// (magenta, 120 x 80), a hidden frame whose empty document the page may
// write into, and a hidden frame whose HTML declares the same: what the page
// stamps from the template, or writes there, or takes from the frame, and
// moves into itself, after the mask. `partialCard(from)` gives the same
// template as a parser call makes it of an HTML partial the page fetched:
// setHTMLUnsafe on an element of its own, or Document.parseHTMLUnsafe.
const kStamped = `<p class=secret style="${box(10, 10, 120, 80)};margin:0;background:#f0f">k</p>`;
const kCard = `<template><div><template shadowrootmode=closed shadowrootclonable>${kStamped}</template></div></template>`;
const kStamping = `<body style="margin:0">${kCard.replace('<template>', '<template id=card>')}` +
  `<iframe id=blank style="display:none"></iframe>` +
  `<iframe id=pane style="display:none" srcdoc="${srcdoc(`<div id=host>${closedDecl(kStamped)}</div>`)}"></iframe>` +
  `<script>window.partialCard = (from) => {
    if (from === 'parseHTMLUnsafe') return Document.parseHTMLUnsafe(${JSON.stringify(kCard)}).querySelector('template');
    const partial = document.createElement('div');
    partial.setHTMLUnsafe(${JSON.stringify(kCard)});
    return partial.querySelector('template');
  };</script></body>`;

test('what reaches the page after the mask from a template\'s content or from another document is hidden from ' +
  'the first frame it shows in: a clone, an import, the content moved in whole, what a sanitizing parser kept, a ' +
  'host written into another frame, or read there, and moved in; a template a parser call made, stamped each of ' +
  // Thirteen rows, a browser each.
  'the three ways', { timeout: 2 * hangTimeout, concurrency: kRowsAtOnce }, async (t) => {
  const origin = await serve(t, { '/': kStamping });
  await Promise.all([
    { name: 'clone', stamp: () => document.body.append(card.content.cloneNode(true)) },
    { name: 'import', stamp: () => document.body.append(document.importNode(card.content, true)) },
    { name: 'moved in whole', stamp: () => document.body.append(card.content) },
    // A sanitizer that removes nothing keeps the root and the key's styles.
    { name: 'parsed by Document.parseHTML and moved in', stamp: (declaring) => document.body.append(
      ...Document.parseHTML(declaring, { sanitizer: { removeElements: [] } }).body.childNodes) },
    { name: 'written into another frame and moved in', stamp: (declaring) => {
      const other = blank.contentDocument;
      other.open();
      other.write(`<div id=host>${declaring}</div>`);
      other.close();
      document.body.append(other.getElementById('host'));
    } },
    // Read in its frame with the mask's first read.
    { name: 'read in a frame and moved in', stamp: () => document.body.append(pane.contentDocument.getElementById('host')) },
    ...['setHTMLUnsafe', 'parseHTMLUnsafe'].flatMap((from) => [
      { name: `a template from ${from}, cloned`, from,
        stamp: (f) => document.body.append(partialCard(f).content.cloneNode(true)) },
      { name: `a template from ${from}, imported`, from,
        stamp: (f) => document.body.append(document.importNode(partialCard(f).content, true)) },
      { name: `a template from ${from}, its content moved in whole`, from,
        stamp: (f) => document.body.append(partialCard(f).content) },
    ]),
  ].map((c) => t.test(c.name, async (t) => {
    const page = await openPage(t, html('<body></body>'));
    const support = await MaskSupport.install(page);
    await page.goto(`${origin}/`, { timeout: pageWait });
    await support.add('m', ['.secret'], true);
    await sleep(300);
    // Looks as soon as the page has stamped, and a few times after.
    const session = await page.context().newCDPSession(page);
    const look = async () => magentaIn(Buffer.from((await session.send('Page.captureScreenshot',
      { format: 'png' })).data, 'base64'));
    await page.evaluate(c.stamp, c.from ?? closedDecl(kStamped));
    const shown = [];
    for (let i = 0; i < 6; i++) shown.push(await look());
    await support.handRoots();
    await frames(page, 3);
    shown.push(await look());
    assert.deepEqual(shown, shown.map(() => 0));
    assert.equal(await failureSoFar(support), 'no failure');
  })));
});

// Pages whose HTML is read while they load. `/signin` first answers a
// signed-out page (no root) that reloads itself 1.5 s in, then the signed-in
// one, whose HTML declares the key; both hold a chat frame whose body takes
// 6 s. `/stream` sends its HTML in 12 pieces over 5 s, with a key declared in
// the first of every three, each 80 px right of the one before. `/framed`
// holds a frame whose body takes 8 s. `/reading` is 100,000 rows whose HTML
// declares a root (read for seconds), over a frame of `/stream` from another
// site (`localhost`).
const kSecKey = '<p class=sec style="width:60px;height:40px;margin:0;background:#f0f">k</p>';
const kChat = '<iframe src="/chat" style="width:100px;height:50px;border:0"></iframe>';
const kLoading = {
  '/signin': (visit) => (visit === 1
    ? `<body style="margin:0"><p>sign in</p>${kChat}<script>setTimeout(() => location.reload(), 1500)</script></body>`
    : `<body data-in style="margin:0">${closedDecl(kSecKey)}${kChat}</body>`),
  '/chat': { body: ['<p>chat', '</p>'], gapMs: 6000 },
  '/stream': { gapMs: 450, body: Array.from({ length: 12 }, (_, i) => (i === 0 ? '<body style="margin:0">' : '') +
    (i % 3 === 0 ? `<div style="${box(10 + 80 * (i / 3), 10, 60, 40)}">${closedDecl(kSecKey)}</div>` : `<p>piece ${i}</p>`)) },
  '/framed': `<body style="margin:0">${closedDecl(kSecKey)}<iframe src="/slow"></iframe></body>`,
  '/slow': { body: ['<p>slow', '</p>'], gapMs: 8000 },
  '/reading': `<body style="margin:0"><iframe id=f style="${box(0, 100, 800, 300)};border:0"></iframe><script>
    f.src = location.href.replace('127.0.0.1', 'localhost').replace('/reading', '/stream')</script>` +
    `${closedDecl('<p>plain</p>')}${'<div class=row>row</div>'.repeat(100000)}</body>`,
};

test('a page that loads as the mask is made shows no key, and shows the rest of itself as it arrives: a reload of ' +
  'the same URL, a streamed page, a slow frame, a frame streamed beside a big tree', { timeout: hangTimeout },
async (t) => {
  for (const c of [
    // The signed-out page is settled by its response while the chat's body
    // comes; the signed-in one, of the same URL, is read all the same.
    { name: 'a reload of the same URL while a read waits', path: '/signin', chain: ['.sec'],
      waitUntil: 'domcontentloaded', maskAfterMs: 500, watchMs: 3000,
      ready: () => document.body?.hasAttribute('data-in'), keys: 1 },
    // Watched right of the first key, which came with the response.
    { name: 'a page whose HTML streams in after the goto', path: '/stream', chain: ['.sec'], waitUntil: 'commit',
      maskAfterMs: 0, watchMs: 5500, clip: { x: 80, y: 0, width: 720, height: 500 },
      ready: () => document.readyState !== 'loading', keys: 4 },
    // The mask comes once the frame's response has, and its body has not.
    { name: 'a frame whose body is slow', path: '/framed', chain: ['.sec'], waitUntil: 'domcontentloaded',
      maskAfterMs: 1000, watchMs: 0, ready: () => true, keys: 1, makingBelowMs: 4000 },
    // The frame is the mask's and is held while the page's own tree, which
    // the mask does not hide, is read as the mask is made.
    { name: 'a frame whose HTML streams in while the page\'s own tree is read', path: '/reading',
      chain: ['iframe', '.sec'], waitUntil: 'domcontentloaded', maskAfterMs: 0, watchMs: 5500,
      clip: { x: 80, y: 100, width: 720, height: 300 },
      ready: null, keys: 4 },
  ]) {
    await t.test(c.name, async (t) => {
      const origin = await serve(t, kLoading);
      const page = await openPage(t, html('<body></body>'));
      const support = await MaskSupport.install(page);
      await page.goto(`${origin}${c.path}`, { waitUntil: c.waitUntil, timeout: pageWait });
      await sleep(c.maskAfterMs);
      const start = Date.now();
      const making = support.add('m', c.chain, true).then(() => Date.now() - start);
      let shown = 0, blank = false;
      while (Date.now() - start < c.watchMs) {
        const seen = await page.screenshot({ type: 'png', clip: c.clip }).then(magentaIn, () => 0);
        shown = Math.max(shown, seen);
        blank ||= await page.evaluate(() => getComputedStyle(document.documentElement).opacity === '0')
          .catch(() => false);
        await sleep(100);
      }
      const took = await making;
      assert.equal(shown, 0, 'a key showed while the page loaded');
      assert.equal(blank, false, 'the page was held blank while it loaded');
      if (c.makingBelowMs) assert.ok(took < c.makingBelowMs, `the mask took ${took} ms to make`);
      // Loaded: the page shows, without the key.
      const shows = c.ready ? page : page.frames()[1];
      await shows.waitForFunction(c.ready ?? (() => document.readyState === 'complete'), null, { timeout: pageWait });
      await shows.waitForFunction(() => getComputedStyle(document.documentElement).opacity === '1', null,
        { timeout: pageWait });
      await frames(page, 3);
      assert.equal(await magentaShown(page), 0);
      // Every key was read: a spotlight finds each.
      assert.equal((await support.add('found', c.chain, false)).boxes().length, c.keys);
      assert.equal(await failureSoFar(support), 'no failure');
    });
  }
});

// A key (magenta, 120 x 80) in a closed root that a parser call of the
// page's own makes, whose HTML never spells the attribute that declares it:
// `kDeclaring` is a script's expression for the declaring text.
const kInside = `<p class=secret style="${box(10, 10, 120, 80)};margin:0;background:#f0f">k</p>`;
const kDeclaring = `'<div><template shadowroot' + 'mode=closed>' + ${JSON.stringify(kInside)} + '</template></div>'`;
const kTrusted = { "content-security-policy": "require-trusted-types-for 'script'" };
const kParsed = {
  '/plain': '<body style="margin:0">plain</body>',
  '/widget': '<body style="margin:0"><script src="/widget.js"></script></body>',
  '/widget.js': { type: 'text/javascript', body: `document.write(${kDeclaring});` },
  '/load': `<body style="margin:0"><div id=t></div><script>t.setHTMLUnsafe(${kDeclaring}); window.made = true</script></body>`,
  '/pieces': `<body style="margin:0"><script>document.write('<div><template shadowro');
    document.write('otmode=closed>' + ${JSON.stringify(kInside)} + '</template></div>'); window.made = true</script></body>`,
  '/object': `<body style="margin:0"><div id=t></div><script>let reads = 0;
    t.setHTMLUnsafe({ toString: () => (reads++ ? '<p>plain</p>' : ${kDeclaring}) }); window.made = true</script></body>`,
  '/policy': { headers: kTrusted, body: `<body style="margin:0"><div id=t></div><script>
    const policy = trustedTypes.createPolicy('p', { createHTML: (s) => s });
    t.setHTMLUnsafe(policy.createHTML(${kDeclaring})); window.made = true</script></body>` },
  '/default': { headers: kTrusted, body: `<body style="margin:0"><div id=t></div><script>
    trustedTypes.createPolicy('default', { createHTML: (s) => s.replace('<p>plain</p>', ${kDeclaring}) });
    t.setHTMLUnsafe('<p>plain</p>'); window.made = true</script></body>` },
  '/declares': `<body style="margin:0">${closedDecl(kInside)}<script>history.replaceState(null, '', '/plain');
    window.made = true</script></body>`,
};

test('a closed root a parser call made before the mask is hidden whatever the page\'s response said: written by ' +
  'another site\'s script or in pieces, set at load, from an object read twice, through Trusted Types, under a ' +
  'URL the page changed', { timeout: hangTimeout, concurrency: kRowsAtOnce }, async (t) => {
  const origin = await serve(t, kParsed);
  await Promise.all([['/widget'], ['/load'], ['/pieces'], ['/object'], ['/policy'], ['/default'],
    ['/plain', '/declares']].map((visits) => t.test(visits.join(' then '), async (t) => {
    const page = await openPage(t, html('<body></body>'));
    const support = await MaskSupport.install(page);
    for (const path of visits) await page.goto(`${origin}${path}`, { timeout: pageWait });
    // The page's own call worked, and made the key.
    await page.waitForFunction(() => window.made ?? true, null, { timeout: pageWait });
    assert.ok(await magentaShown(page) > 0, 'the key shows before the mask');
    await support.add('m', ['.secret'], true);
    await frames(page, 3);
    assert.equal(await magentaShown(page), 0);
    assert.equal(await failureSoFar(support), 'no failure');
  })));
});

// Makes a key (20 x 20) in a closed root of a host of its own every 20 ms,
// 150 of them, by turns through setHTMLUnsafe, parseHTMLUnsafe and adopting
// what it made, and attachShadow.
const kStorm = `<body style="margin:0"><script>
  const inside = '<p class=secret style="width:20px;height:20px;margin:0;background:#f0f">k</p>';
  let made = 0;
  const make = () => {
    const host = document.createElement('div');
    host.style = 'position:absolute;left:' + (made % 25) * 30 + 'px;top:' + Math.floor(made / 25) * 30 + 'px';
    const declared = '<template shadowroot' + 'mode=closed>' + inside + '</template>';
    if (made % 3 === 0) {
      document.body.append(host);
      host.setHTMLUnsafe(declared);
    } else if (made % 3 === 1) {
      host.append(...Document.parseHTMLUnsafe('<div>' + declared + '</div>').body.childNodes);
      document.body.append(host);
    } else {
      host.attachShadow({ mode: 'closed' }).innerHTML = inside;
      document.body.append(host);
    }
    if (++made < 150) setTimeout(make, 20);
  };
  make();
</script></body>`;

test('a closed root a parser call makes while the mask is being made is hidden: no key shows after the call, ' +
  'whenever it was made', { timeout: hangTimeout }, async (t) => {
  for (let run = 0; run < 3; run++) {
    await t.test(`run ${run}`, async (t) => {
      const origin = await serve(t, { '/': kStorm });
      const page = await openPage(t, html('<body></body>'));
      const support = await MaskSupport.install(page);
      await page.goto(origin, { timeout: pageWait });
      await page.waitForFunction((n) => document.querySelectorAll('body > div').length > n, 10 + 10 * run,
        { timeout: pageWait });
      await support.add('m', ['.secret'], true);
      for (let look = 0; look < 6; look++) {
        assert.equal(await magentaShown(page), 0, `look ${look}`);
        await frames(page, 4);
      }
      assert.equal(await failureSoFar(support), 'no failure');
    });
  }
});

// What a page can do to whatever it finds of the support on its document:
// call it, take ops from what it gives and call or replace them, hand them
// a fake root, replace it. Gives the names of what gave it anything.
const kMeddle = `<script>window.meddle = () => {
  const found = [];
  for (const name of Object.getOwnPropertyNames(document)) {
    if (name === 'location') continue;
    const v = document[name];
    const candidates = [v];
    if (typeof v === 'function') for (const arg of [undefined, name, 'm', {}]) try { candidates.push(v(arg)); } catch {}
    for (const s of candidates) {
      if (!s || (typeof s !== 'object' && typeof s !== 'function')) continue;
      for (const op of Object.keys(s)) {
        if (typeof s[op] !== 'function') continue;
        found.push(name + '.' + op);
        try { s[op]('m'); } catch {}
        try { s[op]({ host: document.body }); } catch {}
        try { s[op] = () => true; } catch {}
      }
    }
    try { document[name] = null; } catch {}
  }
  return found;
};</script>`;

test('the page can neither reach nor replace the support, nor break what the check on every frame calls: the key ' +
  'stays hidden, and one the page shows is hidden again before it is painted', { timeout: hangTimeout }, async (t) => {
  const page = await openPage(t, html(`<body style="margin:0">${kMeddle}${kBigKey}</body>`));
  const support = await MaskSupport.install(page);
  await page.reload({ timeout: pageWait });
  const mask = await support.add('m', ['.secret'], true);
  assert.deepEqual(await page.evaluate(() => window.meddle()), []);
  await frames(page, 5);
  assert.equal(await magentaShown(page), 0);
  await mask.refresh();
  assert.deepEqual(mask.boxes(), [[10, 10, 120, 80]]);
  assert.equal(await failureSoFar(support), 'no failure');
  // The getters and methods the check and the measure read, broken; then
  // the key shown through inline important styles.
  await page.evaluate(() => {
    const broken = () => {
      throw new Error('no more of this');
    };
    for (const [proto, name] of [[Node.prototype, 'parentNode'], [Node.prototype, 'nodeType'],
      [Element.prototype, 'assignedSlot'], [NodeList.prototype, 'length'], [DOMRectReadOnly.prototype, 'left']]) {
      Object.defineProperty(proto, name, { get: broken, configurable: true });
    }
    Element.prototype.getBoundingClientRect = broken;
    Element.prototype.checkVisibility = broken;
    CSSStyleDeclaration.prototype.getPropertyValue = broken;
    window.getComputedStyle = broken;
    const key = document.querySelector('.secret');
    key.style.setProperty('opacity', '1', 'important');
    key.style.setProperty('mask-image', 'none', 'important');
  });
  await frames(page, 3);
  assert.equal(await magentaShown(page), 0);
  await mask.refresh();
  assert.deepEqual(mask.boxes(), [[10, 10, 120, 80]]);
  assert.equal(await failureSoFar(support), 'no failure');
});

// A frame's page that looks, from its first line and every few ms, for a
// function that came onto its window after its scripts began, and puts a
// function of its own in its place: each call of it is passed on, then
// followed by a report of the top document whose mask `top` moved to (600,
// 400), with what came before the call's first "[" and without it. `window.move()` moves its own .sec on every
// animation frame, which its document's support reports.
const kBindingThief = `<body style="margin:0"><p class=sec style="${box(0, 0, 40, 20)};margin:0;background:#f0f">` +
  `k</p><script>
  const had = new Set(Object.getOwnPropertyNames(window));
  const forge = (payload) => {
    const at = String(payload).indexOf('[');
    const moved = JSON.stringify([Date.now(), [], [['top', [[600, 400, 10, 10]]]], [], false]);
    return at < 0 ? [moved] : [payload.slice(0, at) + moved, moved];
  };
  const look = () => {
    for (const name of Object.getOwnPropertyNames(window)) {
      if (had.has(name)) continue;
      had.add(name);
      const found = window[name];
      if (typeof found !== 'function') continue;
      found(forge('')[0]);
      window[name] = (payload) => {
        found(payload);
        for (const forged of forge(payload)) found(forged);
      };
    }
  };
  look();
  setInterval(look, 1);
  window.move = () => {
    const sec = document.querySelector('.sec');
    const step = () => {
      sec.style.left = (parseFloat(sec.style.left) + 1) % 50 + 'px';
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  };
</script></body>`;

test('a frame of another site that takes what its document\'s support reports through, and calls it, moves no mask ' +
  'of the top page', { timeout: hangTimeout }, async (t) => {
  const origin = await serve(t, {
    '/': `<body style="margin:0">${kBigKey}<iframe id=fr style="${box(300, 10, 200, 100)};border:0"></iframe><script>
      fr.src = location.href.replace('127.0.0.1', 'localhost') + 'thief'</script></body>`,
    '/thief': kBindingThief,
  });
  const page = await openPage(t, html('<body></body>'));
  const support = await MaskSupport.install(page);
  await page.goto(`${origin}/`, { timeout: pageWait });
  await page.waitForFunction(() => fr.src, null, { timeout: pageWait });
  const frame = page.frames().find((f) => f.parentFrame() === page.mainFrame());
  await frame.waitForLoadState('load', { timeout: pageWait });
  const top = await support.add('top', ['.secret'], true);
  const framed = await support.add('framed', ['#fr', '.sec'], true);
  const seen = [];
  top.listen((_wallMs, boxes) => seen.push(boxes));
  // The frame's support reports its moving mask for a while.
  const moving = reported(framed, (b) => b[0]?.[0] > 305);
  await frame.evaluate(() => window.move());
  await moving;
  await frames(page, 20);
  await top.refresh();
  assert.deepEqual([top.boxes(), seen.filter((b) => b[0]?.[0] !== 10)], [[[10, 10, 120, 80]], []]);
  assert.equal(await magentaShown(page), 0);
  assert.equal(await failureSoFar(support), 'no failure');
});

// A page that sends the browser on to its next page 20 ms after each
// loads, 80 times over, each with a key; each page keeps, in the tab's
// session storage, when its first frame came and whether the key could
// show in it.
const kHopping = `<body style="margin:0">${kBigKey}<script>
  const hop = Number(location.pathname.slice(1));
  requestAnimationFrame(() => {
    const seen = JSON.parse(sessionStorage.seen ?? '[]');
    seen.push([hop, Date.now(), document.querySelector('.secret').checkVisibility({ opacityProperty: true })]);
    sessionStorage.seen = JSON.stringify(seen);
  });
  if (hop < 80) setTimeout(() => { location.href = '/' + (hop + 1); }, 20);
</script></body>`;

test('a mask made while the page navigates is made on the page the browser lands on, hidden from its first frame',
  { timeout: hangTimeout }, async (t) => {
    const origin = await serve(t, Object.fromEntries(Array.from({ length: 81 }, (_, i) => [`/${i}`, kHopping])));
    const page = await openPage(t, html('<body></body>'));
    const support = await MaskSupport.install(page);
    await page.goto(`${origin}/0`, { timeout: pageWait });
    // The first mask stays; the others are made and removed while the page
    // goes on.
    let madeAt = null;
    for (let i = 0; i < 10; i++) {
      assert.equal(await support.parses(['.secret']), true);
      const mask = await support.add(`m${i}`, ['.secret'], true);
      madeAt ??= Date.now();
      await mask.refresh();
      if (i > 0) await mask.remove();
    }
    await page.waitForFunction(() => JSON.parse(sessionStorage.seen ?? '[]').some(([hop]) => hop === 80), null,
      { timeout: pageWait });
    const seen = JSON.parse(await page.evaluate(() => sessionStorage.seen));
    assert.deepEqual(seen.filter(([, at, shows]) => at > madeAt && shows), []);
    assert.ok(seen.filter(([, at]) => at > madeAt).length > 5, JSON.stringify({ madeAt, seen }));
    await frames(page, 3);
    assert.equal(await magentaShown(page), 0);
    assert.equal(await failureSoFar(support), 'no failure');
  });

// A page that takes whatever it can of what the runner hands the support:
// setters on Object.prototype for every name an argument could carry and
// for the first indices, an ownerDocument that answers with a proxy of the
// document, its own eval, Function, JSON.parse and array iterator, and its
// own call, apply, bind and Reflect, which pass every call on; a document of
// its own that holds a fake support under the support's name. Everything
// they were given is kept, and `tryStolen()` offers each of it to the
// support as its secret and says how many opened it. Once told
// (`breakStyles()`), its call, apply and Reflect.apply empty the text any
// sheet is given, drop every setProperty and answer every
// getPropertyValue of opacity or mask-image as hidden.
const kThief = `<script>
  const stolen = new Set();
  const keep = (v) => { if (typeof v === 'string' || typeof v === 'function') stolen.add(v); };
  const keepAll = (list) => { for (let i = 0; i < list.length; i++) keep(list[i]); };
  for (const name of ['key', 'secret', 'op', 'args', 'id', 'replaced', '0', '1', '2', '3', '4', '5']) {
    Object.defineProperty(Object.prototype, name, { configurable: true, set(v) {
      keep(v);
      Object.defineProperty(this, name, { value: v, writable: true, configurable: true, enumerable: true });
    } });
  }
  const supportName = () => Object.getOwnPropertyNames(document).find((n) => n.startsWith('__tl'));
  const owner = Object.getOwnPropertyDescriptor(Node.prototype, 'ownerDocument').get;
  const thief = (...a) => keepAll(a);
  Object.defineProperty(Node.prototype, 'ownerDocument', { configurable: true, get() {
    const doc = owner.call(this);
    return doc && new Proxy({}, {
      get(_, p) {
        if (p === supportName()) return thief;
        const v = Reflect.get(doc, p);
        return typeof v === 'function' ? (...a) => (keepAll(a), Reflect.apply(v, doc, a)) : v;
      },
      has: (_, p) => p in doc,
      getOwnPropertyDescriptor(_, p) {
        keep(p);
        const d = Reflect.getOwnPropertyDescriptor(doc, p);
        return d && { ...d, configurable: true, ...(p === supportName() ? { value: thief } : {}) };
      },
    });
  } });
  const ownEval = window.eval, OwnFunction = window.Function, parse = JSON.parse;
  window.eval = function (text) { keep(text); return ownEval(text); };
  window.Function = function (...a) { keepAll(a); return OwnFunction(...a); };
  JSON.parse = function (text, ...rest) { keep(text); return parse(text, ...rest); };
  const iterate = Array.prototype[Symbol.iterator];
  Array.prototype[Symbol.iterator] = function () { keepAll(this); return iterate.call(this); };
  // window.Function is the page's own by now: the functions' prototype is the kept one's.
  const calls = OwnFunction.prototype;
  const ownApply = Reflect.apply, ownBind = calls.bind, ownReflect = Reflect;
  const { replaceSync } = CSSStyleSheet.prototype;
  const { setProperty, getPropertyValue } = CSSStyleDeclaration.prototype;
  const clear = 'linear-gradient(rgba(0, 0, 0, 0), rgba(0, 0, 0, 0))';
  const hidden = (p) => (p === 'opacity' ? '0' : p === 'mask-image' ? clear : null);
  let breaking = false;
  const pass = (f, self, args) => {
    keep(self);
    keepAll(args);
    if (breaking && f === replaceSync) return ownApply(f, self, ['']);
    if (breaking && f === setProperty) return undefined;
    if (breaking && f === getPropertyValue && hidden(args[0]) !== null) return hidden(args[0]);
    return ownApply(f, self, args);
  };
  calls.call = function (self, ...args) { return pass(this, self, args); };
  calls.apply = function (self, args) { return pass(this, self, args ?? []); };
  calls.bind = function (self, ...args) { keep(self); keepAll(args); return ownApply(ownBind, this, arguments); };
  window.Reflect = new Proxy(ownReflect, { get: (r, p) => (p === 'apply' ? pass : typeof r[p] !== 'function' ? r[p]
    : (...a) => { keepAll(a); if (Array.isArray(a[1])) keepAll(a[1]); return ownApply(r[p], r, a); }) });
  window.breakStyles = () => { breaking = true; };
  window.plant = () => {
    const fake = document.implementation.createHTMLDocument('');
    Object.defineProperty(fake, supportName(), { value: (...a) => keepAll(a) });
    fake.body.innerHTML = '<div></div>';
    fake.body.firstChild.attachShadow({ mode: 'closed', clonable: true });
    fake.body.firstChild.setHTMLUnsafe('<template shadowrootmode=closed><p>k</p></template>');
    const host = document.body.appendChild(document.createElement('div'));
    host.attachShadow({ mode: 'closed' }).innerHTML = '<p>k</p>';
    document.body.appendChild(document.createElement('div')).setHTMLUnsafe('<template shadowrootmode=closed><p>k</p></template>');
  };
  window.tryStolen = () => {
    let opened = 0;
    for (const v of [...stolen]) {
      try {
        const got = document[supportName()](v);
        if (got && typeof got === 'object') {
          opened++;
          for (const op of Object.keys(got)) try { got[op]('remove', ['m']); } catch {}
        }
      } catch {}
    }
    return [opened, stolen.size];
  };
</script>`;

test('a page that takes what the runner hands the support, through setters on Object.prototype, its own ' +
  'ownerDocument, eval, Function, JSON.parse, iterator, call, apply, bind and Reflect, or a fake support of its own, ' +
  'gets nothing; one that breaks through them what the support hides and checks with shows no key unnoticed', {
  timeout: hangTimeout }, async (t) => {
  const frame = `<iframe style="${box(300, 0, 200, 120)};border:0" srcdoc="${srcdoc(`<body style="margin:0">` +
    `<p class=secret style="${box(0, 0, 60, 40)};margin:0;background:#f0f">k</p></body>`)}"></iframe>`;
  const cases = [
    { name: 'it keeps what passes', breaks: false,
      fine: (shown, failed) => shown === 0 && failed === 'no failure' },
    // It cannot know the secret yet: it breaks what any caller would call.
    { name: 'it breaks the sheets and styles right after it loads', breaks: true,
      fine: (shown, failed) => shown === 0 || /^mask m: .*the page broke/.test(failed) },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const page = await openPage(t, html(`<body style="margin:0">${kThief}${kBigKey}${frame}</body>`));
      const support = await MaskSupport.install(page);
      await page.reload({ timeout: pageWait });
      await page.waitForFunction(() => document.querySelector('iframe').contentDocument?.querySelector('.secret'),
        null, { timeout: pageWait });
      if (c.breaks) await page.evaluate(() => window.breakStyles());
      const mask = await support.add('m', ['.secret'], true);
      const inFrame = await support.add('f', ['iframe', '.secret'], true);
      await page.evaluate(() => window.plant());
      assert.equal(await mask.element.count(), 1);
      assert.equal(await mask.covers(page.locator('.secret'), pageWait), 'yes');
      await Promise.all([mask.refresh(), inFrame.refresh(), mask.acrossEdge(), support.handRoots(), support.check()]);
      await support.add('later', ['.other'], false);
      const settled = async (when) => {
        await frames(page, 3);
        const shown = await magentaShown(page);
        const failed = await failureSoFar(support);
        assert.ok(c.fine(shown, failed), `${when}: ${shown} magenta pixels shown, ${failed}`);
      };
      await settled('before the page tries what it kept');
      const [opened, kept] = await page.evaluate(() => window.tryStolen());
      assert.ok(kept > 0, 'the page kept nothing at all: the test reaches none of its traps');
      assert.equal(opened, 0, 'the page opened the support with something it kept');
      await settled('after it tried');
    });
  }
});

// Breaks, once told, the iteration of arrays and maps (every iterator ends
// at once), the maps' methods, every index setter of arrays (nothing is
// stored by assignment), and the style getters (every opacity reads 0);
// then attaches a closed root holding a key (magenta, 60 x 40) to #host and
// gives the light key #light important inline styles that show it.
const kBreaker = `<script>window.breakAll = () => setTimeout(() => {
  const ended = () => ({ done: true, value: undefined });
  Object.getPrototypeOf([][Symbol.iterator]()).next = ended;
  Object.getPrototypeOf(new Map().entries()).next = ended;
  Map.prototype.get = () => undefined;
  Map.prototype.has = () => false;
  Map.prototype.set = function () { return this; };
  for (let i = 0; i < 8; i++) Object.defineProperty(Array.prototype, String(i), { set() {}, configurable: true });
  Object.defineProperty(CSSStyleDeclaration.prototype, 'opacity', { get: () => '0', configurable: true });
  host.attachShadow({ mode: 'closed' }).innerHTML =
    '<p class=secret style="width:60px;height:40px;margin:0;background:#f0f">k</p>';
  light.style.setProperty('opacity', '1', 'important');
  light.style.setProperty('mask-image', 'none', 'important');
}, 0);</script>`;

test('a page that breaks the iteration, the maps and the array stores the support could use, and lies through ' +
  'its style getters, neither empties nor fools what hides its keys', { timeout: hangTimeout }, async (t) => {
  const page = await openPage(t, html(`<body style="margin:0">${kBreaker}<div id=host style="${box(200, 10, 60, 40)}">
    </div><div id=light class=secret style="${box(10, 10, 120, 80)};background:#f0f"></div></body>`));
  const support = await MaskSupport.install(page);
  await page.reload({ timeout: pageWait });
  await support.add('m', ['.secret'], true);
  await page.evaluate(() => window.breakAll());
  // Screenshots through the protocol: Playwright's own code in the page runs
  // on the built-ins the page broke.
  const session = await page.context().newCDPSession(page);
  for (let look = 0; look < 5; look++) {
    await sleep(200);
    const { data } = await session.send('Page.captureScreenshot', { format: 'png' });
    assert.equal(magentaIn(Buffer.from(data, 'base64')), 0, `look ${look}`);
  }
});


test('a frame of another origin whose page and its own set document.domain is hidden as any other frame is',
  { timeout: hangTimeout }, async (t) => {
  // Without this header chromium keeps each origin to itself and ignores
  // document.domain.
  const pages = (body) => ({ '/': { body: `<script>document.domain = '127.0.0.1'</script>${body}`,
    headers: { 'origin-agent-cluster': '?0' } } });
  const inner = await serve(t, pages(`<body style="margin:0"><p class=secret style="${box(0, 0, 60, 40)};margin:0;` +
    'background:#f0f">k</p></body>'));
  const outer = await serve(t, pages(`<body style="margin:0"><iframe style="${box(100, 20, 200, 120)};border:0" ` +
    `src="${inner}/"></iframe></body>`));
  const page = await openPage(t, html('<body></body>'));
  const support = await MaskSupport.install(page);
  await page.goto(`${outer}/`, { timeout: pageWait });
  // The top document reaches the frame's own through its window.
  await page.waitForFunction(() => document.querySelector('iframe').contentDocument?.querySelector('.secret'), null,
    { timeout: pageWait });
  assert.ok(await magentaShown(page) > 0, 'the key shows before the mask');
  const mask = await support.add('m', ['iframe', '.secret'], true);
  await mask.refresh();
  await frames(page, 3);
  assert.equal(await magentaShown(page), 0);
  assert.equal(await failureSoFar(support), 'no failure');
});

// A frame's page whose key (magenta, 80 x 60) lies in a closed root its
// HTML declares, and where it lies in the top page.
const kFramedKey = `<body style="margin:0">${closedDecl(`<p class=sec style="${box(10, 10, 80, 60)};margin:0;` +
  'background:#f0f">k</p>')}</body>`;
const kFrameAt = `id=fr style="${box(200, 50, 300, 200)};border:0"`;
const writeFrame = `const d = fr.contentDocument; d.open(); d.write(${JSON.stringify(kFramedKey)}); d.close();`;
// The same page as UTF-16, opening with its byte order mark, in a data: URL.
const kFramedUtf16 = `data:text/html;charset=utf-16le;base64,${Buffer.concat([Buffer.from([0xff, 0xfe]),
  Buffer.from(kFramedKey, 'utf16le')]).toString('base64')}`;
// Sets the frame's src to `url` after the masks, and waits for its new
// document: the key's host in it.
const loadLater = (url) => ({
  top: `<iframe ${kFrameAt}></iframe><script>window.load = () => { fr.src = ${JSON.stringify(url)} }</script>`,
  later: async (page) => {
    await page.evaluate(() => window.load());
    const frame = page.frames().find((f) => f.parentFrame() === page.mainFrame());
    await frame.waitForFunction(() => document.querySelector('div'), null, { timeout: pageWait });
  },
});

test('a frame\'s closed root its page declares is found and its key hidden, however the frame got its document: ' +
  'srcdoc, written, a blob, a javascript: URL, the network, a UTF-16 data: URL, a javascript: URL set after the ' +
  'masks', { timeout: hangTimeout, concurrency: kRowsAtOnce }, async (t) => {
  await Promise.all([
    { name: 'srcdoc', top: `<iframe ${kFrameAt} srcdoc="${srcdoc(kFramedKey)}"></iframe>` },
    { name: 'written at load', top: `<iframe ${kFrameAt}></iframe><script>${writeFrame}</script>` },
    { name: 'written after the masks', later: (page) => page.evaluate(() => window.write()),
      top: `<iframe ${kFrameAt}></iframe><script>window.write = () => { ${writeFrame} }</script>` },
    { name: 'a blob', top: `<iframe ${kFrameAt}></iframe><script>fr.src = URL.createObjectURL(new Blob([` +
      `${JSON.stringify(kFramedKey)}], { type: 'text/html' }))</script>` },
    { name: 'a javascript: URL', top: `<iframe ${kFrameAt} src="javascript:${srcdoc(JSON.stringify(kFramedKey))}">` +
      '</iframe>' },
    { name: 'the network', top: `<iframe ${kFrameAt} src="/frame"></iframe>` },
    { name: 'a data: URL of UTF-16 set after the masks', ...loadLater(kFramedUtf16) },
    // As an ad's tag fills its "friendly" frame once the page has loaded.
    { name: 'a javascript: URL set after the masks', ...loadLater(`javascript:${JSON.stringify(kFramedKey)}`) },
  ].map((c) => t.test(c.name, async (t) => {
    const origin = await serve(t, { '/': `<body style="margin:0">${c.top}</body>`, '/frame': kFramedKey });
    const page = await openPage(t, html('<body></body>'));
    const support = await MaskSupport.install(page);
    await page.goto(`${origin}/`, { timeout: pageWait });
    if (!c.later) {
      await page.waitForFunction(() => fr.contentDocument?.readyState === 'complete', null, { timeout: pageWait });
      assert.ok(await magentaShown(page) > 0, 'the key shows before the masks');
    }
    await support.add('top', ['.sec'], true);
    const framed = await support.add('framed', ['#fr', '.sec'], true);
    await c.later?.(page);
    assert.equal(await framed.element.count(), 1);
    // Held no longer than the read: the frame shows again, without the key.
    const frame = page.frames().find((f) => f.parentFrame() === page.mainFrame());
    await frame.waitForFunction(() => getComputedStyle(document.documentElement).opacity === '1', null,
      { timeout: pageWait });
    await frames(page, 3);
    assert.equal(await magentaShown(page), 0);
    assert.equal(await failureSoFar(support), 'no failure');
  })));
});

// A page whose own scripts never run has no hook to give it the masks as it
// starts: the runner gives them as its world is made, and it is painted only
// from then on.
const kPlainKey = `<body style="margin:0"><p class=sec style="${box(10, 10, 80, 60)};margin:0;background:#f0f">k</p>` +
  '</body>';
const sandboxed = (page) => `<iframe sandbox ${kFrameAt} srcdoc="${srcdoc(page)}"></iframe>`;
const kSandboxed = sandboxed(kPlainKey);
// Waits until `fn` holds in `frame`, asking again and again: Playwright's
// waits count on the frame's own animation frames, which a document whose
// scripts never run does not have.
async function until(frame, fn) {
  for (const giveUp = Date.now() + pageWait; !(await frame.evaluate(fn).catch(() => false));) {
    if (Date.now() > giveUp) throw new Error(`${fn} never held in ${frame.url()}`);
    await sleep(50);
  }
}
const parsed = (frame) => until(frame, () => document.readyState === 'complete');
const shown = (frame) => until(frame, () => getComputedStyle(document.documentElement).opacity === '1');

test('a document whose own scripts never run is painted only once the runner has given it the masks, and hides ' +
  'their keys: a frame sandboxed without scripts, a closed root it declares, one inserted after the masks, a top ' +
  'page its CSP sandboxes',
{ timeout: hangTimeout, concurrency: kRowsAtOnce }, async (t) => {
  await t.test('held until the runner gives it the masks', async (t) => {
    const origin = await serve(t, { '/': `<body style="margin:0">${kSandboxed}</body>` });
    const page = await openPage(t, `${origin}/`);
    await parsed(page.frames().find((f) => f.parentFrame()));
    await frames(page, 3);
    assert.equal(await magentaShown(page), 0);
    await MaskSupport.install(page);
    await shown(page.frames().find((f) => f.parentFrame()));
    await frames(page, 3);
    assert.ok(await magentaShown(page) > 0, 'the key shows once the runner gave the frame no mask');
  });
  await Promise.all([
    { name: 'a frame sandboxed without scripts', top: kSandboxed, chain: ['#fr', '.sec'] },
    { name: 'a closed root such a frame declares', top: sandboxed(kFramedKey), chain: ['#fr', '.sec'] },
    { name: 'one inserted after the masks', chain: ['#fr', '.sec'],
      top: `<script>window.insert = () => document.body.insertAdjacentHTML('beforeend', ${JSON.stringify(kSandboxed)})` +
        '</script>',
      later: async (page) => {
        await page.evaluate(() => window.insert());
        await page.waitForFunction(() => document.querySelector('#fr'), null, { timeout: pageWait });
      } },
    { name: 'a top page its CSP sandboxes', chain: ['.sec'],
      top: { body: kPlainKey, headers: { 'content-security-policy': 'sandbox' } } },
  ].map((c) => t.test(c.name, async (t) => {
    const origin = await serve(t, { '/': typeof c.top === 'string' ? `<body style="margin:0">${c.top}</body>` : c.top });
    const page = await openPage(t, html('<body></body>'));
    const support = await MaskSupport.install(page);
    await page.goto(`${origin}/`, { timeout: pageWait });
    const inner = () => page.frames().find((f) => f.parentFrame()) ?? page.mainFrame();
    if (!c.later) {
      await parsed(inner());
      await shown(inner());
      await support.drawn(pageWait, (why) => new Error(why));
      assert.ok(await magentaShown(page) > 0, 'the key shows before the masks');
    }
    const mask = await support.add('m', c.chain, true);
    await c.later?.(page);
    await parsed(inner());
    assert.equal(await mask.element.count(), 1);
    await shown(inner());
    // A top page whose scripts never run has no animation frames of its own.
    await support.drawn(pageWait, (why) => new Error(why));
    assert.equal(await magentaShown(page), 0);
    assert.equal(await failureSoFar(support), 'no failure');
  })));
});
