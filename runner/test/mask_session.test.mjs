// Masks made from selectors follow their elements: the runner against a fake
// tapeloom socket, with real chromium on a private Xvfb display.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { fakeServer, hangTimeout, startXvfb } from './support/fake_tapeloom.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const runner = path.join(root, 'dist/runner/index.js');

// A private display and a folder for one test, both gone after it.
async function display(t) {
  const x = await startXvfb();
  t.after(() => x.proc.kill());
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return { x, dir };
}

// Runs `script` (in `dir`) with the runner against a fake tapeloom on the
// display `x`: its exit code, its error output, the fake's server, and
// failed(name), the error a session of that name failed with.
async function runScript(t, x, dir, script, args = []) {
  const srv = fakeServer(dir);
  t.after(() => srv.server.close());
  let stderr = '';
  const code = await new Promise((resolve) => {
    const child = spawn('node', [runner, script, ...args],
      { env: { ...process.env, DISPLAY: x.display, TAPELOOM_SOCK: srv.sock } });
    child.stderr.on('data', (d) => (stderr += d));
    child.on('exit', resolve);
  });
  const failed = (name) => stderr.match(new RegExp(`\\[tapeloom:failed\\] ${name}\\x1f(.*)\\n`))?.[1];
  return { code, stderr, srv, failed };
}

test('a mask follows its element until it is removed or given a rectangle; one below the fold is at full ' +
  'strength before the scroll', { timeout: hangTimeout }, async (t) => {
  const { x, dir } = await display(t);
  const page = '<body style="margin:0;height:4000px">' +
    '<p id=near style="position:absolute;top:50px;left:10px;width:100px;height:20px;margin:0">near</p>' +
    '<p id=far style="position:absolute;top:1500px;left:10px;width:100px;height:20px;margin:0">far</p>' +
    '<p id=still style="position:fixed;top:10px;left:300px;width:50px;height:20px;margin:0">still</p></body>';
  const script = path.join(dir, 'masks.mjs');
  fs.writeFileSync(script, `
    const settle = (s) => s.wait(800);
    const mark = (s, what) => s.cue('action', { action: what, selector: '' });
    export default async function ({ session }) {
      await session('masks', { url: 'data:text/html,${encodeURIComponent(page)}', viewport: { width: 800, height: 500 } },
        async (s) => {
          await s.mask('#still', { transitionMs: 200 });
          await s.moveTo(1, 1);
          const near = await s.mask('#near', { transitionMs: 200 });
          const far = await s.mask('#far', { transitionMs: 200 });
          await s.page.evaluate(() => scrollBy(0, 50));
          await settle(s);
          await near.remove({ transitionMs: 0 });
          await far.update({ rect: { x: 0.5, y: 0.5, w: 0.1, h: 0.1 } }, { transitionMs: 0 });
          mark(s, 'stopped');
          await s.page.evaluate(() => scrollBy(0, -300));
          await settle(s);
        });
    }`);
  const { code, stderr, srv } = await runScript(t, x, dir, script);
  assert.equal(code, 0, stderr);
  const cues = srv.messages.filter((m) => m.session_id === 'masks');
  const keys = (id) => cues.filter((m) => m.type === 'mask_keyframe' && m.id === id);
  const create = (id) => cues.find((m) => m.type === 'mask_create' && m.id === id);
  const stopped = cues.findIndex((m) => m.action === 'stopped');
  const rects = (id) => keys(id).filter((m) => m.props.rect).map((m) => ({ ...m.props.rect, at: cues.indexOf(m) }));

  // Before the script did anything else: the video leaves out the frames until the page hides the element, and
  // goes on with the mask on it at once. In view: fades in over its transition; below the fold: at once, made
  // where the element is.
  const pause = cues.find((m) => m.type === 'pause'), resume = cues.find((m) => m.type === 'resume');
  assert.equal(pause.timestamp_ms, 0);
  assert.ok(cues.indexOf(pause) < cues.indexOf(create('mask-1')), JSON.stringify(cues.slice(0, 4)));
  const made = create('mask-1').timestamp_ms;
  assert.deepEqual([keys('mask-1')[0].timestamp_ms, keys('mask-1')[0].transition_ms, resume.timestamp_ms],
    [made, 0, made]);
  assert.deepEqual(keys('mask-2')[0].props, { opacity: 1 });
  assert.equal(keys('mask-2')[0].transition_ms, 200);
  assert.ok(create('mask-2').timestamp_ms > 0);
  assert.ok(create('mask-3').rect.y > 2, JSON.stringify(create('mask-3')));
  assert.deepEqual([keys('mask-3')[0].props, keys('mask-3')[0].transition_ms], [{ opacity: 1 }, 0]);
  // The far one came into view with the scroll, the near one left it with the page's own scroll, the fixed one
  // never moved; neither moves after its remove or its own rectangle.
  const far = rects('mask-3'), near = rects('mask-2');
  assert.ok(far.length > 2 && far.at(-1).y > 0 && far.at(-1).y + far.at(-1).h < 1, JSON.stringify(far));
  assert.ok(near.length > 0 && near.at(-1).y < create('mask-2').rect.y, JSON.stringify(near));
  assert.equal(rects('mask-1').length, 0);
  assert.ok([...near, ...far].every((r) => r.at < stopped), JSON.stringify([near, far, stopped]));
  // A mask's keyframes are stamped in the order they are sent.
  for (const id of ['mask-2', 'mask-3']) {
    const times = keys(id).map((m) => m.timestamp_ms);
    assert.deepEqual(times, [...times].sort((a, b) => a - b), id);
    assert.ok(times.every(Number.isInteger), id);
  }
});

test('a mask refuses a selector the page cannot hide before painting, or a page the script took to a data: URL, ' +
  'works on a session\'s data: URL reloaded, says when the page does not answer, and follows its element under a ' +
  'faked page clock', { timeout: hangTimeout }, async (t) => {
  const { x, dir } = await display(t);
  const page = '<body style="margin:0;height:3000px"><p id=key style="position:absolute;top:100px;left:10px;' +
    'width:100px;height:20px;margin:0">Key</p><div id=host></div>' +
    '<script>host.attachShadow({ mode: "open" }).innerHTML = "<p id=deep>deep</p>"</script></body>';
  const url = `data:text/html,${encodeURIComponent(page)}`;
  const script = path.join(dir, 'refused.mjs');
  fs.writeFileSync(script, `
    const options = { url: '${url}', viewport: { width: 800, height: 500 } };
    export default async function ({ session }) {
      session('text', options, (s) => s.mask('text=Key'));
      session('pseudo', options, (s) => s.spotlight('p:has-text("Key")'));
      session('shadow', options, (s) => s.mask('#host #deep'));
      session('data', options, async (s) => {
        await s.page.goto('${url}');
        await s.mask('#key');
      });
      session('reloaded', options, async (s) => {
        await s.page.reload();
        await s.mask('#key');
      });
      session('busy', options, async (s) => {
        await s.page.evaluate(() => setTimeout(() => { const t = Date.now(); while (Date.now() - t < 13000); }, 50));
        await s.wait(200);
        await s.mask('#key');
      });
      session('clock', options, async (s) => {
        await s.page.clock.install({ time: new Date('2024-01-01T00:00:00Z') });
        await s.page.clock.pauseAt(new Date('2024-01-02T00:00:00Z'));
        await s.mask('#key');
        await s.scroll(60);
        await s.wait(300);
      });
    }`);
  const { code, srv, failed } = await runScript(t, x, dir, script, ['--max-parallel', '7']);
  assert.equal(code, 1);
  const why = (what) => `a ${what} takes a CSS selector, optionally inside frames reached with ` +
    '">> internal:control=enter-frame >>"';
  assert.equal(failed('text'), `mask: cannot hide "text=Key" in the page before it is painted: ${why('mask')}`);
  assert.equal(failed('pseudo'),
    `spotlight: cannot follow "p:has-text(\\"Key\\")" in the page before it is painted: ${why('spotlight')}`);
  assert.match(failed('shadow'),
    /^mask: cannot hide "#host #deep" in the page before it is painted: it lies inside a shadow root, and inside/);
  assert.match(failed('busy'), /^mask: #key: the page did not answer within 10 s/);
  // A page the script itself takes to a data: URL gets no world for the masks.
  assert.equal(failed('data'), 'mask: #key: the browser runs no extension in a page at a data: or about: URL, so ' +
    'nothing can be hidden there: give the page a URL of a served origin (a local server, or page.route)');
  // A session's data: URL is served from the run's origin, again on a reload.
  for (const name of ['clock', 'reloaded']) assert.equal(failed(name), undefined, name);
  // Under the paused clock the mask still moved with the scroll, 60 px up.
  const keys = srv.messages.filter((m) => m.session_id === 'clock' && m.type === 'mask_keyframe' && m.props.rect);
  const create = srv.messages.find((m) => m.session_id === 'clock' && m.type === 'mask_create');
  assert.ok(keys.length > 0, 'no keyframe');
  assert.ok(Math.abs((create.rect.y - keys.at(-1).props.rect.y) * 500 - 60) < 1, JSON.stringify([create.rect, keys.at(-1)]));
});

test('a mask takes a key the page does not display yet and covers it once shown; one whose selector matches ' +
  'nothing, or whose element is displayed but never visible, fails after 10 s naming it', { timeout: hangTimeout },
async (t) => {
  const { x, dir } = await display(t);
  const key = '<p id=key style="width:120px;height:80px;margin:0;background:#f0f">key</p>';
  const at = 'margin:0;padding:0;border:0;top:40px;left:30px';
  const pages = {
    dialog: `<dialog id=holder style="${at}">${key}</dialog>`,
    popover: `<div id=holder popover style="${at}">${key}</div>`,
    hidden: `<div id=holder hidden style="position:absolute;${at}">${key}</div>`,
    none: `<div id=holder style="display:none;position:absolute;${at}">${key}</div>`,
    invisible: `<div id=holder style="visibility:hidden;position:absolute;${at}">${key}</div>`,
  };
  const url = (name) => `data:text/html,${encodeURIComponent(`<body style="margin:0">${pages[name]}</body>`)}`;
  const open = {
    dialog: 'holder.showModal()', popover: 'holder.showPopover()', hidden: 'holder.hidden = false',
    none: 'holder.style.display = "block"',
  };
  const script = path.join(dir, 'undisplayed.mjs');
  fs.writeFileSync(script, `
    const options = (url) => ({ url, viewport: { width: 800, height: 500 } });
    const opaque = { color: '#000000ff', blur: 0, transitionMs: 0 };
    // The page's next n frames, however slowly a loaded machine draws them:
    // the follow hears of the key through the page's reports in its frames.
    const frames = (s, n) => s.page.evaluate((n) => new Promise((resolve) => {
      const next = () => (--n > 0 ? requestAnimationFrame(next) : resolve());
      requestAnimationFrame(next);
    }), n);
    export default async function ({ session }) {
      ${Object.entries(open).map(([name, how]) => `
      session('${name}', options('${url(name)}'), async (s) => {
        await s.moveTo(1, 1);
        await s.mask('#key', opaque);
        await s.wait(300);
        s.cue('action', { action: 'open', selector: '' });
        await s.page.evaluate('${how}');
        await frames(s, 40);
      });`).join('')}
      session('invisible', options('${url('invisible')}'), (s) => s.mask('#key', opaque));
      session('missing', options('${url('dialog')}'), (s) => s.mask('#nope', opaque));
    }`);
  const { code, srv, failed } = await runScript(t, x, dir, script, ['--max-parallel', '6']);
  assert.equal(code, 1);
  assert.equal(failed('invisible'), 'mask: cannot bring #key into view: it is hidden (visibility: hidden); waited 10 s');
  assert.equal(failed('missing'), 'mask: cannot bring #nope into view: no element matches it; waited 10 s');
  for (const name of Object.keys(open)) {
    assert.equal(failed(name), undefined, name);
    const cues = srv.messages.filter((m) => m.session_id === name);
    const mark = cues.find((m) => m.action === 'open').timestamp_ms;
    // Made over no box, drawing nothing; drawn at full strength over the key's box (2 px around it) once shown.
    const create = cues.find((m) => m.type === 'mask_create');
    const keys = cues.filter((m) => m.type === 'mask_keyframe');
    assert.deepEqual([create.rect, keys[0].props], [{ x: 0, y: 0, w: 0, h: 0 }, { opacity: 0 }], name);
    const shown = keys.find((m) => m.props.opacity === 1);
    assert.deepEqual(shown?.props.rect, { x: 28 / 800, y: 38 / 500, w: 124 / 800, h: 84 / 500 }, name);
    assert.ok(shown.timestamp_ms > mark - 100, JSON.stringify([name, mark, keys]));
    const after = keys.filter((m) => m.props.rect && m.timestamp_ms >= shown.timestamp_ms);
    assert.ok(after.every((m) => m.props.rect.x === shown.props.rect.x && m.props.rect.w === shown.props.rect.w),
      JSON.stringify([name, keys]));
  }
});

test('a mask or spotlight finds, checks and follows an element in a closed shadow root the page\'s script ' +
  'attached, with a built-in of another frame too, nested ones too, and a spotlight one in an open root the page\'s ' +
  'HTML declares; a selector that matches nothing anywhere fails after 10 s naming it however deep the tree, one ' +
  'that names an element across a closed or open shadow root\'s edge says so', { timeout: hangTimeout }, async (t) => {
  const { x, dir } = await display(t);
  // Keys of 120 x 80 in closed shadow roots: #skey at (30, 40), #fkey 1500 px down, #nkey at (300, 40) in a
  // closed root inside another.
  const closed = '<body style="margin:0;height:3000px">' +
    '<x-key style="position:absolute;left:30px;top:40px"></x-key>' +
    '<x-key data-key=fkey style="position:absolute;left:30px;top:1500px"></x-key>' +
    '<x-outer style="position:absolute;left:300px;top:40px"></x-outer><script>' +
    'const key = (id) => `<p id=${id} style="width:120px;height:80px;margin:0;background:#f0f">${id}</p>`;' +
    'const holding = (html) => class extends HTMLElement {' +
    '  constructor() { super(); this.attachShadow({ mode: "closed" }).innerHTML = html(this); } };' +
    'customElements.define("x-key", holding((el) => key(el.dataset.key ?? "skey")));' +
    'customElements.define("x-inner", holding(() => key("nkey")));' +
    'customElements.define("x-outer", holding(() => "<x-inner></x-inner>"));</script></body>';
  const open = '<body style="margin:0"><div id=host></div>' +
    '<script>host.attachShadow({ mode: "open" })</script></body>';
  const declared = '<body style="margin:0"><div style="position:absolute;left:30px;top:40px">' +
    '<template shadowrootmode="open"><p id=dkey style="width:120px;height:80px;margin:0;background:#f0f">dkey</p>' +
    '</template></div></body>';
  // #pk at (30, 40) in a closed root attached with a fresh frame's built-in.
  const realm = '<body style="margin:0"><x-pr style="position:absolute;left:30px;top:40px"></x-pr><script>' +
    'const f = document.createElement("iframe"); f.style.display = "none"; document.body.append(f);' +
    'const attach = f.contentWindow.Element.prototype.attachShadow;' +
    'customElements.define("x-pr", class extends HTMLElement { constructor() { super();' +
    '  attach.call(this, { mode: "closed" }).innerHTML = ' +
    '"<p id=pk style=\\"width:120px;height:80px;margin:0;background:#f0f\\">pk</p>"; } });</script></body>';
  // #tkey at (30, 40), a light child of a closed root's host, shown only while in the slot the root holds
  // (`slot`: where it starts); `probe` counts the page's frames in which it is rendered and those in which
  // anything of it shows.
  const tabs = (slot) => '<body style="margin:0"><x-tabs id=tabs>' +
    `<p id=tkey slot=${slot} style="width:120px;height:80px;margin:0;background:#f0f">tkey</p></x-tabs><script>` +
    'tabs.attachShadow({ mode: "closed" }).innerHTML = ' +
    '"<div style=\\"position:absolute;left:30px;top:40px\\"><slot name=body></slot></div>";' +
    'window.probe = { rendered: 0, shown: 0 };' +
    'const tick = () => { if (tkey.checkVisibility()) {' +
    '  probe.rendered++; probe.shown += getComputedStyle(tkey).opacity !== "0"; } requestAnimationFrame(tick); };' +
    'requestAnimationFrame(tick);' +
    'window.switching = () => setInterval(() => { tkey.slot = tkey.slot === "body" ? "none" : "body"; }, 150);' +
    '</script></body>';
  // 30 nested divs in an open root, under which a selector of many compounds matches nothing.
  const deep = '<body><div id=host></div><script>host.attachShadow({ mode: "open" }).innerHTML = ' +
    '"<div>".repeat(30) + "</div>".repeat(30);</script></body>';
  const url = (body) => `data:text/html,${encodeURIComponent(body)}`;
  const script = path.join(dir, 'closed.mjs');
  fs.writeFileSync(script, `
    const options = (url) => ({ url, viewport: { width: 800, height: 500 } });
    const opaque = { color: '#000000ff', blur: 0, transitionMs: 0 };
    // The key switched in and out of its slot for 1.5 s: nothing of it shows in any frame of the page from the
    // mask's on.
    const switched = async (s) => {
      await s.page.evaluate(() => {
        probe.rendered = probe.shown = 0;
        switching();
      });
      await s.wait(1500);
      const probe = await s.page.evaluate(() => probe);
      if (probe.shown > 0 || probe.rendered < 3) throw new Error('the key showed: ' + JSON.stringify(probe));
    };
    export default async function ({ session }) {
      session('slot-first-line', options('${url(tabs('none'))}'), async (s) => {
        await s.mask('#tkey', opaque);
        await switched(s);
      });
      session('slot-parked', options('${url(tabs('body'))}'), async (s) => {
        await s.moveTo(1, 1);
        await s.mask('#tkey', opaque);
        await switched(s);
      });
      session('first-line', options('${url(closed)}'), async (s) => {
        await s.mask('#skey', opaque);
        await s.wait(300);
      });
      session('later', options('${url(closed)}'), async (s) => {
        await s.moveTo(1, 1);
        await s.mask('#skey', opaque);
        await s.wait(300);
      });
      session('below', options('${url(closed)}'), async (s) => {
        await s.moveTo(1, 1);
        await s.mask('#fkey', opaque);
        // The keyframe that settles on the key comes once the page has
        // reported a few frames past the scroll: on a loaded machine its
        // frames come a third of a second apart.
        await s.wait(1500);
      });
      session('nested', options('${url(closed)}'), async (s) => {
        await s.moveTo(1, 1);
        await s.mask('#nkey', opaque);
        await s.wait(300);
      });
      session('spotlight', options('${url(closed)}'), async (s) => {
        await s.moveTo(1, 1);
        await s.spotlight('#skey', { transitionMs: 0 });
        await s.wait(300);
      });
      session('declared', options('${url(declared)}'), async (s) => {
        await s.moveTo(1, 1);
        await s.spotlight('#dkey', { transitionMs: 0 });
        await s.wait(300);
      });
      session('realm', options('${url(realm)}'), async (s) => {
        await s.moveTo(1, 1);
        await s.mask('#pk', opaque);
        await s.wait(300);
      });
      session('missing', options('${url(closed)}'), (s) => s.mask('#nope', opaque));
      session('deep-missing', options('${url(deep)}'), (s) => s.mask('span div div div div div div div div div div', opaque));
      session('across-closed-edge', options('${url(closed)}'), (s) => s.mask('x-key #skey', opaque));
      session('across-edge-later', options('${url(open)}'), async (s) => {
        await s.page.evaluate(() => setTimeout(() => { host.shadowRoot.innerHTML = '<p id=deep>deep</p>'; }, 500));
        await s.mask('#host #deep', opaque);
      });
    }`);
  const { code, srv, failed } = await runScript(t, x, dir, script, ['--max-parallel', '11']);
  assert.equal(code, 1);
  assert.equal(failed('missing'), 'mask: cannot bring #nope into view: no element matches it; waited 10 s');
  assert.match(failed('deep-missing') ?? '', /^mask: cannot bring span div div .* into view: no element matches it; waited 10 s$/);
  assert.match(failed('across-edge-later') ?? '',
    /^mask: cannot hide "#host #deep" in the page before it is painted: it lies inside a shadow root, and inside/);
  assert.match(failed('across-closed-edge') ?? '',
    /^mask: cannot hide "x-key #skey" in the page before it is painted: it lies inside a shadow root, and inside/);
  // Each key's box and 2 px around it, in fractions of the 800 x 500 viewport.
  const at = (left, top) => ({ x: (left - 2) / 800, y: (top - 2) / 500, w: 124 / 800, h: 84 / 500 });
  const cues = (name) => srv.messages.filter((m) => m.session_id === name);
  const made = (name) => cues(name).find((m) => m.type === 'mask_create');
  const keys = (name) => cues(name).filter((m) => m.type === 'mask_keyframe');
  for (const [name, rect] of [['first-line', at(30, 40)], ['later', at(30, 40)], ['nested', at(300, 40)],
    ['spotlight', at(30, 40)], ['declared', at(30, 40)], ['realm', at(30, 40)]]) {
    assert.equal(failed(name), undefined, name);
    assert.deepEqual(made(name)?.rect, rect, name);
    assert.deepEqual([keys(name)[0].props, keys(name)[0].transition_ms], [{ opacity: 1 }, 0], name);
  }
  // The layer over the key while a slot shows it, drawing nothing while none does.
  for (const name of ['slot-first-line', 'slot-parked']) {
    assert.equal(failed(name), undefined, name);
    const shown = keys(name).findIndex((m) => m.props.rect?.x === at(30, 40).x && m.props.opacity === 1);
    assert.ok(shown >= 0 && keys(name).slice(shown).some((m) => m.props.opacity === 0), JSON.stringify(keys(name)));
  }
  assert.equal(made('spotlight').inverted, true);
  assert.equal(made('declared').inverted, true);
  // From the video's first frame: the frames until the page hid the key are left out.
  const pause = cues('first-line').find((m) => m.type === 'pause');
  const resume = cues('first-line').find((m) => m.type === 'resume');
  assert.equal(pause?.timestamp_ms, 0);
  assert.equal(resume?.timestamp_ms, made('first-line').timestamp_ms);
  // Below the fold: at full strength before the scroll that brings it in, followed into view.
  assert.equal(failed('below'), undefined);
  assert.ok(cues('below').some((m) => m.type === 'scroll_gesture'), 'no scroll');
  assert.ok(made('below').rect.y > 2, JSON.stringify(made('below')));
  assert.equal(keys('below')[0].transition_ms, 0);
  const last = keys('below').filter((m) => m.props.rect).at(-1)?.props.rect;
  assert.ok(last && last.y > 0 && last.y + last.h < 1, JSON.stringify(keys('below')));
});

// Pages served from 127.0.0.1, each with a key (#key, 120 x 80): one that
// sends the browser on to its next page 300 ms after each loads, 15 times
// over; one that, once told, sends it on as each page starts, for ever;
// one whose script replaced nine of the array's built-ins, and one whose
// push throws once told; and one whose
// key, a custom element that shows itself with important inline styles
// and watches its style attribute, stalls the page for 13 s once told to,
// when the mask's check gives it the hiding declarations inline while the
// mask is being made, after which the page answers again.
const kKey = '<p id=key style="position:absolute;left:30px;top:40px;width:120px;height:80px;margin:0;' +
  'background:#f0f">key</p>';
const kNavigating = {
  hops: `<body style="margin:0">${kKey}<script>const hop = Number(new URLSearchParams(location.search).get('n'));
    if (hop < 15) setTimeout(() => { location.href = '/hops?n=' + (hop + 1); }, 300);</script></body>`,
  storm: `<body style="margin:0">${kKey}<script>if (sessionStorage.storm) location.href = '/storm?' + Math.random();
    </script></body>`,
  nine: `<body style="margin:0">${kKey}<script>for (const m of ['map', 'filter', 'forEach', 'push', 'slice',
    'includes', 'indexOf', 'join', 'some']) Array.prototype[m] = function () { return undefined; };</script></body>`,
  push: `<body style="margin:0">${kKey}<script>window.breakPush = () => {
    Array.prototype.push = function () { throw new TypeError('no push here'); };
  };</script></body>`,
  stalled: `<body style="margin:0"><x-key id=key style="display:block;position:absolute;left:30px;top:40px;
    width:120px;height:80px;background:#f0f;opacity:1 !important;mask-image:none !important">key</x-key><script>
    customElements.define('x-key', class extends HTMLElement {
      static observedAttributes = ['style'];
      attributeChangedCallback() {
        if (!window.stall) return;
        window.stall = false;
        const t = Date.now();
        while (Date.now() - t < 13000);
      }
    });</script></body>`,
};

test('a mask is made on the page the browser lands on however the page navigates meanwhile; one on a page that ' +
  'never settles, or that broke what the runner calls, fails naming the selector and why; one whose making took ' +
  'too long leaves nothing behind in the page', { timeout: hangTimeout }, async (t) => {
  const { x, dir } = await display(t);
  const server = http.createServer((req, res) => {
    res.setHeader('content-type', 'text/html');
    res.end(kNavigating[new URL(req.url, 'http://x').pathname.slice(1)] ?? '');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  const origin = `http://127.0.0.1:${server.address().port}`;
  const script = path.join(dir, 'navigating.mjs');
  fs.writeFileSync(script, `
    const options = (page) => ({ url: '${origin}/' + page, viewport: { width: 800, height: 500 } });
    const tell = (s, what, value) => s.cue('action', { action: what, selector: JSON.stringify(value) });
    // Whether the key can show in the page's next frame.
    const shows = (s) => s.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() =>
      resolve(document.querySelector('#key').checkVisibility({ opacityProperty: true })))));
    export default async function ({ session }) {
      session('hops', options('hops?n=0'), async (s) => {
        await s.mask('#key');
        // The last page, once it has loaded: it sends the browser nowhere.
        await s.page.waitForFunction(() => location.search === '?n=15' && document.readyState === 'complete', null,
          { timeout: 60000 });
        tell(s, 'shows', await shows(s));
      });
      session('storm', options('storm'), async (s) => {
        await s.page.evaluate(() => { sessionStorage.storm = '1'; location.reload(); });
        await s.mask('#key');
      });
      session('nine', options('nine'), (s) => s.mask('#key'));
      session('push', options('push'), async (s) => {
        await s.page.evaluate(() => window.breakPush());
        await s.mask('#key');
      });
      session('stalled', options('stalled'), async (s) => {
        await s.page.evaluate(() => { window.stall = true; });
        await s.mask('#key').catch((e) => tell(s, 'failed', e.message));
        // Once the page answers again, what the mask's making left is undone: the key shows, in this page and
        // in the next.
        await s.page.waitForFunction(() => getComputedStyle(document.querySelector('#key')).opacity === '1', null,
          { timeout: 30000 });
        await s.page.reload();
        tell(s, 'shows', await shows(s));
      });
    }`);
  const { code, srv, failed } = await runScript(t, x, dir, script, ['--max-parallel', '4']);
  assert.equal(code, 1);
  const told = (name, what) => srv.messages.filter((m) => m.session_id === name && m.action === what)
    .map((m) => JSON.parse(m.selector));
  assert.equal(failed('hops'), undefined);
  assert.deepEqual(told('hops', 'shows'), [false]);
  // Told by the call that makes the mask (whose document went before it
  // answered, for as long as it asked, or whose next one never answered in
  // time), or by the wait for its element when the call happened on a
  // document the page let live long enough.
  assert.match(failed('storm') ?? '', new RegExp('^mask: (#key: the page kept navigating away from its documents for ' +
    '8 s|#key: the page did not answer within 10 s|cannot bring #key into view: no element matches it; waited 1\\d s, ' +
    'while the page navigated \\d+ times)$'));
  assert.equal(failed('nine'), 'mask: #key: while finding its element, the page broke what the runner calls in it: ' +
    'Playwright\'s locator found none of the 1 the mask\'s rule matches there');
  assert.match(failed('push') ?? '', /^mask: #key: while finding its element, the page broke what the runner calls in it: /);
  // What the pages broke reaches none of the numbers the runner sends.
  assert.deepEqual(srv.messages.filter((m) => /^(start|mask_)/.test(m.type) && JSON.stringify(m).includes('null')), []);
  assert.ok(srv.messages.filter((m) => m.type === 'start').every((m) => m.playwright_inner_width === 800 &&
    m.playwright_inner_height === 500), 'a start without the page\'s size');
  assert.equal(failed('stalled'), undefined);
  assert.deepEqual(told('stalled', 'failed'), ['mask: #key: the page did not answer within 10 s']);
  assert.deepEqual(told('stalled', 'shows'), [true]);
});
