// The runner's side of masks made from selectors: what it asks of the
// masks' support in the page's documents (runner/src/page/, bundled into
// one function every document gets before its own scripts run), and what it
// makes of their answers. In each document the support hides what a mask's
// selector matches before any of it is painted, checks on every animation
// frame that it stays hidden, and measures it; the runner composes the
// documents' boxes into the top page's pixels and fails a mask the page
// undoes.
import { randomBytes } from 'node:crypto';
import fs from 'node:fs/promises';
import path from 'node:path';
import { selectors } from 'playwright-core';
import { kQuietMs } from './mask_follow.mjs';
import { coversIn, leaveSpec, maskEngine } from './page/entries.mjs';
import { supportSources } from './page/source.mjs';
import { kReplaced } from './reveal.mjs';
import { NavigatingError, PageBrokeError, PageDocuments } from './page_documents.mjs';
import { orWithin } from './within.mjs';

const name = () => `__tl_${randomBytes(6).toString('hex')}`;
// The masks' support runs in every document in the world of the run's own
// extension, named after it: no script of the page reaches that world. The
// support's ops go there by `kSupportKey`; the page's world of each document
// holds under the same key what Playwright's selector engine asks.
const kWorld = `tapeloom-masks-${randomBytes(6).toString('hex')}`;
const kSupportKey = name();
// The binding the supports report through, in their world alone, and the
// token every report opens with.
const kBindingName = name();
const kReportToken = randomBytes(16).toString('hex');
// Where a mask's init script leaves the mask for a document as it is made,
// and the names of the events through which the page's world tells the
// support's (page/hook.mjs).
const kSpecsKey = name();
const kEvents = { spec: name(), root: name(), sheets: name(), line: name(), watch: name(), unwatch: name(),
  ask: name() };
// Playwright's selector engine for a mask's elements: `tapeloom-mask=<the
// mask's selector, URI-encoded>` selects, in one document, what the mask's
// rule matches there and in every shadow root the page's world knows of
// (page/hook.mjs), closed ones too, which Playwright's own CSS does not
// reach.
const kEngine = 'tapeloom-mask';

// How a mask hides an element (page/hiding.mjs says why these).
const kHideDeclarations = [['opacity', '0'], ['mask-image', 'linear-gradient(#0000, #0000)'],
  ['transition-behavior', 'normal']];

// A selector as the engine's selector body: letters, digits and %XX only,
// which Playwright's selector parser takes as they are (a quote would start
// a quoted text).
const engineBody = (text) => encodeURIComponent(text)
  .replace(/[-_.!~*'()]/g, (c) => `%${c.charCodeAt(0).toString(16)}`);

let engineRegistered = null;
// Registers the engine, once per process. A browser context takes the
// engines registered when it is made, and each document the engines its
// context had when Playwright first looked for an element there: so before
// the first browser is launched.
export function registerMaskEngine() {
  engineRegistered ??= selectors.register(kEngine, { content: `(${maskEngine})(${JSON.stringify(kSupportKey)})` });
  return engineRegistered;
}

// Writes the run's extension, which runs the masks' support in every
// document, into the folder `dir` (made here); gives the folder. Its
// scripts run at the start of every document of every frame, the support's
// world first, so that it listens when the page's world tells it the masks.
export async function writeSupportExtension(dir) {
  await fs.mkdir(dir, { recursive: true });
  const arg = JSON.stringify({ key: kSupportKey, token: kReportToken, binding: kBindingName, quietMs: kQuietMs,
    hides: kHideDeclarations, replaced: kReplaced, events: kEvents, specs: kSpecsKey });
  const everywhere = { matches: ['<all_urls>'], run_at: 'document_start', all_frames: true, match_about_blank: true,
    match_origin_as_fallback: true };
  const manifest = { manifest_version: 3, name: kWorld, version: '1', description: "tapeloom's masks",
    content_scripts: [{ ...everywhere, js: ['world.js'] }, { ...everywhere, js: ['hook.js'], world: 'MAIN' }] };
  await fs.writeFile(path.join(dir, 'manifest.json'), JSON.stringify(manifest));
  for (const [file, text] of [['world.js', supportSources.world], ['hook.js', supportSources.hook]]) {
    await fs.writeFile(path.join(dir, file), `(() => {\nconst supportArg = ${arg};\n${text}})();\n`);
  }
  return dir;
}

// How long a mask's call waits for the shadow roots found by then to be
// handed to the page's world: a few calls of the protocol per document,
// many times that on a loaded machine.
const kHandMs = 10000;

// Why a session cannot start when the browser did not run the extension.
export const kNoExtension = 'chromium did not load tapeloom\'s extension, which the masks need: a chromium that ' +
  'ignores --load-extension cannot record';

// Whether the support's world is in the top document of `page`, a page of
// a served origin, within `ms`.
export async function supportRuns(page, ms) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { frameTree } = await cdp.send('Page.getFrameTree');
    const found = new Promise((resolve) => {
      cdp.on('Runtime.executionContextCreated', ({ context }) => {
        if (context.name === kWorld && context.auxData?.frameId === frameTree.frame.id) resolve(true);
      });
    });
    await cdp.send('Runtime.enable');
    return await orWithin(found, ms, false);
  } finally {
    await cdp.detach().catch(() => {});
  }
}

// Boxes [x, y, w, h] of elements in the top page's viewport pixels, from
// what each document of the page reported for one mask: `docs` maps a
// document's path (as text) to { path, boxes }; `depth` is the number of
// iframes the mask's selector goes through. A document's element boxes are
// moved by the origin of each frame above it and cut to where that frame
// shows; those of a frame no longer on the chain are left out. In the
// order of the documents' paths, and of the page within each.
export function composeBoxes(depth, docs) {
  const out = [];
  const targets = [...docs.values()].filter((d) => d.path.length === depth);
  targets.sort((a, b) => {
    for (let i = 0; i < depth; i++) if (a.path[i] !== b.path[i]) return a.path[i] - b.path[i];
    return 0;
  });
  for (const doc of targets) {
    for (const b of doc.boxes) {
      let [x, y, w, h] = b;
      let kept = true;
      for (let level = depth - 1; level >= 0 && kept; level--) {
        const parent = docs.get(doc.path.slice(0, level).join('/'));
        const f = parent?.boxes.find((e) => e[0] === doc.path[level]);
        if (!f) {
          kept = false;
          break;
        }
        const left = Math.max(x + f[1], f[3]), top = Math.max(y + f[2], f[4]);
        const right = Math.min(x + f[1] + w, f[3] + f[5]), bottom = Math.min(y + f[2] + h, f[4] + f[6]);
        [x, y, w, h] = [left, top, Math.max(0, right - left), Math.max(0, bottom - top)];
      }
      if (kept) out.push([x, y, w, h]);
    }
  }
  return out;
}

const isNumbers = (a) => Array.isArray(a) && a.every(Number.isFinite);
const isEntry = (e) => Array.isArray(e) && e.length === 2 && typeof e[0] === 'string' && Array.isArray(e[1]) &&
  e[1].every(isNumbers);
const isUndone = (u) => Array.isArray(u) && u.length === 2 && typeof u[0] === 'string' && typeof u[1] === 'string';
// Whether `r` is [wall-clock ms, path, entries, undone, roots to hand] as
// the support sends it.
const isReport = (r) => Array.isArray(r) && r.length === 5 && Number.isFinite(r[0]) && isNumbers(r[1]) &&
  Array.isArray(r[2]) && r[2].every(isEntry) && Array.isArray(r[3]) && r[3].every(isUndone) && typeof r[4] === 'boolean';

// What a held document's support sends to ask for the masks (page/report.mjs).
const kHeldAsk = 'held';

// The runner's side, one per page: the support in every document, and the
// masks it measures.
export class MaskSupport {
  #page;
  #context;
  // Per mask id: { depth, docs (as composeBoxes takes them), listener,
  // undone (the error of the mask undone by the page), hide, chain, script
  // (its init script), dropped }.
  #masks = new Map();
  // Every document of the page, through the protocol.
  #documents = null;
  // The hand-over of shadow roots to the page's world under way, if any,
  // and the one asked for meanwhile ({ top, promise }).
  #handing = null;
  #handNext = null;
  #fail;
  // Rejects with the error of the first mask the page undid: an element it
  // hides that the page shows again. Never resolves.
  failed = new Promise((_, reject) => {
    this.#fail = reject;
  });

  constructor(page) {
    this.#page = page;
    this.#context = page.context();
    this.failed.catch(() => {});
  }

  // Starts hearing the page's documents, whose support the run's extension
  // put there. To be done before the recording starts.
  static async install(page) {
    await registerMaskEngine();
    const support = new MaskSupport(page);
    support.#documents = new PageDocuments(page, await support.#context.newCDPSession(page), { key: kSupportKey,
      world: kWorld, binding: { name: kBindingName, heard: (payload, call) => support.#heard(payload, call) },
      onWorld: (call) => support.#reach(call) });
    await support.#documents.bind();
    return support;
  }

  // A document's world just made gets every mask of the page it lacks, in
  // one call. Its masks' init scripts gave it them before any script of its
  // page ran; this is for a document the browser made before they could.
  // One whose own scripts never run is held until this call, which it asks
  // for (`asked`), and gets with no mask too (page/held.mjs).
  #reach(call, asked = false) {
    const list = [];
    for (const [id, m] of this.#masks) if (!m.dropped) list.push([id, m.chain, m.hide]);
    if (list.length || asked) call('reach', [list]).catch(() => {});
  }

  // A report of a document's support (page/report.mjs), heard only with the
  // run's token and only as the support makes it: anything else is not the
  // support's, and none of its numbers may reach the tool.
  #heard(payload, call) {
    if (typeof payload !== 'string' || !payload.startsWith(kReportToken)) return;
    let report;
    try {
      report = JSON.parse(payload.slice(kReportToken.length));
    } catch {
      return;
    }
    if (report === kHeldAsk) this.#reach(call, true);
    else if (isReport(report)) this.#report(...report);
  }

  #report(wallMs, path, entries, undone, hand) {
    if (hand) this.handRoots().catch(() => {});
    for (const [id, why] of undone) {
      const m = this.#masks.get(id);
      if (m) this.#fail(m.undone(why));
    }
    const key = path.join('/');
    for (const [id, boxes] of entries) {
      const m = this.#masks.get(id);
      if (!m) continue;
      m.docs.set(key, { path, boxes });
      m.listener?.(wallMs, composeBoxes(m.depth, m.docs));
    }
  }

  // Hands the shadow roots the support found that the page's world does not
  // know over to it, so that a mask's locator reaches what they hold (with
  // `top`, those of the page's top document alone). One hand-over at a
  // time, and at most one more asked for meanwhile, which every call that
  // comes while it waits shares: many masks made at once wait for two.
  handRoots({ top = false } = {}) {
    if (!this.#handing) return this.#startHand(top);
    if (this.#handNext) {
      if (!top) this.#handNext.top = false;
      return this.#handNext.promise;
    }
    const next = { top, promise: null };
    next.promise = this.#handing.catch(() => {}).then(() => {
      this.#handNext = null;
      return this.#startHand(next.top);
    });
    this.#handNext = next;
    return next.promise;
  }

  #startHand(top) {
    const handing = this.#documents.handRoots({ top });
    this.#handing = handing;
    handing.catch(() => {}).finally(() => {
      if (this.#handing === handing) this.#handing = null;
    });
    return handing;
  }

  // Undoes the mask `m` (of id `id`) wherever its set-up got: its script
  // for documents to come, its rule and measures in the page's documents.
  async #undo(m, id) {
    m.dropped = true;
    m.listener = null;
    await Promise.all([m.script?.dispose().catch(() => {}),
      this.#documents.call('remove', [id]).catch(() => {})]);
    if (this.#masks.get(id) === m) this.#masks.delete(id);
  }

  // Undoes the mask `id`, made or still being made: one whose making failed
  // or took too long leaves nothing behind, in the page or in the runner.
  async drop(id) {
    const m = this.#masks.get(id);
    if (m) await this.#undo(m, id);
  }

  // Resolves once the browser has drawn a frame of the page as it is now;
  // rejects with `fail(why)` when it has not within `ms`.
  drawn(ms, fail) {
    return this.#documents.drawn(ms, fail);
  }

  // Whether every part of a mask's chain parses as a CSS selector; `fail`
  // makes the error of a page that kept navigating meanwhile, or of one the
  // browser gives no world.
  async parses(chain, fail = (why) => new Error(why)) {
    const [answer] = await this.#call('parses', [chain], fail, { top: true, complete: true });
    return Array.isArray(answer) ? answer.every(Boolean) : true;
  }

  // Measures every mask in every document now, which checks that what each
  // hides is hidden: `failed` has rejected once this resolves, if the page
  // shows what a mask hides.
  async check() {
    let answers;
    try {
      answers = await this.#documents.call('check');
    } catch (e) {
      if (!(e instanceof PageBrokeError)) throw e;
      // Nothing tells any more that the masks hide what they should.
      for (const m of this.#masks.values()) if (m.hide) this.#fail(m.undone(e.message));
      return;
    }
    for (const failures of answers) {
      for (const [id, why] of failures) {
        const m = this.#masks.get(id);
        if (m) this.#fail(m.undone(why));
      }
    }
  }

  async #call(op, args, fail, options) {
    try {
      return await this.#documents.call(op, args, options);
    } catch (e) {
      throw e instanceof NavigatingError || e instanceof PageBrokeError ? fail(e.message) : e;
    }
  }

  // Starts the mask `id` of `chain` (as maskChain gives it): from now on,
  // in every document, what it matches is hidden (with `hide`) and
  // measured; `undone(why)` gives the error `failed` rejects with when the
  // page shows one of its elements all the same, `fail(why)` the error of a
  // mask that cannot be made. Gives { boxes(): its elements' boxes in the
  // top page's viewport pixels as last measured, refresh(): measures them
  // again, listen(fn): fn(wallMs, boxes) on each report, covers(locator,
  // timeout): whether the mask hides (or follows) the locator's element
  // ('yes', 'no', or 'not in its shadow root' for one inside a shadow root
  // that the selector names only across its edge; kReplaced for one the
  // page had replaced by then), acrossEdge(): whether the selector names,
  // in some document, an element only across a shadow root's edge, closed
  // roots included (Playwright's CSS crosses no closed one), remove() }.
  // Its `element` is a Playwright locator of the first element the mask
  // hides (or follows), closed shadow roots included; `through(frames)`
  // the same through the frames' selectors given (each pinned to one frame).
  // `onMade()` is called once the mask is made in the page's documents, and
  // `onRead()` once the shadow roots found by then are handed to the page's
  // world, where its locator reaches them.
  async add(id, chain, hide, { undone = (why) => new Error(`mask ${id}: ${why}`),
    fail = (why) => new Error(`mask ${id}: ${why}`), onMade = () => {}, onRead = () => {} } = {}) {
    const m = { depth: chain.length - 1, docs: new Map(), listener: null, undone, hide, chain, script: null,
      dropped: false };
    this.#masks.set(id, m);
    const note = (answers) => {
      for (const [path, boxes] of answers) m.docs.set(path.join('/'), { path, boxes });
    };
    const goOn = () => {
      if (m.dropped) throw new Error(`mask ${id} was dropped while it was being made`);
    };
    const args = [id, chain, hide];
    // A chain through no frame matches in the top document alone, which
    // lies in the page's own session: a frame in a process of its own (of
    // another site, an ad's) holds nothing it names, and is neither asked
    // nor measured for it. The mask's script and its removal still reach
    // every document, where it matches nothing below the top.
    const top = chain.length === 1;
    try {
      // The mask's script first, so that no document made from now on
      // misses it; then the documents there are now.
      m.script = await this.#context.addInitScript(`(${leaveSpec})(${JSON.stringify([kSpecsKey, args])})`);
      goOn();
      note(await this.#call('add', args, fail, { complete: true, top }));
      goOn();
      onMade();
      // For the mask's locator only: what the mask hides is hidden already.
      // A page that does not answer is told by the wait for the element.
      await orWithin(this.handRoots({ top }), kHandMs, null);
      goOn();
      onRead();
    } catch (e) {
      await this.#undo(m, id);
      throw e;
    }
    let removed = null;
    const body = engineBody(chain.at(-1));
    const through = (frames) => this.#page.locator([...frames, `${kEngine}=${body}`]
      .join(' >> internal:control=enter-frame >> ')).first();
    return {
      boxes: () => composeBoxes(m.depth, m.docs),
      refresh: async () => note(await this.#call('measure', [id], fail, { top })),
      listen: (fn) => {
        m.listener = fn;
      },
      element: through(chain.slice(0, -1)),
      through,
      acrossEdge: async () => (await this.#call('acrossEdge', [id], fail, { top })).some(Boolean),
      covers: (locator, timeout) => locator.evaluate(coversIn, [kSupportKey, body, kReplaced], { timeout }),
      remove: () => {
        removed ??= this.#undo(m, id);
        return removed;
      },
    };
  }
}
