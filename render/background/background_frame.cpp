/*
 * Turns a frame number into the pixels behind that frame. For a timeline of two or more keyframes
 * a session gets a GPU renderer, possibly begun earlier on another thread, and the timeline's
 * state at each frame then leads to a static picture or a transition. Both paths draw through one
 * routine that tries the GPU first and falls back to the CPU, and both end in a single canvas with
 * a version number. Static pictures and the ends of pixel-blended transitions pass through a small
 * cache keyed by configuration text.
 */
#include "render/background/background_frame.hpp"

#include <array>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/log.hpp"
#include "render/draw/row_bands.hpp"
#include "render/background/background.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kLog = "tapeloom::render";

// Draws with `gpu` when given, else (and for what it cannot draw, and after
// its failure, which is logged) on the CPU, rows split over `bands`.
void draw_background(BackgroundRenderer* gpu, RowBands* bands, const BackgroundConfig& config, Canvas& out,
                     std::string_view fallback) {
  // Three results are possible: drawn ends here, another outcome goes to the CPU silently, and an
  // error goes there with a warning.
  if (gpu) {
    auto drawn = gpu->draw(config, out);
    if (drawn && *drawn == BackgroundRenderer::Outcome::drawn) return;
    if (!drawn) log_warn(kLog, "GPU background render failed ({}); {}", drawn.error().chain(), fallback);
  }
  render_background_cpu(config, out, bands);
}

}  // namespace

Result<BackgroundRenderer::Outcome> CpuBackgroundRenderer::draw(const BackgroundConfig& config, Canvas& out) {
  render_background_cpu(config, out);
  return Outcome::drawn;
}

std::shared_ptr<const Canvas> BackgroundFrameCache::find(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

void BackgroundFrameCache::insert(const std::string& key, std::shared_ptr<const Canvas> image) {
  // The map is ordered by key text, so the entry given up is the one that sorts first, not the
  // oldest. Replacing a key already present evicts nothing.
  if (entries_.size() >= kCapacity && !entries_.contains(key)) entries_.erase(entries_.begin());
  entries_[key] = std::move(image);
}

std::shared_ptr<const Canvas> draw_background_frame(const BackgroundConfig& config, const std::string& key,
                                                    std::uint32_t width, std::uint32_t height,
                                                    BackgroundRenderer* gpu, BackgroundFrameCache& cache,
                                                    RowBands* bands) {
  // The key holds no size, so one cache must serve a single width and height, as each
  // FrameBackground's does.
  if (auto hit = cache.find(key)) return hit;
  Canvas image;
  // The empty image is not cached, so a later call tries the allocation again.
  if (!image.reshape(width, height)) return std::make_shared<const Canvas>();
  draw_background(gpu, bands, config, image, "using CPU fallback");
  auto shared = std::make_shared<const Canvas>(std::move(image));
  cache.insert(key, shared);
  return shared;
}

void lerp_rgba(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::span<std::uint8_t> out,
               double t, RowBands* bands) {
  // std::clamp passes NaN through, and converting NaN to a byte is undefined, so NaN counts as 0
  // and gives `a`.
  t = std::clamp(std::isnan(t) ? 0.0 : t, 0.0, 1.0);
  // Rounds down to whole 4-byte pixels: sizes 10, 12 and 11 give 8. An empty buffer gives 0 and
  // nothing is written.
  const std::size_t n = std::min({a.size(), b.size(), out.size()}) / 4 * 4;
  auto mix = [t](std::uint8_t x, std::uint8_t y) {
    // For x = 10, y = 20, t = 0.25 this is 12.5, which rounds to 13.
    const double v = x + (static_cast<double>(y) - x) * t;
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
  };
  // A whole frame looks every byte pair up in the 256 x 256 results for
  // this t, worked out once with the same arithmetic.
  constexpr std::size_t kTableFrom = 1 << 18;
  // The table costs 65536 mixes, so it is built only from 262144 bytes (a 256 x 256 image)
  // upwards.
  if (n < kTableFrom) {
    for (std::size_t i = 0; i < n; ++i) out[i] = mix(a[i], b[i]);
    return;
  }
  std::array<std::uint8_t, 256 * 256> table;
  for (std::size_t x = 0; x < 256; ++x)
    for (std::size_t y = 0; y < 256; ++y)
      table[x * 256 + y] = mix(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y));
  constexpr std::size_t kChunk = 1 << 14;
  // Rounds up so that a partial last chunk is covered: 1920 x 1080 is 8294400 bytes, or 507
  // chunks, the last cut to 4096 bytes by the min below.
  const auto chunks = static_cast<std::uint32_t>((n + kChunk - 1) / kChunk);
  run_in_bands(bands, chunks, [&](std::uint32_t begin, std::uint32_t end) {
    const std::size_t from = std::size_t{begin} * kChunk, to = std::min(std::size_t{end} * kChunk, n);
    // The same index as in the fill above: bytes 10 and 20 read entry 2580.
    for (std::size_t i = from; i < to; ++i) out[i] = table[std::size_t{a[i]} << 8 | b[i]];
  });
}

void FrameBackground::show_static(const BackgroundConfig& config, const std::string& key) {
  if (has_current_ && key == last_key_) return;
  const auto image = draw_background_frame(config, key, width_, height_, gpu_, cache_, bands_);
  // On failure last_key_ keeps its old value, so the next frame with this key tries again.
  if (!copy_image(*image, current_)) return;
  has_current_ = true;
  ++version_;
  last_key_ = key;
}

void FrameBackground::show_transition(const BackgroundConfig& from, const std::string& from_key,
                                      const BackgroundConfig& to, const std::string& to_key, double t,
                                      const BackgroundConfig* mixed) {
  // Cleared before anything can return early, because current_ may no longer hold the picture that
  // key names.
  last_key_.clear();
  if (!current_.reshape(width_, height_)) return;
  has_current_ = true;
  ++version_;
  if (mixed) {
    draw_background(gpu_, bands_, *mixed, current_, "CPU fallback");
    return;
  }
  // Holding both pointers keeps the first image alive even if inserting the second evicts it from
  // the cache.
  const auto a = draw_background_frame(from, from_key, width_, height_, gpu_, cache_, bands_);
  const auto b = draw_background_frame(to, to_key, width_, height_, gpu_, cache_, bands_);
  lerp_rgba(a->pixels, b->pixels, current_.pixels, t, bands_);
}

GpuBackgroundOpening GpuBackgroundOpening::start(std::span<const BgKeyframe> timeline, std::uint32_t width,
                                                 std::uint32_t height) {
  GpuBackgroundOpening opening;
  if (timeline.size() < 2) return opening;
  opening.width_ = width;
  opening.height_ = height;
  opening.outcome_ = std::make_unique<Outcome>();
  try {
    opening.thread_ = std::thread([&outcome = *opening.outcome_, width, height] {
      try {
        outcome = open_gpu_background(width, height);
      } catch (const std::exception& e) {
        // An exception leaving a thread's function ends the process, so it becomes an error that
        // take() hands over.
        outcome = fail(Error::msg(e.what()).context("failed to open the GPU background renderer"));
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: the frame loop's set-up opens the renderer itself.
    opening.width_ = opening.height_ = 0;
  }
  return opening;
}

GpuBackgroundOpening::~GpuBackgroundOpening() {
  // Destroying a joinable std::thread ends the process, and the thread writes into outcome_, so it
  // must finish before the members go.
  if (thread_.joinable()) thread_.join();
}

bool GpuBackgroundOpening::started_for(std::uint32_t width, std::uint32_t height) const {
  // A thread that has finished stays joinable until joined, so an opening that is complete but not
  // taken still counts.
  return thread_.joinable() && width_ == width && height_ == height;
}

Result<std::unique_ptr<BackgroundRenderer>> GpuBackgroundOpening::take() {
  if (!thread_.joinable()) return fail("the GPU background renderer was not being opened");
  // Joining makes the thread's write to the outcome visible here, and makes a second take() fail
  // at the check above.
  thread_.join();
  if (!outcome_ || !*outcome_) return fail("the GPU background renderer was not opened");
  auto outcome = std::move(**outcome_);
  outcome_.reset();
  return outcome;
}

SessionBackground SessionBackground::start(std::span<const BgKeyframe> timeline, std::uint32_t width,
                                           std::uint32_t height, RowBands* bands, GpuBackgroundOpening* opening) {
  SessionBackground s;
  if (timeline.size() < 2) return s;
  // An error from take() is final: no second opening is tried here, and the CPU draws.
  auto gpu = opening && opening->started_for(width, height) ? opening->take() : open_gpu_background(width, height);
  if (gpu) {
    s.gpu_ = std::move(*gpu);
    log_info(kLog, "GPU background renderer ready ({}x{}) — animated bg timeline with {} keyframes", width, height,
             timeline.size());
  } else {
    log_warn(kLog, "GPU background renderer unavailable ({}); animated bg will use CPU rasterisation (slower, same output)",
             gpu.error().chain());
  }
  // The raw pointer stays valid when the session is moved, since the renderer is on the heap; it
  // is null when opening failed.
  s.frame_ = std::make_unique<FrameBackground>(width, height, s.gpu_.get(), bands);
  return s;
}

void SessionBackground::reuse_cpu_drawing(const std::string& key, const Canvas& drawn) {
  // The GPU's picture of the same configuration need not be the CPU's to the
  // byte: with a GPU renderer every frame background stays its own.
  if (!frame_ || gpu_ || drawn.empty()) return;
  // The cache needs pixels of its own, as the caller may go on changing `drawn`.
  auto copy = std::make_shared<Canvas>();
  if (!copy_image(drawn, *copy)) return;
  frame_->remember(key, std::move(copy));
}

// The result points at the one canvas that later calls draw over, so use it before asking for
// another frame.
const Canvas* SessionBackground::at(std::span<const BgKeyframe> timeline, std::uint64_t f, std::uint32_t fps) {
  if (!frame_) return nullptr;
  const BgFrameState state = bg_at_frame(timeline, f, fps, mixed_);
  if (!state.to) return nullptr;
  if (state.is_transition())
    frame_->show_transition(*state.from, *state.from_key, *state.to, *state.to_key, state.t, state.mixed);
  else frame_->show_static(*state.to, *state.to_key);
  return frame_->current();
}

}  // namespace tapeloom
