#pragma once
// Recording one window: a capture thread grabs the window at a fixed rate
// and feeds the session's encoder, keeping the output on the wall clock.
//
// Threads: the capture thread owns its X11 connection and, while it runs, is
// the only one that locks the shared writer. Other threads steer it only
// through the stop flag and may read the frame counter at any time.
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "capture/first_frame_latch.hpp"
#include "capture/fresh_pictures.hpp"
#include "capture/platform/linux/encoder.hpp"
#include "core/error.hpp"
#include "core/session_dir.hpp"

namespace tapeloom {

struct CaptureStats {
  std::uint64_t frames_captured = 0;    // new frames grabbed and written
  std::uint64_t frames_duplicated = 0;  // copies of the last frame for missed ticks, failed grabs, the drain
  std::uint64_t frames_dropped = 0;     // ticks for which nothing reached the encoder
  bool operator==(const CaptureStats&) const = default;
};

// The session's encoder, shared between the starter and the capture thread.
// The thread takes the writer out when it finishes it.
struct SharedVideoWriter {
  std::mutex mutex;
  std::optional<VideoWriter> writer;  // guarded by mutex
};

// Locks the writer; a failed lock gives "failed to lock video writer: " and
// the cause.
Result<std::unique_lock<std::mutex>> lock_writer(SharedVideoWriter& shared);

struct CaptureThreadArgs {
  std::shared_ptr<FirstFrameLatch> latch;  // set after each written tick and on every way out
  std::shared_ptr<std::atomic<bool>> stop;  // written by the owner, read here
  std::shared_ptr<SharedVideoWriter> writer;
  std::shared_ptr<std::atomic<std::uint64_t>> frame_counter;  // captured + duplicated so far
  xcb_window_t window = 0;
  std::uint32_t fps = 0;  // ticks per second, at least 1
  // The moment the output's frame 0 shows, on the steady clock, in
  // nanoseconds since its epoch; 0 until the encoder has taken that frame.
  // Stored before the latch is first set, so a woken starter sees it.
  std::shared_ptr<std::atomic<std::int64_t>> frame_zero_ns = std::make_shared<std::atomic<std::int64_t>>(0);
  // Which frames hold new pictures, and when each was taken.
  std::shared_ptr<FreshPictures> fresh_pictures = std::make_shared<FreshPictures>();
};

// The capture thread's body: runs until the stop flag is seen or the capture
// gives up; never returns before the encoder has been finished or released.
Result<CaptureStats> capture_loop(CaptureThreadArgs args);

// How a capture thread ended: its result, or a fatal failure (an exception
// that escaped the loop).
struct CaptureThreadOutcome {
  bool panicked = false;
  Result<CaptureStats> result;
};

// Join handle of a capture thread.
class CaptureThread {
 public:
  static CaptureThread spawn(CaptureThreadArgs args);
  CaptureThread(CaptureThread&&) noexcept = default;
  CaptureThread& operator=(CaptureThread&& other) noexcept;
  ~CaptureThread();

  bool finished() const;
  // Waits for the thread; later calls give the same outcome.
  const CaptureThreadOutcome& join();

 private:
  CaptureThread() = default;
  std::thread thread_;
  std::future<CaptureThreadOutcome> future_;
  std::optional<CaptureThreadOutcome> outcome_;
};

// A running capture. Dropping a handle that was not given to `stop_capture`
// stops the capture (drains and finishes the encoder) and waits for it, so a
// start whose caller gave up leaves nothing running.
class CaptureHandle {
 public:
  CaptureHandle(CaptureHandle&& other) noexcept;
  CaptureHandle& operator=(CaptureHandle&& other) noexcept;
  ~CaptureHandle();

  // Frames written so far (captured plus duplicated); only grows.
  std::uint64_t frame_counter() const { return frame_counter_->load(std::memory_order_acquire); }
  // The moment the output's frame 0 shows: frame k shows the window as it
  // was k / fps seconds later, never later than that by a whole frame. A
  // tick the capture could not grab at (its thread, the X server or ffmpeg
  // kept from the processor) holds a copy of the frame before it, so a change
  // of the window shows a frame later for each such tick.
  // Known once a start has returned the handle.
  std::optional<std::chrono::steady_clock::time_point> frame_zero_at() const;
  // The first frame that shows the window as it was at or after `moment`
  // (see FreshPictures::first_taken_after), waiting until `give_up`.
  std::optional<std::uint64_t> first_frame_taken_after(std::chrono::steady_clock::time_point moment,
                                                       std::chrono::steady_clock::time_point give_up) const;

 private:
  friend Result<CaptureHandle> start_capture_thread(xcb_window_t, std::uint32_t, std::shared_ptr<SharedVideoWriter>,
                                                    std::chrono::seconds);
  friend Result<CaptureStats> stop_capture(CaptureHandle handle);
  CaptureHandle() = default;
  void stop_and_join();

  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<std::uint64_t>> frame_counter_;
  std::shared_ptr<std::atomic<std::int64_t>> frame_zero_ns_;
  std::shared_ptr<FreshPictures> fresh_pictures_;
  std::optional<CaptureThread> thread_;
};

// How long a capture's start waits for its first frame to be written.
inline constexpr std::chrono::seconds kFirstFrameLimit{5};

// Starts the encoder writing the session's intermediate.mov at `width` x
// `height` (the window's size rounded down to even numbers) and the capture
// thread for `window`; returns once the first frame has been written, or
// fails when the thread failed or wrote nothing within `first_frame_limit`
// (tests whose own set-up is slow give it longer).
Result<CaptureHandle> start_recording(const SessionDir& session, xcb_window_t window, std::uint32_t fps,
                                      std::uint32_t width, std::uint32_t height,
                                      std::chrono::seconds first_frame_limit = kFirstFrameLimit);
Result<CaptureHandle> start_capture_thread(xcb_window_t window, std::uint32_t fps,
                                           std::shared_ptr<SharedVideoWriter> writer,
                                           std::chrono::seconds first_frame_limit = kFirstFrameLimit);
// Stops the capture, waits for the terminal drain and for ffmpeg to complete
// the file, and gives the counts.
Result<CaptureStats> stop_capture(CaptureHandle handle);

}  // namespace tapeloom
