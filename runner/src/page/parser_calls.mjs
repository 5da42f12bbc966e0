// Decides what a call that hands HTML to the parser, or clones what may hold
// a clonable closed root, leaves to be read: the support wraps each such
// built-in of this realm (`setHTMLUnsafe`, `setHTML`, `parseHTMLUnsafe`,
// `parseHTML`, `document.open`, `write`, `writeln`, `cloneNode`,
// `importNode`) and, once
// it has returned, lists what it filled in the document it belongs to, or
// marks what it made outside a document to be read where it is inserted.
// The wrapper passes its arguments on untouched (a TrustedHTML keeps working
// where the page enforces Trusted Types) and tests the text the parser got:
// a string as it is; a TrustedHTML by its own text; any other object, and
// any string while a default Trusted Types policy may rewrite it, counts as
// declaring a root.
import {
  DocumentClass, apply, defineOwn, defaultPolicyOf, documentProto, elementProto, hasMatch, isConnected,
  kDocument, kElement, nodeProto, nodeTypeOf, ownerOf, rootHost, rootProto, trustedText, trustedTypes, weakHas,
  contentOf,
} from './builtins.mjs';
import { broke, failAll } from './masks.mjs';
import { gateOf, own, registry } from './registry.mjs';
import { declaresRoot, isUnread, listElement, markUnread, markWritten, mayClone, wrote } from './unread.mjs';

const rewritten = () => {
  try {
    return !!defaultPolicyOf && defaultPolicyOf(trustedTypes) !== null;
  } catch {
    return true;
  }
};
// Whether the parser may make a shadow root of `html`, the text a parser
// call was given.
const mayDeclare = (html) => {
  if (typeof html === 'string') return hasMatch(declaresRoot, html) || rewritten();
  if (trustedText) {
    try {
      return hasMatch(declaresRoot, trustedText(html));
    } catch {
      // Not a TrustedHTML: what the parser makes of it is its own reading.
    }
  }
  return true;
};

// After a parser call that may have made a root under `target`: an element
// (a shadow root's host for the root's own call) or a document.
export const afterParse = (target) => {
  const gate = gateOf(nodeTypeOf(target) === kDocument ? target : ownerOf(target));
  if (nodeTypeOf(target) === kDocument) {
    if (target === own) {
      wrote();
      markWritten();
      return;
    }
    // What was written into another document is read where the page
    // inserts it too: it may move it into this one before that document's
    // read.
    if (gate) gate('written');
    markUnread(target);
    return;
  }
  let content = null;
  try {
    content = contentOf(target);
  } catch {
    // Not a template.
  }
  if (content || !isConnected(target)) {
    markUnread(target);
    if (content) markUnread(content);
  } else if (ownerOf(target) === own) {
    listElement(target);
  } else if (gate) {
    gate('parsed', target);
  } else {
    markUnread(target);
  }
};
// The public op of another document's wrapper: an element of this document
// it filled.
export const parsedHere = (el) => {
  if (nodeTypeOf(el) === kElement && ownerOf(el) === own) afterParse(el);
};

// A clone of what may hold a clonable closed root is read where it is
// inserted.
const afterClone = (source, copy) => {
  if (!copy) return;
  const doc = nodeTypeOf(source) === kDocument ? source : ownerOf(source);
  const gate = gateOf(doc);
  const may = doc === own ? mayClone() : gate ? gate('mayClone') === true : weakHas(registry.clonable, doc);
  if (may || isUnread(source)) markUnread(copy);
};

// Wraps the built-in `holder[name]`: `after(this, its result, its
// arguments)` once it has returned.
const wrap = (holder, name, after) => {
  const f = holder[name];
  if (typeof f !== 'function') return;
  defineOwn(holder, name, {
    __proto__: null,
    value: { [name](...args) {
      const result = apply(f, this, args);
      try {
        after(this, result, args);
      } catch (e) {
        failAll(broke('what the support calls after a parser call', e));
      }
      return result;
    } }[name],
    writable: true, enumerable: false, configurable: true,
  });
};

export const wrapParserCalls = () => {
  const names = ['setHTMLUnsafe', 'setHTML'];
  for (let i = 0; i < names.length; i++) {
    wrap(elementProto, names[i], (el, _, args) => {
      if (mayDeclare(args[0])) afterParse(el);
    });
    wrap(rootProto, names[i], (root, _, args) => {
      if (mayDeclare(args[0])) afterParse(rootHost(root));
    });
  }
  // parseHTML's sanitizer keeps a declared root unless its configuration
  // names the elements it keeps.
  const parsers = ['parseHTMLUnsafe', 'parseHTML'];
  for (let i = 0; i < parsers.length; i++) {
    wrap(DocumentClass, parsers[i], (_, doc, args) => {
      if (mayDeclare(args[0])) markUnread(doc);
    });
  }
  wrap(documentProto, 'open', (doc, _, args) => {
    // With three arguments, open is window.open's.
    if (args.length < 3) afterParse(doc);
  });
  wrap(documentProto, 'write', (doc) => afterParse(doc));
  wrap(documentProto, 'writeln', (doc) => afterParse(doc));
  wrap(nodeProto, 'cloneNode', (source, copy) => afterClone(source, copy));
  wrap(documentProto, 'importNode', (_, copy, args) => afterClone(args[0], copy));
};
