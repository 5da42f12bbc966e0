import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rgba, maskCues, maskKeyframe, backgroundCue } from '../src/layers.mjs';

test('colours: texts and arrays as four bytes', () => {
  const cases = [['#f00', [255, 0, 0, 255]], ['#f008', [255, 0, 0, 136]], ['##102030', [16, 32, 48, 255]],
    ['#10203040', [16, 32, 48, 64]], [[1, 2, 3, 4], [1, 2, 3, 4]]];
  for (const [given, want] of cases) assert.deepEqual(rgba(given), want, String(given));
  for (const bad of ['red', '#12345', [1, 2, 3], [1, 2, 3, 256], [0.5, 0, 0, 0]]) assert.throws(() => rgba(bad));
});

test('a mask starts invisible and fades in; a spotlight is inverted with its own defaults', () => {
  const rect = { x: 0.1, y: 0.2, w: 0.3, h: 0.4 };
  const [create, show] = maskCues('m1', rect, { blur: 0.5, borderRadius: 0.1 }, false);
  assert.deepEqual(create, { id: 'm1', rect, border_radius: [0.1, 0.1, 0.1, 0.1], color: [0, 0, 0, 0], blur: 0.5,
    distance: 0, feather: 0, inverted: false, z: 0 });
  assert.deepEqual(show, { id: 'm1', props: { opacity: 1 }, transition_ms: 300 });
  const [spot] = maskCues('s', rect, {}, true);
  assert.equal(spot.inverted, true);
  assert.deepEqual(spot.color, [0, 0, 0, 160]);
  assert.throws(() => maskCues('m', rect, { blur: NaN }, false), /blur must be a finite number/);
  assert.throws(() => maskCues('m', { ...rect, w: Infinity }, {}, false), /w must be a finite number/);
});

test('mask keyframes carry only what changes, under the record names', () => {
  assert.deepEqual(maskKeyframe('m', { opacity: 0, borderRadius: [0, 0.1, 0, 0.1], color: '#fff' }, 0),
    { id: 'm', props: { opacity: 0, border_radius: [0, 0.1, 0, 0.1], color: [255, 255, 255, 255] }, transition_ms: 0 });
  assert.throws(() => maskKeyframe('m', { colour: '#fff' }), /no property colour/);
});

test('background changes need an object', () => {
  assert.deepEqual(backgroundCue({ color: '#000' }), { target: { color: '#000' }, transition_ms: 600 });
  assert.deepEqual(backgroundCue({ type: 'solid', color: '#000' }, { transitionMs: 0 }).transition_ms, 0);
  assert.throws(() => backgroundCue('#000'), /background needs an object/);
});
