// The sound of a session as cues: voice-over lines, background music, sound
// effects and the sound-effect manifest. Every media path is sent absolute
// (relative paths are taken from the current directory), with the length
// that ffprobe reports for the file.
import { execFile } from 'node:child_process';
import path from 'node:path';

const kVerbs = ['click', 'key', 'type', 'scroll', 'navigate'];

// The length of a sound file in whole milliseconds.
export function probeDurationMs(file) {
  return new Promise((resolve, reject) => {
    execFile('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file],
      (error, stdout, stderr) => {
        const seconds = Number.parseFloat(String(stdout).trim());
        if (error || !Number.isFinite(seconds) || seconds < 0) {
          const why = String(stderr).trim() || error?.message || 'no duration reported';
          reject(new Error(`cannot read the length of ${file}: ${why}`));
          return;
        }
        resolve(Math.round(seconds * 1000));
      });
  });
}

export function mediaPath(file, what) {
  if (typeof file !== 'string' || file === '') throw new Error(`${what}: a sound file path is required`);
  return path.resolve(file);
}

const number = (value, fallback, what) => {
  const v = value ?? fallback;
  if (typeof v !== 'number' || !Number.isFinite(v)) throw new Error(`${what} must be a finite number`);
  return v;
};
const count = (value, fallback, what) => Math.max(0, Math.round(number(value, fallback, what)));

// The members of a `music_start` cue for `file` of `durationMs`.
export function musicStartFields(file, durationMs, options = {}) {
  const o = options;
  return {
    source_path: file,
    source_duration_ms: durationMs,
    start_offset_ms: count(o.startOffsetMs, 0, 'music startOffsetMs'),
    loop: o.loop ?? true,
    ...(o.bpm !== undefined ? { bpm: number(o.bpm, 0, 'music bpm') } : {}),
    ...(o.volume !== undefined ? { volume: number(o.volume, 1, 'music volume') } : {}),
    bed_volume: number(o.bedVolume, 0.25, 'music bedVolume'),
    bed_volume_with_voiceover: number(o.bedVolumeWithVoiceover, 0.12, 'music bedVolumeWithVoiceover'),
    duck_enabled: o.duck ?? true,
    duck_to: number(o.duckTo, 0.04, 'music duckTo'),
    duck_ramp_ms: count(o.duckRampMs, 300, 'music duckRampMs'),
    crossfade_ms: count(o.crossfadeMs, 1000, 'music crossfadeMs'),
  };
}

// The members shared by an `sfx` cue and a manifest entry.
export function soundFields(file, durationMs, options = {}, what = 'sfx') {
  return {
    path: file,
    duration_ms: durationMs,
    volume: number(options.volume, 1, `${what} volume`),
    variation_pitch: number(options.variationPitch, 0, `${what} variationPitch`),
    variation_gain: number(options.variationGain, 0, `${what} variationGain`),
  };
}

// The `entries` of a manifest from the session option
// `sfx: { click: 'click.wav', type: { path: 'keys.wav', msPerChar: 50 }, ... }`.
export async function manifestEntries(option, probe = probeDurationMs) {
  const entries = [];
  for (const [verb, value] of Object.entries(option ?? {})) {
    if (!kVerbs.includes(verb)) throw new Error(`sfx: unknown action "${verb}" (one of ${kVerbs.join(', ')})`);
    const sound = typeof value === 'string' ? { path: value } : value ?? {};
    const file = mediaPath(sound.path, `sfx.${verb}`);
    const entry = { verb, ...soundFields(file, await probe(file), sound, `sfx.${verb}`) };
    if (sound.msPerChar !== undefined) entry.type_ms_per_char = count(sound.msPerChar, 65, `sfx.${verb} msPerChar`);
    entries.push(entry);
  }
  return entries;
}
