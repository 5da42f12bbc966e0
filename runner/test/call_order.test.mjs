import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CallOrder, inCallOrder, releaseTurn } from '../src/call_order.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A session whose helpers write what they do to `log`.
class Fake {
  log = [];
  // What a camera move waits for: the video playing it.
  played = new Promise((r) => (this.play = r));
  async type(text) {
    for (const ch of text) {
      this.log.push(ch);
      await sleep(2);
    }
  }
  pause() {
    this.log.push('pause');
    return 'paused';
  }
  async zoomOut() {
    await this.zoom('wide');
  }
  async zoom(to) {
    this.log.push(`zoom ${to}`);
    releaseTurn();
    await this.played;
    this.log.push(`zoomed ${to}`);
  }
  async mask() {
    return { remove: async () => this.log.push('removed') };
  }
  now() {
    return this.log.length;
  }
}

const ordered = () => {
  const order = new CallOrder((what) => new Error(`${what}: ended`));
  return [inCallOrder(new Fake(), order), order];
};

test('calls act in the order made, awaited or not; a free session runs a call at once', async () => {
  const [s, order] = ordered();
  assert.equal(s.pause(), 'paused');
  s.type('ab');
  s.type('cd');
  assert.ok(s.pause() instanceof Promise, 'a call made while another acts waits for its turn');
  const handle = s.mask();
  s.zoomOut();
  s.type('ef');
  assert.equal(s.now(), 2, 'now and cue never wait');
  // The camera move gave its turn up to what came after it.
  await (await handle).remove();
  s.play();
  await order.finished();
  assert.deepEqual(s.log, ['pause', 'a', 'b', 'c', 'd', 'pause', 'zoom wide', 'e', 'f', 'removed', 'zoomed wide']);
});

test('once closed, a call fails, and so does one still waiting for its turn, without acting', async () => {
  const [s, order] = ordered();
  const handle = await s.mask();
  const typing = s.type('abc');
  const waiting = s.type('xyz');
  order.close();
  await typing;
  await assert.rejects(waiting, /^Error: type: ended$/);
  assert.throws(() => s.pause(), /^Error: pause: ended$/);
  const late = s.type('q');
  assert.ok(late instanceof Promise, 'a helper that gives a promise refuses with a rejected one');
  await assert.rejects(late, /^Error: type: ended$/);
  await assert.rejects(handle.remove(), /^Error: mask\.remove: ended$/);
  await order.finished();
  assert.deepEqual(s.log, ['a', 'b', 'c']);
});

test('once the session failed, a call still running and one waiting for its turn reject at once naming the failure',
  async () => {
    const order = new CallOrder((what, failure) => new Error(failure ? `${what}: failed: ${failure.message}` : `${what}: ended`));
    const s = inCallOrder(new Fake(), order);
    const zooming = s.zoom('in');
    const typing = s.type('ab');
    const waiting = s.type('cd');
    order.fail(new Error('the page showed the key'));
    await assert.rejects(zooming, /^Error: zoom: failed: the page showed the key$/);
    await assert.rejects(typing, /^Error: type: failed: the page showed the key$/);
    await assert.rejects(waiting, /^Error: type: failed: the page showed the key$/);
    assert.throws(() => s.pause(), /^Error: pause: ended$/);
    await sleep(20);
    assert.deepEqual(s.log, ['zoom in', 'a', 'b']);
  });
