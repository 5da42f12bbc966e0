// The sound cues' members, the lengths ffprobe reports for generated sounds, and
// the cues a session sends (built runner, fake tapeloom socket, chromium on Xvfb).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { fakeServer, hangTimeout, startXvfb } from './support/fake_tapeloom.mjs';
import { manifestEntries, musicStartFields, probeDurationMs, soundFields } from '../src/audio.mjs';

test('sound lengths come from ffprobe; a file without sound, or that is not a file, says which', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-audio-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const wav = path.join(dir, 'beep.wav');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=f=440:d=0.75', wav]);
  assert.equal(await probeDurationMs(wav), 750);
  const clip = path.join(dir, 'silent clip.mp4');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=10:duration=1',
    '-pix_fmt', 'yuv420p', clip]);
  await assert.rejects(probeDurationMs(clip, { what: 'music' }),
    { message: `music: cannot read the length of ${clip}: it has no audio stream` });
  const text = path.join(dir, 'notes.txt');
  fs.writeFileSync(text, 'not a sound');
  await assert.rejects(probeDurationMs(text), new RegExp(`^Error: cannot read the length of ${text}: `));
  await assert.rejects(probeDurationMs(path.join(dir, 'gone.wav')),
    { message: `cannot read the length of ${path.join(dir, 'gone.wav')}: not a regular file` });
  // A FIFO would block ffprobe until something writes to it.
  const fifo = path.join(dir, 'pipe.wav');
  execFileSync('mkfifo', [fifo]);
  await assert.rejects(probeDurationMs(fifo), { message: `cannot read the length of ${fifo}: not a regular file` });
});

test('a probe that does not finish is ended and refused', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-audio-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const wav = path.join(dir, 'beep.wav');
  fs.writeFileSync(wav, '');
  // The stuck probe names `dir` on its command line before and after its exec,
  // so it can be looked for without its help: on a loaded machine it may be
  // ended before it has run a line of its own.
  fs.symlinkSync('/bin/sleep', path.join(dir, 'stuck'));
  fs.writeFileSync(path.join(dir, 'ffprobe'), `#!/bin/sh\nexec '${path.join(dir, 'stuck')}' 120\n`, { mode: 0o755 });
  const savedPath = process.env.PATH;
  process.env.PATH = `${dir}:${savedPath}`;
  t.after(() => (process.env.PATH = savedPath));
  await assert.rejects(probeDurationMs(wav, { timeoutMs: 300 }),
    { message: `cannot read the length of ${wav}: ffprobe did not finish within 0.3s` });
  // Killed, not left behind: no process runs from `dir` (a zombie has no
  // command line). The stuck one would run for two minutes.
  const running = () => fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try {
      return fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').includes(dir);
    } catch {
      return false;
    }
  });
  for (let i = 0; i < 600 && running().length > 0; i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(running(), [], 'the stuck ffprobe is still running');
});

test('music, sound effects and the manifest carry every member the cue needs', async (t) => {
  assert.deepEqual(musicStartFields('/m.mp3', 9000), {
    source_path: '/m.mp3', source_duration_ms: 9000, start_offset_ms: 0, loop: true, bed_volume: 0.25,
    bed_volume_with_voiceover: 0.12, duck_enabled: true, duck_to: 0.04, duck_ramp_ms: 300, crossfade_ms: 1000,
  });
  const tuned = musicStartFields('/m.mp3', 9000, { bpm: 120, volume: 0.5, loop: false, crossfadeMs: 400.4,
    startOffsetMs: -5 });
  assert.equal(tuned.bpm, 120);
  assert.equal(tuned.volume, 0.5);
  assert.equal(tuned.loop, false);
  assert.equal(tuned.crossfade_ms, 400);
  assert.equal(tuned.start_offset_ms, 0);
  assert.throws(() => musicStartFields('/m.mp3', 1, { volume: Number.NaN }), /music volume must be a finite number/);
  assert.throws(() => musicStartFields('/m.mp3', 1, { bpm: Infinity }), /music bpm must be a finite number/);
  assert.deepEqual(soundFields('/c.wav', 80, { volume: 0.5 }),
    { path: '/c.wav', duration_ms: 80, volume: 0.5, variation_pitch: 0, variation_gain: 0 });

  // Relative manifest paths are taken from the script's folder.
  const baseDir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-audio-'));
  t.after(() => fs.rmSync(baseDir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(baseDir, 'sfx'));
  for (const f of ['c.wav', 'sfx/t.wav']) fs.writeFileSync(path.join(baseDir, f), '');
  const c = path.join(baseDir, 'c.wav');
  const at = { baseDir, probe: async () => 120 };
  assert.deepEqual(await manifestEntries({ click: c, type: { path: 'sfx/t.wav', msPerChar: 50, volume: 0.3 } }, at), [
    { verb: 'click', path: c, duration_ms: 120, volume: 1, variation_pitch: 0, variation_gain: 0 },
    { verb: 'type', path: path.join(baseDir, 'sfx/t.wav'), duration_ms: 120, volume: 0.3, variation_pitch: 0,
      variation_gain: 0, type_ms_per_char: 50 },
  ]);
  const refused = [
    [{ hover: c }, 'sfx: unknown action "hover" (one of click, key, type, scroll, navigate)'],
    [{ key: {} }, 'sfx.key: path must be a file path, got undefined'],
    [{ key: 'gone.wav' }, `sfx.key: cannot use ${path.join(baseDir, 'gone.wav')}: no such file`],
    [{ key: 'sfx' }, `sfx.key: cannot use ${path.join(baseDir, 'sfx')}: a directory, not a regular file`],
    [{ click: { path: c, volume: -0.5 } }, 'sfx.click: volume must be a number from 0 up, got -0.5'],
    [{ type: { path: c, msPerChar: 'fast' } }, 'sfx.type: msPerChar must be a number of milliseconds from 0 to 4294967295, got "fast"'],
    ['click.wav', 'sfx must be an object such as { click: \'click.wav\' }, got "click.wav"'],
  ];
  for (const [option, message] of refused) await assert.rejects(manifestEntries(option, at), { message });
});

test('a session sends its sound cues; an unreadable manifest sound fails the session before it starts',
  { timeout: hangTimeout }, async (t) => {
    const x = await startXvfb('1280x800x24');
    t.after(() => x.proc.kill());
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-audio-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const sound = (name, seconds) => {
      const file = path.join(dir, name);
      execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=f=440:d=${seconds}`, file]);
      return file;
    };
    const voice = sound('voice.wav', 0.6);
    const music = sound('music.wav', 3);
    const click = sound('click.wav', 0.05);
    const script = path.join(dir, 'sound.mjs');
    fs.writeFileSync(script, `
      export default async function ({ session }) {
        await session('snd', { url: 'data:text/html,<p>x</p>', viewport: { width: 640, height: 400 },
          sfx: { click: ${JSON.stringify(click)} }, subtitles: false }, async (s) => {
          await s.music(${JSON.stringify(music)}, { bpm: 120 });
          await s.say('Hello there.', { audio: ${JSON.stringify(voice)}, id: 'hi' });
          s.stopMusic();
          await s.sfx(${JSON.stringify(click)}, { volume: 0.5 });
          s.resumeMusic({ fadeMs: 100 });
        });
        await session('bad', { url: 'data:text/html,<p>x</p>',
          sfx: { key: ${JSON.stringify(path.join(dir, 'gone.wav'))} } }, async () => {});
      }`);
    const srv = fakeServer(dir);
    t.after(() => srv.server.close());
    const runner = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../dist/runner/index.js');
    const { code, stderr } = await new Promise((resolve) => {
      const env = { ...process.env, DISPLAY: x.display, TAPELOOM_SOCK: srv.sock };
      const child = spawn('node', [runner, script], { env });
      let err = '';
      child.stderr.on('data', (d) => (err += d));
      child.on('exit', (c) => resolve({ code: c, stderr: err }));
    });
    assert.equal(code, 1);
    assert.match(stderr, /\[tapeloom:failed\] bad\x1fsfx\.key: cannot use .*gone\.wav: no such file\n/);
    assert.equal(srv.messages.some((m) => m.session_id === 'bad'), false);

    const snd = srv.messages.filter((m) => m.session_id === 'snd');
    assert.deepEqual(snd.map((m) => m.type), ['start', 'voiceover_meta', 'sfx_manifest', 'music_start', 'say',
      'music_stop', 'sfx', 'music_resume', 'stop']);
    const byType = Object.fromEntries(snd.map((m) => [m.type, m]));
    assert.equal(byType.voiceover_meta.subtitles, false);
    assert.deepEqual(byType.sfx_manifest.entries, [{ verb: 'click', path: click, duration_ms: 50, volume: 1,
      variation_pitch: 0, variation_gain: 0 }]);
    assert.equal(byType.music_start.source_path, music);
    assert.equal(byType.music_start.source_duration_ms, 3000);
    assert.equal(byType.music_start.bpm, 120);
    assert.deepEqual({ ...byType.say, timestamp_ms: 0 }, { type: 'say', session_id: 'snd', index: 0, id: 'hi',
      text: 'Hello there.', audio_path: voice, duration_ms: 600, timestamp_ms: 0 });
    // say waits until its line has been spoken.
    assert.ok(byType.music_stop.timestamp_ms - byType.say.timestamp_ms >= 590);
    assert.equal(byType.sfx.volume, 0.5);
    assert.equal(byType.music_resume.fade_ms, 100);
  });
