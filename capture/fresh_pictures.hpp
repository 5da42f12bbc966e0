#pragma once
// When the capture's recent new pictures were taken, and which frames they
// went into, so that a frame can be found that surely shows the window as it
// was after a given moment. Frames between new pictures are copies of the
// last one (a stall of the grab or the encoder is made up with copies), so a
// frame timed after a moment may still show the window from before it.
//
// Threads: the encoder feed's thread records; any other thread waits.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tapeloom {

class FreshPictures {
 public:
  using Clock = std::chrono::steady_clock;

  // A new picture, whose grab began at `grab_began`, went into `frame`.
  void add(std::uint64_t frame, Clock::time_point grab_began);
  // No picture follows; `frames` frames were written in all.
  void end(std::uint64_t frames);

  // The first frame holding a picture whose grab began at or after `moment`,
  // waiting for one until `give_up`. Once the capture has ended without
  // one, the count of frames it wrote (no frame shows the window after
  // `moment`); none when `give_up` came first. A moment older than the
  // pictures kept gives the oldest kept picture's frame: later than needed,
  // never earlier.
  std::optional<std::uint64_t> first_taken_after(Clock::time_point moment, Clock::time_point give_up);

 private:
  struct Picture {
    std::uint64_t frame = 0;
    Clock::time_point grab_began;
  };
  std::optional<std::uint64_t> find(Clock::time_point moment) const;  // under mutex_

  // About four seconds at 60 fps: a resume is looked for as its cue
  // arrives, well within that of its moment.
  static constexpr std::size_t kKept = 256;
  std::mutex mutex_;
  std::condition_variable added_;
  std::array<Picture, kKept> pictures_{};  // a ring, guarded by mutex_
  std::uint64_t count_ = 0;                // pictures added, guarded by mutex_
  std::optional<std::uint64_t> ended_;     // frames written in all, guarded by mutex_
};

}  // namespace tapeloom
