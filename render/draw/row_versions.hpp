#pragma once
// Which rows of a picture that changes from frame to frame changed since a
// reader last looked: each row carries the serial of the frame that last
// changed it, so a reader that remembers the serial it last saw redoes only
// the rows above it, however many frames it skipped.
#include <cstdint>
#include <span>

#include "render/draw/canvas.hpp"

namespace tapeloom {

struct RowVersions {
  // One per row of the picture: the serial of the frame that last changed it.
  std::span<const std::uint64_t> rows;
  // The serial of the picture's current frame; every row's is at most this.
  // Serials start at 1, so a reader that saw nothing yet (0) redoes all.
  std::uint64_t serial = 0;

  bool known() const { return !rows.empty(); }
  // The versions of rows [first, first + count), for a crop of the picture.
  RowVersions rows_from(std::uint32_t first, std::uint32_t count) const {
    return {rows.subspan(first, count), serial};
  }
};

// The versions of the rows of `crop`, a part of `picture` whose rows have
// `versions`; none when those are not known.
inline RowVersions crop_versions(ImageView picture, ImageView crop, RowVersions versions) {
  if (versions.rows.size() != picture.height || crop.empty() || picture.stride == 0) return {};
  const auto top = static_cast<std::uint64_t>((crop.data - picture.data) / static_cast<std::ptrdiff_t>(picture.stride));
  if (top + crop.height > picture.height) return {};
  return versions.rows_from(static_cast<std::uint32_t>(top), crop.height);
}

}  // namespace tapeloom
