// Runs the built runner against a fake tapeloom socket, with real chromium on
// a private Xvfb display.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Connection } from '../src/ipc.mjs';
import { browserKey, capName, runSession, sessionT0, shortcutKeys } from '../src/session.mjs';
import { scrollDurationMs, scrollPlan } from '../src/scroll_plan.mjs';
import { fakeServer, hangTimeout, startXvfb } from './support/fake_tapeloom.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const runner = path.join(root, 'dist/runner/index.js');

function runRunner(script, sock, display, extra = [], parallel = 2) {
  return new Promise((resolve) => {
    const child = spawn('node', [runner, script, ...extra, '--max-parallel', String(parallel)],
      { env: { ...process.env, DISPLAY: display, TAPELOOM_SOCK: sock } });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    child.on('exit', (code) => resolve({ code, stderr }));
  });
}

test('sessions: start handshake, cues, stop; a throwing body aborts and reports the failure, the script goes on ' +
  'to its next session, and a helper left waiting rejects naming the failure',
  { timeout: hangTimeout }, async (t) => {
    const x = await startXvfb();
    t.after(() => x.proc.kill());
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-test-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const script = path.join(dir, 'demo.mjs');
    fs.writeFileSync(script, `
      export default async function ({ session }) {
        await session('ok', { url: 'data:text/html,<button id=b>Hi</button>', viewport: { width: 800, height: 500 } },
          async (s) => {
            await s.click('#b'); s.pause(); s.resume(); s.statusBar('#10aBcd'); s.statusBar('auto');
            let refused = '';
            try { s.statusBar('red'); } catch (e) { refused = e.message; }
            if (!refused.includes('got "red"')) throw new Error('statusBar accepted "red"');
            const m = await s.mask('#b', { color: '#ff000080' }); m.remove({ transitionMs: 0 });
            await s.spotlight({ x: 0, y: 0, w: 0.5, h: 0.5 }); s.background({ type: 'solid', color: '#000' });
          });
        // What a promise settled with, told on the error stream.
        const tell = (what, p) => p.then(() => console.error(what + ': resolved'), (e) => console.error(what + ': ' + e.message));
        await tell('missing', session('missing', { url: 'data:text/html,<p>x</p>' }, (s) => s.boxOf('#nope', { timeout: 300 })));
        // A call made after its session failed sends nothing and says why.
        let lateCall;
        const late = new Promise((r) => (lateCall = r));
        await tell('broken', session('broken', { url: 'data:text/html,<p>x</p>' }, async (s) => {
          setTimeout(() => { try { s.pause(); lateCall('sent'); } catch (e) { lateCall(e.message); } }, 50);
          throw new Error('boom\\nline');
        }));
        // A refused call nobody awaits fails its session, which would never end otherwise; the helper it left
        // waiting rejects naming that failure.
        let waiting;
        await tell('unawaited', session('unawaited', { url: 'data:text/html,<p>x</p>' }, async (s) => {
          s.zoom({ x: 0, y: 0, w: 0.5, h: 0.5 }, { framing: 'huge' });
          waiting = tell('waiting', s.boxOf('#later', { timeout: 20000 }));
          await new Promise(() => {});
        }));
        await waiting;
        // So does a helper that fails as it runs, unawaited; a failed session nobody awaits ends nothing else.
        session('ghost', { url: 'data:text/html,<p>x</p>' }, async (s) => {
          s.boxOf('#ghost', { timeout: 300 });
          await new Promise(() => {});
        });
        await session('skipped', async () => { throw new Error('must not run'); });
        console.error('late call: ' + await late);
        // The script goes on after a failed session it awaits, which is told once.
        await session('goes-on', { url: 'data:text/html,<p>x</p>' }, async () => { throw new Error('stop here'); });
        console.error('went on');
      }`);
    const srv = fakeServer(dir);
    t.after(() => srv.server.close());
    const { code, stderr } = await runRunner(script, srv.sock, x.display, ['--skip', 'skip*']);
    assert.equal(code, 1);
    assert.match(stderr, /\[tapeloom:failed\] broken\x1fboom line \(demo\.mjs line 20\)\n/);
    for (const name of ['broken', 'missing', 'unawaited']) assert.match(stderr, new RegExp(`\\n${name}: resolved\\n`));
    assert.match(stderr, /\nwaiting: boxOf: the session "unawaited" failed: zoom: framing must be one of .*got "huge"\n/);
    assert.equal(stderr.match(/\[tapeloom:failed\] goes-on\x1fstop here \(demo\.mjs line 39\)\n/g)?.length, 1);
    assert.match(stderr, /\nwent on\n/);
    assert.doesNotMatch(stderr, /tapeloom:notice/);
    assert.match(stderr, /\[tapeloom:failed\] missing\x1fboxOf: cannot bring #nope into view: no element matches it; waited 0\.3 s\n/);
    const start = srv.messages.find((m) => m.type === 'start' && m.session_id === 'ok');
    assert.match(start.window_handle, /^\d+$/);
    assert.equal(start.playwright_inner_width, 800);
    assert.equal(start.playwright_inner_height, 500);
    const kinds = srv.messages.filter((m) => m.session_id === 'ok').map((m) => m.type);
    assert.deepEqual(kinds, ['start', 'action', 'pause', 'resume', 'status_bar_color', 'status_bar_color',
      'mask_create', 'mask_keyframe', 'mask_keyframe', 'mask_create', 'mask_keyframe', 'background_change', 'stop']);
    assert.deepEqual(srv.messages.filter((m) => m.type === 'status_bar_color').map((m) => m.value), ['#10aBcd', 'auto']);
    const [mask, spot] = srv.messages.filter((m) => m.type === 'mask_create');
    assert.deepEqual([mask.id, mask.inverted, mask.color], ['mask-1', false, [255, 0, 0, 128]]);
    assert.ok(mask.rect.x > 0 && mask.rect.w > 0 && mask.rect.x + mask.rect.w < 1, JSON.stringify(mask.rect));
    assert.deepEqual([spot.id, spot.inverted, spot.rect], ['mask-2', true, { x: 0, y: 0, w: 0.5, h: 0.5 }]);
    assert.deepEqual(srv.messages.filter((m) => m.type === 'mask_keyframe').map((m) => [m.id, m.props.opacity,
      m.transition_ms]), [['mask-1', 1, 300], ['mask-1', 0, 0], ['mask-2', 1, 300]]);
    assert.deepEqual(srv.messages.find((m) => m.type === 'background_change').target, { type: 'solid', color: '#000' });
    const click = srv.messages.find((m) => m.type === 'action');
    assert.ok(Number.isInteger(click.timestamp_ms));
    assert.deepEqual(srv.messages.filter((m) => m.session_id === 'broken').map((m) => m.type), ['start', 'abort']);
    assert.match(stderr, /late call: pause: the session "broken" has already ended\n/);
    assert.match(stderr, /\[tapeloom:failed\] unawaited\x1fzoom: framing must be one of .*got "huge"\n/);
    assert.deepEqual(srv.messages.filter((m) => m.session_id === 'unawaited').map((m) => m.type), ['start', 'abort']);
    assert.match(stderr, /\[tapeloom:failed\] ghost\x1fboxOf: cannot bring #ghost into view: no element matches it; waited 0\.3 s\n/);
    assert.deepEqual(srv.messages.filter((m) => m.session_id === 'ghost').map((m) => m.type), ['start', 'abort']);
    assert.equal(srv.messages.some((m) => m.session_id === 'skipped'), false);
  });

test('helpers the script does not await act one after another in the order called; a session ends only after ' +
  'them and the runner only after every session the script started', { timeout: hangTimeout }, async (t) => {
  const x = await startXvfb();
  t.after(() => x.proc.kill());
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const script = path.join(dir, 'forgets.mjs');
  const page = '<input id=a><input id=b><button id=go>Go</button><script>window.clicks=0;go.onclick=()=>clicks++</script>';
  fs.writeFileSync(script, `
    const url = 'data:text/html,${encodeURIComponent(page)}';
    export default async function ({ session }) {
      await session('ordered', { url, viewport: { width: 800, height: 500 } }, async (s) => {
        s.type('#a', 'abc', { delay: 30 });
        s.type('#b', 'def', { delay: 30 });
        s.pause();
        s.click('#go');
        s.resume();
        const seen = await s.wait(0).then(() => s.page.evaluate(() => [a.value, b.value, clicks]));
        s.cue('action', { action: 'seen', selector: JSON.stringify(seen) });
      });
      // A call still waiting for its turn when the body throws never acts.
      await session('thrown', { url }, async (s) => {
        s.type('#a', 'abc', { delay: 30 });
        s.click('#go');
        throw new Error('stop here');
      }).catch(() => {});
      // A call after its session ended as asked is missing from its video: that session fails.
      let ended;
      await session('late', { url }, (s) => { ended = s; });
      session('unawaited', { url }, (s) => {
        ended.click('#go').catch(() => {});
        s.type('#b', 'xyz', { delay: 30 });
        s.click('#go');
      });
    }`);
  const srv = fakeServer(dir);
  t.after(() => srv.server.close());
  const { code, stderr } = await runRunner(script, srv.sock, x.display);
  assert.equal(code, 1, stderr);
  assert.match(stderr, /\[tapeloom:failed\] thrown\x1fstop here \(forgets\.mjs line 17\)\n/);
  assert.doesNotMatch(stderr, /\[tapeloom:failed\] (ordered|unawaited)/);
  assert.match(stderr, new RegExp(/\[tapeloom:failed\] late\x1fclick was called after the session had ended, /.source +
    /so its video lacks it; await it inside the session's body \(forgets\.mjs line 23\)\n/.source));

  const of = (id) => srv.messages.filter((m) => m.session_id === id)
    .map((m) => (m.type === 'action' ? `${m.action} ${m.selector}` : m.type)).filter((m) => m !== 'caret_move');
  const ordered = of('ordered');
  const at = (m) => ordered.indexOf(m);
  assert.deepEqual(ordered.filter((m) => /^(click|type|seen) /.test(m)),
    ['click #a', 'type #a', 'click #b', 'type #b', 'click #go', 'seen ["abc","def",1]'], JSON.stringify(ordered));
  assert.ok(at('type #b') < at('pause') && at('pause') < at('click #go') && at('click #go') < at('resume'),
    JSON.stringify(ordered));
  assert.equal(ordered.at(-1), 'stop');
  assert.deepEqual(of('thrown').filter((m) => !m.startsWith('click #a') && !m.startsWith('type #a')), ['start', 'abort']);
  assert.deepEqual(of('late'), ['start', 'stop']);
  assert.deepEqual(of('unawaited').filter((m) => /^(click|type|start|stop)/.test(m)),
    ['start', 'click #b', 'type #b', 'click #go', 'stop']);
});

test('a capture that cannot start fails the session; --only matching nothing never connects',
  { timeout: hangTimeout }, async (t) => {
    const x = await startXvfb();
    t.after(() => x.proc.kill());
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-test-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const script = path.join(dir, 'one.mjs');
    fs.writeFileSync(script, `export default async ({ session }) => session('one', async () => {});`);
    const srv = fakeServer(dir, { failStart: true });
    t.after(() => srv.server.close());
    const failed = await runRunner(script, srv.sock, x.display);
    assert.equal(failed.code, 1);
    assert.match(failed.stderr, /\[tapeloom:failed\] one\x1fcapture_start_failed: no window/);

    const none = await runRunner(script, path.join(dir, 'nobody-listens.sock'), x.display, ['--only', 'zzz']);
    assert.equal(none.code, 0);
    assert.match(none.stderr, /\[tapeloom:notice\] no session of one.mjs matched --only\/--skip/);
  });

test('a script that does not load is reported as a notice before the runner fails', { timeout: hangTimeout }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const script = path.join(dir, 'broken.mjs');
  fs.writeFileSync(script, 'export default async function ({ session }) {\n');
  const { code, stderr } = await runRunner(script, path.join(dir, 'unused.sock'), ':0');
  assert.equal(code, 1);
  assert.match(stderr, /^\[tapeloom:notice\] broken\.mjs: SyntaxError: Unexpected end of input \(broken\.mjs line 2\)$/m);
});

test('a drag presses at one element, moves to another and sends its cue first', { timeout: hangTimeout }, async (t) => {
  const x = await startXvfb();
  t.after(() => x.proc.kill());
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const script = path.join(dir, 'drag.mjs');
  const page = '<div id=a style="position:absolute;left:100px;top:100px;width:40px;height:40px"></div>' +
    '<div id=b style="position:absolute;left:500px;top:300px;width:40px;height:40px"></div>' +
    '<script>window.trail=[];addEventListener("mousedown",e=>trail.push(["down",e.clientX,e.clientY]));' +
    'addEventListener("mouseup",e=>trail.push(["up",e.clientX,e.clientY]))</script>';
  fs.writeFileSync(script, `
    export default async function ({ session }) {
      await session('d', { url: 'data:text/html,${encodeURIComponent(page)}', viewport: { width: 800, height: 500 } },
        async (s) => {
          await s.drag('#a', { x: 520, y: 320 }, { durationMs: 200, cursor: 'move', stops: [{ at: 0.5, cursor: 'fill' }] });
          const trail = await s.page.evaluate(() => window.trail);
          if (JSON.stringify(trail) !== JSON.stringify([['down', 120, 120], ['up', 520, 320]])) {
            throw new Error('trail ' + JSON.stringify(trail));
          }
          await s.drag('#a', { x: NaN, y: 3 }).catch((e) => s.cue('action', { action: 'hover', selector: e.message }));
        });
    }`);
  const srv = fakeServer(dir);
  t.after(() => srv.server.close());
  const { code, stderr } = await runRunner(script, srv.sock, x.display);
  assert.equal(code, 0, stderr);
  const drag = srv.messages.find((m) => m.type === 'drag');
  assert.deepEqual(drag.from, { x: 120 / 800, y: 120 / 500 });
  assert.deepEqual(drag.to, { x: 520 / 800, y: 320 / 500 });
  assert.equal(drag.duration_ms, 200);
  assert.equal(drag.cursor, 'move');
  assert.deepEqual(drag.cursor_stops, [{ at: 0.5, cursor: 'fill' }]);
  assert.ok(Number.isInteger(drag.timestamp_ms));
  const refused = srv.messages.find((m) => m.type === 'action');
  assert.equal(refused.selector, 'drag: to must be a selector or a page point { x, y } in pixels from -33554432 to ' +
    '33554432, got {"x":"NaN","y":3}');
});

test("the first wheel turns where the video draws the cursor, over an app shell's scrolling main; a page that " +
  "cannot be loaded fails goto with the browser's reason", { timeout: hangTimeout }, async (t) => {
  const x = await startXvfb();
  t.after(() => x.proc.kill());
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  // A port nothing listens on any more.
  const closed = http.createServer();
  await new Promise((r) => closed.listen(0, '127.0.0.1', r));
  const unreachable = `http://127.0.0.1:${closed.address().port}/`;
  await new Promise((r) => closed.close(r));
  const script = path.join(dir, 'shell.mjs');
  const page = '<body style="margin:0;overflow:hidden">' +
    '<header style="position:fixed;top:0;left:0;right:0;height:60px;background:#333">app</header>' +
    '<main id=main style="position:fixed;top:60px;bottom:0;left:0;right:0;overflow:auto">' +
    '<div style="height:3000px"></div></main></body>';
  fs.writeFileSync(script, `
    export default async function ({ session }) {
      await session('shell', { url: 'data:text/html,${encodeURIComponent(page)}', viewport: { width: 800, height: 500 } },
        async (s) => {
          await s.scroll(300, { durationMs: 200 });
          const scrolled = await s.page.evaluate(() => main.scrollTop);
          const error = await s.goto(${JSON.stringify(unreachable)}).then(() => 'loaded', (e) => e.message);
          s.cue('action', { action: 'seen', selector: JSON.stringify([scrolled, error]) });
        });
    }`);
  const srv = fakeServer(dir);
  t.after(() => srv.server.close());
  const { code, stderr } = await runRunner(script, srv.sock, x.display);
  assert.equal(code, 0, stderr);
  const [scrolled, error] = JSON.parse(srv.messages.find((m) => m.action === 'seen').selector);
  assert.ok(scrolled > 200, String(scrolled));
  assert.equal(error, `goto: cannot load ${unreachable}: net::ERR_CONNECTION_REFUSED`);
  // Turned where the video draws it: the viewport's centre, with no cue to move it there.
  assert.deepEqual(srv.messages.filter((m) => m.type === 'scroll_gesture').map((m) => [m.x, m.y]).at(0), [400, 250]);
  assert.equal(srv.messages.some((m) => m.type === 'action' && m.action !== 'seen'), false);
});

test('typing: the type action goes out as the first key goes down; a key the keyboard lacks is named cut short',
  { timeout: hangTimeout }, async (t) => {
    const x = await startXvfb();
    t.after(() => x.proc.kill());
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-test-'));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    const script = path.join(dir, 'type.mjs');
    fs.writeFileSync(script, `
      export default async function ({ session }) {
        await session('t', { url: 'data:text/html,<input id=name>', viewport: { width: 800, height: 500 } }, async (s) => {
          await s.type('#name', 'abc', { delay: 150, zoom: 'close-up' });
          await s.press(['Control', 'k'.repeat(100000)]).catch((e) => s.cue('action', { action: 'refused', selector: e.message }));
        });
      }`);
    const srv = fakeServer(dir);
    t.after(() => srv.server.close());
    const { code, stderr } = await runRunner(script, srv.sock, x.display);
    assert.equal(code, 0, stderr);
    // The typing sound starts at the type action's moment, so that is the first key's, before the
    // caret has moved: not the last key's, seconds later with a long delay.
    const kinds = srv.messages.filter((m) => ['action', 'caret_move', 'follow_type_start', 'follow_type_stop']
      .includes(m.type)).map((m) => (m.type === 'action' ? m.action : m.type));
    assert.deepEqual(kinds, ['click', 'follow_type_start', 'type', 'caret_move', 'caret_move', 'caret_move',
      'follow_type_stop', 'refused']);
    const typed = srv.messages.find((m) => m.action === 'type');
    const firstCaret = srv.messages.find((m) => m.type === 'caret_move');
    assert.equal(typed.value, 'abc');
    assert.ok(typed.timestamp_ms <= firstCaret.timestamp_ms, JSON.stringify([typed, firstCaret]));
    assert.equal(srv.messages.find((m) => m.action === 'refused').selector,
      `press: the keyboard has no key "${'k'.repeat(200)}…" (100000 characters)`);
  });

test('cue times count from the moment frame 0 shows when tapeloom gives one it could have meant', () => {
  const now = 1_700_000_000_000;
  const cases = [
    [now - 850, now - 850, 'frame 0 before the answer'],
    [now, now, 'at the answer'],
    [now + 1, now, 'rounded up past the answer'],
    [now + 2, now, 'after the answer'],
    [now - 120_000, now - 120_000, 'two minutes before'],
    [now - 120_001, now, 'longer before than a start takes'],
    [undefined, now, 'an older tapeloom'],
    [now - 0.5, now, 'not whole'],
    [String(now - 5), now, 'not a number'],
  ];
  for (const [given, want, what] of cases) assert.equal(sessionT0(given, now), want, what);
});

test('shortcut keys are shown as written or as the keys that names of places and characters stand for, and ' +
  'pressed by the names the browser knows', () => {
  const cases = [
    [['⌘', 'K'], ['⌘', 'K'], 'Meta+K'],
    [['⇧', '⌥', '↵'], ['⇧', '⌥', '↵'], 'Shift+Alt+Enter'],
    [['Ctrl', 'a'], ['Ctrl', 'a'], 'Control+a'],
    ['Control+k', ['Control', 'k'], 'Control+k'],
    ['Cmd+Shift+P', ['Cmd', 'Shift', 'P'], 'Meta+Shift+P'],
    ['Control++', ['Control', '+'], 'Control++'],
    ['+', ['+'], '+'],
    [['Esc'], ['Esc'], 'Escape'],
    [['⌫', '←', '⇥'], ['⌫', '←', '⇥'], 'Backspace+ArrowLeft+Tab'],
    [['F5'], ['F5'], 'F5'],
    ['ControlOrMeta+KeyA', ['Ctrl', 'A'], 'ControlOrMeta+KeyA'],
    [['ShiftLeft', 'Digit3'], ['Shift', '3'], 'ShiftLeft+Digit3'],
    [['Numpad7', 'NumpadAdd', 'Slash', 'Backslash'], ['7', '+', '/', '\\'], 'Numpad7+NumpadAdd+Slash+Backslash'],
    [['Alt', '\n'], ['Alt', 'Enter'], 'Alt+\n'],
    [['Control', ' '], ['Control', 'Space'], 'Control+ '],
    [['KeyAB', 'digit3'], ['KeyAB', 'digit3'], 'KeyAB+digit3'],
  ];
  for (const [given, shown, pressed] of cases) {
    const keys = shortcutKeys(given);
    assert.deepEqual(keys.map(capName), shown, JSON.stringify(given));
    assert.equal(keys.map(browserKey).join('+'), pressed, JSON.stringify(given));
  }
  for (const bad of [[], '', [''], [3], undefined, { keys: 'a' }]) {
    assert.throws(() => shortcutKeys(bad), /^Error: press: expected keys such as/, JSON.stringify(bad));
  }
});

test('an element below the fold is scrolled into view on an eased curve before the helper acts; one that cannot be ' +
  'is an error naming it and why', { timeout: hangTimeout }, async (t) => {
  const x = await startXvfb();
  t.after(() => x.proc.kill());
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const script = path.join(dir, 'far.mjs');
  const page = '<body style="margin:0;height:4000px">' +
    '<div id=box style="height:200px;overflow:auto"><div style="height:1000px"></div><i id=deep>deep</i></div>' +
    '<button id=far style="position:absolute;top:1800px;left:100px">far</button>' +
    '<input id=low style="position:absolute;top:3000px;left:100px"><a id=top style="position:absolute;top:0">top</a>' +
    '<p id=none style="display:none">x</p><div style="display:none"><b id=inside>x</b></div>' +
    '<p id=ghost style="visibility:hidden">x</p><span id=empty></span>' +
    '<p id=fixed style="position:fixed;top:-100px">x</p>' +
    '<script>window.clicks=0;far.onclick=()=>clicks++</script></body>';
  fs.writeFileSync(script, `
    export default async function ({ session }) {
      await session('far', { url: 'data:text/html,${encodeURIComponent(page)}', viewport: { width: 800, height: 500 } },
        async (s) => {
          s.cue('action', { action: 'before', selector: '' });
          await s.click('#far');
          const state = await s.page.evaluate(() => [clicks, scrollY, deep.getBoundingClientRect().top]);
          s.cue('action', { action: 'state', selector: JSON.stringify(state) });
          const deep = await s.rectOf('#deep');
          s.cue('action', { action: 'deep', selector: JSON.stringify(deep) });
          await s.press('#low', 'x');
          await s.moveTo('#top');
          await s.drag('#top', '#low').catch((e) => s.cue('action', { action: 'refused', selector: e.message }));
          s.cue('action', { action: 'typed', selector: await s.page.evaluate(() => low.value) });
          for (const sel of ['#nope', '#none', '#inside', '#ghost', '#empty']) {
            await s.boxOf(sel, { timeout: 300 }).catch((e) => s.cue('action', { action: 'refused', selector: e.message }));
          }
          await s.boxOf('#fixed', { timeout: 300 })
            .catch((e) => s.cue('action', { action: 'refused', selector: e.message }));
        });
    }`);
  const srv = fakeServer(dir);
  t.after(() => srv.server.close());
  const { code, stderr } = await runRunner(script, srv.sock, x.display);
  assert.equal(code, 0, stderr);
  const said = (action) => srv.messages.filter((m) => m.action === action).map((m) => m.selector);
  const [clicks, scrollY] = JSON.parse(said('state')[0]);
  assert.equal(clicks, 1, said('state')[0]);
  assert.ok(scrollY > 1300 && scrollY < 1800, String(scrollY));
  const click = srv.messages.find((m) => m.action === 'click');
  assert.ok(click.y > 0 && click.y < 500, JSON.stringify(click));
  const deep = JSON.parse(said('deep')[0]);
  assert.ok(deep.y > 0 && deep.y + deep.h < 1, JSON.stringify(deep));
  assert.deepEqual(said('typed'), ['x']);
  const hover = srv.messages.find((m) => m.action === 'hover');
  assert.equal(hover.selector, '#top');
  assert.ok(hover.y > 0 && hover.y < 500, JSON.stringify(hover));

  // The scroll to #far, before the click: the eased plan's steps in order, adding up to the page's move, and
  // paced by the clock from before the click was called. Steps whose moment passed while the runner waited go
  // out together in one cue, so a loaded machine changes how many cues there are, never what they carry or how
  // soon the last one comes.
  const gestures = srv.messages.filter((m) => m.type === 'scroll_gesture' && m.timestamp_ms <= click.timestamp_ms);
  assert.ok(gestures.length >= 2, JSON.stringify(gestures));
  const plan = scrollPlan({ dx: 0, dy: scrollY, durationMs: scrollDurationMs(scrollY) });
  let step = 0;
  for (const g of gestures) {
    let dy = 0;
    while (step < plan.length && dy < g.dy) dy += plan[step++].dy;
    assert.equal(dy, g.dy, `a cue that is not a run of the plan's steps: ${JSON.stringify(gestures)}`);
  }
  assert.equal(step, plan.length, JSON.stringify(gestures));
  const before = srv.messages.find((m) => m.action === 'before');
  assert.ok(gestures.at(-1).timestamp_ms >= before.timestamp_ms + plan.at(-1).atMs, JSON.stringify(gestures));

  assert.deepEqual(said('refused'), [
    'drag: #top and #low do not fit in the view together',
    'boxOf: cannot bring #nope into view: no element matches it; waited 0.3 s',
    'boxOf: cannot bring #none into view: it is hidden (display: none); waited 0.3 s',
    'boxOf: cannot bring #inside into view: it is inside a hidden element (display: none); waited 0.3 s',
    'boxOf: cannot bring #ghost into view: it is hidden (visibility: hidden); waited 0.3 s',
    'boxOf: cannot bring #empty into view: it has zero size; waited 0.3 s',
    'boxOf: cannot bring #fixed into view: it shows nowhere in the viewport; waited 0.3 s',
  ]);
});

// Each row a page and what the script does on it: the state the page ends
// in, or the error its session fails with. `still`: the session scrolls
// nothing at all.
test('helpers act on a point of the element that shows, once it can take the action; past the wait they fail ' +
  'saying what stopped it', { timeout: hangTimeout }, async (t) => {
  const x = await startXvfb();
  t.after(() => x.proc.kill());
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const later = (ms, what) => `await s.page.evaluate(() => setTimeout(() => { ${what} }, ${ms}));`;
  const button = (style, attrs = '') => `<button id=b ${attrs} style="position:absolute;top:100px;left:100px;` +
    `width:80px;height:30px;${style}" onclick="clicks++">go</button><script>clicks=0</script>`;
  const rows = [
    // An editor-like box wholly in view that takes every scroll of its box
    // as a scroll of its own and puts its box back.
    { name: 'takes-scrolls', still: true,
      page: '<div id=ed style="position:absolute;top:20px;left:20px;width:500px;height:300px;overflow:hidden">' +
        '<div id=lines contenteditable style="height:3000px">x</div></div>' +
        '<div id=bin style="position:absolute;top:20px;left:600px;width:100px;height:100px"></div>' +
        '<script>clicks=0;offset=0;lines.onclick=()=>clicks++;ed.onscroll=()=>{offset+=ed.scrollTop;ed.scrollTop=0;' +
        'lines.style.transform=`translateY(${-offset}px)`}</script>',
      body: `await s.click('#lines'); await s.type('#lines', 'ab', { delay: 0 }); await s.moveTo('#lines');
        await s.press('#lines', 'End'); await s.drag('#lines', '#bin', { durationMs: 50 });
        await s.zoom('#lines', { transitionMs: 0 }); await s.rectOf('#lines'); await s.mask('#lines');`,
      state: '[offset, clicks, scrollY, lines.textContent.includes("ab")]', want: [0, 2, 0, true] },
    { name: 'tall-fixed', page: '<button id=b style="position:fixed;top:0;left:10px;width:100px;height:1500px" ' +
        'onclick="clicks++">go</button><script>clicks=0</script>',
      body: "await s.click('#b');", state: 'clicks', want: 1 },
    { name: 'slides-in', page: button('position:fixed;left:-300px;transition:left .3s'),
      body: `${later(800, "b.style.left = '100px';")} await s.click('#b');`, state: 'clicks', want: 1 },
    // The header covers where the centring scroll puts the button.
    { name: 'under-header', viewport: { width: 400, height: 240 },
      page: '<body style="margin:0;height:3000px"><div class=bar style="position:fixed;top:0;left:0;right:0;' +
        'height:160px;z-index:1;background:#ccc" onclick="miss++"></div><button id=b style="position:absolute;' +
        'top:1200px;left:50px;width:80px;height:30px" onclick="clicks++">go</button><script>clicks=0;miss=0</script>',
      body: "await s.click('#b');", state: '[clicks, miss]', want: [1, 0] },
    { name: 'covered', page: `${button('')}<div class="veil" style="position:absolute;top:50px;left:50px;` +
        'width:300px;height:200px"></div>',
      body: "await s.click('#b');", error: 'click: #b is covered by <div class="veil">; waited 10 s' },
    { name: 'uncovered-later', page: `${button('')}<div id=veil style="position:absolute;top:50px;left:50px;` +
        'width:300px;height:200px"></div>',
      body: `${later(1500, "veil.style.left = '500px';")} await s.click('#b');`, state: 'clicks', want: 1 },
    // The centre of the link's box lies between its two lines.
    { name: 'wrapped', page: '<p style="position:absolute;top:50px;left:50px;width:200px;margin:0;' +
        'font:20px/30px monospace">xxxxxxxxxxxx <a id=l href="#" onclick="clicks++;return false">yy zz</a></p>' +
        '<script>clicks=0</script>',
      body: "await s.click('#l');", state: 'clicks', want: 1 },
    { name: 'contents', page: '<div style="position:absolute;top:100px;left:100px"><button id=b ' +
        'style="display:contents" onclick="clicks++">go</button></div><script>clicks=0</script>',
      body: "await s.click('#b');", state: 'clicks', want: 1 },
    // Each control is released a while after the helper before it acted.
    { name: 'released', page: `${button('', 'disabled')}<input id=i disabled><textarea id=ta readonly></textarea>` +
        '<script>b.addEventListener("click",()=>setTimeout(()=>i.disabled=false,1000));' +
        'i.addEventListener("input",()=>setTimeout(()=>ta.readOnly=false,1000),{once:true})</script>',
      body: `${later(1500, 'b.disabled = false;')} await s.click('#b'); await s.type('#i', 'ab', { delay: 0 });
        await s.type('#ta', 'cd', { delay: 0 });`,
      state: '[clicks, i.value, ta.value]', want: [1, 'ab', 'cd'] },
    { name: 'read-only', page: '<textarea id=ta readonly></textarea>', body: "await s.type('#ta', 'cd');",
      error: 'type: #ta is read-only; waited 10 s' },
    { name: 'pointer-events', page: button('pointer-events:none'),
      body: `${later(1500, "b.style.pointerEvents = '';")} await s.click('#b');`, state: 'clicks', want: 1 },
    { name: 'moving', page: button('width:30px;left:0;transition:left .6s linear'),
      body: "await s.page.evaluate(() => { b.style.left = '700px'; }); await s.click('#b');", state: 'clicks',
      want: 1 },
    // Moved by the page on every frame, before any look of the helper's in
    // that frame (a CSS animation in its place passed the stillness check
    // now and then, with four sessions' windows on one display).
    { name: 'moving-on', page: `${button('')}<script>let p=0;(function f(){p=(p+7)%400;` +
        "b.style.left=(100+p)+'px';requestAnimationFrame(f)})()</script>",
      body: "await s.click('#b');", error: 'click: #b is still moving; waited 10 s' },
    // The page's scroll log never starts at the destination, and the
    // pointer leaves the band it rests on only once.
    { name: 'far', page: '<body style="margin:0;height:5000px"><div id=band style="height:100px" ' +
        'onmouseleave="leaves++"></div><div id=far style="position:absolute;top:3000px;left:100px;width:100px;' +
        'height:40px"></div><script>log=[];leaves=0;addEventListener("scroll",()=>log.push(scrollY))</script>',
      body: "await s.moveTo(10, 10); await s.moveTo('#far');", state: '[log, leaves]' },
  ];
  // The rows that wait out the helper's 10 s start first, so the others run meanwhile.
  rows.sort((a, b) => Number(!a.error) - Number(!b.error));
  const script = path.join(dir, 'act.mjs');
  fs.writeFileSync(script, `
    const rows = ${JSON.stringify(rows.map(({ name, page, viewport }) => ({ name, page, viewport })))};
    const report = async (s, state) => s.cue('action', { action: 'state', selector: JSON.stringify(await state) });
    const bodies = {${rows.map((r) => `${JSON.stringify(r.name)}: async (s) => { ${r.body}
      ${r.state ? `await report(s, s.page.evaluate(() => ${r.state}));` : ''} }`).join(',\n')}};
    export default async function ({ session }) {
      await Promise.all(rows.map((r) => session(r.name, { url: 'data:text/html,' + encodeURIComponent(r.page),
        viewport: r.viewport ?? { width: 800, height: 500 } }, bodies[r.name]).catch(() => {})));
    }`);
  const srv = fakeServer(dir);
  t.after(() => srv.server.close());
  const { stderr } = await runRunner(script, srv.sock, x.display, [], 4);
  for (const row of rows) {
    const cues = srv.messages.filter((m) => m.session_id === row.name);
    const failed = stderr.match(new RegExp(`\\[tapeloom:failed\\] ${row.name}\\x1f(.*)\\n`))?.[1];
    if (row.error) {
      assert.equal(failed, row.error, row.name);
      continue;
    }
    assert.equal(failed, undefined, row.name);
    const state = JSON.parse(cues.find((m) => m.action === 'state').selector);
    if (row.name === 'far') {
      const [log, leaves] = state;
      assert.ok(log.length > 2 && log[0] < log.at(-1) / 2 && log.every((y, i) => i === 0 || y >= log[i - 1]),
        JSON.stringify(log));
      assert.ok(leaves <= 1, `${leaves} mouseleave events`);
    } else {
      assert.deepEqual(state, row.want, row.name);
    }
    if (row.still) assert.deepEqual(cues.filter((m) => m.type === 'scroll_gesture'), [], row.name);
    // The cursor's glide ends where the click lands.
    const click = cues.find((m) => m.action === 'click');
    if (click) assert.ok(click.x > 0 && click.y > 0, JSON.stringify(click));
  }
});

// A page whose frame lies below the fold and holds a frame whose button
// lies below its own fold: each session first masks a key inside both
// frames, then a key beside the frame, then clicks the button. A page of
// two frames whose keys lie across their bottom edges, both masked first.
// And a page of four lazy frames far below the fold, each with a key: one
// mask through all four, a mask through one made first, and a click through
// all four.
test('an element inside frames is scrolled into view through every frame that holds it and acted on where it ' +
  'shows in the page; masks made first leave that scroll out of the video; a lazy frame is brought in to load, ' +
  'a mask covers every frame its selector selects, and a helper acting on one element names how many it selects',
{ timeout: hangTimeout }, async (t) => {
  const x = await startXvfb();
  t.after(() => x.proc.kill());
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const pages = {
    '/': '<body style="margin:0;height:3000px"><p id=key style="position:absolute;top:1300px;left:650px;' +
      'margin:0;width:60px;height:20px">key</p>' +
      '<iframe id=outer src="/outer" style="position:absolute;top:1200px;left:100px;width:500px;height:300px;' +
      'border:0"></iframe></body>',
    '/outer': '<body style="margin:0;height:1000px"><iframe id=inner src="/inner" style="position:absolute;' +
      'top:40px;left:50px;width:300px;height:200px;border:0"></iframe></body>',
    '/inner': '<body style="margin:0;height:2000px"><p id=fkey style="position:absolute;top:900px;left:20px;' +
      'margin:0;width:60px;height:20px">key</p><button id=btn style="position:absolute;top:940px;left:20px;' +
      'width:80px;height:30px">go</button><script>window.clicks=0;btn.onclick=()=>clicks++</script></body>',
    '/two': '<body style="margin:0"><iframe id=f1 src="/edge" style="position:absolute;top:60px;left:40px;' +
      'width:280px;height:200px;border:0"></iframe><iframe id=f2 src="/edge" style="position:absolute;top:60px;' +
      'left:340px;width:280px;height:200px;border:0"></iframe></body>',
    '/edge': '<body style="margin:0;height:400px"><p class=sec style="position:absolute;top:150px;left:30px;' +
      'margin:0;width:120px;height:80px">key</p></body>',
    '/lazy': `<body style="margin:0;height:22000px">${[1, 2, 3, 4].map((i) => `<iframe class=lz id=lz${i} ` +
      `loading=lazy src="/edge" style="position:absolute;top:${i * 5000}px;left:40px;width:280px;height:200px;` +
      'border:0"></iframe>').join('')}</body>`,
  };
  const server = http.createServer((req, res) => res.end(pages[req.url] ?? ''));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  const url = `http://127.0.0.1:${server.address().port}/`;
  const inner = '#outer >> internal:control=enter-frame >> #inner >> internal:control=enter-frame >> ';
  const script = path.join(dir, 'frames.mjs');
  fs.writeFileSync(script, `
    const opaque = { color: '#000000ff', blur: 0 };
    const report = async (s) => {
      const frame = s.page.frames().find((f) => f.url().endsWith('/inner'));
      const state = [await frame.evaluate(() => [clicks, scrollY]), await s.page.evaluate(() => scrollY)];
      s.cue('action', { action: 'state', selector: JSON.stringify(state) });
    };
    export default async function ({ session }) {
      for (const name of ['first', 'later']) {
        await session(name, { url: '${url}', viewport: { width: 800, height: 500 } }, async (s) => {
          if (name === 'later') await s.wait(100);
          await s.mask('${inner}#fkey', opaque);
          await s.mask('#key', opaque);
          await s.click('${inner}#btn');
          await report(s);
        });
      }
      await session('edge-first', { url: '${url}two', viewport: { width: 800, height: 500 } }, async (s) => {
        await s.mask('#f1 >> internal:control=enter-frame >> .sec', opaque);
        await s.mask('#f2 >> internal:control=enter-frame >> .sec', opaque);
      });
      // Each frame brought in by a helper through it alone; what the page shows of each key once loaded.
      await session('lazy-all', { url: '${url}lazy', viewport: { width: 800, height: 500 } }, async (s) => {
        await s.mask('iframe.lz >> internal:control=enter-frame >> .sec', opaque);
        for (const i of [2, 3, 4]) await s.boxOf('#lz' + i + ' >> internal:control=enter-frame >> .sec');
        const shown = await Promise.all(s.page.frames().filter((f) => f !== s.page.mainFrame())
          .map((f) => f.evaluate(() => getComputedStyle(document.querySelector('.sec')).opacity)));
        s.cue('action', { action: 'state', selector: JSON.stringify(shown) });
      });
      await session('lazy-one', { url: '${url}lazy', viewport: { width: 800, height: 500 } }, async (s) => {
        await s.mask('#lz3 >> internal:control=enter-frame >> .sec', opaque);
        const at = Date.now();
        const why = await s.click('iframe.lz >> internal:control=enter-frame >> .sec').then(() => 'clicked',
          (e) => e.message);
        s.cue('action', { action: 'state', selector: JSON.stringify([why, Date.now() - at]) });
      });
    }`);
  const srv = fakeServer(dir);
  t.after(() => srv.server.close());
  const { code, stderr } = await runRunner(script, srv.sock, x.display);
  assert.equal(code, 0, stderr);
  for (const name of ['first', 'later']) {
    const cues = srv.messages.filter((m) => m.session_id === name);
    const [[clicks, frameY], pageY] = JSON.parse(cues.find((m) => m.action === 'state').selector);
    // Both documents moved, and the click landed on the button where the page shows it.
    assert.equal(clicks, 1, name);
    assert.ok(frameY > 500 && pageY > 900, JSON.stringify([frameY, pageY]));
    const click = cues.find((m) => m.action === 'click');
    assert.ok(click.x > 150 && click.x < 300 && click.y > 0 && click.y < 500, JSON.stringify(click));
    const scrolled = cues.filter((m) => m.type === 'scroll_gesture');
    const cuts = cues.filter((m) => m.type === 'pause' || m.type === 'resume').map((m) => m.type);
    if (name === 'first') {
      // Made first, the frame's mask scrolls out of the video, and the mask after it still
      // leaves out the frames until it hides its key.
      assert.deepEqual(scrolled, []);
      assert.deepEqual(cuts, ['pause', 'resume', 'pause', 'resume', 'pause', 'resume'], JSON.stringify(cues));
    } else {
      assert.ok(scrolled.length > 0, JSON.stringify(cues));
      assert.deepEqual(cuts, []);
    }
  }
  // Each frame's scroll is left out as its mask's making is: the video starts with both keys hidden.
  const edge = srv.messages.filter((m) => m.session_id === 'edge-first');
  assert.deepEqual(edge.filter((m) => m.type === 'scroll_gesture'), []);
  assert.deepEqual(edge.filter((m) => m.type === 'pause' || m.type === 'resume').map((m) => m.type),
    ['pause', 'resume', 'pause', 'resume', 'pause', 'resume', 'pause', 'resume'], JSON.stringify(edge));
  const state = (name) => JSON.parse(srv.messages.find((m) => m.session_id === name && m.action === 'state').selector);
  assert.deepEqual(state('lazy-all'), ['0', '0', '0', '0']);
  const [why, ms] = state('lazy-one');
  assert.equal(why, 'click: iframe.lz >> internal:control=enter-frame >> .sec: "iframe.lz" matches 4 frames; name one');
  assert.ok(ms < 3000, `${ms} ms`);
  // The lazy frame's scroll, made first, is left out of the video like any mask's scroll.
  const lazy = srv.messages.filter((m) => m.session_id === 'lazy-one');
  assert.deepEqual(lazy.filter((m) => m.type === 'scroll_gesture'), [], JSON.stringify(lazy));
});

// The live processes: id, process group, state and environment.
function processes() {
  const list = [];
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const [state, , pgrp] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      if (state !== 'Z') list.push({ pid: Number(pid), pgrp: Number(pgrp), env });
    } catch {}
  }
  return list;
}

// Watches the browsers started on the X display `display`: `left()` gives the
// processes they and what they started still run. A browser and its crash
// reporters keep the display in their environment; its zygotes and renderers
// do not, but stay in its process group, so the groups seen are remembered.
function browsersOn(display) {
  const own = Number(fs.readFileSync('/proc/self/stat', 'utf8').split(') ')[1].split(' ')[2]);
  const groups = new Set();
  const seen = (p) => p.env.includes(`DISPLAY=${display}`) && p.pgrp !== own;
  const look = () => processes().filter(seen).forEach((p) => groups.add(p.pgrp));
  const timer = setInterval(look, 50);
  return {
    left: () => {
      look();
      return processes().filter((p) => seen(p) || groups.has(p.pgrp)).map((p) => p.pid);
    },
    stop: () => clearInterval(timer),
  };
}

test("a page stuck in a script, or one that never loads, fails its session's start within the bound, naming the " +
  "wait; a browser that does not close is killed and fails its session; none leaves a process behind",
{ timeout: hangTimeout }, async (t) => {
  const x = await startXvfb();
  t.after(() => x.proc.kill());
  const browsers = browsersOn(x.display);
  // What is left of them once the test has failed.
  t.after(() => {
    browsers.stop();
    for (const pid of browsers.left()) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
  });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const srv = fakeServer(dir);
  t.after(() => srv.server.close());
  // Serves the stuck page and holds its font unanswered, so the page's fonts
  // are still loading when its script starts to loop; answers no other page.
  const stuck = '<p style="font-family:held">text</p><script>onload = () => {' +
    'const f = new FontFace("held", "url(/font.woff2)"); document.fonts.add(f); f.load().catch(() => {});' +
    'setTimeout(() => { for (;;) {} }, 200); }</script>';
  const pages = http.createServer((req, res) => {
    if (req.url === '/') res.end(stuck);
  });
  await new Promise((r) => pages.listen(0, '127.0.0.1', r));
  t.after(() => {
    pages.closeAllConnections();
    pages.close();
  });
  const before = process.env.DISPLAY;
  process.env.DISPLAY = x.display;
  t.after(() => (before === undefined ? delete process.env.DISPLAY : (process.env.DISPLAY = before)));
  const conn = await Connection.open(srv.sock);
  t.after(() => conn.close());

  const browserOf = (name) => Number(srv.messages.find((m) => m.type === 'start' && m.session_id === name).window_handle);
  const cases = [
    { name: 'stuck', url: `http://127.0.0.1:${pages.address().port}/`, bounds: { answerMs: 8000 },
      body: () => {
        throw new Error('the body of a session that never started ran');
      },
      error: 'session "stuck", waiting for its page\'s fonts: the page did not answer within 8 s', sent: [] },
    { name: 'unloaded', url: `http://127.0.0.1:${pages.address().port}/never`, bounds: { loadMs: 3000 },
      body: () => {
        throw new Error('the body of a session whose page never loaded ran');
      },
      error: `session "unloaded", loading its page http://127.0.0.1:${pages.address().port}/never: the page did ` +
        'not load within 3 s', sent: [] },
    { name: 'frozen', url: 'data:text/html,<p>still</p>', bounds: { closeMs: 5000 },
      body: () => process.kill(browserOf('frozen'), 'SIGSTOP'),
      error: 'session "frozen": the browser did not close within 5 s, so it was killed', sent: ['start', 'stop'] },
  ];
  for (const c of cases) {
    // Far past the bound, so that only a session that waits for ever gets here.
    let timer;
    const hung = new Promise((r) => (timer = setTimeout(r, 60_000, 'still waiting after 60 s')));
    const run = runSession(conn, (fn) => fn(), c.name, { url: c.url, viewport: { width: 640, height: 400 } }, c.body,
      { baseDir: dir, ...c.bounds });
    const error = await Promise.race([run.then(() => 'succeeded', (e) => e.message), hung]);
    clearTimeout(timer);
    assert.equal(error, c.error, c.name);
    assert.deepEqual(srv.messages.filter((m) => m.session_id === c.name).map((m) => m.type), c.sent, c.name);
    // The browser's renderers, the one stuck in a loop too, end once it has.
    let left = browsers.left();
    for (const end = Date.now() + 10_000; left.length > 0 && Date.now() < end; left = browsers.left()) {
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.deepEqual(left, [], `${c.name}: processes of its browser still running`);
  }
});
