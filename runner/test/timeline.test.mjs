import { test } from 'node:test';
import assert from 'node:assert/strict';
import { inputMarksMs, Timeline } from '../src/timeline.mjs';

test('a transition ends on the video its length after it starts; paused time does not count', () => {
  const t = new Timeline();
  const zoom = t.begin(1000, 500);
  assert.equal(zoom, 1500);
  assert.equal(t.remainingMs(zoom, 1200), 300);
  t.pause(1300);
  assert.equal(t.remainingMs(zoom, 5000), 0, 'nothing plays while paused: no wait');
  const hidden = t.begin(2000, 400);  // started while paused: plays from the resume on
  assert.equal(hidden, 1700);
  t.resume(3300);
  assert.equal(t.videoMs(3300), 1300);
  assert.equal(t.remainingMs(zoom, 3300), 200);
  assert.equal(t.remainingMs(zoom, 3600), 0);
  assert.equal(t.lastEnd, 1700);
});

test('the session waits for the last-ending transition, not the last started', () => {
  const t = new Timeline();
  assert.equal(t.lastEnd, 0);
  t.begin(100, 2000);
  t.begin(500, 300);
  t.begin(600, Number.NaN);
  t.begin(700, -50);
  assert.equal(t.lastEnd, 2100);
  assert.equal(t.remainingMs(t.lastEnd, 2000), 100);
});

test('pause and resume twice in a row count once', () => {
  const t = new Timeline();
  t.pause(100);
  t.pause(400);
  t.resume(600);
  t.resume(900);
  assert.equal(t.videoMs(1000), 500);
});

test('a click\'s ripple and a shortcut\'s key caps last their frames at the session\'s rate, as its config gives them', () => {
  const cases = [
    // config, fps, ripple ms, key caps ms
    [undefined, 30, 667, 1500],
    [{}, 60, 334, 750],
    [{ cursor: { click_effect: { duration_frames: 40 } }, keyboard: { fade_duration_frames: 70 } }, 20, 2000, 3500],
    [{ cursor: { click_effect: { enabled: false, duration_frames: 40 } }, keyboard: { enabled: false } }, 30, 0, 0],
    [{ cursor: { visible: false } }, 30, 0, 1500],
    [{ cursor: { click_effect: { duration_frames: 0 } }, keyboard: { fade_duration_frames: 0 } }, 30, 0, 0],
    [{ cursor: { scale: 2, click_effect: { radius: 3 } }, keyboard: { scale: 2 } }, 24, 834, 1875],
  ];
  for (const [config, fps, rippleMs, keyCapsMs] of cases) {
    assert.deepEqual(inputMarksMs(config, fps), { rippleMs, keyCapsMs }, JSON.stringify({ config, fps }));
  }
});
