#pragma once
// The background behind one frame while the background changes over time:
// static configurations drawn once per change (through a small cache),
// transitions drawn per frame, either from the mixed configuration or as a
// pixel blend of the two ends. Drawn by the session's background renderer
// (the GPU when there is one), on the CPU for what that cannot draw.
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <thread>

#include "core/background_config.hpp"
#include "render/background/background_renderer.hpp"
#include "render/background/bg_timeline.hpp"
#include "render/draw/canvas.hpp"

namespace tapeloom {

class RowBands;

// Rendered backgrounds keyed by their configuration's JSON text; at most
// kCapacity entries, each a canvas-sized image (4 bytes a pixel).
class BackgroundFrameCache {
 public:
  static constexpr std::size_t kCapacity = 8;
  std::shared_ptr<const Canvas> find(const std::string& key) const;
  // Inserts (or replaces) an entry, first giving up one entry when full.
  void insert(const std::string& key, std::shared_ptr<const Canvas> image);
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, std::shared_ptr<const Canvas>> entries_;
};

// The background of `config` at width x height, from the cache when drawn
// before; drawn by `gpu` when given (the CPU draws what it cannot, its rows
// split over `bands` when given). An empty image when the size cannot be
// allocated.
// `key` is the configuration's JSON text.
std::shared_ptr<const Canvas> draw_background_frame(const BackgroundConfig& config, const std::string& key,
                                                    std::uint32_t width, std::uint32_t height,
                                                    BackgroundRenderer* gpu, BackgroundFrameCache& cache,
                                                    RowBands* bands = nullptr);
inline std::shared_ptr<const Canvas> draw_background_frame(const BackgroundConfig& config, std::uint32_t width,
                                                           std::uint32_t height, BackgroundFrameCache& cache) {
  return draw_background_frame(config, serialize_background(config), width, height, nullptr, cache);
}

// out = a + (b - a) t per byte, t clamped to 0..1, rounded half away from
// zero; over the whole pixels the three buffers share. With `bands`, large
// buffers are shared out over its threads (same bytes).
void lerp_rgba(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::span<std::uint8_t> out,
               double t, RowBands* bands = nullptr);

// The per-frame background of one session's frame loop; hand current() to
// the compositor as the frame's background.
class FrameBackground {
 public:
  // `gpu`, when given, outlives this and draws what it can; the CPU draws the
  // rest, its rows split over `bands` (the compositor's) when given.
  FrameBackground(std::uint32_t width, std::uint32_t height, BackgroundRenderer* gpu = nullptr,
                  RowBands* bands = nullptr)
      : width_(width), height_(height), gpu_(gpu), bands_(bands) {}

  // A background that does not change at this frame: drawn only when it
  // differs from what is shown. `key` is its JSON text.
  void show_static(const BackgroundConfig& config, const std::string& key);
  void show_static(const BackgroundConfig& config) { show_static(config, serialize_background(config)); }
  // A transition from `from` to `to` at t. With `mixed` (the two ends blended
  // into one configuration) that is drawn; otherwise both ends are drawn
  // (cached) and their pixels blended.
  // `from_key` and `to_key` are the ends' JSON texts.
  void show_transition(const BackgroundConfig& from, const std::string& from_key, const BackgroundConfig& to,
                       const std::string& to_key, double t, const BackgroundConfig* mixed);
  void show_transition(const BackgroundConfig& from, const BackgroundConfig& to, double t,
                       const BackgroundConfig* mixed) {
    show_transition(from, serialize_background(from), to, serialize_background(to), t, mixed);
  }

  // Keeps `image` as the picture of the configuration whose JSON text is
  // `key`.
  void remember(const std::string& key, std::shared_ptr<const Canvas> image) { cache_.insert(key, std::move(image)); }

  // None until the first call.
  const Canvas* current() const { return has_current_ ? &current_ : nullptr; }
  // Grows whenever current() is drawn anew: equal versions, equal pixels.
  std::uint64_t version() const { return version_; }

 private:
  std::uint32_t width_, height_;
  BackgroundRenderer* gpu_;
  RowBands* bands_;
  BackgroundFrameCache cache_;
  Canvas current_;
  bool has_current_ = false;
  std::uint64_t version_ = 0;
  // The JSON text of the static background shown; empty while a transition
  // is shown, so the first static frame after one is always redrawn.
  std::string last_key_;
};

// The GPU renderer of a session whose background changes, opened on a
// thread of its own from the start of the render on, so that the device's
// set-up (seconds of CPU on a software driver without a warm shader cache)
// runs beside the probe, the compositor, the assets and the encoder's start
// instead of before the first frame. Only the render's thread calls it.
class GpuBackgroundOpening {
 public:
  GpuBackgroundOpening() = default;
  // Starts opening a renderer for a width × height canvas when `timeline`
  // changes over time (2 or more keyframes); otherwise does nothing.
  static GpuBackgroundOpening start(std::span<const BgKeyframe> timeline, std::uint32_t width, std::uint32_t height);
  GpuBackgroundOpening(GpuBackgroundOpening&&) = default;
  GpuBackgroundOpening& operator=(GpuBackgroundOpening&&) = delete;
  // Waits for an opening still under way (a render that fails before its
  // frame loop drops the renderer here).
  ~GpuBackgroundOpening();

  // Whether an opening was started for width × height and not yet taken.
  bool started_for(std::uint32_t width, std::uint32_t height) const;
  // Waits for the opening and gives its outcome (once).
  Result<std::unique_ptr<BackgroundRenderer>> take();

 private:
  using Outcome = std::optional<Result<std::unique_ptr<BackgroundRenderer>>>;
  std::uint32_t width_ = 0, height_ = 0;
  // Written by the opening thread, read after it is joined; on the heap, so
  // that moving this leaves the thread's target in place.
  std::unique_ptr<Outcome> outcome_;
  std::thread thread_;
};

// The background of every frame of one session's frame loop. Does nothing
// (and gives none) while the background never changes over time: then the
// compositor keeps the background it drew once.
class SessionBackground {
 public:
  // Set-up before the first frame, for a canvas of width × height: with 2
  // or more keyframes it opens the GPU renderer, logging whether it is
  // ready or why the CPU draws instead. `bands` (the compositor's, may be
  // null) split the CPU's rows; they outlive this. With `opening` started
  // for this size, its renderer is taken instead of opening one here.
  static SessionBackground start(std::span<const BgKeyframe> timeline, std::uint32_t width, std::uint32_t height,
                                 RowBands* bands = nullptr, GpuBackgroundOpening* opening = nullptr);

  // The background of frame `f`, or none.
  const Canvas* at(std::span<const BgKeyframe> timeline, std::uint64_t f, std::uint32_t fps);
  // Takes `drawn`, the background whose configuration's JSON text is `key`
  // as the CPU has already drawn it at this size (the compositor's), instead
  // of drawing it again, when the CPU draws the frames too.
  void reuse_cpu_drawing(const std::string& key, const Canvas& drawn);
  // The version of the pixels at() gave last (see FrameBackground::version).
  std::uint64_t version() const { return frame_ ? frame_->version() : 0; }

 private:
  std::unique_ptr<BackgroundRenderer> gpu_;
  std::unique_ptr<FrameBackground> frame_;  // none: the background never changes
  BackgroundConfig mixed_;                  // a transition's mixed configuration, reused
};

}  // namespace tapeloom
