#pragma once
// What the orchestrator uses of the screen capture: finding and measuring the
// browser window, and starting and stopping the capture of one session. The
// X11 implementation is the one the tool runs; the orchestrator's tests put a
// fake in its place.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "capture/platform/linux/capture.hpp"
#include "capture/platform/linux/window.hpp"
#include "core/error.hpp"
#include "core/session_dir.hpp"

namespace tapeloom {

// One running capture. Dropping it without `stop` still stops the capture and
// waits for it, so nothing keeps recording after a failed start.
class SessionCapture {
 public:
  virtual ~SessionCapture() = default;
  // Frames written so far; only grows.
  virtual std::uint64_t frame_counter() const = 0;
  // The moment the output's frame 0 shows, when the capture knows it.
  virtual std::optional<std::chrono::steady_clock::time_point> frame_zero_at() const { return std::nullopt; }
  // The first frame that shows the window as it was at or after `moment`
  // (frames after a stall are copies of a picture taken before it), waiting
  // until `give_up`; none when the capture cannot tell.
  virtual std::optional<std::uint64_t> first_frame_taken_after(std::chrono::steady_clock::time_point /*moment*/,
                                                               std::chrono::steady_clock::time_point /*give_up*/) {
    return std::nullopt;
  }
  // Stops the capture, waits for the encoder to complete the file, and gives
  // the counts. Called at most once.
  virtual Result<CaptureStats> stop() = 0;
};

class CaptureLayer {
 public:
  virtual ~CaptureLayer() = default;
  virtual Result<xcb_window_t> resolve_window_handle(std::string_view handle) = 0;
  virtual double display_scale_factor() = 0;
  virtual Result<WindowBounds> get_window_bounds(xcb_window_t window) = 0;
  // Starts the encoder writing intermediate.mov at `width` x `height` and the
  // capture thread; returns once the first frame is written.
  virtual Result<std::unique_ptr<SessionCapture>> start_recording(const SessionDir& session, xcb_window_t window,
                                                                  std::uint32_t fps, std::uint32_t width,
                                                                  std::uint32_t height) = 0;
  // The script's captures have all ended: gives back what the layer holds of
  // the display for them. Called once a script run, on the script's thread; a
  // start its watchdog gave up on may still be running, and drops what it
  // starts.
  virtual void release_display() {}
};

// The capture layer on the X display named by DISPLAY; each start waits at
// most `first_frame_limit` for its first frame (see start_recording).
std::shared_ptr<CaptureLayer> x11_capture_layer(std::chrono::seconds first_frame_limit = kFirstFrameLimit);

}  // namespace tapeloom
