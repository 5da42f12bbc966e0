#include "cli/record/capture_layer.hpp"

#include <optional>
#include <utility>

#include "capture/platform/linux/top_level_redirect.hpp"
#include "core/log.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kTarget = "tapeloom::parallel";

class X11SessionCapture final : public SessionCapture {
 public:
  explicit X11SessionCapture(CaptureHandle handle) : handle_(std::move(handle)) {}
  std::uint64_t frame_counter() const override { return handle_ ? handle_->frame_counter() : 0; }
  std::optional<std::chrono::steady_clock::time_point> frame_zero_at() const override {
    return handle_ ? handle_->frame_zero_at() : std::nullopt;
  }
  std::optional<std::uint64_t> first_frame_taken_after(std::chrono::steady_clock::time_point moment,
                                                       std::chrono::steady_clock::time_point give_up) override {
    return handle_ ? handle_->first_frame_taken_after(moment, give_up) : std::nullopt;
  }
  Result<CaptureStats> stop() override {
    if (!handle_) return fail("capture already stopped");
    CaptureHandle handle = std::move(*handle_);
    handle_.reset();
    return stop_capture(std::move(handle));
  }

 private:
  std::optional<CaptureHandle> handle_;  // dropping it stops the capture
};

class X11CaptureLayer final : public CaptureLayer {
 public:
  explicit X11CaptureLayer(std::chrono::seconds first_frame_limit) : first_frame_limit_(first_frame_limit) {
    auto held = TopLevelRedirect::hold();
    if (held) {
      top_levels_ = std::move(*held);
    } else {
      // A display that cannot keep them fails each capture's own redirect,
      // which says why.
      log_debug(kTarget, "top-level windows not redirected: {}", held.error().chain());
    }
  }
  Result<xcb_window_t> resolve_window_handle(std::string_view handle) override {
    return tapeloom::resolve_window_handle(handle);
  }
  double display_scale_factor() override { return tapeloom::display_scale_factor(); }
  Result<WindowBounds> get_window_bounds(xcb_window_t window) override { return tapeloom::get_window_bounds(window); }
  Result<std::unique_ptr<SessionCapture>> start_recording(const SessionDir& session, xcb_window_t window,
                                                          std::uint32_t fps, std::uint32_t width,
                                                          std::uint32_t height) override {
    auto handle = tapeloom::start_recording(session, window, fps, width, height, first_frame_limit_);
    if (!handle) return fail(std::move(handle.error()));
    return std::unique_ptr<SessionCapture>(new X11SessionCapture(std::move(*handle)));
  }
  // Closing the redirect's connection undoes it: the server does so as it
  // reads the connection's end, long before a client started after this
  // call has connected and made a window.
  void release_display() override { top_levels_.reset(); }

 private:
  std::chrono::seconds first_frame_limit_;
  // Held from before the script's browsers open until its captures have
  // ended, so each browser paints its page into a picture of its own
  // however other sessions' browsers cover it. Taken and given back on the
  // script's thread.
  std::optional<TopLevelRedirect> top_levels_;
};

}  // namespace

std::shared_ptr<CaptureLayer> x11_capture_layer(std::chrono::seconds first_frame_limit) {
  return std::make_shared<X11CaptureLayer>(first_frame_limit);
}

}  // namespace tapeloom
