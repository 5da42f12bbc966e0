// The overlay and drop-file helpers against a fake tapeloom socket, with real
// chromium on a private Xvfb display.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { fakeServer, hangTimeout, startXvfb } from './support/fake_tapeloom.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const runner = path.join(root, 'dist/runner/index.js');

// The zone is an uploader that keeps only pictures by their type, with a
// mark at its centre where the card lands; #shut takes no drop (no dragover
// listener cancels one) but would run its drop listener; a toast covers #under.
const page = `data:text/html,
  <div id=zone style="position:absolute;left:400px;top:300px;width:200px;height:100px">drop here
    <b id=mark style="position:absolute;left:90px;top:40px;width:20px;height:20px"></b></div>
  <div id=shut style="position:absolute;left:50px;top:400px;width:100px;height:100px"></div>
  <div id=under style="position:absolute;left:700px;top:400px;width:100px;height:100px"></div>
  <div class=toast style="position:absolute;left:690px;top:390px;width:120px;height:120px"></div>
  <input id=pick type=file multiple style="position:absolute;left:50px;top:50px">
  <script>
    window.dropped = [];
    window.seen = [];
    for (const type of ['dragenter', 'dragover', 'drop']) {
      zone.addEventListener(type, (e) => seen.push([type, e.target.id, e.clientX, e.clientY]));
    }
    zone.addEventListener('dragover', (e) => e.preventDefault());
    zone.addEventListener('drop', (e) => { e.preventDefault();
      window.dropped = [...e.dataTransfer.files].map((f) => [f.name, f.size, f.type]);
      window.pictures = [...e.dataTransfer.files].filter((f) => f.type.startsWith('image/')).length; });
    shut.addEventListener('drop', () => (window.shutDropped = true));
  </script>`;

test('overlays and file drops send their cues; the page receives the dropped files, typed, on the element where ' +
  'the card lands, unless nothing there takes a drop or another element covers it', { timeout: hangTimeout }, async (t) => {
  const x = await startXvfb();
  t.after(() => x.proc.kill());
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-media-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.writeFileSync(path.join(dir, 'notes.PDF'), 'pdf bytes');
  fs.writeFileSync(path.join(dir, 'shot.png'), 'png');
  for (const f of ['logo.png', 'clip.MP4', 'a.png']) fs.writeFileSync(path.join(dir, f), '');
  const script = path.join(dir, 'media.mjs');
  fs.writeFileSync(script, `
    export default async function ({ session }) {
      await session('media', { url: ${JSON.stringify(page)}, viewport: { width: 1000, height: 600 } }, async (s) => {
        const logo = await s.overlay('logo.png', { x: 0.8, y: 0.05, w: 0.15, h: 0.1 });
        const clip = await s.overlay('clip.MP4', '#zone', { loop: true, fadeMs: 0, z: 2 });
        logo.set({ rect: { x: 0.7, y: 0.05, w: 0.2, h: 0.1 } }, { transitionMs: 400.4 });
        clip.hide({ transitionMs: 250 });
        await s.dropFile('#zone', [${JSON.stringify(path.join(dir, 'notes.PDF'))}, ${JSON.stringify(path.join(dir, 'shot.png'))}],
          { durationMs: 50, settleMs: 10 });
        await s.dropFile('#pick', ${JSON.stringify(path.join(dir, 'shot.png'))}, { style: 'materialize', durationMs: 10, settleMs: 0, from: { x: 0.5, y: 0.9 } });
        const refused = [];
        for (const target of ['#shut', '#under']) {
          refused.push(await s.dropFile(target, ${JSON.stringify(path.join(dir, 'shot.png'))}, { durationMs: 10, settleMs: 0 })
            .then(() => 'dropped', (e) => e.message));
        }
        s.cue('note', await s.page.evaluate((refused) => ({ dropped, seen, pictures, refused, shutDropped: !!window.shutDropped,
          picked: [...pick.files].map((f) => [f.name, f.type]) }), refused));
      });
      await session('bad', { url: 'data:text/html,x' }, (s) => s.overlay('a.png', { x: NaN, y: 0, w: 1, h: 1 }));
    }`);
  const srv = fakeServer(dir);
  t.after(() => srv.server.close());
  const child = spawn('node', [runner, script, '--max-parallel', '1'],
    { cwd: dir, env: { ...process.env, DISPLAY: x.display, TAPELOOM_SOCK: srv.sock } });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const code = await new Promise((resolve) => child.on('exit', resolve));
  assert.equal(code, 1, stderr);
  assert.match(stderr, /\[tapeloom:failed\] bad\x1foverlay: rect must be \{ x, y, w, h \} of numbers from -100 to 100 with w and h above 0, got \{"x":"NaN","y":0,"w":1,"h":1\}\n/);

  const mine = srv.messages.filter((m) => m.session_id === 'media');
  const creates = mine.filter((m) => m.type === 'overlay_create');
  assert.deepEqual(creates.map(({ timestamp_ms, ...m }) => m), [
    { type: 'overlay_create', session_id: 'media', id: 'overlay-1', source: { type: 'image', path: path.join(dir, 'logo.png') },
      anchor: 'sticky', rect: { x: 0.8, y: 0.05, w: 0.15, h: 0.1 }, z: 0 },
    { type: 'overlay_create', session_id: 'media', id: 'overlay-2',
      source: { type: 'video', path: path.join(dir, 'clip.MP4'), on_end: 'loop' }, anchor: 'relative',
      rect: { x: 0.4, y: 0.5, w: 0.2, h: 1 / 6 }, z: 2 },
  ]);
  const keyframes = mine.filter((m) => m.type === 'overlay_keyframe').map((m) => [m.id, m.props, m.transition_ms]);
  assert.deepEqual(keyframes, [
    ['overlay-1', { opacity: 1 }, 300],
    ['overlay-2', { opacity: 1 }, 0],
    ['overlay-1', { rect: { x: 0.7, y: 0.05, w: 0.2, h: 0.1 } }, 400],
    ['overlay-2', { opacity: 0 }, 250],
  ]);
  const drops = mine.filter((m) => m.type === 'drop_file');
  // A drop onto an element that stays covered fails before its card is carried.
  assert.equal(drops.length, 3);
  assert.deepEqual(drops[0].files, [
    { kind: 'doc', ext: 'pdf', path: path.join(dir, 'notes.PDF') },
    { kind: 'image', ext: 'png', path: path.join(dir, 'shot.png') },
  ]);
  assert.deepEqual(drops[0].target, { x: 0.4, y: 0.5, w: 0.2, h: 1 / 6 });
  assert.equal(drops[0].style, 'lift');
  assert.equal(drops[0].duration_ms, 50);
  assert.equal(drops[0].settle_ms, 10);
  assert.deepEqual(drops[1].start, { x: 0.5, y: 0.9 });
  assert.equal(drops[1].style, 'materialize');
  const note = mine.find((m) => m.type === 'note');
  // Typed by their names as the browser types a user's files, and dropped where the card lands, on the
  // element under it.
  assert.deepEqual(note.dropped, [['notes.PDF', 9, 'application/pdf'], ['shot.png', 3, 'image/png']]);
  assert.equal(note.pictures, 1);
  assert.deepEqual(note.seen, [['dragenter', 'mark', 500, 350], ['dragover', 'mark', 500, 350], ['drop', 'mark', 500, 350]]);
  assert.deepEqual(note.picked, [['shot.png', 'image/png']]);
  assert.equal(note.refused[0], 'dropFile: #shut refuses the drop: no dragover listener where the file card lands cancels it');
  assert.match(note.refused[1], /^dropFile: #under is covered by <div class="toast">; waited 1\d(\.\d)? s$/);
  assert.equal(note.shutDropped, false);
});
