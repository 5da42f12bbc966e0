// The sound cues' members, and the lengths ffprobe reports for generated sounds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { manifestEntries, mediaPath, musicStartFields, probeDurationMs, soundFields } from '../src/audio.mjs';

test('sound lengths come from ffprobe; an unreadable file says which', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-audio-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const wav = path.join(dir, 'beep.wav');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=f=440:d=0.75', wav]);
  assert.equal(await probeDurationMs(wav), 750);
  const text = path.join(dir, 'notes.txt');
  fs.writeFileSync(text, 'not a sound');
  await assert.rejects(probeDurationMs(text), new RegExp(`^Error: cannot read the length of ${text}: `));
  await assert.rejects(probeDurationMs(path.join(dir, 'gone.wav')), /cannot read the length of .*gone\.wav/);
});

test('music, sound effects and the manifest carry every member the cue needs', async () => {
  assert.equal(mediaPath('a/b.wav', 'x'), path.resolve('a/b.wav'));
  assert.throws(() => mediaPath(undefined, 'say'), /^Error: say: a sound file path is required$/);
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

  const probe = async () => 120;
  assert.deepEqual(await manifestEntries({ click: '/c.wav', type: { path: '/t.wav', msPerChar: 50, volume: 0.3 } },
    probe), [
    { verb: 'click', path: '/c.wav', duration_ms: 120, volume: 1, variation_pitch: 0, variation_gain: 0 },
    { verb: 'type', path: '/t.wav', duration_ms: 120, volume: 0.3, variation_pitch: 0, variation_gain: 0,
      type_ms_per_char: 50 },
  ]);
  await assert.rejects(manifestEntries({ hover: '/h.wav' }, probe),
    /sfx: unknown action "hover" \(one of click, key, type, scroll, navigate\)/);
  await assert.rejects(manifestEntries({ key: {} }, probe), /sfx\.key: a sound file path is required/);
});
