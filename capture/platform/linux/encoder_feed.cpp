/*
 * Passes frames from the capture thread through a bounded queue to one feed thread, which writes
 * them to the shared writer and keeps the counts. The hand-over calls wrap their arguments in an
 * Item; run() takes the items in turn and write() carries them out. The counts, the failure and
 * the exception are unlocked, so the caller reads them only after the join in finish(), which
 * drain() goes through before it writes copies itself. A failed frame write costs that frame
 * alone, while a lock failure or an exception ends the feed.
 */
#include "capture/platform/linux/encoder_feed.hpp"

#include <algorithm>
#include <utility>

#include "core/log.hpp"
#include "core/panic.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kLogTarget = "tapeloom_capture::platform::linux::capture";

}  // namespace

// thread_ is declared last, so the queue, the mutex and the counters exist before run() can touch
// them.
EncoderFeed::EncoderFeed(const CaptureThreadArgs& args)
    : args_(args), queue_(queue_depth(args)), thread_([this] { run(); }) {}

std::size_t EncoderFeed::queue_depth(const CaptureThreadArgs& args) {
  std::size_t frame_bytes = 0;
  if (auto lock = lock_writer(*args.writer); lock && args.writer->writer) {
    frame_bytes = std::size_t{args.writer->writer->width()} * args.writer->writer->height() * 4;
  }
  if (frame_bytes == 0) return kMinQueuedFrames;
  // At 1920x1080 a frame is 8,294,400 bytes and 67,108,864 / 8,294,400 gives 8; 2560x1440 gives 4;
  // 640x480 would give 54 and is cut to 8.
  return std::clamp(kQueuedBytes / frame_bytes, kMinQueuedFrames, kMaxQueuedFrames);
}

EncoderFeed::~EncoderFeed() {
  queue_.close();
  if (thread_.joinable()) thread_.join();
}

bool EncoderFeed::catch_up(const CapturedFrame& previous, std::uint64_t copies) {
  return hand_over({Kind::catch_up, previous, copies, {}});
}
bool EncoderFeed::fresh(const CapturedFrame& frame, std::chrono::steady_clock::time_point grab_began) {
  return hand_over({Kind::fresh, frame, 1, {}, grab_began});
}
bool EncoderFeed::repeat(const CapturedFrame& previous) { return hand_over({Kind::repeat, previous, 1, {}}); }
bool EncoderFeed::grab_failed(std::string error) { return hand_over({Kind::grab_failed, {}, 0, std::move(error)}); }

// Waits while the queue is full; false once the feed thread has stopped.
bool EncoderFeed::hand_over(Item item) {
  // Counted even when the send is refused: by then the feed has ended or is ending, and ended_
  // releases wait_written() although the counts never meet.
  ++handed_over_;
  return queue_.send(std::move(item));
}

bool EncoderFeed::wait_written(std::chrono::milliseconds timeout) {
  std::unique_lock lock(progress_mutex_);
  // True does not prove that the frames reached ffmpeg: dropped frames and failed grabs advance
  // written_items_ too.
  return progress_.wait_for(lock, timeout, [&] { return ended_ || written_items_ >= handed_over_; });
}

Result<CaptureStats> EncoderFeed::finish() {
  queue_.close();
  if (thread_.joinable()) thread_.join();
  if (panic_) std::rethrow_exception(panic_);
  if (failure_) return fail(*failure_);
  return stats_;
}

Result<CaptureStats> EncoderFeed::drain(const CapturedFrame& previous, std::uint64_t target,
                                        std::uint64_t max_copies) {
  auto settled = finish();
  if (!settled) return settled;
  const std::uint64_t written = stats_.frames_captured + stats_.frames_duplicated;
  if (written >= target) return stats_;
  // With 290 frames written, a target of 300 and max_copies 5, five copies are written and the
  // output ends at 295.
  const std::uint64_t deficit = std::min(target - written, max_copies);
  log_info(kLogTarget, "terminal drain: writing catch-up duplicates to match wall-clock deficit={} written={} target={}",
           deficit, written, target);
  auto lock = lock_writer(*args_.writer);
  if (!lock) return fail(std::move(lock.error()));
  for (std::uint64_t drained = 0; drained < deficit; ++drained) {
    if (auto ok = write_frame(previous); !ok) {
      log_warn(kLogTarget, "terminal-drain write_frame failed: {} (drained {} of {})", ok.error().text(), drained,
               deficit);
      ++stats_.frames_dropped;
      // The first failure ends the drain and counts as one drop, however many copies were still
      // owed.
      break;
    }
    count_written(false);
  }
  return stats_;
}

void EncoderFeed::run() {
  auto ran = catch_panic([this] {
    while (auto item = queue_.receive()) {
      if (auto ok = write(*item); !ok) {
        failure_ = std::move(ok.error());
        break;
      }
      std::lock_guard lock(progress_mutex_);
      ++written_items_;
      progress_.notify_all();
    }
  });
  if (!ran) panic_ = std::move(ran.error().exception);
  {
    std::lock_guard lock(progress_mutex_);
    // Reached after an exception too, so a caller in wait_written() does not sit out its timeout.
    ended_ = true;
    progress_.notify_all();
  }
  // A feed that stopped early refuses further frames instead of leaving the
  // capture thread waiting on a full queue.
  queue_.close();
}

// Copies of the frame written last are not converted again. Under the
// writer's lock.
Status EncoderFeed::write_frame(const CapturedFrame& f) {
  std::optional<VideoWriter>& writer = args_.writer->writer;
  if (!writer) return fail("writer already finalised");
  if (f.serial != 0 && f.serial == written_serial_) return writer->repeat_frame();
  // Forgotten before the write, because a write that fails partway has already replaced the
  // writer's converted frame. Until a write succeeds, copies are converted again from their own
  // pixels.
  written_serial_ = 0;
  auto ok = writer->write_frame(f.pixels, f.width, f.height, f.stride);
  if (ok) written_serial_ = f.serial;
  return ok;
}

void EncoderFeed::count_written(bool fresh) {
  if (fresh) ++stats_.frames_captured;
  else ++stats_.frames_duplicated;
  // Pairs with the acquire load in CaptureHandle::frame_counter().
  args_.frame_counter->store(stats_.frames_captured + stats_.frames_duplicated, std::memory_order_release);
}

// One item, under one hold of the writer's lock. Only a lock failure is an
// error; failed writes are logged and counted as dropped.
Status EncoderFeed::write(const Item& item) {
  // Handled before first_frame_item_ is cleared, so a failed first grab does not use up the chance
  // to publish frame 0's moment.
  if (item.kind == Kind::grab_failed) {
    log_warn(kLogTarget, "capture failed: {} frame={}", item.error, stats_.frames_captured);
    return {};
  }
  const bool first = std::exchange(first_frame_item_, false);
  auto lock = lock_writer(*args_.writer);
  if (!lock) return fail(std::move(lock.error()));
  switch (item.kind) {
    case Kind::catch_up:  // these copies do not wake the starter
      for (std::uint64_t i = 0; i < item.copies; ++i) {
        if (auto ok = write_frame(item.frame); ok) {
          count_written(false);
        } else {
          log_warn(kLogTarget, "write_frame (catch-up) failed: {} frame={}", ok.error().text(),
                   stats_.frames_captured);
          // The loop goes on after a failure: three copies of which one fails give two duplicates
          // and one drop.
          ++stats_.frames_dropped;
        }
      }
      break;
    case Kind::fresh:
    case Kind::repeat:
      if (auto ok = write_frame(item.frame); ok) {
        if (first) {
          // ffmpeg has taken the output's first frame: the moment it shows.
          const auto now = std::chrono::steady_clock::now().time_since_epoch();
          args_.frame_zero_ns->store(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(),
                                     std::memory_order_release);
        }
        // Must come before count_written(): the sum is then the zero-based number of this frame,
        // 10 when frames 0 to 9 are already written.
        if (item.kind == Kind::fresh)
          args_.fresh_pictures->add(stats_.frames_captured + stats_.frames_duplicated, item.grab_began);
        count_written(item.kind == Kind::fresh);
        args_.latch->set();
      } else {
        log_warn(kLogTarget, "write_frame failed: {} frame={}", ok.error().text(), stats_.frames_captured);
        ++stats_.frames_dropped;
      }
      break;
    // Returned above already; listed so that the switch covers each Kind.
    case Kind::grab_failed:
      break;
  }
  return {};
}

}  // namespace tapeloom
