// An error as one plain line for tapeloom: Playwright colours parts of its
// messages with terminal escape sequences, which would show up raw in
// tapeloom's error blocks and summaries.
export function errorText(e, { oneLine = false } = {}) {
  const text = (e?.message ?? String(e)).replace(/\x1b\[[0-9;]*[A-Za-z]/g, '');
  return oneLine ? text.replace(/\r?\n/g, ' ') : text;
}
