import { test } from 'node:test';
import assert from 'node:assert/strict';
import { maskChain } from '../src/mask_selector.mjs';

const kWhy = 'in the page before it is painted: a mask takes a CSS selector, optionally inside frames reached with ' +
  '">> internal:control=enter-frame >>"';

test('a mask takes CSS selectors, through frames as frame locators write them, and refuses the rest by name', () => {
  const accepted = [
    ['#apikey', ['#apikey']],
    ['css=#apikey', ['#apikey']],
    ['div.card > input[name="num"]:not(:focus), .otp', ['div.card > input[name="num"]:not(:focus), .otp']],
    ['li:nth-child(2) a:hover', ['li:nth-child(2) a:hover']],
    ['#fr >> internal:control=enter-frame >> #isec', ['#fr', '#isec']],
    ['iframe.pay >> internal:control=enter-frame >> css=#inner >> internal:control=enter-frame >> .key',
      ['iframe.pay', '#inner', '.key']],
  ];
  for (const [selector, parts] of accepted) assert.deepEqual(maskChain('mask', selector), parts, selector);
  const refused = ['text=Key', 'role=button[name="Key"]', 'xpath=//div', '//div[@id="k"]', '..', '(//p)[2]', '"Key"',
    "'Key'", '#a >> #b', '#a >> nth=0', 'internal:text="Key"i', 'data-testid=key',
    '#fr >> internal:control=enter-frame >> text=Key', '#fr >> internal:control=enter-frame >> '];
  for (const selector of refused) {
    assert.throws(() => maskChain('mask', selector), { message: `mask: cannot hide ${JSON.stringify(selector)} ${kWhy}` },
      selector);
  }
  assert.throws(() => maskChain('spotlight', 'text=Key'), { message: 'spotlight: cannot follow "text=Key" in the page ' +
    'before it is painted: a spotlight takes a CSS selector, optionally inside frames reached with ' +
    '">> internal:control=enter-frame >>"' });
});
