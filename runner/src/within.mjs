// Bounded waits on what may never answer: a page stuck in its own script, a
// browser that does not close, a page that keeps navigating.

// What `promise` resolves to, or `otherwise` if it has not within `ms`.
export function orWithin(promise, ms, otherwise) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(resolve, ms, otherwise);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// What `promise` resolves to; rejects with a timeout after `ms` unless it
// settles first. `what` names the call in the error.
export async function answerWithin(promise, ms, what) {
  const late = Symbol('late');
  const answer = await orWithin(promise, ms, late);
  if (answer === late) throw new Error(`${what}: the page did not answer within ${ms / 1000} s`);
  return answer;
}

// Whether `e` is Playwright's failure of a call whose document the page
// navigated away from while it ran.
export function navigatedAway(e) {
  return /Execution context was destroyed|Cannot find context with specified id|[Ff]rame was detached/
    .test(String(e?.message));
}

// `call(ms)`, a page call given `ms`, asked again of the page the browser
// lands on when the page navigated away from its document meanwhile, until
// `timeout` ms have passed; then its last failure is thrown.
export async function acrossNavigations(call, timeout) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      return await call(Math.max(1, deadline - Date.now()));
    } catch (e) {
      if (!navigatedAway(e) || Date.now() >= deadline) throw e;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
}
