// What the responses of a page's navigations say of the HTML each document
// was made from: whether it declares no shadow root, the one thing that
// spares reading a big page's tree for closed roots. Each response is read
// as it comes, so a mask made later need not wait for it. A URL for which
// some response declared a root, or could not be read, is never settled by a
// later one: a document made from the earlier response may still be there.

import { orWithin } from './within.mjs';

// Whether a text may declare a shadow root (the parser's own test of the
// attribute's name ignores case).
export const kDeclaresRoot = /shadowrootmode/i;
// How long a read waits for a document's HTML to arrive before it reads its
// tree instead: a page may stream its HTML for ever.
const kSourceWaitMs = 15000;
// How many navigations' answers are kept.
const kSourcesKept = 64;

export class HtmlSources {
  // URL (without its fragment) → whether the HTML the browser received for
  // it declares no shadow root (a promise), for the latest navigations.
  #sources = new Map();
  #unsettled = new Set();

  constructor(page) {
    page.on('response', (r) => this.#note(r));
  }

  #note(response) {
    if (!response.request().isNavigationRequest()) return;
    const url = response.url().replace(/#.*$/, '');
    const type = response.headers()['content-type'] ?? '';
    const none = /html|xml/i.test(type)
      ? response.body().then((body) => !kDeclaresRoot.test(body.toString('latin1')), () => false)
      : Promise.resolve(false);
    none.then((yes) => {
      if (!yes) this.#unsettled.add(url);
    });
    this.#sources.delete(url);
    this.#sources.set(url, none);
    if (this.#sources.size > kSourcesKept) {
      const oldest = this.#sources.keys().next().value;
      this.#sources.delete(oldest);
      this.#unsettled.add(oldest);
    }
  }

  // The URLs whose responses so far declare no shadow root, once each has
  // been read: a response may take kSourceWaitMs to arrive whole, and one
  // that takes longer is not waited for again.
  async settled() {
    const entries = [...this.#sources].filter(([url]) => !this.#unsettled.has(url));
    const none = await Promise.all(entries.map(async ([url, v]) => {
      const answer = await orWithin(v, kSourceWaitMs, null);
      if (answer === null) this.#unsettled.add(url);
      return answer === true;
    }));
    return entries.filter((_, i) => none[i]).map(([url]) => url);
  }
}
