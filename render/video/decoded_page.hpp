#pragma once
// The captured page as RGBA, kept from one frame to the next. Of each new
// planar 4:2:0 frame only the pairs of rows whose bytes differ from the frame
// last converted here are converted again (a browser page is mostly still),
// and every row remembers the frame that last changed it (RowVersions), so
// that the steps after it can redo only what changed as well.
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "render/draw/canvas.hpp"
#include "render/draw/row_bands.hpp"
#include "render/draw/row_versions.hpp"

namespace tapeloom {

class DecodedPage {
 public:
  // Sizes the page for frames of width x height; allocates here, once.
  Status reset(std::uint32_t width, std::uint32_t height);

  // Brings the page to the frame in `planes` (laid out as yuv420_layout
  // gives for the page's size; shorter is refused). With `bands`, pairs of
  // rows are compared and converted in bands on its threads. Gives the
  // number of rows that changed.
  Result<std::uint32_t> update(std::span<const std::uint8_t> planes, RowBands* bands = nullptr);

  // The page as yuv420_to_rgba converts the last frame given. Unchanged
  // rows are not converted again: whoever changes pixels through
  // writable() must put them back before the next update.
  ImageView image() const { return page_; }
  PixelSpan writable() { return page_; }
  RowVersions versions() const { return {versions_, serial_}; }

 private:
  std::uint32_t width_ = 0, height_ = 0;
  Canvas page_;
  std::vector<std::uint8_t> planes_;       // the frame last converted, as it came
  std::vector<std::uint64_t> versions_;    // per row
  std::uint64_t serial_ = 0;
};

}  // namespace tapeloom
