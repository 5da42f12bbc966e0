// A short demo: type a note, add it, drag its priority up, zoom in on the list and spotlight
// it, cut a slow step, hide the note under a mask, scroll, click a button below the fold; with a
// voice-over line, background music and a click sound, all made by ffmpeg the first time the demo
// runs (into examples/out/sounds), and a badge picture, drawn here, fading in over the corner of
// the video meanwhile.
// Record it with: tapeloom record examples/demo.mjs
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const page = new URL('demo.html', import.meta.url).href;
const here = path.dirname(fileURLToPath(import.meta.url));
const sounds = path.join(here, 'out', 'sounds');

// Renders the lavfi source `input` (plus output arguments) into sounds/`name`
// unless it is there already; null when this ffmpeg cannot make it.
function sound(name, input, ...args) {
  const file = path.join(sounds, name);
  if (fs.existsSync(file)) return file;
  fs.mkdirSync(sounds, { recursive: true });
  try {
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', input, ...args, file]);
    return file;
  } catch {
    return null;
  }
}

// An A-major arpeggio at 120 bpm, one note per beat.
const note = 'if(lt(mod(t,2),0.5),220,if(lt(mod(t,2),1),277.18,if(lt(mod(t,2),1.5),329.63,440)))';
const wave = `0.2*sin(2*PI*t*${note})*exp(-4*mod(t,0.5))`;
const music = sound('music.wav', `aevalsrc='${wave}|${wave}':s=48000:d=16`);
const click = sound('click.wav', 'anoisesrc=d=0.04:c=pink:a=0.5', '-af', 'afade=t=out:st=0:d=0.04,highpass=f=1500',
  '-ac', '2');
const intro = sound('intro.wav', "flite=text='Let us add a note to the list.':voice=slt");

// A 240x80 PNG drawn here, so the repository holds no binary: a rounded
// blue badge with a lighter stripe, transparent around its corners.
function writeBadge(file) {
  const w = 240, h = 80, r = 20;
  const rows = [];
  for (let y = 0; y < h; y++) {
    const row = Buffer.alloc(1 + w * 4);
    for (let x = 0; x < w; x++) {
      const cx = Math.min(Math.max(x + 0.5, r), w - r), cy = Math.min(Math.max(y + 0.5, r), h - r);
      const inside = Math.hypot(x + 0.5 - cx, y + 0.5 - cy) <= r;
      const stripe = y > 30 && y < 50;
      row.set(inside ? (stripe ? [120, 160, 255, 255] : [59, 91, 219, 235]) : [0, 0, 0, 0], 1 + x * 4);
    }
    rows.push(row);
  }
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(zlib.crc32(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header.set([8, 6, 0, 0, 0], 8);  // 8-bit RGBA
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]));
}

export default async function ({ session }) {
  const badge = path.join(here, 'out', 'badge.png');
  writeBadge(badge);
  await session('demo', { url: page, outDir: path.join(here, 'out'), viewport: { width: 1280, height: 720 },
    ...(click ? { sfx: { click } } : {}) },
  async (s) => {
    if (music) await s.music(music, { bpm: 120 });
    await s.wait(500);
    const logo = await s.overlay(badge, { x: 0.78, y: 0.04, w: 0.18, h: 0.08 }, { fadeMs: 400 });
    if (intro) await s.say('Let us add a note to the list.', { audio: intro });
    await s.type('#note', 'Ship the release notes', { zoom: 'medium' });   // the camera follows the caret
    await s.zoomOut({ transitionMs: 500 });                                 // and comes back
    await s.press('#note', ['Control', 'a']);   // focuses the field, presses the keys, shows them as key caps
    await s.moveTo('#add');                      // the pointer glides over without clicking
    await s.click('#add');
    await s.wait(400);
    const slider = await s.boxOf('#priority');
    await s.drag('#priority', { x: slider.x + slider.width - 6, y: slider.y + slider.height / 2 }, { durationMs: 800 });
    await s.wait(400);
    await s.zoom('#list', { framing: 'close-up', transitionMs: 600 });
    await s.wait(1200);
    await s.zoomOut({ transitionMs: 600 });
    const focus = await s.spotlight('#list', { transitionMs: 300 });   // dims all but the list
    await s.wait(800);
    await focus.remove({ transitionMs: 300 });
    s.pause();                   // a slow step, cut from the video
    await s.wait(1500);
    s.resume();
    const hidden = await s.mask('#note', { blur: 0.4, borderRadius: 0.1, transitionMs: 400 });
    await s.wait(600);
    await hidden.update({ blur: 0.8 }, { transitionMs: 300 });
    await s.wait(300);
    hidden.remove({ transitionMs: 400 });
    await logo.set({ rect: { x: 0.78, y: 0.88, w: 0.18, h: 0.08 } }, { transitionMs: 400 });
    logo.hide({ transitionMs: 400 });
    await s.settled();           // the badge has faded out on the video
    await s.scroll(300);
    await s.click('#share');   // below the fold: the page scrolls it into view first, then it is clicked
    s.stopMusic({ fadeMs: 600 });
    // The backdrop turns from the dark default to teal and violet; the recording ends once it has turned.
    s.background({ type: 'gradient', gradient: { type: 'linear', angle: 45,
      stops: [{ color: '#0f766e', position: 0 }, { color: '#7c3aed', position: 1 }] } }, { transitionMs: 800 });
  });
}
