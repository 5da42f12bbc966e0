/*
 * Turns UTF-8 text into pixel widths and into blended pixels, using stb_truetype for metrics and
 * outlines. Measuring and drawing walk the text with the same decoder and add up the same advances
 * and kerning, so a measured width matches what gets drawn. Drawing looks up each glyph's coverage
 * in a hash table whose bitmaps lie in one byte arena, rasterises on a miss, then blends the part
 * that lands on the canvas. Drawing changes that cache and measuring leaves it alone, which is why
 * one is const and the other is not.
 */
#include "render/draw/font.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/numeric.hpp"
#include "render/draw/draw.hpp"

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>

namespace tapeloom {

struct Font::Impl {
  // Refers to the caller's font bytes instead of copying them, so those bytes must outlive the
  // Font.
  stbtt_fontinfo info{};
  // In font units. Descent is normally negative, so ascent - descent is the line height: 1900 and
  // -500 give 2400.
  int ascent = 0, descent = 0, line_gap = 0;
};

struct Font::CachedGlyph {
  // The glyph index and the three floats below form the key, compared for exact equality.
  int glyph = -1;  // -1: free slot
  float scale = 0, shift_x = 0, shift_y = 0;
  int x0 = 0, y0 = 0, width = 0, height = 0;  // pixel bounds relative to the pen position
  // An offset rather than a pointer, so a slot does not depend on where the arena's storage lies.
  std::size_t offset = 0;                     // into arena_
};

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the header, because destroying the members needs Impl and
// CachedGlyph to be complete types.
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;
Font::~Font() = default;

Result<Font> Font::parse(std::span<const std::uint8_t> bytes, int index) {
  auto impl = std::make_unique<Impl>();
  // stb_truetype is given no length, so a buffer too short for a font header must be refused
  // before it looks. Its offsets are ints, hence the upper bound.
  if (bytes.size() < 12 || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return fail("font data is not a font");
  const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), index);
  if (offset < 0 || !stbtt_InitFont(&impl->info, bytes.data(), offset)) return fail("font data is not a font");
  stbtt_GetFontVMetrics(&impl->info, &impl->ascent, &impl->descent, &impl->line_gap);
  // scale_for divides by this difference; zero or a negative value would give infinite or mirrored
  // glyphs.
  if (impl->ascent - impl->descent <= 0) return fail("font has no vertical metrics");
  return Font(std::move(impl));
}

Result<Font> Font::embedded() { return with_context(parse(embedded_font_bytes(), 0), "failed to load bundled font"); }

float Font::scale_for(float pixel_size) const {
  return pixel_size / static_cast<float>(impl_->ascent - impl_->descent);
}

float Font::ascent_px(float pixel_size) const { return static_cast<float>(impl_->ascent) * scale_for(pixel_size); }

// Requires pos < s.size(), since the lead byte is read unchecked.
std::uint32_t next_code_point(std::string_view s, std::size_t& pos) {
  constexpr std::uint32_t kReplacement = 0xfffd;
  // Indexed by sequence length: the smallest code point that needs that many bytes. The bytes C0
  // 80 decode to 0, below 0x80, and are rejected as overlong.
  static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  const auto b0 = static_cast<unsigned char>(s[pos]);
  const std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xe ? 3 : (b0 >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || pos + len > s.size()) {
    ++pos;
    return kReplacement;
  }
  // The mask keeps the lead byte's payload bits, 0x0f for length 3. E2 82 AC starts as 2, becomes
  // 0x82, then 0x20AC.
  std::uint32_t cp = len == 1 ? b0 : b0 & (0x7f >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xc0) != 0x80) {
      // Skipping just the lead byte lets decoding resume at the offending one: E2 41 42 gives
      // U+FFFD, then A and B.
      ++pos;
      return kReplacement;
    }
    cp = cp << 6 | (b & 0x3f);
  }
  if (cp < kSmallest[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
    ++pos;
    return kReplacement;
  }
  pos += len;
  return cp;
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) next_code_point(text, pos);
  return text.substr(0, pos);
}

float Font::measure_text(std::string_view text, float pixel_size) const {
  const float scale = scale_for(pixel_size);
  float width = 0;
  // No pair before the first glyph. Index 0 is the missing-glyph box, so -1 has to mark "none".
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

namespace {

// Badges and the phone clock show a few dozen distinct glyph positions; the
// limits only bound a session that draws a great deal of different text (a
// clock through a zoom draws at a new size every frame). The arena is
// reserved whole at the first glyph, so refilling it never allocates; the
// reservation is address space, its pages are touched only as glyphs land.
constexpr std::size_t kGlyphSlots = 1024;
constexpr std::size_t kArenaLimit = std::size_t{8} << 20;

std::size_t glyph_hash(int glyph, float scale, float shift_x, float shift_y) {
  const auto bits = [](float f) { return static_cast<std::size_t>(std::bit_cast<std::uint32_t>(f)); };
  std::size_t h = static_cast<std::size_t>(glyph) * 0x9e3779b97f4a7c15ull;
  for (std::size_t b : {bits(scale), bits(shift_x), bits(shift_y)}) h = (h ^ b) * 0x100000001b3ull;
  // The slot is taken modulo 1024, which keeps just the low bits; the shift folds higher bits into
  // them.
  return h ^ (h >> 29);
}

}  // namespace

const Font::CachedGlyph& Font::glyph_bitmap(int glyph, float scale, float shift_x, float shift_y) {
  if (glyphs_.empty()) {
    glyphs_.resize(kGlyphSlots);
    arena_.reserve(kArenaLimit);
  }
  const auto same = [&](const CachedGlyph& g) {
    return g.glyph == glyph && g.scale == scale && g.shift_x == shift_x && g.shift_y == shift_y;
  };
  std::size_t slot = glyph_hash(glyph, scale, shift_x, shift_y) % kGlyphSlots;
  // Linear probing. At most half the slots are ever in use, so a free one ends the search, and
  // since entries are not removed singly, reaching it proves the glyph is absent.
  for (; glyphs_[slot].glyph >= 0; slot = (slot + 1) % kGlyphSlots)
    if (same(glyphs_[slot])) return glyphs_[slot];

  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  stbtt_GetGlyphBitmapBoxSubpixel(&impl_->info, glyph, scale, scale, shift_x, shift_y, &x0, &y0, &x1, &y1);
  // A glyph without an outline, such as a space, is cached with zero size, so it hits next time
  // and takes no arena bytes.
  const bool blank = x1 <= x0 || y1 <= y0 || stbtt_IsGlyphEmpty(&impl_->info, glyph);
  const std::size_t bytes = blank ? 0 : static_cast<std::size_t>(x1 - x0) * static_cast<std::size_t>(y1 - y0);
  // The 513th glyph, or one whose bitmap would pass the arena limit, empties everything first. The
  // probed slot is then stale, so the hash is taken again; with all slots free it needs no
  // probing.
  if (cached_ + 1 > kGlyphSlots / 2 || arena_.size() + bytes > kArenaLimit) {
    // References returned earlier now show other contents, so a caller must finish with one glyph
    // before asking for the next.
    std::fill(glyphs_.begin(), glyphs_.end(), CachedGlyph{});
    cached_ = 0;
    arena_.clear();
    slot = glyph_hash(glyph, scale, shift_x, shift_y) % kGlyphSlots;
  }
  CachedGlyph& g = glyphs_[slot];
  g = CachedGlyph{glyph, scale, shift_x, shift_y, x0, y0, blank ? 0 : x1 - x0, blank ? 0 : y1 - y0, arena_.size()};
  ++cached_;
  if (bytes != 0) {
    arena_.resize(g.offset + bytes);
    stbtt_MakeGlyphBitmapSubpixel(&impl_->info, arena_.data() + g.offset, g.width, g.height, g.width, scale, scale,
                                  shift_x, shift_y, glyph);
  }
  return g;
}

void Font::draw_text(Canvas& canvas, std::string_view text, float pixel_size, float x, float y,
                     std::uint32_t colour) {
  if (text.empty()) return;
  const float scale = scale_for(pixel_size);
  const float baseline = y + static_cast<float>(impl_->ascent) * scale;
  // The baseline splits into a whole pixel and a fraction; the fraction is the vertical shift
  // shared by the whole line.
  const float base_floor = std::floor(baseline);
  float caret = x;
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
    // A caret at 10.25 draws at pixel 10 with shift 0.25; at -0.25 floor gives -1 and shift 0.75,
    // so the shift stays non-negative left of the canvas too.
    const CachedGlyph& g = glyph_bitmap(glyph, scale, caret - caret_floor, baseline - base_floor);
    // Taken after glyph_bitmap, which may have refilled the arena.
    const std::uint8_t* coverage = arena_.data() + g.offset;
    const std::int64_t ox = saturate_cast<std::int64_t>(caret_floor) + g.x0;
    const std::int64_t oy = saturate_cast<std::int64_t>(base_floor) + g.y0;
    // The glyph's columns and rows that land on the canvas.
    const Span xs = clip_span(ox, static_cast<std::uint32_t>(g.width), canvas.width);
    // A glyph 10 rows high at oy = -3 gives rows 0 to 7 with skip 3, so reading starts at its
    // fourth coverage row.
    const Span ys = clip_span(oy, static_cast<std::uint32_t>(g.height), canvas.height);
    for (std::uint32_t y = ys.begin; y < ys.end; ++y) {
      const std::uint8_t* cov_row =
          coverage + std::size_t{ys.skip + (y - ys.begin)} * static_cast<std::size_t>(g.width) + xs.skip;
      std::uint8_t* canvas_row = canvas.row(y);
      for (std::uint32_t x = xs.begin; x < xs.end; ++x) {
        const std::uint32_t cov = cov_row[x - xs.begin];
        if (cov == 0) continue;
        // Rounded product of coverage and text alpha: 128 and 128 give 16511 / 255 = 64.
        const std::uint32_t a = (cov * alpha + 127) / 255;
        if (a != 0) blend_pixel(canvas_row + std::size_t{x} * 4, rgb | a << 24);
      }
    }
    caret += static_cast<float>(advance) * scale;
  }
}

}  // namespace tapeloom
