#pragma once
// Text measurement and drawing with the font built into the program (Inter
// Medium, SIL Open Font License).
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "render/draw/canvas.hpp"

namespace tapeloom {

// The font file's bytes, part of the program's read-only data.
std::span<const std::uint8_t> embedded_font_bytes();

// A parsed TrueType/OpenType font over bytes that outlive it. Cheap to move.
// Parse it once per session: it keeps the coverage bitmaps of the glyphs it
// has drawn (keyed by glyph, size and sub-pixel position), so drawing the
// same text again rasterises nothing and allocates nothing. Not shareable
// between threads.
class Font {
 public:
  // Parses face 0 of the embedded font ("failed to load bundled font").
  static Result<Font> embedded();
  // Parses face `index` of `bytes`, which must outlive the Font.
  static Result<Font> parse(std::span<const std::uint8_t> bytes, int index = 0);

  Font(Font&&) noexcept;
  Font& operator=(Font&&) noexcept;
  ~Font();

  // Font units to pixels at `pixel_size` (the line height ascent - descent).
  float scale_for(float pixel_size) const;
  // Ascent above the baseline, in pixels at `pixel_size`.
  float ascent_px(float pixel_size) const;

  // Advance width of UTF-8 text in pixels, with pair kerning. Malformed
  // UTF-8 measures as U+FFFD.
  float measure_text(std::string_view text, float pixel_size) const;

  // Draws UTF-8 text with the top-left of its line box at (x, y): the
  // baseline lies `ascent` below y. Each glyph's coverage is the exact area
  // of its outline in the pixel; the colour's alpha scales it. Malformed
  // UTF-8 draws U+FFFD (the missing-glyph box when the font lacks it).
  // (x, y) may fall between pixels: the glyphs are drawn there.
  void draw_text(Canvas& canvas, std::string_view text, float pixel_size, float x, float y, std::uint32_t colour);

 private:
  struct Impl;
  struct CachedGlyph;
  explicit Font(std::unique_ptr<Impl> impl);
  // The coverage bitmap of `glyph` at this scale and sub-pixel shift, from
  // the cache or rasterised into it.
  const CachedGlyph& glyph_bitmap(int glyph, float scale, float shift_x, float shift_y);

  std::unique_ptr<Impl> impl_;
  // Open-addressed table of cached glyphs over one byte arena. When either
  // fills up, both are emptied (keeping their capacity) and refilled.
  std::vector<CachedGlyph> glyphs_;
  std::size_t cached_ = 0;
  std::vector<std::uint8_t> arena_;
};

// Decodes one UTF-8 code point at `pos`, advancing it. A byte that does not
// start a well-formed sequence (truncated, overlong, a surrogate, beyond
// U+10FFFF) gives U+FFFD and advances by one.
std::uint32_t next_code_point(std::string_view text, std::size_t& pos);

// The first `count` characters (code points, never bytes) of the text; a
// malformed byte counts as one character.
std::string_view first_code_points(std::string_view text, std::size_t count);

}  // namespace tapeloom
