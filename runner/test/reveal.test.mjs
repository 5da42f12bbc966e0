import { test } from 'node:test';
import assert from 'node:assert/strict';
import { lateAnswer, waitedText, waitVisible } from '../src/reveal.mjs';

test('a page call that timed out is told as a timeout, and as a removal only when the element is gone', async () => {
  const timeout = Object.assign(new Error('locator.evaluate: Timeout 10000ms exceeded'), { name: 'TimeoutError' });
  const other = new Error('Target page, context or browser has been closed');
  const cases = [
    ['gone', timeout, async () => 0, 'mask: cannot bring #k into view: it was removed from the page'],
    ['still there', timeout, async () => 1, 'mask: #k: the page did not answer within 10 s'],
    ['too busy to count', timeout, () => new Promise(() => {}), 'mask: #k: the page did not answer within 10 s'],
    ['count failing too', timeout, async () => { throw other; }, 'mask: #k: the page did not answer within 10 s'],
    ['not a timeout', other, async () => 0, other.message],
  ];
  for (const [name, error, count, message] of cases) {
    await assert.rejects(lateAnswer(error, { count }, 'mask', '#k', 10000), { message }, name);
  }
});

test('a wait for an element that failed states how long it waited: its limit, or longer when the page kept it', async () => {
  const cases = [
    ['in time', 10_000, 10_000, 'waited 10 s'],
    ['late on a loaded machine', 10_000, 11_900, 'waited 10 s'],
    ['kept by the page', 10_000, 84_300, 'waited 84 s'],
    ['a short limit', 300, 300, 'waited 0.3 s'],
    ['a short limit, kept', 300, 3_460, 'waited 3.5 s'],
  ];
  for (const [name, timeout, took, waited] of cases) assert.equal(waitedText(0, timeout, took), waited, name);
  // The wait's error says it.
  const timedOut = Object.assign(new Error('locator.waitFor: Timeout exceeded'), { name: 'TimeoutError' });
  const locator = { waitFor: async () => { throw timedOut; }, count: async () => 0 };
  await assert.rejects(waitVisible(locator, 'mask', '#k', 10_000, { since: Date.now() - 84_000 }),
    { message: 'mask: cannot bring #k into view: no element matches it; waited 84 s' });
});
