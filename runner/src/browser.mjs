// Launches Debian's chromium as a real (headful) window on the X display and
// finds the process id that owns that window. Each browser has a profile of
// its own in a folder the run makes (and removes once the browser is
// closed), with the run's extension loaded, which runs the masks' support
// in every document (mask_page.mjs).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { launchFailure } from './launch_error.mjs';
import { kNoExtension, supportRuns, writeSupportExtension } from './mask_page.mjs';
import { answerWithin, orWithin } from './within.mjs';

// How long the browser may take to open its window, and the page to answer
// each call while a session starts. A healthy page answers within a few
// seconds even on a machine with a busy loop on every core; the longest wait
// is the page's fonts, which the page itself gives up on after 10 s (and then
// answers), so this leaves 20 s of margin past that. Only a page whose main
// thread never comes back (a script stuck in a loop) reaches it, and without
// it the run would wait for that page for ever.
export const kAnswerMs = 30000;
// How long the browser may take to close before it counts as hung and is
// killed. Chromium closes in about a second, a few on a loaded machine; one
// that is stopped or wedged never does and would hold the run for ever.
export const kCloseMs = 15000;

// How long chromium may take to start: a second or two on an idle machine,
// 35-45 s for each of a dozen started at once on 8 cores loaded 50 (its
// profile, its extension). Only a broken install or a wedged machine takes
// longer.
const kLaunchMs = 120000;

// How long a browser may take to run its extension in its first page: a
// second or two, many on a loaded machine; one that ignores the extension
// never does.
const kExtensionMs = 15000;

const kChromiumFlags = [
  '--no-sandbox',
  '--test-type',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--window-position=0,0',
];

// The page every browser opens on: a page of an origin of the run's own,
// served by the browser itself, so that its document has the masks'
// support (the browser runs no extension in a top-level about:blank) and a
// page the script sets with `setContent` keeps it. A `.localhost` origin is
// a secure context, as about:blank is.
export const kStartUrl = 'http://tapeloom.localhost/';
const kStartPage = '<!DOCTYPE html><html><head><meta charset="utf-8"></head><body></body></html>';

// A top-level data: URL, whose document the browser gives no extension,
// is served from the run's own origin instead: `page` goes to a page there
// whose response is what the URL holds (its media type, charset and bytes),
// served for as long as the browser runs, so that a reload or a way back
// finds it. Any other URL is loaded as it is.
let served = 0;
export async function gotoServed(page, url, options) {
  const data = typeof url === 'string' && /^data:/i.test(url) ? dataUrlResponse(url) : null;
  if (!data) return page.goto(url, options);
  const at = `${kStartUrl}data/${++served}`;
  const serve = (route) => route.fulfill({ status: 200, headers: { 'content-type': data.type }, body: data.body });
  await page.context().route(at, serve);
  return page.goto(at, options);
}

// What a data: URL holds: { type, body } (a Buffer), or null for one
// without its comma.
export function dataUrlResponse(url) {
  const comma = url.indexOf(',');
  if (comma < 0) return null;
  const params = url.slice(5, comma).split(';').map((p) => p.trim());
  const base64 = params.length > 1 && params.at(-1).toLowerCase() === 'base64';
  if (base64) params.pop();
  const type = params.join(';') || 'text/plain;charset=US-ASCII';
  const bytes = percentDecoded(Buffer.from(url.slice(comma + 1), 'utf8'));
  const body = base64 ? Buffer.from(bytes.toString('latin1').replace(/\s/g, ''), 'base64') : bytes;
  return { type, body };
}

// The bytes of `bytes` with each %XX taken for the byte it names.
function percentDecoded(bytes) {
  const out = Buffer.alloc(bytes.length);
  let n = 0;
  const hex = (c) => (c >= 48 && c <= 57 ? c - 48 : (c | 32) >= 97 && (c | 32) <= 102 ? (c | 32) - 87 : -1);
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] === 37 && i + 2 < bytes.length && hex(bytes[i + 1]) >= 0 && hex(bytes[i + 2]) >= 0) {
      out[n++] = hex(bytes[i + 1]) * 16 + hex(bytes[i + 2]);
      i += 2;
    } else {
      out[n++] = bytes[i];
    }
  }
  return out.subarray(0, n);
}

// Opens a browser with a profile of its own and the run's extension, on the
// start page; gives { context, page, pid (of the browser process), close()
// (closes it and removes its folder) }. `args` are chromium's own flags.
export async function openContext({ headless = false, args = [], viewport = null, timeout = kAnswerMs } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tapeloom-browser-'));
  const remove = () => removeFolder(dir);
  let context;
  try {
    const extension = await writeSupportExtension(path.join(dir, 'extension'));
    context = await chromium.launchPersistentContext(path.join(dir, 'profile'), {
      executablePath: process.env.TAPELOOM_CHROMIUM || '/usr/bin/chromium',
      headless,
      viewport,
      timeout: kLaunchMs,
      ignoreDefaultArgs: ['--disable-extensions'],
      args: [...kChromiumFlags, ...args, `--disable-extensions-except=${extension}`, `--load-extension=${extension}`],
    });
  } catch (e) {
    // What went wrong is the launch's failure, not the folder's.
    await remove().catch(() => {});
    throw launchFailure(e);
  }
  const close = async () => {
    await context.close().catch(() => {});
    await remove();
  };
  try {
    const page = context.pages()[0] ?? await context.newPage();
    const serve = (route) => route.fulfill({ contentType: 'text/html', body: kStartPage });
    await context.route(kStartUrl, serve);
    try {
      // The browser loads the extension as it starts, beside its first page:
      // a page loaded before it is ready has no support, and is loaded again.
      const deadline = Date.now() + Math.min(timeout, kExtensionMs);
      for (let wait = 500; ; wait = Math.min(2 * wait, 4000)) {
        await page.goto(kStartUrl, { timeout });
        if (await supportRuns(page, Math.max(1, Math.min(wait, deadline - Date.now())))) break;
        if (Date.now() >= deadline) throw new Error(kNoExtension);
      }
    } finally {
      await context.unroute(kStartUrl, serve);
    }
    return { context, page, pid: browserPid(dir), close, dir };
  } catch (e) {
    // What went wrong is this, not the folder's removal.
    await close().catch(() => {});
    throw e;
  }
}

// The id of the browser process whose profile lies in `dir`: the one
// process run with that profile that is none of its helpers (a renderer,
// the GPU process), which name their type.
function browserPid(dir) {
  const profile = `--user-data-dir=${path.join(dir, 'profile')}`;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let args;
    try {
      args = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
    } catch {
      continue;
    }
    if (args.includes(profile) && !args.some((a) => a.startsWith('--type='))) return Number(entry);
  }
  return null;
}

// A phone session's page scrolls as on a phone: overlay scrollbars that take
// no room and show only while the page moves, not the desktop's bar.
// `closeMs` bounds the close of a browser that cannot be set up. Gives
// { browser (what closeBrowser closes), context, page, pid }.
export async function launchBrowser({ width, height }, { phone = false, closeMs = kCloseMs } = {}) {
  let opened = null;
  const open = async () => {
    opened = await openContext({ args: [`--window-size=${width},${height}`,
      ...(phone ? ['--enable-features=OverlayScrollbar'] : [])] });
    const { context, page, pid } = opened;
    // The browser process id is what tapeloom looks for on the window (_NET_WM_PID).
    if (pid === null) throw new Error('chromium reported no browser process');
    await fitViewport(context, page, width, height);
    return { browser: handle(opened), context, page, pid };
  };
  const opening = open();
  try {
    return await answerWithin(opening, kLaunchMs + kAnswerMs + kExtensionMs, 'opening the browser window');
  } catch (e) {
    if (opened) await closeBrowser(handle(opened), opened.pid, closeMs);
    // One still starting is closed once it has opened.
    else {
      opening.catch(() => {}).then(() => opened && closeBrowser(handle(opened), opened.pid, closeMs))
        .catch(() => {});
    }
    throw e;
  }
}

// What closeBrowser closes: the browser, then its folder; the folder goes
// also when the browser had to be killed.
const handle = (opened) => ({ close: () => opened.close(), cleanup: () => removeFolder(opened.dir) });

// Removes a browser's folder. The browser's helpers (its network and
// storage processes) end a moment after the browser process does and may
// still write a file into the profile meanwhile, which fails a removal
// then with ENOTEMPTY: the removal is tried again for a few seconds,
// waiting without holding up the other sessions.
function removeFolder(dir) {
  return fs.promises.rm(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

// Closes the browser, waiting at most `ms`; one still open then is killed by
// its process id `pid`, the browser process launchBrowser found (Playwright
// keeps the process it started to itself). Resolves true when it closed,
// false when it had to be killed. Its renderers end on their own once the
// browser process is gone, a page stuck in a loop too. Without a `pid` (the
// browser hung before telling it) a hung browser is left to Playwright, which
// kills the browsers it started as the runner exits.
export async function closeBrowser(browser, pid, ms = kCloseMs) {
  const closed = browser.close().then(() => true, () => true);
  if (await orWithin(closed, ms, false)) return true;
  // Its folder goes once the browser is killed, whose files are then shut.
  closed.then(() => browser.cleanup?.()).catch(() => {});
  if (pid !== null) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch (e) {
      // Gone by itself meanwhile.
      if (e.code !== 'ESRCH') throw new Error(`cannot kill the browser (process ${pid}) after it did not close: ${e.message}`);
    }
    // Playwright sees its process end and lets go of it.
    await orWithin(closed, ms, false);
  }
  return false;
}

// Grows the window by its own toolbars so the page itself gets width × height.
async function fitViewport(context, page, width, height) {
  const [dw, dh] = await page.evaluate(() => [outerWidth - innerWidth, outerHeight - innerHeight]);
  const cdp = await context.newCDPSession(page);
  const { windowId } = await cdp.send('Browser.getWindowForTarget');
  await cdp.send('Browser.setWindowBounds', { windowId, bounds: { width: width + dw, height: height + dh } });
  await cdp.detach();
  await page.waitForFunction(([w, h]) => innerWidth === w && innerHeight === h, [width, height], { timeout: 5000 })
    .catch(() => {});
}
