// A short demo: type a note, add it, drag its priority up, zoom in on the list, scroll; with a
// voice-over line, background music and a click sound, all made by ffmpeg
// the first time the demo runs (into examples/out/sounds).
// Record it with: tapeloom record examples/demo.mjs
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import fs from 'node:fs';
import path from 'node:path';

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

export default async function ({ session }) {
  await session('demo', { url: page, outDir: path.join(here, 'out'), viewport: { width: 1280, height: 720 },
    ...(click ? { sfx: { click } } : {}) },
  async (s) => {
    if (music) await s.music(music, { bpm: 120 });
    await s.wait(500);
    if (intro) await s.say('Let us add a note to the list.', { audio: intro });
    await s.type('#note', 'Ship the release notes');
    await s.press(['Control', 'a']);   // shown as key caps near the bottom
    await s.click('#add');
    await s.wait(400);
    const slider = await s.boxOf('#priority');
    await s.drag('#priority', { x: slider.x + slider.width - 6, y: slider.y + slider.height / 2 }, { durationMs: 800 });
    await s.wait(400);
    await s.zoom('#list', { framing: 'close-up', transitionMs: 600 });
    await s.wait(1200);
    await s.zoomOut({ transitionMs: 600 });
    await s.scroll(300);
    s.stopMusic({ fadeMs: 600 });
    await s.wait(800);
  });
}
