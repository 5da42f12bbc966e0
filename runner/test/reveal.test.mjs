import { test } from 'node:test';
import assert from 'node:assert/strict';
import { lateAnswer } from '../src/reveal.mjs';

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
