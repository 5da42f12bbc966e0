// 500 masks in one page: the support's cost per mask and per frame.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MaskSupport } from '../src/mask_page.mjs';
import { hangTimeout } from './support/fake_tapeloom.mjs';
import { box, html, openPage, reported, sleep } from './support/mask_page.mjs';

test('500 masks: one loop per document measures them all, a later mask is made as fast as the first, and only ' +
  'changes are reported', { timeout: hangTimeout }, async (t) => {
  const rows = Array.from({ length: 500 }, (_, i) => `<p id=r${i} style="${box((i % 25) * 32, Math.floor(i / 25) * 24, 30, 20)};margin:0"></p>`);
  const page = await openPage(t, html(`<body style="margin:0;height:3000px">${rows.join('')}</body>`));
  const support = await MaskSupport.install(page);
  // Ten made one after another, 480 at once, then ten more one after another.
  const oneByOne = async (from) => {
    const start = Date.now();
    for (let i = from; i < from + 10; i++) tracked[i] = await support.add(`m${i}`, [`#r${i}`], true);
    return Date.now() - start;
  };
  const tracked = [];
  const first = await oneByOne(0);
  await Promise.all(Array.from({ length: 480 }, async (_, k) => {
    tracked[k + 10] = await support.add(`m${k + 10}`, [`#r${k + 10}`], true);
  }));
  const last = await oneByOne(490);
  // Each frame now measures 490 masks, which a loaded machine makes the last
  // ten wait for a few hundred ms each (2.4 s in all seen beside the suite);
  // the hand-overs the 480 once queued held the ten for 9 s.
  assert.ok(last < first * 3 + 3000, `the first 10 took ${first} ms, the last 10 ${last} ms`);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('#r499')).opacity), '0');
  const all = Promise.all(tracked.map((m, i) => reported(m, (b) => b[0]?.[1] === Math.floor(i / 25) * 24 - 30)));
  await page.evaluate(() => scrollBy(0, 30));
  await all;
  // At rest, once the changes have been told (late on a busy machine), the page reports nothing.
  let reports = 0;
  for (const m of tracked) m.listen(() => reports++);
  const quiet = [];
  for (let i = 0; i < 40 && quiet.at(-1) !== 0; i++) {
    reports = 0;
    await sleep(300);
    quiet.push(reports);
  }
  assert.equal(quiet.at(-1), 0, `reports in each 300 ms: ${quiet}`);
});
