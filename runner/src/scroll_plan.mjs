// The motion of one scroll, as a wheel or trackpad moves a page: eased in
// and out over a time that grows with the distance. Pure, so the plan can
// be checked without a browser; the session paces the steps by the clock.

// One step every 16 ms: about one per display frame.
export const kScrollStepMs = 16;
const kMaxScrollSteps = 10000;

// The default length of a scroll of `distance` pixels: 400 ms for a short
// one, growing with the distance, at most 700 ms (a long fling).
export function scrollDurationMs(distance) {
  const d = Math.abs(distance);
  if (!Number.isFinite(d)) return 700;
  return Math.round(Math.min(700, Math.max(400, 300 + 0.4 * d)));
}

// Cubic ease-in-out: starts and ends at rest, fastest half-way.
export function easeInOut(u) {
  const t = Math.min(1, Math.max(0, u));
  return t < 0.5 ? 4 * t * t * t : 1 - (-2 * t + 2) ** 3 / 2;
}

// The steps of a scroll by (dx, dy) pixels over durationMs: each step's
// moment (ms from the start), its progress along the eased curve (0..1),
// and its whole-pixel deltas, which add up to the rounded distance. Steps
// that would move nothing are left out; a scroll of 0 pixels has none, and
// one of 0 ms is a single step.
export function scrollPlan({ dx = 0, dy = 0, durationMs, stepMs = kScrollStepMs }) {
  const total = [Math.round(dx), Math.round(dy)];
  if (total[0] === 0 && total[1] === 0) return [];
  // A very long scroll takes longer steps rather than more of them.
  const spacing = Math.max(stepMs, durationMs / kMaxScrollSteps);
  const count = Math.max(1, Math.ceil(durationMs / spacing));
  const steps = [];
  let done = [0, 0];
  for (let i = 1; i <= count; i++) {
    const atMs = i === count ? durationMs : i * spacing;
    const progress = i === count ? 1 : easeInOut(atMs / durationMs);
    const at = total.map((t) => Math.round(t * progress));
    const step = { atMs, progress, dx: at[0] - done[0], dy: at[1] - done[1] };
    if (step.dx !== 0 || step.dy !== 0) steps.push(step);
    done = at;
  }
  return steps;
}
