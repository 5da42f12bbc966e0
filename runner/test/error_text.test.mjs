import { test } from 'node:test';
import assert from 'node:assert/strict';
import { errorText } from '../src/error_text.mjs';

test('error texts lose terminal colours and, for marker lines, their line breaks', () => {
  const e = new Error('locator.click: Timeout 500ms exceeded.\nCall log:\n\x1b[2m  - waiting for locator\x1b[22m');
  assert.equal(errorText(e), 'locator.click: Timeout 500ms exceeded.\nCall log:\n  - waiting for locator');
  assert.equal(errorText(e, { oneLine: true }), 'locator.click: Timeout 500ms exceeded. Call log:   - waiting for locator');
  assert.equal(errorText('plain'), 'plain');
});
