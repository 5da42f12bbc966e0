// A session's time as the video shows it, and the transitions started on
// it. The video is the recording with its paused stretches cut out, so its
// clock is the time since the recording started less the time spent paused,
// and it stands still while paused. Times are milliseconds; `now` is the
// session's own clock (cue time), passed in so the bookkeeping stays pure.
export class Timeline {
  #pausedAt = null;
  #pausedTotal = 0;
  #lastEnd = 0;

  videoMs(now) {
    return (this.#pausedAt ?? now) - this.#pausedTotal;
  }

  get paused() {
    return this.#pausedAt !== null;
  }

  pause(now) {
    if (this.#pausedAt === null) this.#pausedAt = now;
  }

  resume(now) {
    if (this.#pausedAt === null) return;
    this.#pausedTotal += Math.max(0, now - this.#pausedAt);
    this.#pausedAt = null;
  }

  // A transition of durationMs that starts now; gives its end on the video.
  // One started while paused starts where the video goes on.
  begin(now, durationMs) {
    const end = this.videoMs(now) + Math.max(0, Number.isFinite(durationMs) ? durationMs : 0);
    this.#lastEnd = Math.max(this.#lastEnd, end);
    return end;
  }

  // Where the last of the transitions started so far ends on the video.
  get lastEnd() {
    return this.#lastEnd;
  }

  // How long from now until the video reaches `end`: 0 once it has, and 0
  // while paused, as nothing of it can show until the script resumes (a
  // wait then would never end).
  remainingMs(end, now) {
    if (this.paused) return 0;
    return Math.max(0, end - this.videoMs(now));
  }
}
