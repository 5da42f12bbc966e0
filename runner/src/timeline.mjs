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

// What the render draws after a click and after a shortcut, in frames, when
// the session's config does not say: the click's ripple, and the key caps,
// which fade out over their whole showing.
const kRippleFrames = 20;
const kKeyCapFrames = 45;

// How long, in milliseconds at `fps` frames a second, the video shows a
// click's ripple and a shortcut's key caps, taken from the session's config
// as the render reads it (0 for one it does not draw). tapeloom has checked
// the config before the session starts.
export function inputMarksMs(config, fps) {
  const frames = (section, key, otherwise) => {
    if (section?.enabled === false) return 0;
    const n = section?.[key];
    return Number.isInteger(n) && n >= 0 ? n : otherwise;
  };
  const ms = (n) => Math.ceil((n * 1000) / fps);
  const cursor = config?.cursor;
  return {
    rippleMs: cursor?.visible === false ? 0 : ms(frames(cursor?.click_effect, 'duration_frames', kRippleFrames)),
    keyCapsMs: ms(frames(config?.keyboard, 'fade_duration_frames', kKeyCapFrames)),
  };
}
