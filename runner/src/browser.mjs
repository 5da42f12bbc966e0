// Launches Debian's chromium as a real (headful) window on the X display and
// finds the process id that owns that window.
import { chromium } from 'playwright-core';
import { launchFailure } from './launch_error.mjs';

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
export async function launchBrowser({ width, height }, { phone = false } = {}) {
  const browser = await chromium.launch({
    executablePath: process.env.TAPELOOM_CHROMIUM || '/usr/bin/chromium',
    headless: false,
    args: [...kChromiumFlags, `--window-size=${width},${height}`, ...(phone ? ['--enable-features=OverlayScrollbar'] : [])],
  }).catch((e) => {
    throw launchFailure(e);
  });
  try {
    // The browser process id is what tapeloom looks for on the window (_NET_WM_PID).
    const cdp = await browser.newBrowserCDPSession();
    const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
    await cdp.detach();
    const main = processInfo.find((p) => p.type === 'browser');
    if (!main) throw new Error('chromium reported no browser process');
    const context = await browser.newContext({ viewport: null });
    const page = await context.newPage();
    await fitViewport(context, page, width, height);
    return { browser, context, page, pid: main.id };
  } catch (e) {
    await browser.close().catch(() => {});
    throw e;
  }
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
