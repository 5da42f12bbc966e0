// An error as one plain line for tapeloom: Playwright colours parts of its
// messages with terminal escape sequences, which would show up raw in
// tapeloom's error blocks and summaries.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export function errorText(e, { oneLine = false } = {}) {
  const text = (e?.message ?? String(e)).replace(/\x1b\[[0-9;]*[A-Za-z]/g, '');
  return oneLine ? text.replace(/\r?\n/g, ' ') : text;
}

// The most of a value from a script that an error quotes.
export const kQuotedLength = 200;

// `text` cut to `max` characters and an ellipsis, so that a long value a
// script passed (a key of 100,000 characters) does not bury the error that
// quotes it. Never cuts between the halves of a surrogate pair.
export function cutText(text, max = kQuotedLength) {
  if (text.length <= max) return text;
  const end = /[\ud800-\udbff]/.test(text[max - 1]) ? max - 1 : max;
  return `${text.slice(0, end)}…`;
}

// The runner's own files: this module's folder, the bundle or its sources.
const kRunnerDir = path.dirname(fileURLToPath(import.meta.url));

// The file and line of one stack frame ("    at f (/a/b.mjs:7:3)", "    at
// file:///a/b.mjs:7:3"), or null for a frame of node itself or of no file.
function frameFile(frame) {
  const at = /^\s*at (?:async )?(?:.*? \()?(.+?):(\d+):\d+\)?$/.exec(frame);
  if (!at) return null;
  let file = at[1];
  if (file.startsWith('file://')) {
    try {
      file = fileURLToPath(file);
    } catch {
      return null;
    }
  }
  return path.isAbsolute(file) ? { file, line: Number(at[2]) } : null;
}

const inside = (dir, file) => !path.relative(dir, file).startsWith('..');

// Where in the script an error was thrown: the first frame of its stack in
// the script's own files (not the runner's, not a package's), as the file
// relative to the script's folder and its line. Null for an error the runner
// made, whose text already names the helper and the reason, and for one
// without such a frame. A bundled .ts script's frames are its own files'
// once source maps are on.
export function scriptPlace(e, baseDir) {
  const frames = stackFiles(e);
  if (frames.length === 0 || inside(kRunnerDir, frames[0].file)) return null;
  return placeIn(frames, baseDir);
}

// Where in the script the call that made `e` was: its first frame in the
// script's own files, wherever the error was made.
export function callPlace(e, baseDir) {
  return placeIn(stackFiles(e), baseDir);
}

function stackFiles(e) {
  if (!(e instanceof Error) || typeof e.stack !== 'string') return [];
  return e.stack.split('\n').map(frameFile).filter(Boolean);
}

function placeIn(frames, baseDir) {
  const own = frames.find((f) => !inside(kRunnerDir, f.file) && !f.file.split(path.sep).includes('node_modules'));
  if (!own) return null;
  const shown = inside(baseDir, own.file) ? path.relative(baseDir, own.file) : own.file;
  return `${shown} line ${own.line}`;
}

// How a failure is told to the user: an error the script threw says its
// type (unless a plain Error) and where in the script it was thrown.
export function failureText(e, { baseDir, oneLine = false } = {}) {
  const text = errorText(e, { oneLine });
  const place = baseDir ? scriptPlace(e, baseDir) : null;
  if (!place) return text;
  const kind = e.name && e.name !== 'Error' && !text.startsWith(`${e.name}:`) ? `${e.name}: ` : '';
  return `${kind}${text} (${place})`;
}

// Why the browser did not load a page within `timeoutMs`, from Playwright's
// error `e`: its reason alone (net::ERR_CONNECTION_REFUSED), without the
// call log, the escape sequences or the URL it repeats.
export function loadFailure(e, timeoutMs) {
  if (e?.name === 'TimeoutError') return `the page did not load within ${timeoutMs / 1000} s`;
  const first = errorText(e).split('\n')[0].replace(/^page\.goto: /, '');
  return /^(net::\S+) at /.exec(first)?.[1] ?? first;
}
