// The reader of closed shadow roots against a scripted protocol session:
// what it asks the browser for, what it hands to the pages' supports, and
// what it does with a root no support takes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RootReader } from '../src/shadow_roots.mjs';

const root = (id, type, rest = {}) => ({ backendNodeId: id, nodeType: 11, shadowRootType: type, childNodeCount: 0,
  ...rest });
const element = (id, rest = {}) => ({ backendNodeId: id, nodeType: 1, childNodeCount: 0, ...rest });

// A protocol session over a page whose documents' supports list `lists` (url →
// backend ids, a document's being 9 in nodeType) to be read, the document at
// each url in `frames` behind a frame of another origin, whose nodes `trees`
// give as the browser describes them (backend id → node), and whose
// documents have supports for every closed root but those in `orphans`.
// Records what it was asked; each list is given once.
class FakeSession {
  constructor({ lists, trees, frames = [], orphans = [], selectorsIn = {} }) {
    Object.assign(this, { lists, trees, frames, orphans, selectorsIn, sent: [], handed: [], done: [] });
  }

  // The remote object collect or takeFrom gives for the urls `urls`.
  #collected(urls, frames) {
    const listed = urls.filter((u) => this.lists[u]?.length);
    if (listed.length === 0 && frames.length === 0) return { type: 'object', subtype: 'null', value: null };
    const id = `collected|${listed.map((u) => `${u}=${this.lists[u].join(',')}`).join(' ')}|${frames.join(',')}`;
    for (const u of listed) this.lists[u] = [];
    return { objectId: id };
  }

  async send(method, params = {}) {
    this.sent.push(method);
    const [kind, a = '', b = ''] = (params.objectId ?? '').split('|');
    switch (method) {
      case 'Runtime.evaluate':
        return { result: this.#collected(Object.keys(this.lists).filter((u) => !this.frames.includes(u)),
          this.frames.map((_, i) => i)) };
      case 'Runtime.getProperties': {
        const entries = (list) => list.map((value, i) => ({ name: String(i), value }));
        if (kind === 'collected') {
          return { result: [{ name: 'lists', value: { objectId: `lists|${a}` } },
            { name: 'frames', value: { objectId: `frames|${b}` } }] };
        }
        if (kind === 'lists') {
          return { result: entries(a.split(' ').filter(Boolean).flatMap((l) => {
            const [url, ids] = l.split('=');
            return [{ type: 'string', value: url }, { objectId: `taken|${url}|${ids}` }];
          })) };
        }
        if (kind === 'frames') return { result: entries(a.split(',').filter(Boolean).map((i) => ({ objectId: `frame|${i}` }))) };
        return { result: entries(b.split(',').map(Number).map((id) => ({ objectId: `node|${id}`,
          description: this.trees[id].nodeType === 9 ? '#document' : 'div' }))) };
      }
      case 'DOM.describeNode':
        if (kind === 'frame') return { node: element(900 + Number(a), { contentDocument: { backendNodeId: 800 + Number(a) } }) };
        return { node: this.trees[Number(a)] };
      case 'DOM.resolveNode':
        return { object: { objectId: `node|${params.backendNodeId}` } };
      case 'Runtime.callFunctionOn': {
        const fn = params.functionDeclaration;
        if (fn.startsWith('function handOver')) {
          const ids = params.arguments.slice(2).map((x) => Number(x.objectId.split('|')[1]));
          this.handed.push(...ids);
          return { result: { value: ids.map((id) => !this.orphans.includes(id)) } };
        }
        if (fn.startsWith('function readDone')) {
          this.done.push([a, params.arguments[2].value]);
          return { result: {} };
        }
        if (fn.startsWith('function takeFrom')) return { result: this.#collected([this.frames[Number(a) - 800]], []) };
        return { result: { value: (this.selectorsIn[Number(a)] ?? []).includes(params.arguments[0].value) } };
      }
      default:
        return {};
    }
  }
}

test('only what the supports list is read: every closed root in it is handed over, however deep, open and ' +
  'user-agent roots are not, a document whose HTML declares none is not read at all, and a frame of another ' +
  'origin is reached through its frame element', async () => {
  // The declaring document's tree stops at node 4 (it has children); the
  // plain document lists itself and an element a parser call filled; the
  // framed one lists an element.
  const trees = {
    1: { backendNodeId: 1, nodeType: 9, childNodeCount: 1, children: [
      element(2, { shadowRoots: [root(3, 'closed'), root(30, 'open', { childNodeCount: 1, children: [
        element(31, { shadowRoots: [root(32, 'closed')] })] })] }),
      element(4, { childNodeCount: 2 }),
      element(5, { shadowRoots: [root(6, 'user-agent')] }),
    ] },
    4: element(4, { childNodeCount: 1, children: [element(7, { shadowRoots: [root(8, 'closed')] })] }),
    20: { backendNodeId: 20, nodeType: 9, childNodeCount: 1, children: [element(21, { shadowRoots: [root(22, 'closed')] })] },
    23: element(23, { childNodeCount: 1, children: [element(24, { shadowRoots: [root(25, 'closed')] })] }),
    40: element(40, { shadowRoots: [root(41, 'closed')] }),
  };
  const session = new FakeSession({ trees, frames: ['http://b/framed'], lists: {
    'http://a/declares': [1], 'http://a/plain#top': [23, 20], 'http://b/framed': [40] } });
  const urls = [];
  const reader = new RootReader(session, { key: 'k', secret: 's',
    declaresNone: async (url) => (urls.push(url), url === 'http://a/plain') });
  await reader.read();
  assert.deepEqual(session.handed.sort((x, y) => x - y), [3, 8, 25, 32, 41]);
  assert.deepEqual(urls.sort(), ['http://a/declares', 'http://a/plain']);
  assert.equal(session.sent.filter((m) => m === 'DOM.describeNode').length, 5, 'nodes 1, 4, 23 and 40, frame 0');
  assert.deepEqual(session.done.sort(), [['http://a/declares', false], ['http://a/plain#top', true],
    ['http://b/framed', false]]);
  // Nothing listed since: one question, nothing read.
  const sent = session.sent.length;
  session.frames = [];
  await reader.read();
  assert.deepEqual(session.sent.slice(sent), ['Runtime.evaluate', 'Runtime.releaseObjectGroup']);
});

test('a page that asks for reads all the time gets one read at a time and at most one more, however often it asks',
  async () => {
    const session = new FakeSession({ trees: { 2: element(2, { shadowRoots: [root(3, 'closed')] }) },
      lists: { 'http://a/': [2] } });
    const reader = new RootReader(session, { key: 'k', secret: 's' });
    const reads = [];
    for (let i = 0; i < 500; i++) reads.push(reader.read());
    await Promise.all(reads);
    assert.equal(session.sent.filter((m) => m === 'Runtime.evaluate').length, 2);
    assert.deepEqual(session.handed, [3]);
  });

test('a closed root that no support takes is told of, with what matches in it', async () => {
  const session = new FakeSession({ trees: { 2: element(2, { shadowRoots: [root(3, 'closed')] }) },
    lists: { 'http://a/': [2] }, orphans: [3], selectorsIn: { 3: ['.key'] } });
  const unreachable = [];
  const reader = new RootReader(session, { key: 'k', secret: 's', onUnreachable: (r) => unreachable.push(r) });
  await reader.read();
  assert.equal(unreachable.length, 1);
  assert.deepEqual([await unreachable[0].matches('.key'), await unreachable[0].matches('.other')], [true, false]);
});
