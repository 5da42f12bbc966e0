// A short demo: type a note, add it, drag its priority up, zoom in on the list, scroll.
// Record it with: tapeloom record examples/demo.mjs
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const page = new URL('demo.html', import.meta.url).href;
const here = path.dirname(fileURLToPath(import.meta.url));

export default async function ({ session }) {
  await session('demo', { url: page, outDir: path.join(here, 'out'), viewport: { width: 1280, height: 720 } },
    async (s) => {
      await s.wait(500);
      await s.type('#note', 'Ship the release notes');
      await s.click('#add');
      await s.wait(400);
      const slider = await s.boxOf('#priority');
      await s.drag('#priority', { x: slider.x + slider.width - 6, y: slider.y + slider.height / 2 }, { durationMs: 800 });
      await s.wait(400);
      await s.zoom('#list', { framing: 'close-up', transitionMs: 600 });
      await s.wait(1200);
      await s.zoomOut({ transitionMs: 600 });
      await s.scroll(300);
      await s.wait(800);
    });
}
