// What the tests of the masks' support in the page share: a page in
// headless chromium and the boxes it reports.
import { chromium } from 'playwright-core';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const html = (body) => `data:text/html,${encodeURIComponent(body)}`;
export const box = (left, top, width, height) => `position:absolute;left:${left}px;top:${top}px;width:${width}px;height:${height}px`;

// A page of 800 × 500 at `url`, closed after the test.
export async function openPage(t, url) {
  const browser = await chromium.launch({ executablePath: process.env.TAPELOOM_CHROMIUM || '/usr/bin/chromium',
    headless: true, args: ['--no-sandbox'] });
  t.after(() => browser.close());
  const page = await (await browser.newContext({ viewport: { width: 800, height: 500 } })).newPage();
  await page.goto(url);
  return page;
}

// Resolves with the first boxes of `tracked` (a mask's support) reported that
// `ok` accepts.
export function reported(tracked, ok, ms = 30000) {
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
