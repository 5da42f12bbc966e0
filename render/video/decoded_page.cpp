/*
 * Holds the latest planar frame beside its RGBA form and redoes only the row pairs that differ in
 * the next one. reset allocates both and has to succeed before update is called. update compares
 * each pair with the stored planes, copies and converts it when it differs, and stamps its rows
 * with the frame's serial.
 */
#include "render/video/decoded_page.hpp"

#include <atomic>
#include <cstring>

#include <fmt/format.h>

#include "core/yuv420_layout.hpp"
#include "render/video/yuv_rgba.hpp"

namespace tapeloom {

Status DecodedPage::reset(std::uint32_t width, std::uint32_t height) {
  auto page = Canvas::create(width, height);
  if (!page) return fail(std::move(page.error()).context("decoded page"));
  page_ = std::move(*page);
  width_ = width;
  height_ = height;
  planes_.assign(yuv420_layout(width, height).size(), 0);
  versions_.assign(height, 0);
  serial_ = 0;
  return {};
}

Result<std::uint32_t> DecodedPage::update(std::span<const std::uint8_t> planes, RowBands* bands) {
  const Yuv420Layout layout = yuv420_layout(width_, height_);
  // Checked before the serial moves on, so a refused frame leaves the page and its versions as
  // they were.
  if (planes.size() < layout.size())
    return fail(fmt::format("planar frame of {} bytes given for a {}x{} page", planes.size(), width_, height_));
  // The stored planes start as zeros, so a first frame of zeros would compare equal and never be
  // converted; a serial of 0 sends every pair through.
  const bool first = serial_ == 0;
  const std::uint64_t serial = ++serial_;
  std::atomic<std::uint32_t> changed{0};
  const auto pairs = static_cast<std::uint32_t>(layout.chroma_height);
  run_in_bands(bands, pairs, [&](std::uint32_t begin, std::uint32_t end) {
    std::uint32_t rows = 0;
    for (std::uint32_t p = begin; p < end; ++p) {
      // A pair of rows shares its chroma rows: the pair changed when any of
      // its luma, U or V bytes did.
      const std::uint32_t top = 2 * p, count = std::min(height_ - top, 2u);
      // With a height of 5, the pair at top 4 has a count of 1, so neither the comparison nor the
      // copy runs past the luma plane.
      const std::size_t luma = std::size_t{top} * width_, luma_bytes = std::size_t{count} * width_;
      const std::size_t u = layout.u_offset() + std::size_t{p} * layout.chroma_width;
      const std::size_t v = layout.v_offset() + std::size_t{p} * layout.chroma_width;
      const std::size_t cw = layout.chroma_width;
      if (!first && std::memcmp(planes.data() + luma, planes_.data() + luma, luma_bytes) == 0 &&
          std::memcmp(planes.data() + u, planes_.data() + u, cw) == 0 &&
          std::memcmp(planes.data() + v, planes_.data() + v, cw) == 0)
        continue;
      std::memcpy(planes_.data() + luma, planes.data() + luma, luma_bytes);
      std::memcpy(planes_.data() + u, planes.data() + u, cw);
      std::memcpy(planes_.data() + v, planes.data() + v, cw);
      // Reads the stored planes, so it has to follow the three copies above.
      yuv420_to_rgba_rows(planes_.data(), width_, height_, page_.pixels.data(), top, top + count);
      for (std::uint32_t r = top; r < top + count; ++r) versions_[r] = serial;
      rows += count;
    }
    changed.fetch_add(rows, std::memory_order_relaxed);
  });
  return changed.load();
}

}  // namespace tapeloom
