#pragma once
// When the capture's new pictures were taken, and which frames they went
// into, so that a frame can be found that surely shows the window as it was
// after a given moment. Frames between new pictures are copies of the last
// one (a stall of the grab or the encoder is made up with copies), so a frame
// timed after a moment may still show the window from before it.
//
// Every picture of the capture is kept, however old: a moment is looked for
// when its cue is handled, which may be long after it (the session loop is
// busy while another session's capture starts), and an answer from fewer
// pictures would cut frames taken after the moment. Sixteen bytes a picture:
// about 3.5 MB for an hour at 60 fps, in blocks allocated once every 4096
// pictures.
//
// Threads: the encoder feed's thread records; any other thread waits.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tapeloom {

class FreshPictures {
 public:
  using Clock = std::chrono::steady_clock;

  FreshPictures();

  // A new picture, whose grab began at `grab_began`, went into `frame`.
  // Frames and grabs come in increasing order.
  void add(std::uint64_t frame, Clock::time_point grab_began);
  // No picture follows; `frames` frames were written in all.
  void end(std::uint64_t frames);

  // The first frame holding a picture whose grab began at or after `moment`,
  // waiting for one until `give_up`. Once the capture has ended without
  // one, the count of frames it wrote (no frame shows the window after
  // `moment`); none when `give_up` came first.
  std::optional<std::uint64_t> first_taken_after(Clock::time_point moment, Clock::time_point give_up);

 private:
  struct Picture {
    std::uint64_t frame = 0;
    Clock::time_point grab_began;
  };
  // 64 KiB, some 68 s at 60 fps.
  static constexpr std::size_t kBlock = 4096;
  using Block = std::array<Picture, kBlock>;

  const Picture& at(std::uint64_t index) const;                       // under mutex_
  std::optional<std::uint64_t> find(Clock::time_point moment) const;  // under mutex_

  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<std::unique_ptr<Block>> blocks_;  // guarded by mutex_
  std::uint64_t count_ = 0;                     // pictures added, guarded by mutex_
  std::optional<std::uint64_t> ended_;          // frames written in all, guarded by mutex_
};

}  // namespace tapeloom
