// A browser that cannot start, told in one line. Playwright's launch error
// carries chromium's whole command line (some 11 KB) and its log; the user
// needs the one line of that log that says why it stopped.
import { errorText } from './error_text.mjs';

// A line chromium logged itself: "[pid:tid:date/time.usec:LEVEL:file.cc:123] text".
const kChromiumLogLine = /^\[[^\]]*?:(ERROR|FATAL):[^\]]*\] (.*)$/;
// What chromium logs at every start in a container without a system bus or
// CPU frequency files; never why it stopped.
const kNoise = [/:dbus\//, /:third_party\/crashpad\//];

// What playwright's call log holds of chromium's own error stream, in order.
function chromiumErrorLines(text) {
  const lines = [];
  for (const line of text.split('\n')) {
    const err = /^\s*- \[pid=\d+\]\[err\] (.*)$/.exec(line);
    if (err) lines.push(err[1].trim());
  }
  return lines;
}

// Why chromium did not start, from the text of playwright's launch error:
// the fatal line of chromium's log when there is one, else its first error
// (what follows it is mostly its consequence), else how the process ended,
// else the error's first line.
export function launchCause(text) {
  const logged = chromiumErrorLines(text)
    .filter((line) => !kNoise.some((noise) => noise.test(line)))
    .map((line) => kChromiumLogLine.exec(line))
    .filter(Boolean);
  const fatal = logged.find((m) => m[1] === 'FATAL');
  if (fatal) return fatal[2].trim();
  if (logged.length > 0) return logged[0][2].trim();
  const exit = /<process did exit: exitCode=(\w+), signal=(\w+)>/.exec(text);
  if (exit && exit[1] !== 'null') return `it exited with status ${exit[1]} before opening a window`;
  if (exit && exit[2] !== 'null') return `it was ended by ${exit[2]} before opening a window`;
  return text.split('\n')[0].replace(/^browserType\.launch\w*: /, '').trim();
}

// The error a session fails with when chromium cannot start; the launch
// error itself, with everything chromium said, stays its cause (shown with
// the stack under tapeloom -d).
export function launchFailure(e) {
  return new Error(`chromium could not start: ${launchCause(errorText(e))}`, { cause: e });
}
