#!/usr/bin/env node
// What a mask made from a selector costs in a real page, for the runner's
// sources in a given directory (so that two revisions can be set side by
// side): headless chromium, pages served over http from 127.0.0.1 as a
// user's would come. When the sources' browser.mjs exports openContext (the
// runner's own launcher, which loads the masks' support as an extension),
// every page with the support is opened through it, a browser of its own
// each; else, and for every page without the support, through
// chromium.launch.
//
//  big     N plain elements and one key: how long support.add takes, right
//          after the load and after the page's first frame, and the page's
//          load with the support installed and without it.
//  busy    K elements inserted and K removed on every animation frame: how
//          long add takes, the page's frame rate and main-thread work
//          without the support, with it and no mask, and with the mask, the
//          runner's memory before and after 30 s with the mask on, and how
//          long remove takes.
//  shadow  N plain elements and a closed shadow root the HTML declares,
//          holding the key: how long add takes, and whether the key is
//          hidden afterwards (no magenta on a screenshot).
//  poll    a page that fetches --poll-kb kB (200; a list runs each size)
//          every 200 ms and shows a piece of each answer, for
//          --poll-seconds (180): its renderer's memory at the start and at
//          the end (after a collection in the page), without the support,
//          with it and no mask, and with the mask on; the three run at
//          once, a browser each, so that they share the machine's load.
//          Run only when named in --only.
//
//   node --expose-gc bench/mask_cost.mjs [--src DIR] [--label NAME] [--reps N]
//        [--limit SECONDS] [--budget SECONDS] [--only big,busy,shadow,poll]
//        [--poll-seconds SECONDS] [--poll-kb KB,...]
//
// DIR defaults to this repository's runner/src; it needs playwright-core
// where its own imports find it (a copy of another revision: a node_modules
// link beside its runner/). Every wait is bounded: an add that takes longer
// than --limit (30 s) is given up on and shown as "> 30 s", and the whole
// run stops after --budget (600 s, plus the poll's time when it runs),
// printing what it has.
//
// Two revisions are compared in interleaved runs, so that both see the same
// drift of the machine's load: alternate them, a few rounds, e.g.
//
//   for round in 1 2 3; do
//     for tree in OLD_CHECKOUT NEW_CHECKOUT; do
//       node --expose-gc bench/mask_cost.mjs --src $tree/runner/src --label $(basename $tree) \
//         --only big,busy --reps 3
//     done
//   done
//
// and, once each, the memory case: --only poll (3 minutes by default).
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import v8 from 'node:v8';
import vm from 'node:vm';
import { createRequire } from 'node:module';
import { spawnSync } from 'node:child_process';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { performance } from 'node:perf_hooks';

const here = path.dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function usage(message) {
  if (message) process.stderr.write(`mask_cost: ${message}\n`);
  process.stderr.write('usage: node [--expose-gc] bench/mask_cost.mjs [--src DIR] [--label NAME] [--reps N] ' +
    '[--limit SECONDS] [--budget SECONDS] [--only big,busy,shadow,poll] [--poll-seconds SECONDS] ' +
    '[--poll-kb KB,...]\n');
  process.exit(message ? 2 : 0);
}

const kScenarios = ['big', 'busy', 'shadow', 'poll'];

function parseArgs(argv) {
  const o = { src: path.join(here, '..', 'runner', 'src'), label: null, reps: 3, limitS: 30, budgetS: null,
    only: new Set(['big', 'busy', 'shadow']), pollS: 180, pollKb: [200] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) usage(`${a} needs a value`);
      return argv[++i];
    };
    const count = (min, max) => {
      const n = Number(value());
      if (!Number.isFinite(n) || n < min || n > max) usage(`${a} takes a number from ${min} to ${max}`);
      return n;
    };
    if (a === '--src') o.src = path.resolve(value());
    else if (a === '--label') o.label = value();
    else if (a === '--reps') o.reps = Math.round(count(1, 20));
    else if (a === '--limit') o.limitS = count(1, 300);
    else if (a === '--budget') o.budgetS = count(10, 3600);
    else if (a === '--poll-seconds') o.pollS = count(10, 3600);
    else if (a === '--poll-kb') {
      o.pollKb = value().split(',').filter(Boolean).map(Number);
      if (!o.pollKb.length || o.pollKb.some((kb) => !Number.isInteger(kb) || kb < 1 || kb > 16384)) {
        usage(`${a} takes sizes in kB from 1 to 16384, separated by commas`);
      }
    } else if (a === '--only') {
      o.only = new Set(value().split(',').filter(Boolean));
      for (const s of o.only) if (!kScenarios.includes(s)) usage(`no scenario ${s}`);
    } else if (a === '--help' || a === '-h') usage();
    else usage(`unknown argument ${a}`);
  }
  o.label ??= o.src;
  // The poll's time is on top of the default budget: it cannot be shorter.
  o.budgetS ??= 600 + (o.only.has('poll') ? o.pollKb.length * (o.pollS + 300) : 0);
  return o;
}

const opts = parseArgs(process.argv.slice(2));
const limitMs = opts.limitS * 1000;
const startedAt = performance.now();
const deadline = startedAt + opts.budgetS * 1000;
const left = () => deadline - performance.now();
// How long a page's load, a screenshot, a context's end may take; only a
// hang takes this long.
const kPageWait = 60_000;
const kViewport = { width: 800, height: 500 };

if (!fs.existsSync(path.join(opts.src, 'mask_page.mjs'))) usage(`no mask_page.mjs in ${opts.src}`);
// playwright-core as the sources under test import it, so that their
// selector engine and this browser are one library's.
const requireFromSrc = createRequire(path.join(opts.src, 'mask_page.mjs'));
const { chromium } = requireFromSrc('playwright-core');
const maskPage = await import(pathToFileURL(path.join(opts.src, 'mask_page.mjs')).href);
const { MaskSupport } = maskPage;
if (typeof MaskSupport?.install !== 'function') usage(`${opts.src}/mask_page.mjs has no MaskSupport.install`);
// The runner's own launcher, in the sources that load the support as an
// extension; older sources have none, and their support is installed in a
// context of a browser launched here.
const openContext = await (async () => {
  const file = path.join(opts.src, 'browser.mjs');
  if (!fs.existsSync(file)) return null;
  const mod = await import(pathToFileURL(file).href);
  return typeof mod.openContext === 'function' ? mod.openContext : null;
})();

// A full collection before each memory reading: with --expose-gc node's
// own, else the same function asked of V8 now.
const collect = (() => {
  if (typeof globalThis.gc === 'function') return { fn: globalThis.gc, how: '--expose-gc' };
  try {
    v8.setFlagsFromString('--expose-gc');
    const fn = vm.runInNewContext('gc');
    if (typeof fn === 'function') return { fn, how: 'exposed at run time' };
  } catch {}
  return { fn: null, how: 'none (readings without a collection)' };
})();

function memory() {
  if (collect.fn) {
    collect.fn();
    collect.fn();
  }
  const m = process.memoryUsage();
  return { rss: m.rss, heap: m.heapUsed };
}
const mb = (bytes) => (bytes === undefined ? '-' : `${(bytes / (1 << 20)).toFixed(1)} MB`);

// ---------------------------------------------------------------------------
// The pages. The key sits in the middle of the document, placed at the
// viewport's top right, so it shows whatever the rows do.

const kKeyBox = 'position:absolute;left:600px;top:20px';
const kKey = '<div class=secret style="width:120px;height:80px;background:#f0f"></div>';
const kKeyPixels = 120 * 80;

function bigPage(n) {
  const half = '<div class=row>text</div>'.repeat(n / 2);
  return `<!doctype html><html><head><title>big ${n}</title></head><body style="margin:0">${half}` +
    `<div style="${kKeyBox}">${kKey}</div>${half}</body></html>`;
}

function shadowPage(n) {
  const half = '<div class=row>text</div>'.repeat(n / 2);
  return `<!doctype html><html><head><title>shadow ${n}</title></head><body style="margin:0">${half}` +
    `<div style="${kKeyBox}"><template shadowrootmode="closed">${kKey}</template></div>${half}</body></html>`;
}

// K elements in, the K oldest out, on every animation frame: the page
// keeps K of them. The page counts its frames.
function busyPage(k) {
  return `<!doctype html><html><head><title>busy ${k}</title></head><body style="margin:0">
<div id=live style="height:300px;overflow:hidden"></div><div style="${kKeyBox}">${kKey}</div>
<script>
  const k = ${k};
  const chunk = '<div><span>x</span></div>'.repeat(k);
  const live = document.getElementById('live');
  live.insertAdjacentHTML('beforeend', chunk);
  let frames = 0;
  window.frameCount = () => ({ frames, at: performance.now() });
  const step = () => {
    frames++;
    live.insertAdjacentHTML('beforeend', chunk);
    for (let i = 0; i < k; i++) live.firstElementChild.remove();
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
</script></body></html>`;
}

// Every 200 ms, `kb` kB fetched (each time another URL, never from a cache)
// and read whole, and a piece of it shown, as a page that polls for news
// does. The page counts its answers.
function pollPage(kb) {
  return `<!doctype html><html><head><title>poll ${kb} kB</title></head><body style="margin:0">
<div id=news style="height:300px;overflow:hidden;font:12px monospace"></div><div style="${kKeyBox}">${kKey}</div>
<script>
  let polls = 0;
  let bytes = 0;
  let failed = 0;
  window.pollCount = () => ({ polls, bytes, failed });
  const news = document.getElementById('news');
  setInterval(async () => {
    try {
      const text = await (await fetch('/data/${kb}?n=' + (polls + failed) + '-' + Date.now())).text();
      polls++;
      bytes += text.length;
      news.textContent = polls + ': ' + text.slice(polls % 1000, polls % 1000 + 400);
    } catch {
      failed++;
    }
  }, 200);
</script></body></html>`;
}

// `kb` kB of JSON rows.
function pollData(kb) {
  const size = kb * 1024;
  let text = '[';
  for (let i = 0; ; i++) {
    const row = `${i ? ',' : ''}{"id":${i},"name":"row ${i}","value":${(i * 7919) % 10007}}`;
    if (text.length + row.length + 1 > size) break;
    text += row;
  }
  return `${text}]`.padEnd(size, ' ');
}

// What each route makes, and the N it takes.
const kRoutes = {
  big: { make: bigPage, min: 2, max: 1_000_000 },
  shadow: { make: shadowPage, min: 2, max: 1_000_000 },
  busy: { make: busyPage, min: 1, max: 1_000_000 },
  poll: { make: pollPage, min: 1, max: 16384 },
  data: { make: pollData, min: 1, max: 16384, type: 'application/json' },
};

const pageCache = new Map();
// The body and type of what the server answers at `url`, or null.
function pageFor(url) {
  const m = /^\/(big|shadow|busy|poll|data)\/(\d+)(\?.*)?$/.exec(url);
  if (!m) return null;
  const key = `${m[1]}/${m[2]}`;
  if (pageCache.has(key)) return pageCache.get(key);
  const route = kRoutes[m[1]];
  const n = Number(m[2]);
  if (n < route.min || n > route.max) return null;
  const answer = { body: Buffer.from(route.make(n)), type: route.type ?? 'text/html; charset=utf-8' };
  pageCache.set(key, answer);
  return answer;
}

function serve() {
  const server = http.createServer((req, res) => {
    const answer = pageFor(req.url);
    if (!answer) {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not here');
      return;
    }
    res.writeHead(200, { 'content-type': answer.type, 'content-length': answer.body.length,
      'cache-control': 'no-store' }).end(answer.body);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// ---------------------------------------------------------------------------
// Bounded calls.

// Calls `fn` and waits at most `ms` for what it gives: { ms, value } when it
// resolved, { ms, error } when it threw or rejected, { ms, late: true } when
// it had not settled by then (it goes on; its answer is dropped).
async function timed(fn, ms) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve({ late: true }), ms);
  });
  const t0 = performance.now();
  let call;
  try {
    call = Promise.resolve(fn());
  } catch (error) {
    call = Promise.reject(error);
  }
  const settled = call.then((value) => ({ value, ms: performance.now() - t0 }),
    (error) => ({ error, ms: performance.now() - t0 }));
  const r = await Promise.race([settled, late]);
  clearTimeout(timer);
  return r.late ? { late: true, ms: performance.now() - t0 } : r;
}

// What a bounded call's promise gives, or throws on a failure or a hang.
async function within(promise, ms, what) {
  const r = await timed(() => promise, ms);
  if (r.late) throw new Error(`${what}: no answer within ${ms / 1000} s`);
  if (r.error) throw r.error;
  return r.value;
}

const shortText = (e) => String(e?.message ?? e).split('\n')[0].slice(0, 70);

function duration(ms) {
  if (ms === Infinity) return `> ${opts.limitS} s`;
  if (ms === undefined || Number.isNaN(ms)) return '-';
  return ms < 1000 ? `${ms.toFixed(0)} ms` : `${(ms / 1000).toFixed(2)} s`;
}

// A timed call as the tables give it.
const outcome = (r) => (r.late ? `> ${opts.limitS} s` : r.error ? `failed: ${shortText(r.error)}` : duration(r.ms));

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  if (!s.length) return undefined;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

// ---------------------------------------------------------------------------
// The browser and its pages.

// How many pixels of what the page shows are magenta (within 64 of #f0f in
// each channel), from a screenshot of the viewport.
async function magentaShown(page, ms = kPageWait) {
  const png = await within(page.screenshot({ type: 'png', timeout: ms }), ms, 'screenshot');
  const raw = spawnSync('ffmpeg', ['-v', 'error', '-i', 'pipe:0', '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'],
    { input: png, maxBuffer: 64 << 20, timeout: 30_000 });
  if (raw.status !== 0) throw new Error(`ffmpeg could not read the screenshot: ${raw.stderr || raw.error}`);
  let n = 0;
  for (let i = 0; i + 2 < raw.stdout.length; i += 3) {
    n += raw.stdout[i] >= 191 && raw.stdout[i + 1] <= 64 && raw.stdout[i + 2] >= 191;
  }
  return n;
}

function hiddenText(magenta) {
  if (typeof magenta !== 'number') return magenta ?? '-';
  return magenta === 0 ? 'yes' : `no (${magenta} px shown)`;
}

// The browser launched here: every page without the support, and every
// page of sources that have no launcher of their own.
let browser = null;
let origin = '';

const launch = () => within(chromium.launch({ executablePath: process.env.TAPELOOM_CHROMIUM || '/usr/bin/chromium',
  headless: true, args: ['--no-sandbox'], timeout: kPageWait }), kPageWait, 'launching chromium');

// A page at `route`, loaded, with the masks' support installed unless
// `support` is false; close() ends its context (or, through the sources'
// launcher, its browser) whatever the page is doing. A page without the
// support, or of sources without a launcher, is in a context of its own in
// `own`, a browser launched here, or else in the shared one.
async function openPage(route, { support = true, own = null } = {}) {
  let context;
  let page = null;
  let close;
  if (support && openContext) {
    const opened = await within(openContext({ headless: true, args: ['--no-sandbox'], viewport: kViewport }),
      kPageWait, 'openContext');
    ({ context, page } = opened);
    close = () => within(Promise.resolve().then(() => opened.close()), kPageWait, 'closing the browser')
      .catch(() => {});
  } else {
    context = await within((own ?? browser).newContext({ viewport: kViewport }), kPageWait, 'new context');
    close = () => within(context.close(), kPageWait, 'closing the context').catch(() => {});
  }
  try {
    page ??= await context.newPage();
    // Installed before the page loads, as a session does.
    const installed = support ? await within(MaskSupport.install(page), kPageWait, 'MaskSupport.install') : null;
    const loadStart = performance.now();
    await page.goto(`${origin}${route}`, { waitUntil: 'load', timeout: kPageWait });
    const loadMs = performance.now() - loadStart;
    return { page, context, support: installed, loadMs, close };
  } catch (e) {
    await close();
    throw e;
  }
}

// The add every scenario times: the key's selector, hiding.
const addKey = (support) => timed(() => support.add('m', ['.secret'], true), limitMs);

// ---------------------------------------------------------------------------
// Tables.

const out = [];
function print(line = '') {
  out.push(line);
  process.stdout.write(`${line}\n`);
}

function table(title, headers, rows, notes = []) {
  const widths = headers.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => cells.map((c, i) => String(c).padEnd(widths[i])).join('  ').trimEnd();
  print(`${title} [${opts.label}]`);
  print(line(headers));
  print(line(widths.map((w) => '-'.repeat(w))));
  for (const r of rows) print(line(r));
  for (const n of notes) print(`  ${n}`);
  print();
}

// ---------------------------------------------------------------------------
// Scenarios.

// `opts.reps` adds of the key, each on a fresh page at `route` (N = `n`):
// their times, the page loads, what showed after each, the failures; notes
// go to `notes`. With `keyFirst`, checks that the key shows before the mask,
// else the check after it proves nothing. With `drawn`, the add waits for
// the page's first frame to be drawn, so that it times the mask alone and
// not the page's first style and layout, which an add right after the load
// waits behind. With `bare`, each repetition
// first loads the page without the support, for the loads' times beside
// those with it.
async function timedAdds(route, n, notes, { keyFirst = false, bare = false, drawn = false } = {}) {
  const r = { times: [], loads: [], bareLoads: [], hidden: new Set(), failures: [], ran: 0 };
  for (let rep = 0; rep < opts.reps; rep++) {
    if (left() < limitMs + kPageWait) {
      notes.push(`N = ${n}: stopped after ${r.ran} of ${opts.reps} repetitions, the run's budget being spent`);
      break;
    }
    r.ran++;
    if (bare) {
      try {
        const plain = await openPage(route, { support: false });
        r.bareLoads.push(plain.loadMs);
        await plain.close();
      } catch (e) {
        r.failures.push(`page without the support: ${shortText(e)}`);
      }
    }
    let opened;
    try {
      opened = await openPage(route);
    } catch (e) {
      r.failures.push(`page: ${shortText(e)}`);
      continue;
    }
    try {
      r.loads.push(opened.loadMs);
      if (drawn) {
        await within(opened.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)))),
          kPageWait, 'the first frame');
      }
      if (keyFirst) {
        const before = await magentaShown(opened.page).catch(() => -1);
        if (before < kKeyPixels / 2) notes.push(`N = ${n}: the key showed only ${before} px before the mask`);
      }
      const added = await addKey(opened.support);
      if (added.late) r.times.push(Infinity);
      else if (added.error) r.failures.push(shortText(added.error));
      else r.times.push(added.ms);
      if (!added.late) {
        r.hidden.add(hiddenText(await magentaShown(opened.page).catch((e) => `screenshot failed: ${shortText(e)}`)));
      }
    } finally {
      await opened.close();
    }
  }
  return r;
}

// N plain elements: add on a fresh page each time, right after the load and
// after the page's first frame.
async function bigScenario() {
  const rows = [];
  const notes = [];
  for (const n of [10_000, 100_000]) {
    for (const drawn of [false, true]) {
      const r = await timedAdds(`/big/${n}`, n, notes, { bare: !drawn, drawn });
      rows.push([n.toLocaleString('en'), drawn ? 'first frame' : 'load', `${r.times.length}/${r.ran}`,
        duration(median(r.times)), duration(r.times.length ? Math.max(...r.times) : undefined),
        drawn ? '-' : duration(median(r.bareLoads)), duration(median(r.loads)), [...r.hidden].join('; ') || '-',
        r.failures.length ? r.failures[0] : '-']);
    }
  }
  table('big page: support.add on N plain elements', ['N', 'add after', 'done', 'add median', 'add max',
    'load bare', 'load support', 'key hidden', 'failure'], rows,
  [...notes, 'loads are medians, "bare" without the support, "support" with it installed and no mask yet',
    '"add after": right after the load (the add waits behind the page\'s first style and layout), or after ' +
    'the page\'s first frame (the mask alone)']);
}

// A page whose HTML declares a closed shadow root holding the key.
async function shadowScenario() {
  const rows = [];
  const notes = [];
  for (const n of [10_000, 100_000]) {
    const r = await timedAdds(`/shadow/${n}`, n, notes, { keyFirst: true });
    rows.push([n.toLocaleString('en'), `${r.times.length}/${r.ran}`, duration(median(r.times)),
      duration(r.times.length ? Math.max(...r.times) : undefined), [...r.hidden].join('; ') || '-',
      r.failures.length ? r.failures[0] : '-']);
  }
  table('closed shadow root declared in the HTML, among N plain elements', ['N', 'done', 'add median', 'add max',
    'key hidden after add', 'failure'], rows, notes);
}

// A protocol session of the bench's own on each page, for the renderer's
// metrics.
const sessions = new WeakMap();
async function sessionOf(page) {
  if (!sessions.has(page)) {
    const session = await within(page.context().newCDPSession(page), kPageWait, 'protocol session');
    await within(session.send('Performance.enable'), kPageWait, 'Performance.enable');
    sessions.set(page, session);
  }
  return sessions.get(page);
}

// How long the page's main thread has worked (its tasks, whichever world
// ran them) by the renderer's clock `at`, both in seconds.
async function taskSeconds(page) {
  const session = await sessionOf(page);
  const { metrics } = await within(session.send('Performance.getMetrics'), kPageWait, 'Performance.getMetrics');
  const metric = (name) => metrics.find((m) => m.name === name)?.value ?? NaN;
  return { work: metric('TaskDuration'), at: metric('Timestamp') };
}

// The page's animation frames per second, counted in the page, and the
// share of the time its main thread worked, in percent: the medians of
// `opts.reps` spans of `ms` each.
async function pageRate(page, ms) {
  const fps = [];
  const work = [];
  for (let rep = 0; rep < opts.reps; rep++) {
    const workA = await taskSeconds(page);
    const a = await within(page.evaluate(() => window.frameCount()), kPageWait, 'frame count');
    await sleep(ms);
    const b = await within(page.evaluate(() => window.frameCount()), kPageWait, 'frame count');
    const workB = await taskSeconds(page);
    fps.push((b.frames - a.frames) / ((b.at - a.at) / 1000));
    work.push((100 * (workB.work - workA.work)) / (workB.at - workA.at));
  }
  return { fps: median(fps), work: median(work) };
}

const rateText = (rate) => (rate ? [rate.fps.toFixed(1), `${rate.work.toFixed(0)}%`] : ['-', '-']);

// K elements in and out on every frame.
async function busyScenario() {
  const rows = [];
  const memoryRows = [];
  const notes = [];
  const kWithMaskMs = 30_000;
  const kRateMs = 5_000;
  for (const k of [20, 2_000]) {
    const row = { k: k.toLocaleString('en') };
    if (left() < limitMs + kWithMaskMs + 3 * opts.reps * kRateMs + kPageWait) {
      notes.push(`K = ${k}: not run, the run's budget being spent`);
      continue;
    }
    // First the same page without the support at all.
    try {
      const plain = await openPage(`/busy/${k}`, { support: false });
      try {
        row.bare = await pageRate(plain.page, kRateMs);
      } finally {
        await plain.close();
      }
    } catch (e) {
      notes.push(`K = ${k}: the page without the support failed: ${shortText(e)}`);
    }
    let opened;
    try {
      opened = await openPage(`/busy/${k}`);
    } catch (e) {
      notes.push(`K = ${k}: the page failed: ${shortText(e)}`);
      continue;
    }
    try {
      row.off = await pageRate(opened.page, kRateMs);
      const start = memory();
      row.rssStart = mb(start.rss);
      row.heapStart = mb(start.heap);
      // The peak over the time with the mask on, read without a collection.
      let peak = 0;
      const sampler = setInterval(() => {
        peak = Math.max(peak, process.memoryUsage().rss);
      }, 250);
      const callAt = performance.now();
      let r;
      try {
        r = await addKey(opened.support);
        row.add = outcome(r);
        if (r.late || r.error) {
          notes.push(`K = ${k}: add ${r.late ? 'had not resolved' : 'failed'}; the rate and memory with the mask ` +
            'are those of the page while add was pending');
        }
        row.on = await pageRate(opened.page, kRateMs).catch(() => null);
        // 30 s with the mask on: from add's answer, or from the call when
        // there was none.
        const onSince = r.late || r.error ? callAt : callAt + r.ms;
        const wait = onSince + kWithMaskMs - performance.now();
        if (wait > 0) await sleep(wait);
      } finally {
        clearInterval(sampler);
      }
      const after = memory();
      row.rssAfter = mb(after.rss);
      row.heapAfter = mb(after.heap);
      row.rssPeak = mb(Math.max(peak, after.rss));
      row.hidden = hiddenText(await magentaShown(opened.page, 15_000)
        .catch((e) => `screenshot failed: ${shortText(e)}`));
      if (r.value && typeof r.value.remove === 'function') {
        const removed = await timed(() => r.value.remove(), limitMs);
        row.remove = outcome(removed);
        const gone = memory();
        row.heapGone = mb(gone.heap);
      } else {
        row.remove = '-';
      }
    } catch (e) {
      notes.push(`K = ${k}: ${shortText(e)}`);
    } finally {
      await opened.close();
    }
    const [fpsBare, workBare] = rateText(row.bare);
    const [fpsOff, workOff] = rateText(row.off);
    const [fpsOn, workOn] = rateText(row.on);
    rows.push([row.k, row.add ?? '-', fpsBare, fpsOff, fpsOn, workBare, workOff, workOn, row.remove ?? '-',
      row.hidden ?? '-']);
    memoryRows.push([row.k, row.rssStart ?? '-', row.rssAfter ?? '-', row.rssPeak ?? '-', row.heapStart ?? '-',
      row.heapAfter ?? '-', row.heapGone ?? '-']);
  }
  table('busy page: K elements in and K out per animation frame', ['K', 'add', 'fps bare', 'fps no mask', 'fps mask',
    'work bare', 'work no mask', 'work mask', 'remove', 'key hidden'], rows,
  [...notes, `rates are medians of ${opts.reps} spans of ${kRateMs / 1000} s: "bare" without the support, ` +
    '"no mask" with it installed, "mask" once add resolved; work is the time the page\'s main thread ran tasks, ' +
    'in percent']);
  table('busy page: the runner\'s memory', ['K', 'rss start', 'rss +30s', 'rss peak', 'heap start', 'heap +30s',
    'heap removed'], memoryRows, [`this process's, after a full collection (${collect.how}) except the peak; ` +
    '"+30s" is 30 s after add resolved']);
}

// ---------------------------------------------------------------------------
// The browser's processes, as /proc shows them.

// Every process: its parent, its CPU time so far (in clock ticks) and its
// command line's words.
function processes() {
  const all = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      // The command's name, in parentheses, may hold spaces and parentheses.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      // Chromium's children write their whole command line over argv[0].
      const cmdline = fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').split(/[\0 ]/);
      all.set(Number(name), { ppid: Number(fields[1]), cpu: Number(fields[11]) + Number(fields[12]), cmdline });
    } catch {
      // Gone meanwhile.
    }
  }
  return all;
}

// The ids of the processes below `root`, of `all` (processes()).
function descendants(root, all = processes()) {
  const found = [];
  const children = new Map();
  for (const [pid, p] of all) {
    if (!children.has(p.ppid)) children.set(p.ppid, []);
    children.get(p.ppid).push(pid);
  }
  const todo = [root];
  while (todo.length) {
    for (const child of children.get(todo.pop()) ?? []) {
      found.push(child);
      todo.push(child);
    }
  }
  return found;
}

const isChromium = (p) => /chrom/.test(path.basename(p.cmdline[0] ?? ''));

// Runs `fn` and gives the process id of the browser it started (a browser
// process being one without a --type), or null.
async function startedBrowser(fn) {
  const before = new Set(descendants(process.pid));
  await fn();
  const all = processes();
  const fresh = descendants(process.pid, all).filter((pid) => !before.has(pid));
  const browsers = fresh.filter((pid) => isChromium(all.get(pid)) &&
    !all.get(pid).cmdline.some((a) => a.startsWith('--type=')));
  return browsers.find((pid) => !browsers.includes(all.get(pid).ppid)) ?? null;
}

// The renderer of `page` among those of the browser `pid`: the one that
// works the most while the page keeps its main thread busy for a while
// (the protocol tells no page's process, and the renderer that worked the
// most in all may be one the page left when it navigated).
async function pageRenderer(pid, page) {
  if (pid === null) return null;
  const cpu = () => {
    const all = processes();
    return new Map(descendants(pid, all).filter((r) => all.get(r).cmdline.includes('--type=renderer'))
      .map((r) => [r, all.get(r).cpu]));
  };
  const before = cpu();
  await within(page.evaluate(() => {
    const until = performance.now() + 500;
    while (performance.now() < until);
  }), kPageWait, 'busying the page');
  let best = null;
  for (const [r, ticks] of cpu()) {
    const worked = ticks - (before.get(r) ?? 0);
    if (!best || worked > best.worked) best = { r, worked };
  }
  return best?.r ?? null;
}

// The process's proportional set size and resident set size, in bytes, or
// nulls once it is gone.
function processMemory(pid) {
  const kb = (file, field) => {
    try {
      const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(fs.readFileSync(`/proc/${pid}/${file}`, 'utf8'));
      return m ? Number(m[1]) * 1024 : null;
    } catch {
      return null;
    }
  };
  return { pss: kb('smaps_rollup', 'Pss'), rss: kb('status', 'VmRSS') };
}

// The proportional set size of each process of the browser `pid` (itself
// and all below it), in bytes, by process id, with the process's kind
// ("browser", "renderer", "utility network"...).
function browserPss(pid) {
  const each = new Map();
  if (pid === null) return each;
  const all = processes();
  for (const p of [pid, ...descendants(pid, all)]) {
    const words = all.get(p)?.cmdline ?? [];
    const flag = (name) => words.find((w) => w.startsWith(`--${name}=`))?.slice(name.length + 3);
    const kind = [flag('type') ?? 'browser', flag('utility-sub-type')?.split('.')[0]].filter(Boolean).join(' ');
    each.set(p, { kind, pss: processMemory(p).pss ?? 0 });
  }
  return each;
}

// How much the browser's processes grew from `start` to `end` (as
// browserPss gives them), as text: in all (with how many processes were
// started meanwhile, counted whole), and the one that grew the most of
// those other than `renderer` that were there at the start.
function browserGrowth(start, end, renderer) {
  let all = 0;
  let born = 0;
  let top = null;
  for (const [pid, { kind, pss }] of end) {
    const grown = pss - (start.get(pid)?.pss ?? 0);
    all += grown;
    if (!start.has(pid)) born++;
    else if (pid !== renderer && (!top || grown > top.grown)) top = { kind, grown };
  }
  for (const [pid, { pss }] of start) if (!end.has(pid)) all -= pss;
  return { all: `${mb(all)}${born ? ` (${born} new)` : ''}`, top: top ? `${top.kind} ${mb(top.grown)}` : '-' };
}

// ---------------------------------------------------------------------------
// The memory of a page that keeps fetching.

// One variant's reading: its renderer's memory after a collection in the
// page, the page's JavaScript heap, and how many answers it has read.
async function pollReading(v) {
  const session = await sessionOf(v.opened.page);
  await within(session.send('HeapProfiler.collectGarbage'), kPageWait, 'collecting the page\'s garbage');
  const heap = await within(session.send('Runtime.getHeapUsage'), kPageWait, 'the page\'s heap');
  const count = await within(v.opened.page.evaluate(() => window.pollCount()), kPageWait, 'poll count');
  return { ...processMemory(v.renderer), browser: browserPss(v.browserPid), heap: heap.usedSize, ...count };
}

async function pollScenario() {
  const kWarmMs = 5_000;
  const variants = [{ name: 'no support', support: false, mask: false },
    { name: 'support, no mask', support: true, mask: false },
    { name: 'mask', support: true, mask: true }];
  for (const kb of opts.pollKb) {
    const rows = [];
    const notes = [];
    if (left() < opts.pollS * 1000 + kWarmMs + limitMs + 4 * kPageWait) {
      print(`poll ${kb} kB: not run, the run's budget being spent`);
      continue;
    }
    const open = [];
    try {
      // One at a time, so that each browser's processes are told apart.
      for (const spec of variants) {
        const v = { ...spec, own: null };
        open.push(v);
        v.browserPid = await startedBrowser(async () => {
          if (!v.support || !openContext) v.own = await launch();
          v.opened = await openPage(`/poll/${kb}`, { support: v.support, own: v.own });
        });
      }
      await sleep(kWarmMs);
      for (const v of open) {
        if (v.mask) {
          const r = await addKey(v.opened.support);
          v.add = outcome(r);
          if (r.late || r.error) notes.push(`the mask's add ${r.late ? 'had not resolved' : 'failed'}`);
        }
      }
      for (const v of open) {
        v.renderer = await pageRenderer(v.browserPid, v.opened.page);
        v.start = await pollReading(v);
      }
      const startedAt = performance.now();
      await sleep(Math.min(opts.pollS * 1000, left() - 2 * kPageWait));
      const seconds = (performance.now() - startedAt) / 1000;
      for (const v of open) {
        v.end = await pollReading(v);
        if (v.mask) {
          v.hidden = hiddenText(await magentaShown(v.opened.page, 15_000)
            .catch((e) => `screenshot failed: ${shortText(e)}`));
        }
        const grown = (field) => (v.end[field] === null || v.start[field] === null ? undefined :
          v.end[field] - v.start[field]);
        const browser = browserGrowth(v.start.browser, v.end.browser, v.renderer);
        const rate = grown('pss') === undefined ? '-' : `${(grown('pss') / (1 << 20) / seconds).toFixed(2)} MB/s`;
        rows.push([v.name, v.renderer ?? '-', v.end.polls - v.start.polls, v.end.failed, mb(v.start.pss ?? undefined),
          mb(v.end.pss ?? undefined), mb(grown('pss')), rate, mb(grown('rss')), browser.all, browser.top,
          mb(v.start.heap), mb(v.end.heap), v.add ?? '-', v.hidden ?? '-']);
      }
      notes.push(`${seconds.toFixed(0)} s from the first reading to the last, the three pages at once, a browser each`);
    } catch (e) {
      notes.push(`failed: ${shortText(e)}`);
    } finally {
      for (const v of open) {
        await v.opened?.close();
        if (v.own) await within(v.own.close(), kPageWait, 'closing the browser').catch(() => {});
      }
    }
    table(`poll: ${kb} kB every 200 ms, the renderer's memory`, ['page', 'renderer', 'polls', 'failed', 'pss start',
      'pss end', 'pss grown', 'pss rate', 'rss grown', 'browser grown', 'most grown of the rest', 'js heap start',
      'js heap end', 'add', 'key hidden'], rows,
    [...notes, 'the renderer is the page\'s (the one that works while the page is kept busy), read after a ' +
      'collection in the page (/proc smaps_rollup Pss, status VmRSS); the start is read once the mask is made; ' +
      '"browser" is the Pss of all its processes, "the rest" those other than the page\'s renderer; Playwright\'s ' +
      'own session has the Network domain on in every page, so a page without the support may grow too']);
  }
}

// ---------------------------------------------------------------------------

// Whatever happens, the run ends: past its budget, with what it printed.
const watchdog = setTimeout(() => {
  process.stdout.write(`mask_cost [${opts.label}]: budget of ${opts.budgetS} s spent, stopping\n`);
  process.exit(3);
}, opts.budgetS * 1000 + 90_000);
watchdog.unref();

const server = await serve();
origin = `http://127.0.0.1:${server.address().port}`;
let status = 0;
try {
  if (typeof maskPage.registerMaskEngine === 'function') await maskPage.registerMaskEngine();
  browser = await launch();
  const load = os.loadavg().map((l) => l.toFixed(2)).join(' ');
  print(`mask_cost [${opts.label}]`);
  print(`  sources ${opts.src}`);
  print(`  the support ${openContext ? 'loaded by the sources\' openContext, a browser per page' :
    'installed in a context of a browser launched here'}`);
  print(`  node ${process.version}, chromium ${browser.version()}, ${os.cpus().length} cpus, load ${load}`);
  print(`  ${opts.reps} repetitions, add given up after ${opts.limitS} s, budget ${opts.budgetS} s`);
  print();
  if (opts.only.has('big')) await bigScenario();
  if (opts.only.has('busy')) await busyScenario();
  if (opts.only.has('shadow')) await shadowScenario();
  if (opts.only.has('poll')) await pollScenario();
  print(`mask_cost [${opts.label}]: ${((performance.now() - startedAt) / 1000).toFixed(0)} s, load at the end ` +
    `${os.loadavg().map((l) => l.toFixed(2)).join(' ')}`);
} catch (e) {
  process.stderr.write(`mask_cost [${opts.label}]: ${e?.stack ?? e}\n`);
  status = 1;
} finally {
  await within(browser?.close() ?? Promise.resolve(), kPageWait, 'closing the browser').catch(() => {});
  server.close();
}
process.exit(status);
