// Bounded waits on what may never answer: a page stuck in its own script, a
// browser that does not close.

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
