// The reader of closed shadow roots, with real chromium: what the pages'
// supports list is read, however deep and in whichever frame, every closed
// root in it is handed over, and a page that asks for reads all the time
// gets one at a time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MaskSupport } from '../src/mask_page.mjs';
import { hangTimeout } from './support/fake_tapeloom.mjs';
import { html, openPage, pageWait, protocolSent, serve } from './support/mask_page.mjs';

const key = (id) => `<p id=${id} style="margin:0">k</p>`;
const closed = (inside) => `<div><template shadowrootmode=closed>${inside}</template></div>`;
const srcdoc = (body) => body.replace(/&/g, '&amp;').replace(/"/g, '&quot;');

// The top page (127.0.0.1): a key in a closed root its HTML declares, one in
// a closed root inside another, one under 200 nested elements (deeper than
// one question to the browser reaches), and an open root; a frame of
// another origin of the same site (another port), which its parent's
// script cannot reach but which shares its process, holding a sandboxed
// frame of its own; and a frame of another site (localhost), in a process
// of its own. Each frame has a key in a closed root of its own HTML.
const kTop = (other) => `<body>${closed(key('declared'))}${closed(`${key('outer')}${closed(key('inner'))}`)}
  ${'<div>'.repeat(200)}${closed(key('deep'))}${'</div>'.repeat(200)}
  <div><template shadowrootmode=open>${key('open')}</template></div>
  <iframe id=port src="http://127.0.0.1:${other}/port"></iframe>
  <iframe id=site src="http://localhost:${other}/site"></iframe></body>`;
const kPages = {
  '/port': `<body>${closed(key('port'))}<iframe id=sandboxed sandbox="allow-scripts"
    srcdoc="${srcdoc(closed(key('sandboxed')))}"></iframe></body>`,
  '/site': `<body>${closed(key('site'))}</body>`,
};

test('what the supports list is read: every closed root in it is handed over, however deep, in frames of ' +
  'another origin reached through their frame elements and in frames of another site', { timeout: hangTimeout },
async (t) => {
  const top = await serve(t, { '/': kTop(new URL(await serve(t, kPages)).port) });
  const page = await openPage(t, html('<body></body>'));
  const support = await MaskSupport.install(page);
  await page.goto(top, { timeout: pageWait });
  await Promise.all(page.frames().map((f) => f.waitForLoadState('load', { timeout: pageWait })));
  await support.readRoots();
  // A spotlight's element is found in a closed root only once its document's
  // support has been handed that root.
  const found = async (chain) => (await support.add(`find ${chain.join(' ')}`, chain, false)).element.count();
  for (const id of ['declared', 'outer', 'inner', 'deep', 'open']) assert.equal(await found([`#${id}`]), 1, id);
  assert.equal(await found(['#port', '#port']), 1, 'port');
  assert.equal(await found(['#port', '#sandboxed', '#sandboxed']), 1, 'sandboxed');
  assert.equal(await found(['#site', '#site']), 1, 'site');
});

test('a page that asks for reads all the time gets one read at a time and at most one more, however often it asks',
  { timeout: hangTimeout }, async (t) => {
    const page = await openPage(t, html('<body></body>'));
    const sent = protocolSent(page);
    const questions = () => sent.filter((m) => /^Runtime\.callFunctionOn eachFrom/.test(m)).length;
    const support = await MaskSupport.install(page);
    await page.goto(html(`<body><div id=t></div><script>t.setHTMLUnsafe('${closed(key('k'))}')</script></body>`),
      { timeout: pageWait });
    const before = questions();
    await Promise.all(Array.from({ length: 500 }, () => support.readRoots()));
    assert.equal(questions() - before, 2);
    assert.equal(await (await support.add('find', ['#k'], false)).element.count(), 1);
  });
