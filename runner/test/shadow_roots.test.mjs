// The reader of closed shadow roots against a scripted protocol session:
// what it asks the browser for, what it hands to the pages' supports, and
// what it does with a root no support takes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EventEmitter } from 'node:events';
import { RootReader } from '../src/shadow_roots.mjs';

const root = (id, type, rest = {}) => ({ backendNodeId: id, nodeType: 11, shadowRootType: type, childNodeCount: 0,
  ...rest });
const element = (id, rest = {}) => ({ backendNodeId: id, nodeType: 1, childNodeCount: 0, ...rest });

// A protocol session over a page whose execution contexts `lists` give what
// each document's support lists to be read (context id → { url, nodes:
// backend ids, the document's being `document` }), whose nodes `trees` give
// as the browser describes them (backend id → node), and whose documents
// have supports for every closed root but those in `orphans`. Records what
// it was asked.
class FakeSession extends EventEmitter {
  constructor({ lists, trees, orphans = [], selectorsIn = {}, isolated = [] }) {
    super();
    Object.assign(this, { lists, trees, orphans, selectorsIn, isolated, sent: [], handed: [], done: [] });
  }

  async send(method, params = {}) {
    this.sent.push(method);
    switch (method) {
      case 'Runtime.enable':
        for (const id of Object.keys(this.lists)) {
          this.emit('Runtime.executionContextCreated', { context: { id: Number(id), auxData: { isDefault: true } } });
        }
        for (const id of this.isolated) {
          this.emit('Runtime.executionContextCreated', { context: { id, auxData: { isDefault: false } } });
        }
        return {};
      case 'Runtime.evaluate': {
        assert.ok(!this.isolated.includes(params.contextId), 'an isolated world is asked');
        const list = this.lists[params.contextId];
        if (!list) return { result: { type: 'object', subtype: 'null', value: null } };
        this.lists[params.contextId] = { url: list.url, nodes: [] };
        return { result: { objectId: `taken|${params.contextId}|${list.nodes.join(',')}|${list.url}` } };
      }
      case 'Runtime.getProperties': {
        const [kind, ...rest] = params.objectId.split('|');
        if (kind === 'taken') {
          const [, nodes, url] = rest;
          return { result: [{ name: '0', value: { objectId: `list|${nodes}` } }, { name: '1', value: { value: url } },
            { name: 'length', value: { value: 2 } }] };
        }
        const ids = rest[0] ? rest[0].split(',').map(Number) : [];
        return { result: ids.map((id, i) => ({ name: String(i),
          value: { objectId: `node:${id}`, description: this.trees[id].nodeType === 9 ? '#document' : 'div' } })) };
      }
      case 'DOM.describeNode':
        return { node: this.trees[Number(params.objectId.split(':')[1])] };
      case 'DOM.resolveNode':
        return { object: { objectId: `node:${params.backendNodeId}` } };
      case 'Runtime.callFunctionOn': {
        const fn = params.functionDeclaration;
        if (fn.startsWith('function handOver')) {
          const ids = params.arguments.slice(2).map((a) => Number(a.objectId.split(':')[1]));
          this.handed.push(...ids);
          return { result: { value: ids.map((id) => !this.orphans.includes(id)) } };
        }
        if (fn.startsWith('function readDone')) {
          this.done.push([params.objectId.split('|')[1], params.arguments[2].value]);
          return { result: {} };
        }
        const id = Number(params.objectId.split(':')[1]);
        return { result: { value: (this.selectorsIn[id] ?? []).includes(params.arguments[0].value) } };
      }
      default:
        return {};
    }
  }
}

test('only what the supports list is read: every closed root in it is handed over, however deep, open and ' +
  'user-agent roots are not, and a document whose HTML declares none is not read at all', async () => {
  // Context 1 lists its document, whose tree stops at node 4 (it has
  // children); context 2 lists an element a parser call filled, and its
  // document, whose HTML declares no root; an isolated world lists nothing.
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
  };
  const session = new FakeSession({ trees, isolated: [9], lists: {
    1: { url: 'http://a/declares', nodes: [1] },
    2: { url: 'http://a/plain#top', nodes: [23, 20] },
  } });
  const urls = [];
  const reader = new RootReader(session, { key: 'k', secret: 's',
    declaresNone: async (url) => (urls.push(url), url === 'http://a/plain') });
  await reader.start();
  await reader.read();
  assert.deepEqual(session.handed.sort((a, b) => a - b), [3, 8, 25, 32]);
  assert.deepEqual(urls.sort(), ['http://a/declares', 'http://a/plain']);
  assert.equal(session.sent.filter((m) => m === 'DOM.describeNode').length, 3, 'nodes 1, 4 and 23');
  assert.deepEqual(session.done.sort(), [['1', false], ['23,20', true]]);
  // Nothing listed since: nothing read.
  const described = session.sent.filter((m) => m === 'DOM.describeNode').length;
  await reader.read();
  assert.equal(session.sent.filter((m) => m === 'DOM.describeNode').length, described);
  await reader.stop();
  assert.equal(session.sent.at(-1), 'Runtime.disable');
});

test('a page that asks for reads all the time gets one read at a time and at most one more, however often it asks',
  async () => {
    const session = new FakeSession({ trees: { 2: element(2, { shadowRoots: [root(3, 'closed')] }) },
      lists: { 1: { url: 'http://a/', nodes: [2] } } });
    const reader = new RootReader(session, { key: 'k', secret: 's' });
    await reader.start();
    const reads = [];
    for (let i = 0; i < 500; i++) reads.push(reader.read());
    await Promise.all(reads);
    assert.equal(session.sent.filter((m) => m === 'Runtime.evaluate').length, 2);
    assert.deepEqual(session.handed, [3]);
  });

test('a closed root that no support takes is told of, with what matches in it', async () => {
  const session = new FakeSession({ trees: { 2: element(2, { shadowRoots: [root(3, 'closed')] }) },
    lists: { 1: { url: 'http://a/', nodes: [2] } }, orphans: [3], selectorsIn: { 3: ['.key'] } });
  const unreachable = [];
  const reader = new RootReader(session, { key: 'k', secret: 's', onUnreachable: (r) => unreachable.push(r) });
  await reader.start();
  await reader.read();
  assert.equal(unreachable.length, 1);
  assert.deepEqual([await unreachable[0].matches('.key'), await unreachable[0].matches('.other')], [true, false]);
});
