import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseArgs, matchesPattern, sessionSelected } from '../src/args.mjs';

test('command line: repeated patterns keep their order', () => {
  const a = parseArgs(['s.mjs', '--only', 'a*', '--skip', 'b', '--only', 'c', '--max-parallel', '3']);
  assert.deepEqual(a, { script: 's.mjs', only: ['a*', 'c'], skip: ['b'], maxParallel: 3 });
  assert.throws(() => parseArgs(['s.mjs', '--only']), /--only needs a value/);
  assert.throws(() => parseArgs([]), /usage/);
});

test('session name patterns', () => {
  const cases = [
    ['login', 'log*', true], ['login', 'l?gin', true], ['login', 'logi', false],
    ['a.b', 'a.b', true], ['axb', 'a.b', false], ['x(1)', 'x(1)', true],
  ];
  for (const [name, pattern, want] of cases) assert.equal(matchesPattern(name, pattern), want, `${name} ~ ${pattern}`);
  assert.equal(sessionSelected('slow-login', { only: ['*login'], skip: ['slow*'] }), false);
  assert.equal(sessionSelected('login', { only: [], skip: [] }), true);
});
