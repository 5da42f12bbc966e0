import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser } from '../src/browser.mjs';
import { launchCause } from '../src/launch_error.mjs';

// The shape of playwright's launch error: its first line, chromium's whole
// command line, then the call log with what chromium wrote on its error stream.
const launchError = (...log) => [
  'browserType.launch: Target page, context or browser has been closed',
  'Browser logs:',
  '',
  `<launching> /usr/bin/chromium ${'--disable-some-feature '.repeat(400)}--remote-debugging-pipe`,
  '<launched> pid=15345',
  'Call log:',
  `  - <launching> /usr/bin/chromium ${'--disable-some-feature '.repeat(400)}--remote-debugging-pipe`,
  '  - <launched> pid=15345',
  '  - [pid=15345][err] /usr/bin/chromium: 9: [: 25274503168: unexpected operator',
  ...log.map((line) => `  - [pid=15345]${line}`),
  '  - [pid=15345] starting temporary directories cleanup',
  '  - [pid=15345] finished temporary directories cleanup',
].join('\n');

const crashpad = '[err] [1215/200410.031924:ERROR:third_party/crashpad/crashpad/util/file/file_io_posix.cc:145] ' +
  'open /sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq: No such file or directory (2)';
const dbus = '[err] [15491:15533:1215/200423.229436:ERROR:dbus/bus.cc:405] Failed to connect to the bus: ' +
  'Failed to connect to socket /run/dbus/system_bus_socket: No such file or directory';

test('a launch error is told by the line of chromium\'s log that says why it stopped', () => {
  const socket = '/tmp/aaaa/org.chromium.Chromium.jKBbTu/SingletonSocket';
  const cases = [
    [launchError(dbus,
      `[err] [15345:15345:1215/200409.925962:FATAL:chrome/browser/process_singleton_posix.cc:315] Socket path too long: ${socket}.`,
      crashpad, ' <process did exit: exitCode=null, signal=SIGTRAP>'),
    `Socket path too long: ${socket}.`],
    [launchError(dbus,
      '[err] [15491:15491:1215/200423.291842:ERROR:ui/ozone/platform/x11/ozone_platform_x11.cc:257] Missing X server or $DISPLAY',
      '[err] [15491:15491:1215/200423.294367:ERROR:ui/aura/env.cc:253] The platform failed to initialize.  Exiting.',
      ' <process did exit: exitCode=1, signal=null>'),
    'Missing X server or $DISPLAY'],
    [launchError(' <process did exit: exitCode=1, signal=null>'), 'it exited with status 1 before opening a window'],
    [launchError(crashpad, ' <process did exit: exitCode=null, signal=SIGSEGV>'),
      'it was ended by SIGSEGV before opening a window'],
    ['browserType.launch: Failed to launch chromium because executable doesn\'t exist at /opt/chromium',
      'Failed to launch chromium because executable doesn\'t exist at /opt/chromium'],
  ];
  for (const [text, cause] of cases) assert.equal(launchCause(text), cause);
});

test('a browser that cannot start fails in one line naming the cause, and keeps what chromium said as its cause',
  async (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'launch-error-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const chromium = path.join(dir, 'chromium');
    fs.writeFileSync(chromium, '#!/bin/sh\n' +
      'echo "[1:1:1215/200409.925962:FATAL:chrome/browser/process_singleton_posix.cc:315] Socket path too long: /x." >&2\n' +
      'exit 133\n', { mode: 0o755 });
    const before = process.env.TAPELOOM_CHROMIUM;
    process.env.TAPELOOM_CHROMIUM = chromium;
    t.after(() => {
      if (before === undefined) delete process.env.TAPELOOM_CHROMIUM;
      else process.env.TAPELOOM_CHROMIUM = before;
    });
    const failure = await launchBrowser({ width: 640, height: 400 }).then(() => null, (e) => e);
    assert.ok(failure instanceof Error);
    assert.equal(failure.message, 'chromium could not start: Socket path too long: /x.');
    assert.match(String(failure.cause?.message), /--window-size=640,400[\s\S]*Socket path too long/);
  });
