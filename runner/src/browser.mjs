// Launches Debian's chromium as a real (headful) window on the X display and
// finds the process id that owns that window.
import { chromium } from 'playwright-core';
import { launchFailure } from './launch_error.mjs';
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

// A phone session's page scrolls as on a phone: overlay scrollbars that take
// no room and show only while the page moves, not the desktop's bar.
// `closeMs` bounds the close of a browser that cannot be set up.
export async function launchBrowser({ width, height }, { phone = false, closeMs = kCloseMs } = {}) {
  const browser = await chromium.launch({
    executablePath: process.env.TAPELOOM_CHROMIUM || '/usr/bin/chromium',
    headless: false,
    args: [...kChromiumFlags, `--window-size=${width},${height}`, ...(phone ? ['--enable-features=OverlayScrollbar'] : [])],
  }).catch((e) => {
    throw launchFailure(e);
  });
  let pid = null;
  const open = async () => {
    // The browser process id is what tapeloom looks for on the window (_NET_WM_PID).
    const cdp = await browser.newBrowserCDPSession();
    const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
    await cdp.detach();
    const main = processInfo.find((p) => p.type === 'browser');
    if (!main) throw new Error('chromium reported no browser process');
    pid = main.id;
    const context = await browser.newContext({ viewport: null });
    const page = await context.newPage();
    await fitViewport(context, page, width, height);
    return { browser, context, page, pid };
  };
  try {
    return await answerWithin(open(), kAnswerMs, 'opening the browser window');
  } catch (e) {
    await closeBrowser(browser, pid, closeMs);
    throw e;
  }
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
