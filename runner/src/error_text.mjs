// An error as one plain line for tapeloom: Playwright colours parts of its
// messages with terminal escape sequences, which would show up raw in
// tapeloom's error blocks and summaries.
export function errorText(e, { oneLine = false } = {}) {
  const text = (e?.message ?? String(e)).replace(/\x1b\[[0-9;]*[A-Za-z]/g, '');
  return oneLine ? text.replace(/\r?\n/g, ' ') : text;
}

// The most of a value from a script that an error quotes.
export const kQuotedLength = 200;

// `text` cut to `max` characters and an ellipsis, so that a long value a
// script passed (a key of 100,000 characters) does not bury the error that
// quotes it. Never cuts between the halves of a surrogate pair.
export function cutText(text, max = kQuotedLength) {
  if (text.length <= max) return text;
  const end = /[\ud800-\udbff]/.test(text[max - 1]) ? max - 1 : max;
  return `${text.slice(0, end)}…`;
}
