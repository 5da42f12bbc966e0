// The masks' support in one document of the page, installed once, before
// the page's own scripts run (an init script of the browser context), or in
// a document there already is. Each mask hides what its selector matches
// from the first frame it is painted in (hiding.mjs), checks on every
// animation frame that it is hidden and measures it (masks.mjs), in every
// shadow root the support knows (roots.mjs) and every frame it reaches
// (frames.mjs); what may hold a closed root no script of ours saw made is
// read by the runner and held hidden meanwhile (unread.mjs, parser_calls.mjs).
//
// The build bundles these modules into one function, `installSupport`, whose
// argument is `supportArg`: { key, secret, token, binding, quietMs, hides,
// declares, replaced }, and `kept` for an install into a document that took
// over its window's first document.
/* global supportArg, installSupport */
import { defineOwn, hasOwn, kept, weakSet, win } from './builtins.mjs';
import { keepSheetLast } from './hiding.mjs';
import { gate } from './ops.mjs';
import { wrapParserCalls } from './parser_calls.mjs';
import { key, own, registry } from './registry.mjs';
import { takeBinding } from './report.mjs';
import { wrapAttachShadow } from './roots.mjs';
import { listen } from './unread.mjs';

if (!hasOwn(own, key)) {
  takeBinding();
  listen();
  wrapParserCalls();
  wrapAttachShadow();
  keepSheetLast();
  defineOwn(own, key, { __proto__: null, value: gate, enumerable: false, configurable: false, writable: false });
  weakSet(registry.gates, own, gate);
  weakSet(registry.installs, win, () => installSupport({ ...supportArg, kept }));
}
