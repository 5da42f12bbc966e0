import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { loadScript } from '../src/load_script.mjs';
import { failureText } from '../src/error_text.mjs';

test('a bundled .ts script and the files it imports each see their own import.meta, and their errors name ' +
  'their own lines', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'runner-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'lib'));
  fs.writeFileSync(path.join(dir, 'lib/pages.ts'), [
    "export const page: string = new URL('settings.html', import.meta.url).href;",
    'export function parse(text: string): unknown {',
    '  return JSON.parse(text);',
    '}',
    '',
  ].join('\n'));
  fs.writeFileSync(path.join(dir, 'flow.ts'), [
    "import { page, parse } from './lib/pages.ts';",
    "const words: string = 'import.meta.url stays as written in a string';",
    'export const meta = { url: import.meta.url, filename: import.meta.filename, dirname: import.meta.dirname };',
    "export const beside: string = new URL('settings.html', import.meta.url).href;",
    'export { page, words };',
    'export default async function (): Promise<void> {',
    '  await Promise.resolve();',
    "  throw new TypeError('no session here');",
    '}',
    "export const broken = () => parse('{\"broken\": ');",
    '',
  ].join('\n'));
  const mod = await loadScript(path.join(dir, 'flow.ts'));
  const file = path.join(dir, 'flow.ts');
  assert.deepEqual(mod.meta, { url: pathToFileURL(file).href, filename: file, dirname: dir });
  assert.equal(mod.beside, pathToFileURL(path.join(dir, 'settings.html')).href);
  assert.equal(mod.page, pathToFileURL(path.join(dir, 'lib/settings.html')).href);
  assert.equal(mod.words, 'import.meta.url stays as written in a string');

  const thrown = await mod.default().catch((e) => e);
  assert.equal(failureText(thrown, { baseDir: dir }), 'TypeError: no session here (flow.ts line 8)');
  let parsed;
  try {
    mod.broken();
  } catch (e) {
    parsed = e;
  }
  assert.equal(failureText(parsed, { baseDir: dir }), 'SyntaxError: Unexpected end of JSON input (lib/pages.ts line 3)');
});
