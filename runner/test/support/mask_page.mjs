// What the tests of the masks' support in the page share: a page in
// headless chromium and the boxes it reports.
import { spawnSync } from 'node:child_process';
import http from 'node:http';
import { openContext } from '../../src/browser.mjs';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// A page of `body`, served by the browser of openPage at an origin of its
// own (the browser runs no extension, so no masks, in a top-level data: URL).
const kPagesOrigin = 'http://pages.localhost';
const bodies = [];
export const html = (body) => `${kPagesOrigin}/${bodies.push(body) - 1}`;
export const box = (left, top, width, height) => `position:absolute;left:${left}px;top:${top}px;width:${width}px;height:${height}px`;

// How long a test waits for the browser and its page (a launch, a load, a
// frame's document): one on a loaded machine takes many times its quiet
// time; only a hang takes this long.
export const pageWait = 60_000;

// A page of 800 × 500 at `url`, closed after the test.
// With the run's extension, as the runner opens its browser; the pages
// html() gives are served.
export async function openPage(t, url) {
  const { context, page, close } = await openContext({ headless: true, viewport: { width: 800, height: 500 },
    timeout: pageWait });
  t.after(close);
  await context.route(`${kPagesOrigin}/*`, (route) => route.fulfill({ contentType: 'text/html; charset=utf-8',
    body: bodies[Number(new URL(route.request().url()).pathname.slice(1))] ?? '' }));
  await page.goto(url, { timeout: pageWait });
  return page;
}

// Resolves with the first boxes of `tracked` (a mask's support) reported that
// `ok` accepts.
export function reported(tracked, ok, ms = pageWait) {
  return new Promise((resolve, reject) => {
    let last = null;
    const timer = setTimeout(() => reject(new Error(`no report came; the last: ${JSON.stringify(last)}`)), ms);
    tracked.listen((_wallMs, boxes) => {
      last = boxes;
      if (!ok(boxes)) return;
      clearTimeout(timer);
      resolve(boxes);
    });
  });
}

// How many pixels of what the page shows now are magenta (within 64 of
// #f0f in each channel), from a screenshot.
export async function magentaShown(page) {
  return magentaIn(await page.screenshot({ type: 'png' }));
}

// How many pixels of the PNG picture `png` are magenta.
export function magentaIn(png) {
  const raw = spawnSync('ffmpeg', ['-v', 'error', '-i', 'pipe:0', '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'],
    { input: png, maxBuffer: 64 << 20 });
  if (raw.status !== 0) throw new Error(`ffmpeg could not read the screenshot: ${raw.stderr}`);
  let n = 0;
  for (let i = 0; i + 2 < raw.stdout.length; i += 3) {
    n += raw.stdout[i] >= 191 && raw.stdout[i + 1] <= 64 && raw.stdout[i + 2] >= 191;
  }
  return n;
}

// Resolves after `count` animation frames of the page.
export const frames = (page, count) => page.evaluate((n) => new Promise((resolve) => {
  const step = () => (--n <= 0 ? resolve() : requestAnimationFrame(step));
  requestAnimationFrame(step);
}), count);

// The message of the failure `support` has met by now, or 'no failure': every
// mask is measured in every document first, which checks that what it hides
// is hidden, and `failed` has rejected by the time that is done if anything
// shows; its handler has run once the next turn of the event loop comes.
export async function failureSoFar(support) {
  let message = 'no failure';
  support.failed.catch((e) => {
    message = e.message;
  });
  await support.check();
  await new Promise((resolve) => setImmediate(resolve));
  return message;
}

// The protocol commands the masks' support sends on the sessions it opens for
// `page`, as they are sent: its reads of closed shadow roots included. A call
// of a function is named after it too: `Runtime.callFunctionOn eachFrom`.
export function protocolSent(page) {
  const sent = [];
  const context = page.context();
  const open = context.newCDPSession.bind(context);
  context.newCDPSession = async (...args) => {
    const session = await open(...args);
    const send = session.send.bind(session);
    session.send = (method, params) => {
      const name = method === 'Runtime.callFunctionOn' && /^function\s+(\w+)/.exec(params.functionDeclaration);
      sent.push(name ? `${method} ${name[1]}` : method);
      return send(method, params);
    };
    return session;
  };
  return sent;
}

// Serves `pages` from 127.0.0.1 until the test ends; gives its origin. A
// page is an HTML text, or { body, type, headers, gapMs }, or a function of
// how many times its path was asked for (1 the first time) that gives one
// of those. A body that is an array of texts is sent in those pieces,
// `gapMs` apart: a streamed page, or a slow one.
export async function serve(t, pages) {
  const asked = new Map();
  const server = http.createServer(async (req, res) => {
    asked.set(req.url, (asked.get(req.url) ?? 0) + 1);
    let page = pages[req.url] ?? '';
    if (typeof page === 'function') page = page(asked.get(req.url));
    const { body, type = 'text/html', headers = {}, gapMs = 0 } = typeof page === 'string' ? { body: page } : page;
    res.setHeader('content-type', type);
    for (const [name, value] of Object.entries(headers)) res.setHeader(name, value);
    if (!Array.isArray(body)) {
      res.end(body);
      return;
    }
    for (const [i, piece] of body.entries()) {
      if (i > 0) await sleep(gapMs);
      if (res.destroyed) return;
      res.write(piece);
    }
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => {
    server.closeAllConnections();
    server.close();
  });
  return `http://127.0.0.1:${server.address().port}`;
}
