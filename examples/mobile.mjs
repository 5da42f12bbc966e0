// The demo page on a phone: a tall viewport shown inside a phone frame whose
// status bar takes the colour of the page's header; a shortcut shows as key
// caps. Chromium windows are at least 500 pixels wide, so the page is 500 x
// 960: a phone's aspect (17:9 to 21:9) that fits a 1080-line display with
// the browser's toolbar; pages outside that aspect are letterboxed, without
// status bar. Record it with: tapeloom record examples/mobile.mjs
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const page = new URL('demo.html', import.meta.url).href;
const here = path.dirname(fileURLToPath(import.meta.url));

export default async function ({ session }) {
  const options = { url: page, outDir: path.join(here, 'out'), viewport: { width: 500, height: 960 },
    config: { chrome: { style: 'phone' } } };
  await session('mobile', options,
    async (s) => {
      await s.wait(500);
      await s.type('#note', 'Call the printer');
      await s.press(['Control', 'a']);   // key caps at the bottom of the video
      await s.click('#add');
      await s.wait(600);
      s.statusBar('#111827');            // a fixed status-bar colour from here on
      await s.scroll(400);
      await s.wait(800);
      s.statusBar('auto');               // follow the page's top again
      await s.scroll(-400);
      await s.wait(800);
    });
}
