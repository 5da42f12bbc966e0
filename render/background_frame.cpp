/*
 * Keeps one current canvas up to date for static backgrounds and transitions, drawing on the CPU.
 * Rendered images are cached under their serialised config, and last_key_ records what the canvas
 * shows, so repeating a static background costs no copy. A transition renders a ready-mixed config
 * if given one, else blends the two cached end images.
 */
#include "render/background_frame.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "render/background.hpp"

namespace tapeloom {

std::shared_ptr<const Canvas> BackgroundFrameCache::find(const std::string& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second;
}

// Only a new key in a full cache evicts, and the victim is whichever entry iteration starts at,
// regardless of age or use.
void BackgroundFrameCache::insert(const std::string& key, std::shared_ptr<const Canvas> image) {
  if (entries_.size() >= kCapacity && !entries_.contains(key)) entries_.erase(entries_.begin());
  entries_[key] = std::move(image);
}

// The key leaves out the size, so one cache must serve a single canvas size.
std::shared_ptr<const Canvas> draw_background_frame(const BackgroundConfig& config, std::uint32_t width,
                                                    std::uint32_t height, BackgroundFrameCache& cache) {
  const std::string key = serialize_background(config);
  if (auto hit = cache.find(key)) return hit;
  auto image = std::make_shared<const Canvas>(render_background_cpu(width, height, config));
  cache.insert(key, image);
  return image;
}

void lerp_rgba(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::span<std::uint8_t> out,
               double t) {
  // clamp would let NaN through, so it becomes 0 first.
  t = std::clamp(std::isnan(t) ? 0.0 : t, 0.0, 1.0);
  // Whole pixels only: sizes 10, 12 and 12 give 8 bytes, and the rest of `out` is untouched.
  const std::size_t n = std::min({a.size(), b.size(), out.size()}) / 4 * 4;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = a[i] + (static_cast<double>(b[i]) - a[i]) * t;
    out[i] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0));
  }
}

void FrameBackground::show_static(const BackgroundConfig& config) {
  const std::string key = serialize_background(config);
  if (has_current_ && key == last_key_) return;
  const auto image = draw_background_frame(config, width_, height_, cache_);
  // The key is stored only after a successful copy, so a failed one is retried on the next call.
  if (!copy_image(*image, current_)) return;
  has_current_ = true;
  last_key_ = key;
}

void FrameBackground::show_transition(const BackgroundConfig& from, const BackgroundConfig& to, double t,
                                      const BackgroundConfig* mixed) {
  // A static key never starts with "anim:", so the first static frame after
  // a transition is always redrawn.
  last_key_ = fmt::format("anim:{}:{:.4f}", serialize_background(to), t);
  if (!current_.reshape(width_, height_)) return;
  has_current_ = true;
  if (mixed) {
    render_background_cpu(*mixed, current_);
    return;
  }
  // Holding `a` keeps its image alive even if caching `to` evicts it.
  const auto a = draw_background_frame(from, width_, height_, cache_);
  const auto b = draw_background_frame(to, width_, height_, cache_);
  lerp_rgba(a->pixels, b->pixels, current_.pixels, t);
}

}  // namespace tapeloom
