// The watch of closed shadow roots against a scripted protocol session: what
// it asks the browser for, what it hands to the pages' supports, and what it
// does with a root no support takes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EventEmitter } from 'node:events';
import { TreeWatch } from '../src/shadow_roots.mjs';

// A protocol session over a page whose documents have supports for every
// closed root but those in `orphans` (backend ids), and whose root
// `selectorsIn` gives the selectors that match in it. Children asked for are
// reported from `later` (node id → nodes), before the reply, as the browser
// does.
class FakeSession extends EventEmitter {
  constructor(document, { orphans = [], later = {}, selectorsIn = {} } = {}) {
    super();
    Object.assign(this, { document, orphans, later, selectorsIn, asked: [], handed: [] });
  }

  async send(method, params) {
    switch (method) {
      case 'DOM.getDocument':
        return { root: this.document };
      case 'DOM.requestChildNodes':
        this.asked.push(params.nodeId);
        this.emit('DOM.setChildNodes', { parentId: params.nodeId, nodes: this.later[params.nodeId] ?? [] });
        return {};
      case 'DOM.resolveNode':
        return { object: { objectId: `root-${params.backendNodeId}` } };
      case 'Runtime.callFunctionOn': {
        const backendNodeId = Number(params.objectId.slice(5));
        this.handed.push(backendNodeId);
        return { result: { value: !this.orphans.includes(backendNodeId) } };
      }
      case 'DOM.querySelectorAll':
        return { nodeIds: (this.selectorsIn[params.nodeId] ?? []).includes(params.selector) ? [99] : [] };
      default:
        return {};
    }
  }
}

const root = (nodeId, type, rest = {}) => ({ nodeId, backendNodeId: nodeId + 100, nodeType: 11, shadowRootType: type,
  childNodeCount: 0, ...rest });
const element = (nodeId, rest = {}) => ({ nodeId, backendNodeId: nodeId + 100, nodeType: 1, childNodeCount: 0, ...rest });

test('every closed root the browser reports is handed over once, in the tree, in children asked for and in nodes ' +
  'inserted later; open and user-agent roots are not', async () => {
  // The tree as first reported stops at node 4, which has children; node 6
  // (a frame's document) holds a host of a closed root.
  const document = element(1, { childNodeCount: 3, children: [
    element(2, { childNodeCount: 0, shadowRoots: [root(3, 'closed'), root(30, 'open')] }),
    element(4, { childNodeCount: 2 }),
    element(5, { contentDocument: element(6, { childNodeCount: 1, children: [
      element(7, { shadowRoots: [root(8, 'closed', { childNodeCount: 1, children: [element(9, { shadowRoots:
        [root(10, 'user-agent')] })] })] })] }) }),
  ] });
  const session = new FakeSession(document, { later: { 4: [element(11, { shadowRoots: [root(12, 'closed')] })],
    14: [element(15, { shadowRoots: [root(16, 'closed')] })] } });
  const unreachable = [];
  const watch = new TreeWatch(session, 'key', (r) => unreachable.push(r));
  await watch.start();
  assert.deepEqual(session.asked, [4]);
  assert.deepEqual(session.handed.sort(), [103, 108, 112]);
  // Inserted later: a host whose root came with it, one inside a node whose
  // children are asked for, a root pushed onto a host, a root reported again.
  session.emit('DOM.childNodeInserted', { node: element(13, { shadowRoots: [root(17, 'closed')] }) });
  session.emit('DOM.childNodeInserted', { node: element(14, { childNodeCount: 1 }) });
  session.emit('DOM.shadowRootPushed', { hostId: 2, root: root(18, 'closed') });
  session.emit('DOM.shadowRootPushed', { hostId: 2, root: root(3, 'closed') });
  await watch.settled();
  assert.deepEqual(session.asked, [4, 14]);
  assert.deepEqual(session.handed.sort(), [103, 108, 112, 116, 117, 118]);
  assert.deepEqual(unreachable, []);
  await watch.stop();
  session.emit('DOM.shadowRootPushed', { hostId: 2, root: root(19, 'closed') });
  await watch.settled();
  assert.equal(session.handed.includes(119), false);
});

test('a closed root that no support takes is told of, with what matches in it', async () => {
  const document = element(1, { childNodeCount: 1, children: [element(2, { shadowRoots: [root(3, 'closed')] })] });
  const session = new FakeSession(document, { orphans: [103], selectorsIn: { 3: ['.key'] } });
  const unreachable = [];
  const watch = new TreeWatch(session, 'key', (r) => unreachable.push(r));
  await watch.start();
  assert.equal(unreachable.length, 1);
  assert.deepEqual([await unreachable[0].matches('.key'), await unreachable[0].matches('.other')], [true, false]);
});
