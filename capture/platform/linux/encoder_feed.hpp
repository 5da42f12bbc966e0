#pragma once
// The capture thread's hand-off to the encoder: frames are written to the
// shared writer on a thread of their own, in the order they were handed over,
// so that a grab at the tick never waits while ffmpeg is busy encoding and
// not reading its pipe. At most kQueuedFrames wait; a capture that outruns
// the encoder for longer waits at the hand-off and makes the ticks up with
// copies, as after any stall.
//
// Threads: the capture thread calls every member; the feed thread is the only
// one that writes frames, counts them, stores the frame counter and sets the
// latch, each write burst under the writer's lock.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "capture/platform/linux/capture.hpp"
#include "capture/platform/linux/frame_grabber.hpp"
#include "core/channel.hpp"
#include "core/error.hpp"

namespace tapeloom {

class EncoderFeed {
 public:
  // `args` must outlive the feed.
  explicit EncoderFeed(const CaptureThreadArgs& args);
  ~EncoderFeed();  // finishes the queued writes
  EncoderFeed(const EncoderFeed&) = delete;
  EncoderFeed& operator=(const EncoderFeed&) = delete;

  // Each gives false once the feed has failed; `finish` then tells why.
  // Copies of the last frame for ticks that passed without a grab.
  bool catch_up(const CapturedFrame& previous, std::uint64_t copies);
  // This tick's frame: a new grab, or the last frame again for a failed grab.
  bool fresh(const CapturedFrame& frame);
  bool repeat(const CapturedFrame& previous);
  // Logs a failed grab with the count of new frames written up to this point.
  bool grab_failed(std::string error);

  // Waits until everything handed over has been written and ends the feed
  // thread; gives the counts. A failure of the writer's lock is the error, an
  // exception on the feed thread is rethrown. Later calls give the same.
  Result<CaptureStats> finish();
  // After `finish`, on the calling thread: copies of the last frame until
  // `target` frames have been written, at most `max_copies` of them; gives
  // the final counts.
  Result<CaptureStats> drain(const CapturedFrame& previous, std::uint64_t target, std::uint64_t max_copies);

 private:
  enum class Kind { catch_up, fresh, repeat, grab_failed };
  struct Item {
    Kind kind;
    CapturedFrame frame;
    std::uint64_t copies = 1;  // catch_up
    std::string error;         // grab_failed
  };
  // Two frames absorb ffmpeg's pauses between reads (up to about 90 ms at
  // 1080p, on its first frame) while the grab goes on.
  static constexpr std::size_t kQueuedFrames = 2;

  bool hand_over(Item item);
  void run();
  Status write(const Item& item);
  void count_written(bool fresh);

  const CaptureThreadArgs& args_;
  Channel<Item> queue_{kQueuedFrames};
  // Owned by the feed thread until it is joined, then by the caller.
  CaptureStats stats_;
  std::optional<Error> failure_;
  std::exception_ptr panic_;
  std::thread thread_;
};

}  // namespace tapeloom
