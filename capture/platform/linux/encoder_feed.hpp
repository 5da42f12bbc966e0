#pragma once
// The capture thread's hand-off to the encoder: frames are written to the
// shared writer on a thread of their own, in the order they were handed over,
// so that a grab at the tick never waits while ffmpeg is busy encoding and
// not reading its input. A few frames may wait (see queue_depth); a capture
// that outruns the encoder for longer waits at the hand-off and makes the
// ticks up with copies, as after any stall.
//
// Threads: the capture thread calls every member; the feed thread is the only
// one that writes frames, counts them, stores the frame counter and sets the
// latch, each write burst under the writer's lock.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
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
  // This tick's frame: a new grab, begun at `grab_began`, or the last frame
  // again for a failed grab.
  bool fresh(const CapturedFrame& frame, std::chrono::steady_clock::time_point grab_began);
  bool repeat(const CapturedFrame& previous);
  // Logs a failed grab with the count of new frames written up to this point.
  bool grab_failed(std::string error);

  // Waits at most `timeout` until ffmpeg has taken everything handed over so
  // far, or the feed has stopped; false when neither happened in time.
  bool wait_written(std::chrono::milliseconds timeout);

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
    std::chrono::steady_clock::time_point grab_began{};  // fresh
  };
  // Frames waiting for ffmpeg absorb its pauses between reads while the
  // grab goes on: its first frames, while its encoder threads start, take it
  // several ticks each (about half a second in all at 1080p on a busy
  // machine), and a loaded machine stalls it for tens of milliseconds now and
  // then. As many frames wait as fit in kQueuedBytes, from kMinQueuedFrames
  // (4K) to kMaxQueuedFrames (1080p and smaller); each waiting frame holds
  // one of the grabber's buffers.
  static constexpr std::size_t kQueuedBytes = std::size_t{64} << 20;
  static constexpr std::size_t kMinQueuedFrames = 2;
  static constexpr std::size_t kMaxQueuedFrames = 8;
  static std::size_t queue_depth(const CaptureThreadArgs& args);

  bool hand_over(Item item);
  void run();
  Status write(const Item& item);
  Status write_frame(const CapturedFrame& frame);
  void count_written(bool fresh);

  const CaptureThreadArgs& args_;
  Channel<Item> queue_;
  std::uint64_t handed_over_ = 0;  // capture thread only
  std::mutex progress_mutex_;
  std::condition_variable progress_;
  std::uint64_t written_items_ = 0;  // guarded by progress_mutex_
  bool ended_ = false;               // guarded by progress_mutex_
  // Owned by the feed thread until it is joined, then by the caller.
  CaptureStats stats_;
  std::uint64_t written_serial_ = 0;  // the frame the writer holds converted; 0: none known
  // Only the first frame handed over, when its write succeeds, publishes
  // frame 0's moment: a later one would not be frame 0.
  bool first_frame_item_ = true;
  std::optional<Error> failure_;
  std::exception_ptr panic_;
  std::thread thread_;
};

}  // namespace tapeloom
