// A session's helpers refuse what their cues cannot carry, before anything is
// sent: the checks stand in front of a real Session whose page is never
// reached, and a fake connection keeps what would have been sent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Session } from '../src/session.mjs';
import { checkHelpers, configWithMediaPaths } from '../src/helper_checks.mjs';

function fixture(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-checks-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'media'));
  for (const f of ['media/logo.png', 'media/beep.wav', 'media/notes.pdf']) fs.writeFileSync(path.join(dir, f), 'x');
  execFileSync('mkfifo', [path.join(dir, 'media/pipe.wav')]);
  const sent = [];
  const conn = { send: (m) => sent.push(m) };
  const s = checkHelpers(new Session(conn, 'checks', null, { width: 1000, height: 500 }), { baseDir: dir });
  return { dir, s, sent };
}

const framings = '"super-close-up", "close-up", "medium", "wide", "cover", "contain"';
const ms = 'a number of milliseconds from 0 to 4294967295';
const easings = 'one of "linear", "ease", "ease-in", "ease-out", "ease-in-out" or ' +
  '"cubic-bezier(x1, y1, x2, y2)" with x1 and x2 from 0 to 1';
const rect = { x: 0.1, y: 0.1, w: 0.2, h: 0.2 };
const zoomTarget = 'zoom: target must be a selector or { x, y, w, h } in fractions of the viewport, partly inside it ' +
  'and at least a pixel of the 1000x500 page wide and high, got ';
const pagePx = 'a number of page pixels from -33554432 to 33554432';
const gradientStops = 'a list of one or more { color: a colour text such as "#rrggbb", position: a finite number }';

test('options of the wrong type or range are refused with the helper and the option', async (t) => {
  const { dir, s, sent } = fixture(t);
  const at = (f) => path.join(dir, f);
  const cases = [
    [() => s.mask('#card', { color: '#ff0000ff', blur: 0, transitionMs: -1 }), `mask: transitionMs must be ${ms}, got -1`],
    [() => s.zoom('#btn', { framing: 'huge' }), `zoom: framing must be one of ${framings}, got "huge"`],
    [() => s.background({ type: 'solid', color: '#000' }, { transitionMs: 'slow' }),
      `background: transitionMs must be ${ms}, got "slow"`],
    [() => s.followCursor({ zoom: 'tight' }), `followCursor: zoom must be one of ${framings}, got "tight"`],
    [() => s.drag('#a', '#b', { cursor: 'bogus' }), 'drag: cursor must be one of "drag", "pan", "move", "fill", got "bogus"'],
    [() => s.drag('#a', '#b', { stops: [{ at: 1.5, cursor: 'move' }] }),
      'drag: stops must be a list of { at: 0 to 1, cursor: "drag" | "pan" | "move" | "fill" }, got [{"at":1.5,"cursor":"move"}]'],
    [() => s.drag('#a', '#b', { durationMs: Infinity }), `drag: durationMs must be ${ms}, got Infinity`],
    [() => s.zoom(rect, { easing: 'bounce' }), `zoom: easing must be ${easings}, got "bounce"`],
    [() => s.zoom(rect, { easing: 'cubic-bezier(0.2, 0, 1.2, 1)' }), `zoom: easing must be ${easings}, got "cubic-bezier(0.2, 0, 1.2, 1)"`],
    [() => s.zoom(rect, { easing: 'cubic-bezier(0.2, 0, 1)' }), `zoom: easing must be ${easings}, got "cubic-bezier(0.2, 0, 1)"`],
    [() => s.zoom(rect, { transitionMs: 4294967296 }), `zoom: transitionMs must be ${ms}, got 4294967296`],
    [() => s.zoom({ x: 0, y: 0, w: 0, h: 1 }), `${zoomTarget}{"x":0,"y":0,"w":0,"h":1}`],
    [() => s.zoom('#a', 'wide'), 'zoom: options must be an object such as { transitionMs: 300 }, got "wide"'],
    [() => s.zoomOut({ transitionMs: NaN }), `zoomOut: transitionMs must be ${ms}, got NaN`],
    [() => s.followCursor({ transitionMs: -5 }), `followCursor: transitionMs must be ${ms}, got -5`],
    [() => s.type('#name', 42), 'type: text must be a text, got 42'],
    [() => s.type('#name', 'hi', { zoom: 'close' }), `type: zoom must be one of ${framings}, got "close"`],
    [() => s.type('#name', 'hi', { delay: -1 }), `type: delay must be ${ms}, got -1`],
    [() => s.click('', {}), 'click: selector must be a selector, got ""'],
    [() => s.click('#a', { cursorStyle: 'hand' }), 'click: cursorStyle must be one of "pointer", "text", "default", got "hand"'],
    [() => s.moveTo(1, 2, { steps: 0 }), 'moveTo: steps must be a whole number from 1 to 10000, got 0'],
    [() => s.moveTo('#far', { steps: 1.5 }), 'moveTo: steps must be a whole number from 1 to 10000, got 1.5'],
    [() => s.moveTo(1, 2, { steps: 4294967295 }), 'moveTo: steps must be a whole number from 1 to 10000, got 4294967295'],
    [() => s.zoom(rect, { wait: 'no' }), 'zoom: wait must be true or false, got "no"'],
    [() => s.background({ gradient: { angle: 90 } }, { wait: 0 }), 'background: wait must be true or false, got 0'],
    [() => s.scroll(100, { durationMs: -1 }), `scroll: durationMs must be ${ms}, got -1`],
    [() => s.scroll('down'), `scroll: dy must be ${pagePx}, got "down"`],
    [() => s.wait(-1), 'wait: ms must be a number of milliseconds from 0 to 2147483647, got -1'],
    [() => s.mask(rect, { opacity: 2 }), 'mask: opacity must be a number from 0 to 1, got 2'],
    [() => s.mask(rect, { blur: -0.5 }), 'mask: blur must be a number from 0 up, got -0.5'],
    [() => s.mask(rect, { color: 'reddish' }), 'mask: color must be a colour: "#rgb", "#rgba", "#rrggbb", "#rrggbbaa" or ' +
      '[r, g, b, a] of whole numbers 0 to 255, got "reddish"'],
    [() => s.spotlight(rect, { borderRadius: [1, 2] }), 'spotlight: borderRadius must be one number or four, each from 0 up, got [1,2]'],
    [() => s.spotlight(rect, { id: 7 }), 'spotlight: id must be a non-empty text, got 7'],
    [() => s.background({ type: 'video' }), 'background: type must be one of "solid", "gradient", "image", got "video"'],
    [() => s.background('#000'), "background: target must be an object such as { type: 'solid', color: '#1e293b' }, got \"#000\""],
    // A gradient's members, as the render reads them.
    [() => s.background({ gradient: { angle: '90deg' } }), 'background: gradient.angle must be a finite number, got "90deg"'],
    [() => s.background({ gradient: { type: 'conic' } }), 'background: gradient.type must be one of "linear", "radial", got "conic"'],
    [() => s.background({ gradient: { stops: [{ color: 'red', position: 0 }] } }), `background: gradient.stops must be ${gradientStops}, ` +
      'got [{"color":"red","position":0}]'],
    [() => s.background({ gradient: { stops: [{ color: '#fff', position: NaN }] } }), `background: gradient.stops must be ${gradientStops}, ` +
      'got [{"color":"#fff","position":"NaN"}]'],
    [() => s.background({ gradient: { stops: [] } }), `background: gradient.stops must be ${gradientStops}, got []`],
    [() => s.background({ gradient: { stops: [, { color: '#fff', position: 1 }] } }), `background: gradient.stops must be ${gradientStops}, ` +
      'got [null,{"color":"#fff","position":1}]'],
    [() => s.background({ gradient: { stops: [{ color: [0, 0, 0, 255], position: 0 }] } }), `background: gradient.stops must be ${gradientStops}, ` +
      'got [{"color":[0,0,0,255],"position":0}]'],
    [() => s.background({ gradient: { angel: 90 } }), 'background: gradient has no member "angel"; its members are type, angle, stops'],
    [() => s.background({ gradient: {} }), 'background: gradient must be a change of its type, angle or stops, got {}'],
    [() => s.background({ type: 'solid', color: '#000000', gradient: { angle: 3 } }),
      'background: target has no member "gradient" for a solid background; its members are type, color'],
    [() => s.background({ type: 'solid', color: '#000000', colour: '#ffffff' }),
      'background: target has no member "colour" for a solid background; its members are type, color'],
    [() => s.background({ gradient: 90 }), "background: gradient must be an object such as { type: 'linear', angle: 135, stops: [...] }, got 90"],
    [() => s.overlay('media/logo.png', rect, { opacity: -1 }), 'overlay: opacity must be a number from 0 to 1, got -1'],
    [() => s.overlay('media/logo.png', rect, { onEnd: 'repeat' }), 'overlay: onEnd must be one of "hold", "loop", "hide", got "repeat"'],
    [() => s.overlay('media/logo.png', rect, { anchorAt: [1] }), 'overlay: anchorAt must be [x, y] of two numbers from -100 to 100, got [1]'],
    [() => s.overlay('media/logo.png', rect, { fixedSize: 'yes' }), 'overlay: fixedSize must be true or false, got "yes"'],
    [() => s.dropFile('#zone', [], {}), 'dropFile: files must be a file path or a list of them, got []'],
    [() => s.dropFile('#zone', 'media/notes.pdf', { style: 'fly' }), 'dropFile: style must be one of "lift", "materialize", got "fly"'],
    [() => s.music('media/beep.wav', { bpm: 0 }), 'music: bpm must be a number above 0, got 0'],
    [() => s.music('media/beep.wav', { volume: 1e39 }), 'music: volume must be a number from 0 up, got 1e+39'],
    [() => s.music('media/beep.wav', { loop: 'yes' }), 'music: loop must be true or false, got "yes"'],
    [() => s.sfx('media/beep.wav', { variationPitch: -1 }), 'sfx: variationPitch must be a number from 0 up, got -1'],
    [() => s.stopMusic({ fadeMs: 'slow' }), `stopMusic: fadeMs must be ${ms}, got "slow"`],
    [() => s.say('Hello', {}), 'say: audio must be a file path, got undefined'],
    [() => s.say('Hello', { audio: 'media/beep.wav', wait: 0 }), 'say: wait must be true or false, got 0'],
    // Media files: missing, not a regular file, relative to the script's folder.
    [() => s.music('theme.mp3'), `music: cannot use ${at('theme.mp3')}: no such file`],
    [() => s.sfx('media'), `sfx: cannot use ${at('media')}: a directory, not a regular file`],
    [() => s.say('Hi', { audio: 'media/pipe.wav' }), `say: cannot use ${at('media/pipe.wav')}: a FIFO, not a regular file`],
    [() => s.overlay('media/gone.png', rect), `overlay: cannot use ${at('media/gone.png')}: no such file`],
    [() => s.dropFile('#zone', ['media/notes.pdf', 'media/gone.pdf']), `dropFile: cannot use ${at('media/gone.pdf')}: no such file`],
    [() => s.background({ type: 'image', path: 'media/gone.png' }), `background: cannot use ${at('media/gone.png')}: no such file`],
  ];
  for (const [call, message] of cases) {
    await assert.rejects(async () => call(), { message }, message);
  }
  assert.deepEqual(sent, [], 'a refused call sends nothing');
});

test('page points and distances beyond any page are refused at the call; the browser would never return', async (t) => {
  const { s, sent } = fixture(t);
  const dragEnd = 'a selector or a page point { x, y } in pixels from -33554432 to 33554432';
  const cases = [
    [() => s.moveTo(4e38, 4e38), `moveTo: x must be ${pagePx}, got 4e+38`],
    [() => s.moveTo(10, -1e308), `moveTo: y must be ${pagePx}, got -1e+308`],
    [() => s.moveTo(2 ** 25 + 1, 0), `moveTo: x must be ${pagePx}, got 33554433`],
    [() => s.moveTo(NaN, 0), `moveTo: x must be ${pagePx}, got NaN`],
    [() => s.moveTo(1, '2'), `moveTo: y must be ${pagePx}, got "2"`],
    [() => s.drag('#a', { x: 1e308, y: 1e308 }), `drag: to must be ${dragEnd}, got {"x":1e+308,"y":1e+308}`],
    [() => s.drag({ x: 0, y: -4e38 }, '#b'), `drag: from must be ${dragEnd}, got {"x":0,"y":-4e+38}`],
    [() => s.drag({ x: '5', y: null }, '#b'), `drag: from must be ${dragEnd}, got {"x":"5","y":null}`],
    [() => s.scroll(1e308), `scroll: dy must be ${pagePx}, got 1e+308`],
    [() => s.scroll(-4e38), `scroll: dy must be ${pagePx}, got -4e+38`],
    [() => s.scroll(100, { dx: 1e39 }), `scroll: dx must be ${pagePx}, got 1e+39`],
  ];
  for (const [call, message] of cases) await assert.rejects(async () => call(), { message }, message);
  assert.deepEqual(sent, [], 'a refused call sends nothing');
});

test('layers and camera targets the render would leave out are refused at the call; those at the limits are sent',
  async (t) => {
    const { s, sent } = fixture(t);
    const overlayRect = 'overlay: rect must be { x, y, w, h } of numbers from -100 to 100 with w and h above 0, got ';
    const cases = [
      [() => s.overlay('media/logo.png', { x: 101, y: 0, w: 1, h: 1 }), `${overlayRect}{"x":101,"y":0,"w":1,"h":1}`],
      [() => s.overlay('media/logo.png', { x: 0, y: -1e9, w: 1, h: 1 }), `${overlayRect}{"x":0,"y":-1000000000,"w":1,"h":1}`],
      [() => s.overlay('media/logo.png', { x: 0, y: 0, w: 150, h: 1 }), `${overlayRect}{"x":0,"y":0,"w":150,"h":1}`],
      [() => s.overlay('media/logo.png', rect, { z: 1e13 }), 'overlay: z must be a number from -1e12 to 1e12, got 10000000000000'],
      [() => s.overlay('media/logo.png', rect, { anchorAt: [0, 101] }),
        'overlay: anchorAt must be [x, y] of two numbers from -100 to 100, got [0,101]'],
      [() => s.overlay('media/logo.png', rect, { anchorMargin: [-1e3, 0] }),
        'overlay: anchorMargin must be [x, y] of two numbers from -100 to 100, got [-1000,0]'],
      [() => s.overlay('media/logo.png', rect, { anchorSize: 200 }), 'overlay: anchorSize must be a number above 0, at most 100, got 200'],
      [() => s.dropFile('#zone', 'media/notes.pdf', { from: { x: 1e3, y: 0 } }),
        'dropFile: from must be { x, y } of two numbers from -100 to 100, got {"x":1000,"y":0}'],
      [() => s.dropFile('#zone', 'media/notes.pdf', { from: { x: null, y: '0' } }),
        'dropFile: from must be { x, y } of two numbers from -100 to 100, got {"x":null,"y":"0"}'],
      // Off the page, or smaller than a pixel of it: the camera would frame nothing of it.
      [() => s.zoom({ x: 0.5, y: 0.5, w: 1e-300, h: 1e-300 }), `${zoomTarget}{"x":0.5,"y":0.5,"w":1e-300,"h":1e-300}`],
      [() => s.zoom({ x: 0.5, y: 0.5, w: 0.2, h: 0.0019 }), `${zoomTarget}{"x":0.5,"y":0.5,"w":0.2,"h":0.0019}`],
      [() => s.zoom({ x: 1e308, y: 0, w: 0.5, h: 0.5 }), `${zoomTarget}{"x":1e+308,"y":0,"w":0.5,"h":0.5}`],
      [() => s.zoom({ x: 0, y: 1, w: 0.5, h: 0.5 }), `${zoomTarget}{"x":0,"y":1,"w":0.5,"h":0.5}`],
      [() => s.zoom({ x: -2, y: 0, w: 2, h: 0.5 }), `${zoomTarget}{"x":-2,"y":0,"w":2,"h":0.5}`],
    ];
    for (const [call, message] of cases) await assert.rejects(async () => call(), { message }, message);
    const logo = await s.overlay('media/logo.png', rect, { wait: false });
    for (const [props, message] of [
      [{ rect: { x: 0, y: 0, w: 1, h: 1000 } }, `overlay.set: rect must be { x, y, w, h } of numbers from -100 to 100 with w and h above 0, got {"x":0,"y":0,"w":1,"h":1000}`],
      [{ z: -1e13 }, 'overlay.set: z must be a number from -1e12 to 1e12, got -10000000000000'],
    ]) {
      await assert.rejects(async () => logo.set(props), { message }, message);
    }
    assert.deepEqual(sent.map((m) => m.type), ['overlay_create', 'overlay_keyframe'], 'a refused call sends nothing');

    // At the limits, everything is drawn.
    await s.overlay('media/logo.png', { x: -100, y: 100, w: 100, h: 100 },
      { z: -1e12, fixedSize: true, anchorAt: [100, -100], anchorMargin: [-100, 100], anchorSize: 100, wait: false });
    await logo.set({ rect: { x: 100, y: -100, w: 1e-9, h: 100 }, z: 1e12 });
    await s.zoom({ x: 0.999, y: -0.5, w: 0.001, h: 0.502 }, { wait: false });
    await s.zoom({ x: -1e308, y: -1e308, w: 1.5e308, h: 1.5e308 }, { wait: false });
    assert.deepEqual(sent.map((m) => m.type),
      ['overlay_create', 'overlay_keyframe', 'overlay_create', 'overlay_keyframe', 'overlay_keyframe', 'zoom', 'zoom']);
  });

test('a long value is quoted cut short, with its length, wherever a check quotes it', async (t) => {
  const { s, sent } = fixture(t);
  const long = 'x'.repeat(100000);
  const cut = `"${'x'.repeat(200)}…" (100000 characters)`;
  const cases = [
    [() => s.zoom('#a', { framing: long }), `zoom: framing must be one of ${framings}, got ${cut}`],
    [() => s.mask(rect, { color: long }), 'mask: color must be a colour: "#rgb", "#rgba", "#rrggbb", "#rrggbbaa" or ' +
      `[r, g, b, a] of whole numbers 0 to 255, got ${cut}`],
    [() => s.background({ gradient: { [long]: 1 } }),
      `background: gradient has no member ${cut}; its members are type, angle, stops`],
    [() => s.drag('#a', { x: long, y: 0 }), 'drag: to must be a selector or a page point { x, y } in pixels from ' +
      `-33554432 to 33554432, got {"x":"${'x'.repeat(194)}…`],
  ];
  for (const [call, message] of cases) await assert.rejects(async () => call(), { message }, message.slice(0, 300));
  await s.overlay('media/logo.png', rect, { id: long, wait: false });
  await assert.rejects(s.overlay('media/logo.png', rect, { id: long }),
    { message: `overlay: id ${cut} is already used by an overlay of this session` });
  // A surrogate pair is kept whole or left out.
  await assert.rejects(s.zoom('#a', { framing: `${'x'.repeat(199)}😀${long}` }),
    { message: `zoom: framing must be one of ${framings}, got "${'x'.repeat(199)}…" (100201 characters)` });
  // Values that JSON cannot write.
  await assert.rejects(s.wait(10n), { message: 'wait: ms must be a number of milliseconds from 0 to 2147483647, got 10n' });
  const cycle = {};
  cycle.self = cycle;
  await assert.rejects(s.zoom(cycle), { message: /^zoom: target must be .*, got an object$/ });
  assert.equal(sent.filter((m) => m.type === 'overlay_create').length, 1);
});

test('a file that cannot be read is refused at the call', { skip: process.getuid?.() === 0 && 'root reads every file' },
  async (t) => {
    const { dir, s } = fixture(t);
    fs.chmodSync(path.join(dir, 'media/beep.wav'), 0o200);
    await assert.rejects(async () => s.sfx('media/beep.wav'),
      { message: `sfx: cannot use ${path.join(dir, 'media/beep.wav')}: permission denied` });
  });

test('a helper to await refuses with a rejected promise, so a .catch() on it sees the refusal', async (t) => {
  const { s } = fixture(t);
  for (const call of [() => s.zoom('#btn', { framing: 'huge' }), () => s.followCursor({ zoom: 'tight' })]) {
    let refusal;
    assert.doesNotThrow(() => (refusal = call()));
    await assert.rejects(refusal, /^Error: (zoom: framing|followCursor: zoom)/);
  }
  assert.throws(() => s.stopMusic({ fadeMs: -1 }), /^Error: stopMusic: fadeMs/);
});

test('good options reach the cues: media from the script folder, whole milliseconds, fresh layer ids', async (t) => {
  const { dir, s, sent } = fixture(t);
  const logo = await s.overlay('media/logo.png', rect, { fadeMs: 120.4 });
  s.background({ type: 'image', path: 'media/logo.png' }, { transitionMs: 10.6 });
  await s.zoom(rect, { framing: 'medium', transitionMs: 99.5, easing: ' ease-in ' });
  await s.zoom(rect, { easing: 'cubic-bezier(0.2, -1, 0.8, 2)' });
  s.followCursor({ zoom: 'wide' });
  logo.set({ opacity: 0.5 }, { transitionMs: 0 });
  const byType = (type) => sent.filter((m) => m.type === type);
  assert.equal(byType('overlay_create')[0].source.path, path.join(dir, 'media/logo.png'));
  assert.equal(byType('overlay_keyframe')[0].transition_ms, 120);
  assert.deepEqual(byType('background_change')[0].target, { type: 'image', path: path.join(dir, 'media/logo.png') });
  assert.equal(byType('background_change')[0].transition_ms, 11);
  assert.equal(byType('zoom')[0].transition_ms, 100);
  assert.equal(byType('zoom')[0].easing, ' ease-in ');
  assert.equal(byType('zoom')[1].easing, 'cubic-bezier(0.2, -1, 0.8, 2)');
  assert.equal(byType('follow_cursor_start')[0].zoom, 'wide');
});

test('a mask, spotlight or overlay id is used once per session; fresh ids skip the script\'s own', async (t) => {
  const { s, sent } = fixture(t);
  const own = await s.mask(rect, { id: 'mask-1' });
  const fresh = await s.spotlight(rect);
  assert.equal(own.id, 'mask-1');
  assert.equal(fresh.id, 'mask-2');
  await assert.rejects(s.mask(rect, { id: 'mask-1' }),
    { message: 'mask: id "mask-1" is already used by a mask or spotlight of this session' });
  await assert.rejects(s.spotlight(rect, { id: 'mask-2' }),
    { message: 'spotlight: id "mask-2" is already used by a mask or spotlight of this session' });
  await s.overlay('media/logo.png', rect, { id: 'badge' });
  await assert.rejects(s.overlay('media/logo.png', rect, { id: 'badge' }),
    { message: 'overlay: id "badge" is already used by an overlay of this session' });
  // Masks and overlays are told apart by their cues, so they may share a name.
  await s.overlay('media/logo.png', rect, { id: 'mask-1' });
  assert.deepEqual(sent.filter((m) => m.type === 'mask_create').map((m) => m.id), ['mask-1', 'mask-2']);

  // The handles check what they are given too.
  const refused = [
    [() => own.update({ opacity: 1.5 }), 'mask.update: opacity must be a number from 0 to 1, got 1.5'],
    [() => own.update({ blur: 1 }, { transitionMs: -1 }), `mask.update: transitionMs must be ${ms}, got -1`],
    [() => own.update({ radius: 3 }), 'mask.update: changes has no member "radius"; its members are blur, color, '
      + 'opacity, borderRadius, distance, feather, z, rect'],
    [() => fresh.remove({ transitionMs: 'soon' }), `spotlight.remove: transitionMs must be ${ms}, got "soon"`],
  ];
  const logo = await s.overlay('media/logo.png', rect);
  refused.push(
    [() => logo.set({ opacity: 3 }), 'overlay.set: opacity must be a number from 0 to 1, got 3'],
    [() => logo.set({ opaciti: 1 }), 'overlay.set: props has no member "opaciti"; its members are rect, opacity, z'],
    [() => logo.hide({ transitionMs: -2 }), `overlay.hide: transitionMs must be ${ms}, got -2`],
    [() => logo.show({ opacity: -1 }), 'overlay.show: opacity must be a number from 0 to 1, got -1'],
  );
  const before = sent.length;
  for (const [call, message] of refused) await assert.rejects(call(), { message });
  assert.equal(sent.length, before);
});

test('the files a session config names are taken from the script folder and must exist', (t) => {
  const { dir } = fixture(t);
  const config = {
    background: { type: 'image', path: 'media/logo.png' },
    chrome: { image: path.join(dir, 'media/logo.png') },
    cursor: { preset: { default: { shape: 'arrow' }, pointer: { image: 'media/logo.png' } } },
    output: { width: 640 },
  };
  const out = configWithMediaPaths(config, dir);
  assert.equal(out.background.path, path.join(dir, 'media/logo.png'));
  assert.equal(out.chrome.image, path.join(dir, 'media/logo.png'));
  assert.equal(out.cursor.preset.pointer.image, path.join(dir, 'media/logo.png'));
  assert.deepEqual(out.output, { width: 640 });
  assert.equal(config.background.path, 'media/logo.png', 'the script\'s own object is left as it was');
  assert.equal(configWithMediaPaths(undefined, dir), undefined);
  assert.deepEqual(configWithMediaPaths({ cursor: { preset: 'mobile' } }, dir), { cursor: { preset: 'mobile' } });

  for (const [bad, named] of [
    [{ background: { type: 'image', path: 'media/gone.png' } }, 'media/gone.png: no such file'],
    [{ chrome: { image: 'media' } }, 'media: a directory, not a regular file'],
    [{ cursor: { preset: { default: { image: 'media/pipe.wav' } } } }, 'media/pipe.wav: a FIFO, not a regular file'],
  ]) {
    assert.throws(() => configWithMediaPaths(bad, dir), (e) => e.message.startsWith('config: cannot use ') &&
      e.message.endsWith(named), JSON.stringify(bad));
  }
});

test('a part of a background is refused unless it fits the type shown at that point', async (t) => {
  const { s, sent } = fixture(t);
  const part = (type, fields) => `background: target must be a part of the ${type} background shown (${fields}), ` +
    'or a whole background with its type, got ';
  await assert.rejects(s.background({ color: '#000000' }, { wait: false }),
    { message: `${part('gradient', 'gradient')}{"color":"#000000"}` });
  await assert.rejects(s.background({ type: 'gradient' }, { wait: false }),
    { message: 'background: target must be a whole gradient background with gradient, got {"type":"gradient"}' });
  await s.background({ gradient: { angle: 90 } }, { wait: false });
  await s.background({ type: 'solid', color: '#111111' }, { wait: false });
  await s.background({ color: '#222222' }, { wait: false });
  await assert.rejects(s.background({ gradient: { angle: 45 } }, { wait: false }),
    { message: `${part('solid', 'color')}{"gradient":{"angle":45}}` });
  // Turning into a gradient takes a whole one, the angle even of a radial one.
  const stops = [{ color: '#000000', position: 0 }, { color: '#ffffff', position: 1 }];
  await assert.rejects(s.background({ type: 'gradient', gradient: { type: 'radial', stops } }, { wait: false }),
    { message: 'background: gradient must be a whole gradient with type, angle and stops, got ' +
      JSON.stringify({ type: 'radial', stops }) });
  await s.background({ type: 'gradient', gradient: { type: 'radial', angle: 0, stops } }, { wait: false });
  await s.background({ type: 'gradient', gradient: { angle: 30 } }, { wait: false });
  assert.equal(sent.filter((m) => m.type === 'background_change').length, 5);
});
