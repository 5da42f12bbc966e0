#!/usr/bin/env node
// What a mask made from a selector costs in a real page, for the runner's
// sources in a given directory (so that two revisions can be set side by
// side): headless chromium, pages served over http from 127.0.0.1 as a
// user's would come.
//
//  big     N plain elements and one key: how long support.add takes.
//  busy    K elements inserted and K removed on every animation frame: how
//          long add takes, the page's frame rate without and with the mask,
//          the runner's memory before and after 30 s with the mask on, and
//          how long remove takes.
//  shadow  N plain elements and a closed shadow root the HTML declares,
//          holding the key: how long add takes, and whether the key is
//          hidden afterwards (no magenta on a screenshot).
//
//   node --expose-gc bench/mask_cost.mjs [--src DIR] [--label NAME] [--reps N]
//        [--limit SECONDS] [--budget SECONDS] [--only big,busy,shadow]
//
// DIR defaults to this repository's runner/src; it needs playwright-core
// where its own imports find it (a copy of another revision: a node_modules
// link beside its runner/). Every wait is bounded: an add that takes longer
// than --limit (30 s) is given up on and shown as "> 30 s", and the whole
// run stops after --budget (600 s), printing what it has.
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
    '[--limit SECONDS] [--budget SECONDS] [--only big,busy,shadow]\n');
  process.exit(message ? 2 : 0);
}

function parseArgs(argv) {
  const o = { src: path.join(here, '..', 'runner', 'src'), label: null, reps: 3, limitS: 30, budgetS: 600,
    only: new Set(['big', 'busy', 'shadow']) };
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
    else if (a === '--only') {
      o.only = new Set(value().split(',').filter(Boolean));
      for (const s of o.only) if (!['big', 'busy', 'shadow'].includes(s)) usage(`no scenario ${s}`);
    } else if (a === '--help' || a === '-h') usage();
    else usage(`unknown argument ${a}`);
  }
  o.label ??= o.src;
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

const pageCache = new Map();
function pageFor(url) {
  if (pageCache.has(url)) return pageCache.get(url);
  const m = /^\/(big|shadow|busy)\/(\d+)$/.exec(url);
  if (!m) return null;
  const n = Number(m[2]);
  if (n < 2 || n > 1_000_000) return null;
  const body = Buffer.from(m[1] === 'big' ? bigPage(n) : m[1] === 'shadow' ? shadowPage(n) : busyPage(n));
  pageCache.set(url, body);
  return body;
}

function serve() {
  const server = http.createServer((req, res) => {
    const body = pageFor(req.url);
    if (!body) {
      res.writeHead(404, { 'content-type': 'text/plain' }).end('not here');
      return;
    }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'content-length': body.length,
      'cache-control': 'no-store' }).end(body);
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

let browser = null;
let origin = '';

// A page of its own context at `route`, loaded, with the masks' support
// installed; close() ends the context whatever the page is doing.
async function openPage(route) {
  const context = await within(browser.newContext({ viewport: kViewport }), kPageWait, 'new context');
  const close = () => within(context.close(), kPageWait, 'closing the context').catch(() => {});
  try {
    const page = await context.newPage();
    // Installed before the page loads, as a session does.
    const support = await within(MaskSupport.install(page), kPageWait, 'MaskSupport.install');
    const loadStart = performance.now();
    await page.goto(`${origin}${route}`, { waitUntil: 'load', timeout: kPageWait });
    const loadMs = performance.now() - loadStart;
    return { page, support, loadMs, close };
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
// else the check after it proves nothing.
async function timedAdds(route, n, notes, { keyFirst = false } = {}) {
  const r = { times: [], loads: [], hidden: new Set(), failures: [], ran: 0 };
  for (let rep = 0; rep < opts.reps; rep++) {
    if (left() < limitMs + kPageWait) {
      notes.push(`N = ${n}: stopped after ${r.ran} of ${opts.reps} repetitions, the run's budget being spent`);
      break;
    }
    r.ran++;
    let opened;
    try {
      opened = await openPage(route);
    } catch (e) {
      r.failures.push(`page: ${shortText(e)}`);
      continue;
    }
    try {
      r.loads.push(opened.loadMs);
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

// N plain elements: add on a fresh page each time.
async function bigScenario() {
  const rows = [];
  const notes = [];
  for (const n of [10_000, 100_000]) {
    const r = await timedAdds(`/big/${n}`, n, notes);
    rows.push([n.toLocaleString('en'), `${r.times.length}/${r.ran}`, duration(median(r.times)),
      duration(r.times.length ? Math.max(...r.times) : undefined), duration(median(r.loads)),
      [...r.hidden].join('; ') || '-', r.failures.length ? r.failures[0] : '-']);
  }
  table('big page: support.add on N plain elements', ['N', 'done', 'add median', 'add max', 'page load',
    'key hidden', 'failure'], rows, notes);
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

// The page's animation frames per second over `ms`, counted in the page.
async function frameRate(page, ms) {
  const a = await within(page.evaluate(() => window.frameCount()), kPageWait, 'frame count');
  await sleep(ms);
  const b = await within(page.evaluate(() => window.frameCount()), kPageWait, 'frame count');
  return (b.frames - a.frames) / ((b.at - a.at) / 1000);
}

// K elements in and out on every frame.
async function busyScenario() {
  const rows = [];
  const notes = [];
  const kWithMaskMs = 30_000;
  const kRateMs = 5_000;
  for (const k of [20, 2_000]) {
    const row = { k: k.toLocaleString('en') };
    if (left() < limitMs + kWithMaskMs + 2 * kRateMs + kPageWait) {
      notes.push(`K = ${k}: not run, the run's budget being spent`);
      continue;
    }
    let opened;
    try {
      opened = await openPage(`/busy/${k}`);
    } catch (e) {
      notes.push(`K = ${k}: the page failed: ${shortText(e)}`);
      continue;
    }
    try {
      row.fpsOff = (await frameRate(opened.page, kRateMs)).toFixed(1);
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
        row.fpsOn = (await frameRate(opened.page, kRateMs).catch(() => NaN)).toFixed(1);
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
    rows.push([row.k, row.add ?? '-', row.fpsOff ?? '-', row.fpsOn ?? '-', row.rssStart ?? '-', row.rssAfter ?? '-',
      row.rssPeak ?? '-', row.heapStart ?? '-', row.heapAfter ?? '-', row.remove ?? '-', row.heapGone ?? '-',
      row.hidden ?? '-']);
  }
  table('busy page: K elements in and K out per animation frame', ['K', 'add', 'fps off', 'fps on', 'rss start',
    'rss +30s', 'rss peak', 'heap start', 'heap +30s', 'remove', 'heap removed', 'key hidden'], rows,
  [...notes, `rates over ${kRateMs / 1000} s each; memory is the runner's (this process), after a full collection ` +
    `(${collect.how}) except the peak; "+30s" is 30 s after add resolved`]);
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
  browser = await chromium.launch({ executablePath: process.env.TAPELOOM_CHROMIUM || '/usr/bin/chromium',
    headless: true, args: ['--no-sandbox'], timeout: kPageWait });
  const load = os.loadavg().map((l) => l.toFixed(2)).join(' ');
  print(`mask_cost [${opts.label}]`);
  print(`  sources ${opts.src}`);
  print(`  node ${process.version}, chromium ${browser.version()}, ${os.cpus().length} cpus, load ${load}`);
  print(`  ${opts.reps} repetitions, add given up after ${opts.limitS} s, budget ${opts.budgetS} s`);
  print();
  if (opts.only.has('big')) await bigScenario();
  if (opts.only.has('busy')) await busyScenario();
  if (opts.only.has('shadow')) await shadowScenario();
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
