#pragma once
// The pictures of the redrawn cursor: one slot per cursor style, each a
// built-in vector shape or an image file, rasterised once per session at the
// session's cursor scale.
//
//   CursorSet set = build_cursor_sprite(CursorSet::from_config(config.preset), cursor_scale);
//   const CursorSlot& slot = set.slot(style);   // unset styles give the default slot
#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "core/cursor_config.hpp"
#include "render/draw/canvas.hpp"
#include "render/cursor/cursor_cues.hpp"

namespace tapeloom {

// Largest scale a cursor is drawn at (session scale times slot scale); a
// larger one is clamped to it.
inline constexpr double kMaxCursorScale = 16.0;

// The usable form of a cursor scale: none for zero, negative, NaN or
// infinite (nothing is drawn), else at most kMaxCursorScale.
std::optional<double> sane_cursor_scale(double scale);

// A rasterised cursor picture. For a shape, `extent` is the outline's
// bounding box at the sprite's scale and `margin` the transparent border
// between the image edge and that box on every side, both in pixels; for an
// image source both stay 0.
struct CursorSprite {
  Canvas image;
  double extent_w = 0;
  double extent_h = 0;
  double margin = 0;
};

struct CursorSlot {
  // None: the slot draws nothing. Image: the decoded file at its own size.
  using Source = std::variant<std::monostate, CursorShape, Canvas>;
  Source source;
  // Fractions of the shape's extent, or of the image's size.
  Hotspot hotspot;
  // On top of the session's cursor scale.
  double scale = 1.0;
  // Prepared by build_cursor_sprite; none before, or when the scale is unusable.
  std::optional<CursorSprite> sprite;

  const CursorShape* shape() const { return std::get_if<CursorShape>(&source); }
  const Canvas* image() const { return std::get_if<Canvas>(&source); }
};

class CursorSet {
 public:
  static constexpr std::size_t kSlots = 8;

  // The slots of a preset: none is the desktop set. A custom image that
  // cannot be read falls back, with a warning, to the arrow for the default
  // style and to the default style for the others.
  static CursorSet from_config(const std::optional<CursorPresetSel>& preset);

  // The slot a style is drawn with: its own when set, else the default one.
  // Styles beyond the last give the default slot too.
  const CursorSlot& slot(std::uint8_t style) const;
  // The slot as set up, without the fallback.
  const std::optional<CursorSlot>& stored(std::size_t style) const { return slots_[style]; }
  std::optional<CursorSlot>& stored(std::size_t style) { return slots_[style]; }

 private:
  std::array<std::optional<CursorSlot>, kSlots> slots_;
};

// Prepares every set slot's sprite at slot scale × `scale` (the session's
// cursor scale); a previous sprite is replaced. Slots whose scale is unusable
// (see sane_cursor_scale) get no sprite.
CursorSet build_cursor_sprite(CursorSet set, double scale);

// The picture of a built-in shape at scale `s` (a usable scale): outline,
// fill and soft drop shadow for the outlined shapes, a touch circle for
// `circle` and `pressedcircle`.
CursorSprite rasterize_cursor_shape(CursorShape shape, double s);

// The scale factor that brings an image cursor to 35 pixels high at scale s,
// and the size that gives; a side is never 0, and an image so wide that it
// would exceed `max_side` is shrunk to fit it, its aspect kept.
struct ImageCursorSize {
  double factor = 0;
  std::uint32_t width = 1, height = 1;
};
ImageCursorSize image_cursor_size(std::uint32_t width, std::uint32_t height, double s, double max_side);

}  // namespace tapeloom
