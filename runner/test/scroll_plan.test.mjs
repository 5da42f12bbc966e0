import { test } from 'node:test';
import assert from 'node:assert/strict';
import { easeInOut, scrollDurationMs, scrollPlan } from '../src/scroll_plan.mjs';

const sum = (steps, k) => steps.reduce((t, s) => t + s[k], 0);

test('a scroll lasts 400 to 700 ms, longer for longer distances', () => {
  const cases = [[0, 400], [40, 400], [-250, 400], [500, 500], [-500, 500], [900, 660], [1000, 700], [20000, 700],
    [Infinity, 700], [NaN, 700]];
  for (const [distance, ms] of cases) assert.equal(scrollDurationMs(distance), ms, String(distance));
});

test('a scroll plan covers the distance exactly, starting and ending slowly, steps paced on the clock', () => {
  const cases = [
    { dx: 0, dy: 500, durationMs: 500 },
    { dx: 0, dy: -1234.6, durationMs: 650 },
    { dx: 300, dy: 90, durationMs: 400 },
    { dx: 0, dy: 3, durationMs: 700 },
  ];
  for (const c of cases) {
    const steps = scrollPlan(c);
    const why = JSON.stringify(c);
    assert.equal(sum(steps, 'dx'), Math.round(c.dx), why);
    assert.equal(sum(steps, 'dy'), Math.round(c.dy), why);
    assert.ok(steps.at(-1).atMs <= c.durationMs, why);
    for (let i = 1; i < steps.length; i++) {
      assert.ok(steps[i].atMs > steps[i - 1].atMs && steps[i].progress > steps[i - 1].progress, why);
      assert.ok(steps[i].atMs - steps[i - 1].atMs >= 16, why);
    }
    for (const s of steps) assert.ok(Math.sign(s.dy) !== -Math.sign(c.dy) && (s.dx !== 0 || s.dy !== 0), why);
  }
  const steps = scrollPlan({ dy: 500, durationMs: 480 });
  const fastest = steps.reduce((best, s) => (s.dy > best.dy ? s : best));
  assert.ok(Math.abs(fastest.atMs - 240) <= 16, JSON.stringify(steps));
  assert.ok(steps[0].dy < fastest.dy / 5 && steps.at(-1).dy < fastest.dy / 5, JSON.stringify(steps));
});

test('a scroll of hours is planned in at most 10000 steps', () => {
  const steps = scrollPlan({ dy: 1e6, durationMs: 4294967295 });
  assert.ok(steps.length <= 10000 && steps.length > 1000, String(steps.length));
  assert.equal(sum(steps, 'dy'), 1e6);
});

test('a scroll of nothing has no steps; one of no time is a single step', () => {
  assert.deepEqual(scrollPlan({ dx: 0.2, dy: -0.4, durationMs: 500 }), []);
  assert.deepEqual(scrollPlan({ dy: 300, durationMs: 0 }), [{ atMs: 0, progress: 1, dx: 0, dy: 300 }]);
});

test('the easing curve rests at both ends and is symmetric', () => {
  assert.deepEqual([easeInOut(-1), easeInOut(0), easeInOut(0.5), easeInOut(1), easeInOut(2)], [0, 0, 0.5, 1, 1]);
  for (const u of [0.1, 0.3, 0.45]) assert.ok(Math.abs(easeInOut(u) + easeInOut(1 - u) - 1) < 1e-12);
});
