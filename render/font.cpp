/*
 * Turns UTF-8 text into glyphs with stb_truetype, either adding up their widths or blending them
 * onto a canvas. A font is parsed first, and its vertical metrics then give the scale that
 * measuring and drawing share. Both walk the string one code point at a time and apply the same
 * kerning and advances, so a measured width matches how far the drawing caret moves. Drawing
 * rasterises each glyph into a scratch buffer the font keeps between calls, so one font object
 * cannot draw from two threads at once.
 */
#include "render/font.hpp"

#include <algorithm>
#include <cmath>

#include "core/numeric.hpp"
#include "render/draw.hpp"

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

namespace tapeloom {

// stb_truetype keeps a pointer to the font bytes in `info` and does not copy them, so they must
// outlive the Font.
struct Font::Impl {
  stbtt_fontinfo info{};
  int ascent = 0, descent = 0, line_gap = 0;
};

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;
Font::~Font() = default;

Result<Font> Font::parse(std::span<const std::uint8_t> bytes, int index) {
  auto impl = std::make_unique<Impl>();
  // The stb_truetype calls below take no length, so data too short for a font header must be
  // turned away first.
  if (bytes.size() < 12 || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return fail("font data is not a font");
  const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), index);
  if (offset < 0 || !stbtt_InitFont(&impl->info, bytes.data(), offset)) return fail("font data is not a font");
  stbtt_GetFontVMetrics(&impl->info, &impl->ascent, &impl->descent, &impl->line_gap);
  // scale_for divides by this difference, so it must be positive.
  if (impl->ascent - impl->descent <= 0) return fail("font has no vertical metrics");
  return Font(std::move(impl));
}

Result<Font> Font::embedded() { return with_context(parse(embedded_font_bytes(), 0), "failed to load bundled font"); }

// With ascent 1900 and descent -500, a size of 24 gives 24 / 2400 = 0.01 pixels per font unit, and
// ascent_px gives 19.
float Font::scale_for(float pixel_size) const {
  return pixel_size / static_cast<float>(impl_->ascent - impl_->descent);
}

float Font::ascent_px(float pixel_size) const { return static_cast<float>(impl_->ascent) * scale_for(pixel_size); }

// Needs pos < s.size(). Each call moves pos on by at least one byte, so callers' loops end even on
// malformed text.
std::uint32_t next_code_point(std::string_view s, std::size_t& pos) {
  constexpr std::uint32_t kReplacement = 0xfffd;
  const auto b0 = static_cast<unsigned char>(s[pos]);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xe ? 3 : (b0 >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || pos + len > s.size()) {
    ++pos;
    return kReplacement;
  }
  // The mask keeps the lead byte's payload bits: for E2 82 AC, 0x0f leaves 2, then 130, then
  // 0x20AC.
  std::uint32_t cp = len == 1 ? b0 : b0 & (0x7f >> len);
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xc0) != 0x80) {
      // Skips the lead byte alone, so the byte that broke the sequence is decoded afresh.
      ++pos;
      return kReplacement;
    }
    cp = cp << 6 | (b & 0x3f);
  }
  pos += len;
  return cp;
}

float Font::measure_text(std::string_view text, float pixel_size) const {
  const float scale = scale_for(pixel_size);
  float width = 0;
  int prev = -1;
  for (std::size_t pos = 0; pos < text.size();) {
    const int glyph = stbtt_FindGlyphIndex(&impl_->info, static_cast<int>(next_code_point(text, pos)));
    int advance = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(&impl_->info, glyph, &advance, &lsb);
    const int kern = prev >= 0 ? stbtt_GetGlyphKernAdvance(&impl_->info, prev, glyph) : 0;
    width += static_cast<float>(advance + kern) * scale;
    prev = glyph;
  }
  return width;
}

void Font::draw_text(Canvas& canvas, std::string_view text, float pixel_size, std::int32_t x, std::int32_t y,
                     std::uint32_t colour) {
  if (text.empty()) return;
  const float scale = scale_for(pixel_size);
  const float baseline = static_cast<float>(y) + static_cast<float>(impl_->ascent) * scale;
  const float base_floor = std::floor(baseline);
  float caret = static_cast<float>(x);
  const std::uint32_t rgb = colour & 0xffffff;
  const std::uint8_t alpha = alpha_of(colour);
  int prev = -1;
  for (std::size_t pos = 0; pos < text.size();) {
    const int glyph = stbtt_FindGlyphIndex(&impl_->info, static_cast<int>(next_code_point(text, pos)));
    if (prev >= 0) caret += static_cast<float>(stbtt_GetGlyphKernAdvance(&impl_->info, prev, glyph)) * scale;
    prev = glyph;
    int advance = 0, lsb = 0;
    stbtt_GetGlyphHMetrics(&impl_->info, glyph, &advance, &lsb);
    const float caret_floor = std::floor(caret);
    // The glyph is rasterised at the fractional offset and placed at the whole pixel: a caret at
    // 10.75 gives pixel 10 and shift 0.75.
    const float shift_x = caret - caret_floor, shift_y = baseline - base_floor;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    stbtt_GetGlyphBitmapBoxSubpixel(&impl_->info, glyph, scale, scale, shift_x, shift_y, &x0, &y0, &x1, &y1);
    const int gw = x1 - x0, gh = y1 - y0;
    if (gw > 0 && gh > 0 && !stbtt_IsGlyphEmpty(&impl_->info, glyph)) {
      coverage_.assign(static_cast<std::size_t>(gw) * gh, 0);
      stbtt_MakeGlyphBitmapSubpixel(&impl_->info, coverage_.data(), gw, gh, gw, scale, scale, shift_x, shift_y, glyph);
      // The box is relative to the glyph's origin on the baseline, with y downwards, so y0 is
      // negative for parts above it.
      const std::int64_t ox = saturate_cast<std::int64_t>(caret_floor) + x0;
      const std::int64_t oy = saturate_cast<std::int64_t>(base_floor) + y0;
      for (int j = 0; j < gh; ++j) {
        const std::int64_t py = oy + j;
        if (py < 0 || py >= canvas.height) continue;
        for (int i = 0; i < gw; ++i) {
          const std::int64_t px = ox + i;
          if (px < 0 || px >= canvas.width) continue;
          const std::uint32_t cov = coverage_[static_cast<std::size_t>(j) * gw + i];
          // Adding 127 rounds to nearest: coverage 128 at alpha 128 gives 64.
          const std::uint32_t a = (cov * alpha + 127) / 255;
          if (a == 0) continue;
          blend_pixel(canvas.at(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py)), rgb | a << 24);
        }
      }
    }
    caret += static_cast<float>(advance) * scale;
  }
}

}  // namespace tapeloom
