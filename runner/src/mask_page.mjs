// The runner's side of masks made from selectors: what it asks of the
// masks' support in the page's documents (runner/src/page/, bundled into
// one function every document gets before its own scripts run), and what it
// makes of their answers. In each document the support hides what a mask's
// selector matches before any of it is painted, checks on every animation
// frame that it stays hidden, and measures it; the runner composes the
// documents' boxes into the top page's pixels and fails a mask the page
// undoes.
import { randomBytes } from 'node:crypto';
import { selectors } from 'playwright-core';
import { HtmlSources, kDeclaresRoot } from './html_sources.mjs';
import { kQuietMs } from './mask_follow.mjs';
import { addInDocument, maskEngine } from './page/entries.mjs';
import { supportSource } from './page/source.mjs';
import { kReplaced } from './reveal.mjs';
import { NavigatingError, PageBrokeError, PageDocuments } from './page_documents.mjs';
import { RootReader } from './shadow_roots.mjs';
import { orWithin } from './within.mjs';

// Where a document keeps its support: not enumerable, not deletable, not
// writable, on the document (a window may outlive its document). What is
// kept there gives the support only to a caller with this run's secret, which
// reaches the page only as an argument of the protocol's calls
// (page_documents.mjs) and from one support to another: a page can neither
// call the support's ops nor replace them. It may call the public ops, which
// add work and settle nothing.
const kSupportKey = `__tl_${randomBytes(6).toString('hex')}`;
const kSecret = randomBytes(16).toString('hex');
// The binding the supports report through, which each takes off its window
// before the page's scripts run, and the token every report opens with: a
// page that finds the binding all the same cannot be heard.
const kBindingName = `__tl_${randomBytes(6).toString('hex')}`;
const kReportToken = randomBytes(16).toString('hex');
// Playwright's selector engine for a mask's elements: `tapeloom-mask=<the
// mask's id, URI-encoded>` selects, in one document, what the mask's rule
// matches there and in every shadow root the support knows of, closed ones
// too, which Playwright's own CSS does not reach.
const kEngine = 'tapeloom-mask';

// How a mask hides an element (page/hiding.mjs says why these).
const kHideDeclarations = [['opacity', '0'], ['mask-image', 'linear-gradient(#0000, #0000)'],
  ['transition-behavior', 'normal']];

// A mask's id as the engine's selector body: letters, digits and %XX only,
// which Playwright's selector parser takes as they are (a quote would start
// a quoted text).
const engineBody = (id) => encodeURIComponent(id).replace(/[-_.!~*'()]/g, (c) => `%${c.charCodeAt(0).toString(16)}`);

let engineRegistered = null;
// Registers the engine, once per process. A browser context takes the
// engines registered when it is made, and each document the engines its
// context had when Playwright first looked for an element there: so before
// the first browser is launched.
export function registerMaskEngine() {
  engineRegistered ??= selectors.register(kEngine, { content: `(${maskEngine})(${JSON.stringify(kSupportKey)})` });
  return engineRegistered;
}

// How long the closed shadow roots of a page may take to be read before a
// mask fails for it: a page of 100,000 elements whose HTML declares them
// takes a few seconds, many times that on a loaded machine.
export const kRootsReadMs = 60000;
// How long the boxes of a mask just made are measured again after the read.
const kRemeasureMs = 2000;

// Why a mask fails over a closed shadow root no support could take.
const kUnreachable = 'it lies in a closed shadow root of a document the runner cannot reach into, where nothing ' +
  'can be hidden';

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
// Whether `r` is [wall-clock ms, path, entries, undone, read] as the support
// sends it.
const isReport = (r) => Array.isArray(r) && r.length === 5 && Number.isFinite(r[0]) && isNumbers(r[1]) &&
  Array.isArray(r[2]) && r[2].every(isEntry) && Array.isArray(r[3]) && r[3].every(isUndone) && typeof r[4] === 'boolean';

// The runner's side, one per page: the support in every document, and the
// masks it measures.
export class MaskSupport {
  #page;
  #context;
  // Per mask id: { depth, docs (as composeBoxes takes them), listener,
  // undone (the error of the mask undone by the page), hide, selector (the
  // chain's last part), script (its init script), dropped }.
  #masks = new Map();
  // Every document of the page, through the protocol.
  #documents = null;
  // The reader of the closed shadow roots no script of ours saw made, from
  // the first mask until the last is removed; and the roots it found that no
  // support could take.
  #roots = null;
  #unreachable = [];
  // What the page's navigations' responses say of their HTML.
  #sources;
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

  #reader() {
    this.#roots ??= new RootReader(this.#documents, {
      key: kSupportKey,
      onUnreachable: (root) => {
        this.#unreachable.push(root);
        for (const m of this.#masks.values()) this.#refuseUnreachable(m, [root]).catch((e) => this.#fail(e));
      },
      declaresNone: (...how) => this.#sources.declaresNone(...how),
      loaders: (session) => this.#sources.loaders(session),
    });
    return this.#roots;
  }

  // Throws the error of `m`, a hiding mask, when it matches an element in
  // one of `roots`, closed roots no support took.
  async #refuseUnreachable(m, roots) {
    if (!m.hide) return;
    for (const root of roots) if (await root.matches(m.selector).catch(() => false)) throw m.undone(kUnreachable);
  }

  // Installs the support in the page's documents to come and in those it
  // has now. To be done before the recording starts: before a script can
  // fake the page's clock.
  static async install(page) {
    await registerMaskEngine();
    const support = new MaskSupport(page);
    support.#sources = new HtmlSources();
    support.#documents = new PageDocuments(page, await support.#context.newCDPSession(page), { key: kSupportKey,
      secret: kSecret, binding: { name: kBindingName, heard: (payload) => support.#heard(payload) },
      watch: (session) => support.#sources.watch(session) });
    await support.#documents.bind();
    const arg = { key: kSupportKey, secret: kSecret, token: kReportToken, binding: kBindingName, quietMs: kQuietMs,
      hides: kHideDeclarations, declares: kDeclaresRoot.source, replaced: kReplaced };
    await support.#context.addInitScript({ content: `(${supportSource})(${JSON.stringify(arg)})` });
    await support.#documents.installEverywhere(supportSource, arg);
    return support;
  }

  // A report of a document's support (page/report.mjs), heard only with the
  // run's token and only as the support makes it: anything else is not the
  // support's, and none of its numbers may reach the tool.
  #heard(payload) {
    if (typeof payload !== 'string' || !payload.startsWith(kReportToken)) return;
    let report;
    try {
      report = JSON.parse(payload.slice(kReportToken.length));
    } catch {
      return;
    }
    if (isReport(report)) this.#report(...report);
  }

  #report(wallMs, path, entries, undone = [], read = false) {
    if (read) this.#roots?.read().catch(() => {});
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

  // Undoes the mask `m` (of id `id`) wherever its set-up got: its script
  // for documents to come, its rule and measures in the page's documents,
  // and the reader of shadow roots once no mask is left.
  async #undo(m, id) {
    m.dropped = true;
    m.listener = null;
    await Promise.all([m.script?.dispose().catch(() => {}),
      this.#documents.call('remove', [id]).catch(() => {})]);
    if (this.#masks.get(id) === m) this.#masks.delete(id);
    this.#idle();
  }

  // Ends the reader of shadow roots when no mask needs it.
  #idle() {
    if (this.#masks.size > 0 || !this.#roots) return;
    this.#roots.stop();
    this.#roots = null;
    this.#unreachable = [];
  }

  // Undoes the mask `id`, made or still being made: one whose making failed
  // or took too long leaves nothing behind, in the page or in the runner.
  async drop(id) {
    const m = this.#masks.get(id);
    if (m) await this.#undo(m, id);
  }

  // Reads the closed shadow roots that no script of ours saw made, of every
  // document whose support has listed any so far (with `top`, of those in
  // the page's own session): a mask made after it hides what it matches in
  // them from the call on. Rejects with `fail(why)` when they are not all
  // read within `ms`.
  async readRoots(fail = (why) => new Error(why), ms = kRootsReadMs, { top = false } = {}) {
    try {
      if (!(await orWithin(this.#reader().read({ top }).then(() => true), ms, false))) {
        throw fail(`its page's closed shadow roots could not all be read within ${ms / 1000} s`);
      }
    } catch (e) {
      this.#idle();
      throw e;
    }
  }

  // Resolves once the browser has drawn a frame of the page as it is now;
  // rejects with `fail(why)` when it has not within `ms`.
  drawn(ms, fail) {
    return this.#documents.drawn(ms, fail);
  }

  // Whether every part of a mask's chain parses as a CSS selector; `fail`
  // makes the error of a page that kept navigating meanwhile.
  async parses(chain, fail = (why) => new Error(why)) {
    const [answer] = await this.#call('parses', [chain], fail, { top: true });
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
  // `onRead()` once what was listed to be read by then has been read.
  async add(id, chain, hide, { undone = (why) => new Error(`mask ${id}: ${why}`),
    fail = (why) => new Error(`mask ${id}: ${why}`), onMade = () => {}, onRead = () => {} } = {}) {
    const m = { depth: chain.length - 1, docs: new Map(), listener: null, undone, hide, selector: chain.at(-1),
      script: null, dropped: false };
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
    // nor read nor measured for it. The mask's script and its removal still
    // reach every document, where it matches nothing below the top.
    const top = chain.length === 1;
    try {
      // The mask is made first: from then on, in each document, what is
      // listed to be read is held hidden till it is read (a document still
      // loading, as after a goto that waits for no more than the response,
      // stays blank until its HTML is whole and read, rather than showing
      // the parts that have come). Then what was listed by the call is read,
      // and every closed root in it handed to its document's support, where
      // the mask hides what it matches before letting go of what it held;
      // its boxes are measured again with those roots.
      m.script = await this.#context.addInitScript(
        `(${addInDocument})(${JSON.stringify([kSupportKey, kSecret, ...args])})`);
      goOn();
      note(await this.#call('add', args, fail, { complete: true, top }));
      goOn();
      onMade();
      const handed = this.#reader().handed;
      await this.readRoots(fail, kRootsReadMs, { top });
      goOn();
      onRead();
      // With the closed roots the read handed over, when it handed any; a
      // best effort: the page's reports bring the boxes all the same, and a
      // page that keeps navigating is told by the wait for the element.
      if (this.#roots && this.#roots.handed !== handed) {
        const measuring = this.#documents.call('measure', [id], { settleMs: kRemeasureMs, top });
        note(await orWithin(measuring, kRemeasureMs + 1000, [])
          .catch((e) => {
            if (e instanceof NavigatingError) return [];
            throw e instanceof PageBrokeError ? fail(e.message) : e;
          }));
      }
      goOn();
      await this.#refuseUnreachable(m, this.#unreachable);
    } catch (e) {
      await this.#undo(m, id);
      throw e;
    }
    let removed = null;
    const through = (frames) => this.#page.locator([...frames, `${kEngine}=${engineBody(id)}`]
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
      covers: (locator, timeout) => locator.evaluate((el, a) => document[a[0]]?.('covers', a[1], el) ?? 'no',
        [kSupportKey, id], { timeout }),
      remove: () => {
        removed ??= this.#undo(m, id);
        return removed;
      },
    };
  }
}
