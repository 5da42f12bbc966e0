// The sound of a session as cues: voice-over lines, background music, sound
// effects and the sound-effect manifest. Every media path is sent absolute
// (relative paths are taken from the script's folder), with the length that
// ffprobe reports for the file.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { kSoundOptions, check, checkOptions, mediaFile, named, show } from './helper_checks.mjs';

const kVerbs = ['click', 'key', 'type', 'scroll', 'navigate'];
// A probe reads a few headers; one that takes longer is stuck on the file.
export const kProbeTimeoutMs = 30000;

// The length of a sound file in whole milliseconds; refuses a file that is
// not a regular file or holds no audio stream (a clip without sound).
export function probeDurationMs(file, { timeoutMs = kProbeTimeoutMs, what } = {}) {
  return new Promise((resolve, reject) => {
    const refuse = (why) => reject(new Error(`${what ? `${what}: ` : ''}cannot read the length of ${file}: ${why}`));
    // ffprobe would wait forever on a FIFO or a device.
    if (!fs.statSync(file, { throwIfNoEntry: false })?.isFile()) return refuse('not a regular file');
    const child = spawn('ffprobe', ['-v', 'error', '-show_entries', 'format=duration:stream=codec_type', '-of', 'json',
      `file:${file}`], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (d) => (stdout += d));
    child.stderr.setEncoding('utf8').on('data', (d) => (stderr = (stderr + d).slice(-2000)));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      refuse(`ffprobe did not finish within ${timeoutMs / 1000}s`);
    }, timeoutMs);
    child.once('error', (e) => {
      clearTimeout(timer);
      refuse(e.code === 'ENOENT' ? 'ffprobe is not installed or not on PATH' : e.message);
    });
    child.once('close', (code, signal) => {
      clearTimeout(timer);
      if (code !== 0) return refuse(stderr.trim() || `ffprobe ended with ${signal ?? `status ${code}`}`);
      let info;
      try {
        info = JSON.parse(stdout);
      } catch {
        return refuse('ffprobe gave no readable answer');
      }
      if (!(info.streams ?? []).some((st) => st.codec_type === 'audio')) return refuse('it has no audio stream');
      const seconds = Number.parseFloat(info.format?.duration);
      if (!Number.isFinite(seconds) || seconds < 0) return refuse('no duration reported');
      resolve(Math.round(seconds * 1000));
    });
  });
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
// `sfx: { click: 'click.wav', type: { path: 'keys.wav', msPerChar: 50 }, ... }`;
// relative paths are taken from `baseDir`.
export async function manifestEntries(option, { baseDir = process.cwd(), probe = probeDurationMs } = {}) {
  if (option === null || typeof option !== 'object' || Array.isArray(option)) {
    throw new Error(`sfx must be an object such as { click: 'click.wav' }, got ${show(option)}`);
  }
  const entries = [];
  for (const [verb, value] of Object.entries(option)) {
    const what = `sfx.${verb}`;
    if (!kVerbs.includes(verb)) throw new Error(`sfx: unknown action ${show(verb)} (one of ${kVerbs.join(', ')})`);
    const sound = typeof value === 'string' ? { path: value } : value ?? {};
    const file = named(what, () => mediaFile(baseDir, sound.path, 'path'));
    named(what, () => checkOptions(sound, { ...kSoundOptions, msPerChar: check.ms }));
    const durationMs = await probe(file, { what });
    const entry = { verb, ...soundFields(file, durationMs, sound, what) };
    if (sound.msPerChar !== undefined) entry.type_ms_per_char = count(sound.msPerChar, 65, `${what} msPerChar`);
    entries.push(entry);
  }
  return entries;
}
