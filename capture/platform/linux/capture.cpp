#include "capture/platform/linux/capture.hpp"

#include <xcb/composite.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "capture/platform/linux/encoder_feed.hpp"
#include "capture/platform/linux/frame_grabber.hpp"
#include "capture/platform/linux/x11_connection.hpp"
#include "core/log.hpp"
#include "core/numeric.hpp"
#include "core/output_config.hpp"
#include "core/panic.hpp"

namespace tapeloom {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "tapeloom_capture::platform::linux::capture";
// Grabs that may fail in a row before the capture gives up.
constexpr std::uint32_t kMaxConsecutiveFailures = 30;
// The stop flag is seen within one sleep slice.
constexpr auto kSleepSlice = std::chrono::milliseconds(10);
// Copies the terminal drain writes at most, in seconds of the capture's
// rate: a stop after a long stall still ends promptly.
constexpr std::uint64_t kMaxDrainSeconds = 30;

constexpr const char* kNoFramesCaptured =
    "Screen capture failed — no frames could be captured.\nEnsure the target window is visible and Xvfb is running "
    "if headless.";

// Undoes the window's redirect when the capture leaves its main loop, however
// it leaves; the result is not waited for.
class CompositeRedirectGuard {
 public:
  CompositeRedirectGuard(const X11Connection& conn, xcb_window_t window) : conn_(conn), window_(window) {}
  ~CompositeRedirectGuard() {
    xcb_composite_unredirect_window(conn_.get(), window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    xcb_flush(conn_.get());
  }
  CompositeRedirectGuard(const CompositeRedirectGuard&) = delete;
  CompositeRedirectGuard& operator=(const CompositeRedirectGuard&) = delete;

 private:
  const X11Connection& conn_;
  xcb_window_t window_;
};

// Connection, Composite version check and redirect of the window.
Status prepare_composite(const X11Connection& conn, xcb_window_t window) {
  xcb_connection_t* c = conn.get();
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_composite_id);
  if (!ext || !ext->present) return fail(x11_connection_error_text(XCB_CONN_CLOSED_EXT_NOTSUPPORTED));
  xcb_generic_error_t* raw = nullptr;
  XcbPtr<xcb_composite_query_version_reply_t> version(
      xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), &raw));
  XcbPtr<xcb_generic_error_t> err(raw);
  if (!version) {
    if (!err) return fail(x11_reply_error(conn, nullptr));
    return fail("composite version: " + x11_error_text(*err));
  }
  auto cookie = xcb_composite_redirect_window_checked(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  if (XcbPtr<xcb_generic_error_t> refused{xcb_request_check(c, cookie)}) {
    return fail("composite_redirect_window: " + x11_error_text(*refused));
  }
  if (std::string broken = conn.broken_text(); !broken.empty()) return fail(broken);
  return {};
}

// One run of the main loop and its drain; the state is the thread's own.
// Frames go to the encoder through the feed, which counts what it writes.
class CaptureRun {
 public:
  CaptureRun(const CaptureThreadArgs& args, FrameGrabber& grabber)
      : args_(args),
        grabber_(grabber),
        interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / args.fps))) {}

  Result<CaptureStats> run() {
    EncoderFeed feed(args_);
    switch (prime_encoder(feed)) {
      case Primed::running: break;
      case Primed::feed_stopped: return stopped_early(feed);
      case Primed::no_frames: {
        auto written = feed.finish();
        if (!written) return written;
        return fail(kNoFramesCaptured);
      }
    }
    log_info(kLogTarget, "starting X11 Composite capture loop window_id={} fps={}", args_.window, args_.fps);
    while (!stopped()) {
      wait_for_deadline();
      if (stopped()) break;
      const Clock::time_point began = Clock::now();
      auto frame = grabber_.grab_frame();
      // Made up after the grab: a grab shows the window as it is when the
      // grab returns, so it takes the tick of that moment, and the ticks
      // that passed before it (a stall, or a grab that took longer than a
      // tick) show the previous frame. The page is then never shown
      // earlier than it was.
      if (!make_up_missed_ticks(feed)) return stopped_early(feed);
      deadline_ += interval_;
      if (frame) {
        consecutive_failures_ = 0;
        previous_ = std::move(*frame);
        if (!feed.fresh(*previous_, began)) return stopped_early(feed);
        continue;
      }
      if (consecutive_failures_ == 0 && !feed.grab_failed(frame.error().text())) return stopped_early(feed);
      ++consecutive_failures_;
      if (consecutive_failures_ >= kMaxConsecutiveFailures) {
        auto written = feed.finish();
        if (!written) return written;
        log_warn(kLogTarget, "capture failed {} consecutive times after {} frames, stopping", consecutive_failures_,
                 written->frames_captured);
        break;
      }
      if (!feed.repeat(*previous_)) return stopped_early(feed);
    }
    // The output is topped up to the time the capture ran, not to the time
    // the encoder then needs for what is still queued.
    const std::uint64_t target = wall_clock_frames();
    return previous_ ? feed.drain(*previous_, target, kMaxDrainSeconds * args_.fps) : feed.finish();
  }

 private:
  enum class Primed { running, feed_stopped, no_frames };

  bool stopped() const { return args_.stop->load(std::memory_order_acquire); }

  // ffmpeg starts up (loads, probes its input, sets its encoder up) on its
  // first frame, and meanwhile reads nothing: ticks timed from before that
  // would be made up with copies. So the first frame is grabbed and written
  // before the clock starts, and the clock then starts as if that frame had
  // been grabbed at its first tick, the moment ffmpeg took it (which the
  // feed publishes as frame 0's moment). Until a grab succeeds the clock
  // does not run: grabs are tried once a tick, and the capture gives up
  // after as many failures in a row as the loop allows. A stop that comes
  // first leaves the clock to start at once and the loop to end.
  Primed prime_encoder(EncoderFeed& feed) {
    std::optional<CapturedFrame> first;
    Clock::time_point began;
    while (!first && !stopped()) {
      began = Clock::now();
      auto frame = grabber_.grab_frame();
      if (frame) {
        first = std::move(*frame);
        break;
      }
      if (consecutive_failures_ == 0 && !feed.grab_failed(frame.error().text())) return Primed::feed_stopped;
      if (++consecutive_failures_ >= kMaxConsecutiveFailures) return Primed::no_frames;
      const auto next = Clock::now() + interval_;
      for (auto now = Clock::now(); now < next && !stopped(); now = Clock::now()) {
        std::this_thread::sleep_for(std::min<Clock::duration>(next - now, kSleepSlice));
      }
    }
    if (!first) {
      start_ = Clock::now();
      deadline_ = start_ + interval_;
      return Primed::running;
    }
    consecutive_failures_ = 0;
    previous_ = std::move(*first);
    if (!feed.fresh(*previous_, began)) return Primed::feed_stopped;
    while (!feed.wait_written(kSleepSlice) && !stopped()) {
    }
    const std::int64_t zero_ns = args_.frame_zero_ns->load(std::memory_order_acquire);
    const Clock::time_point zero = zero_ns != 0 ? Clock::time_point(std::chrono::nanoseconds(zero_ns)) : Clock::now();
    start_ = zero - interval_;
    deadline_ = zero + interval_;
    return Primed::running;
  }

  void wait_for_deadline() {
    for (;;) {
      auto now = Clock::now();
      if (now >= deadline_ || stopped()) return;
      std::this_thread::sleep_for(std::min<Clock::duration>(deadline_ - now, kSleepSlice));
    }
  }

  // Ticks that passed while a grab or a hand-off took too long get copies of
  // the last frame, all of them before the next new frame.
  bool make_up_missed_ticks(EncoderFeed& feed) {
    const auto now = Clock::now();
    std::uint64_t missed = 0;
    while (now >= deadline_ + interval_) {
      deadline_ += interval_;
      ++missed;
    }
    if (missed == 0 || !previous_) return true;
    return feed.catch_up(*previous_, missed);
  }

  std::uint64_t wall_clock_frames() const {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    return saturate_cast<std::uint64_t>(std::floor(elapsed * args_.fps));
  }

  // The feed stopped taking frames: its failure ends the capture.
  static Result<CaptureStats> stopped_early(EncoderFeed& feed) {
    auto stats = feed.finish();
    if (!stats) return stats;
    return fail("encoder feed stopped");
  }

  const CaptureThreadArgs& args_;
  FrameGrabber& grabber_;
  const Clock::duration interval_;
  std::uint32_t consecutive_failures_ = 0;
  std::optional<CapturedFrame> previous_;  // the last frame grabbed
  Clock::time_point start_;
  Clock::time_point deadline_;
};

// Tells whoever waits for a new picture that none follows, however the
// capture thread leaves, once every frame (terminal copies included) is in.
class FreshPicturesEnd {
 public:
  explicit FreshPicturesEnd(const CaptureThreadArgs& args) : args_(args) {}
  ~FreshPicturesEnd() { args_.fresh_pictures->end(args_.frame_counter->load(std::memory_order_acquire)); }
  FreshPicturesEnd(const FreshPicturesEnd&) = delete;
  FreshPicturesEnd& operator=(const FreshPicturesEnd&) = delete;

 private:
  const CaptureThreadArgs& args_;
};

}  // namespace

Result<std::unique_lock<std::mutex>> lock_writer(SharedVideoWriter& shared) {
  // std::mutex reports a failed lock by throwing; the capture turns that
  // into its error instead of ending the thread.
  try {
    return std::unique_lock(shared.mutex);
  } catch (const std::system_error& e) {
    return fail("failed to lock video writer: " + std::string(e.what()));
  }
}

Result<CaptureStats> capture_loop(CaptureThreadArgs args) {
  FirstFrameLatchGuard latch_guard(*args.latch);
  FreshPicturesEnd pictures_end(args);
  if (args.fps == 0) return fail("capture rate must be at least 1 frame per second");
  if (args.fps > kMaxFps) return fail(fmt::format("capture rate must be at most {} frames per second", kMaxFps));

  auto conn = X11Connection::connect();
  if (!conn) return fail(std::move(conn.error()).context("X11 connect failed"));
  if (auto ok = prepare_composite(*conn, args.window); !ok) return fail(std::move(ok.error()));

  CaptureStats stats;
  {
    CompositeRedirectGuard redirect(*conn, args.window);
    FrameGrabber grabber(*conn, args.window);
    CaptureRun run(args, grabber);
    auto ran = run.run();
    if (!ran) return fail(std::move(ran.error()));
    stats = *ran;
  }

  auto lock = lock_writer(*args.writer);
  if (!lock) return fail(std::move(lock.error()));
  std::optional<VideoWriter> writer = std::exchange(args.writer->writer, std::nullopt);
  lock->unlock();
  if (writer) {
    if (auto ok = writer->finish(); !ok) return fail(std::move(ok.error()));
  }
  log_info(kLogTarget, "capture finished frames_captured={} frames_duplicated={} frames_dropped={}",
           stats.frames_captured, stats.frames_duplicated, stats.frames_dropped);
  return stats;
}

CaptureThread CaptureThread::spawn(CaptureThreadArgs args) {
  CaptureThread t;
  std::promise<CaptureThreadOutcome> done;
  t.future_ = done.get_future();
  t.thread_ = std::thread([args = std::move(args), done = std::move(done)]() mutable {
    auto ran = catch_panic([&] { return capture_loop(std::move(args)); });
    CaptureThreadOutcome outcome;
    if (ran) outcome.result = std::move(*ran);
    else outcome.panicked = true;
    done.set_value(std::move(outcome));
  });
  return t;
}

CaptureThread& CaptureThread::operator=(CaptureThread&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) thread_.join();
    thread_ = std::move(other.thread_);
    future_ = std::move(other.future_);
    outcome_ = std::move(other.outcome_);
  }
  return *this;
}

CaptureThread::~CaptureThread() {
  if (thread_.joinable()) thread_.join();
}

bool CaptureThread::finished() const {
  return outcome_ || future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

const CaptureThreadOutcome& CaptureThread::join() {
  if (!outcome_) {
    thread_.join();
    outcome_ = future_.get();
  }
  return *outcome_;
}

// A moved-from handle owns no thread (a moved-from optional would still hold
// one), so its destructor stops nothing.
CaptureHandle::CaptureHandle(CaptureHandle&& other) noexcept
    : stop_(std::move(other.stop_)),
      frame_counter_(std::move(other.frame_counter_)),
      frame_zero_ns_(std::move(other.frame_zero_ns_)),
      fresh_pictures_(std::move(other.fresh_pictures_)),
      thread_(std::exchange(other.thread_, std::nullopt)) {}

CaptureHandle& CaptureHandle::operator=(CaptureHandle&& other) noexcept {
  if (this != &other) {
    stop_and_join();
    stop_ = std::move(other.stop_);
    frame_counter_ = std::move(other.frame_counter_);
    frame_zero_ns_ = std::move(other.frame_zero_ns_);
    fresh_pictures_ = std::move(other.fresh_pictures_);
    thread_ = std::exchange(other.thread_, std::nullopt);
  }
  return *this;
}

CaptureHandle::~CaptureHandle() { stop_and_join(); }

std::optional<std::chrono::steady_clock::time_point> CaptureHandle::frame_zero_at() const {
  const std::int64_t ns = frame_zero_ns_ ? frame_zero_ns_->load(std::memory_order_acquire) : 0;
  if (ns == 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

std::optional<std::uint64_t> CaptureHandle::first_frame_taken_after(std::chrono::steady_clock::time_point moment,
                                                                   std::chrono::steady_clock::time_point give_up) const {
  if (!fresh_pictures_) return std::nullopt;
  return fresh_pictures_->first_taken_after(moment, give_up);
}

void CaptureHandle::stop_and_join() {
  if (!thread_) return;
  stop_->store(true, std::memory_order_release);
  thread_->join();
  thread_.reset();
}

Result<CaptureHandle> start_recording(const SessionDir& session, xcb_window_t window, std::uint32_t fps,
                                      std::uint32_t width, std::uint32_t height,
                                      std::chrono::seconds first_frame_limit) {
  auto writer = VideoWriter::create(session.intermediate_path(), fps, width, height);
  if (!writer) return fail(std::move(writer.error()));
  auto shared = std::make_shared<SharedVideoWriter>();
  shared->writer = std::move(*writer);
  return start_capture_thread(window, fps, std::move(shared), first_frame_limit);
}

Result<CaptureHandle> start_capture_thread(xcb_window_t window, std::uint32_t fps,
                                           std::shared_ptr<SharedVideoWriter> writer,
                                           std::chrono::seconds first_frame_limit) {
  if (!std::getenv("DISPLAY")) return fail("DISPLAY is not set; cannot capture without an X11 display");

  CaptureHandle handle;
  handle.stop_ = std::make_shared<std::atomic<bool>>(false);
  handle.frame_counter_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  handle.frame_zero_ns_ = std::make_shared<std::atomic<std::int64_t>>(0);
  handle.fresh_pictures_ = std::make_shared<FreshPictures>();
  auto latch = std::make_shared<FirstFrameLatch>();
  try {
    handle.thread_ = CaptureThread::spawn(CaptureThreadArgs{latch, handle.stop_, std::move(writer), handle.frame_counter_,
                                                            window, fps, handle.frame_zero_ns_,
                                                            handle.fresh_pictures_});
  } catch (const std::system_error& e) {
    return fail(std::string("failed to start capture thread: ") + e.what());
  }

  if (latch->wait_timeout(first_frame_limit)) {
    // The latch is set by a written frame or by the thread on its way out;
    // without a frame the thread is ending, so wait for it and report why.
    if (handle.frame_counter() > 0 && !handle.thread_->finished()) return handle;
    const CaptureThreadOutcome& outcome = handle.thread_->join();
    if (outcome.panicked) return fail("X11 capture thread panicked at startup");
    if (!outcome.result) return fail(outcome.result.error().context("X11 capture failed at startup"));
    if (handle.frame_counter() > 0) return handle;  // ended on its own after frames; stop gives the counts
    return fail("X11 capture thread exited before producing a frame");
  }

  handle.stop_->store(true, std::memory_order_release);
  const CaptureThreadOutcome& outcome = handle.thread_->join();
  if (outcome.panicked) return fail("X11 capture thread panicked");
  if (!outcome.result) return fail(outcome.result.error().context("X11 capture failed before producing a frame"));
  return fail(fmt::format(
      "X11 capture produced no frames within {}s. Ensure the target window is visible and Xvfb is running if "
      "headless.",
      first_frame_limit.count()));
}

Result<CaptureStats> stop_capture(CaptureHandle handle) {
  handle.stop_->store(true, std::memory_order_release);
  if (!handle.thread_) return CaptureStats{};
  CaptureThreadOutcome outcome = handle.thread_->join();
  handle.thread_.reset();
  if (outcome.panicked) return fail("capture thread panicked");
  return std::move(outcome.result);
}

}  // namespace tapeloom
