import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { errorText, failureText, scriptPlace } from '../src/error_text.mjs';

test('error texts lose terminal colours and, for marker lines, their line breaks', () => {
  const e = new Error('locator.click: Timeout 500ms exceeded.\nCall log:\n\x1b[2m  - waiting for locator\x1b[22m');
  assert.equal(errorText(e), 'locator.click: Timeout 500ms exceeded.\nCall log:\n  - waiting for locator');
  assert.equal(errorText(e, { oneLine: true }), 'locator.click: Timeout 500ms exceeded. Call log:   - waiting for locator');
  assert.equal(errorText('plain'), 'plain');
});

test('an error the script threw says where in the script; one the runner made, or with no frame of the script, ' +
  'does not', () => {
  const dir = '/home/ada/demo';
  const runner = fileURLToPath(new URL('../src/session.mjs', import.meta.url));
  const thrown = (name, message, ...frames) => {
    const e = new Error(message);
    e.name = name;
    e.stack = [`${name}: ${message}`, ...frames.map((f) => `    at ${f}`)].join('\n');
    return e;
  };
  const cases = [
    [thrown('SyntaxError', 'Unexpected end of JSON input', 'JSON.parse (<anonymous>)', `file://${dir}/m5.mjs:7:10`,
      `runSession (${runner}:10:2)`), 'SyntaxError: Unexpected end of JSON input (m5.mjs line 7)'],
    [thrown('Error', 'boom', `helper (${dir}/lib/steps.ts:3:9)`, `async ${dir}/flow.ts:12:3`), 'boom (lib/steps.ts line 3)'],
    [thrown('TypeError', 'x is not a function', `Object.readFileSync (node:fs:448:20)`,
      `load (${dir}/node_modules/pkg/index.js:4:1)`, `file:///srv/shared/util.mjs:9:5`),
    'TypeError: x is not a function (/srv/shared/util.mjs line 9)'],
    [thrown('Error', 'click: cannot bring #x into view', `notInView (${runner}:5:3)`, `async ${dir}/m5.mjs:4:5`),
      'click: cannot bring #x into view'],
    [thrown('Error', 'Unexpected end of input (broken.mjs line 2)', 'ModuleLoader.moduleStrategy (node:internal/x:1:1)'),
      'Unexpected end of input (broken.mjs line 2)'],
    ['plain', 'plain'],
  ];
  for (const [e, told] of cases) assert.equal(failureText(e, { baseDir: dir }), told);
  assert.equal(scriptPlace(cases[0][0], dir), 'm5.mjs line 7');
});
