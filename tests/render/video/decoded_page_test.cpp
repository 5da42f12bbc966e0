/*
 * Tests a page that holds the RGBA form of the latest YUV 4:2:0 frame and reconverts just the row
 * pairs whose bytes changed. After reset sets the size, update takes a frame and returns how many
 * rows it converted; image and versions then expose the pixels and a serial per row. The first
 * test changes one frame step by step and compares the page with a full conversion. The second
 * covers a short frame and the absence of allocations in update.
 */
#include "render/video/decoded_page.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "render/allocation_counter.hpp"
#include "core/yuv420_layout.hpp"
#include "render/video/yuv_rgba.hpp"

namespace tapeloom {
namespace {

// Frames that change a luma byte, a chroma byte, both or nothing: the page is
// always the whole frame converted afresh, and exactly the rows of the pairs
// whose bytes changed carry the new frame's serial.
TEST(DecodedPage, ConvertsOnlyChangedPairsAndVersionsTheirRows) {
  struct Step {
    std::vector<std::size_t> luma_rows;   // one byte changed in each
    std::vector<std::size_t> chroma_rows; // one U byte (even) or V byte (odd index in this list) changed
  };
  // Traced at 64x48: luma row 5 renews rows 4 and 5, chroma row 7 renews rows 14 and 15, and the
  // third step renews rows 0, 1, 6, 7, 46 and 47. The fourth changes nothing, and in the last both
  // planes touch the same pair, which must count once.
  const Step steps[] = {{{5}, {}}, {{}, {7}}, {{0, 47}, {3}}, {{}, {}}, {{46}, {23}}};
  RowBands bands(3);
  // The odd height of 47 leaves row 46 without a partner, hence the bounds checks below.
  for (auto [w, h] : {std::pair{64u, 48u}, std::pair{34u, 47u}})
    for (RowBands* b : {static_cast<RowBands*>(nullptr), &bands}) {
      const Yuv420Layout layout = yuv420_layout(w, h);
      std::mt19937 rng(w + h);
      std::vector<std::uint8_t> yuv(layout.size());
      for (auto& byte : yuv) byte = static_cast<std::uint8_t>(rng());
      DecodedPage page;
      ASSERT_TRUE(page.reset(w, h));
      auto first = page.update(yuv, b);
      ASSERT_TRUE(first) << first.error().chain();
      EXPECT_EQ(*first, h);
      std::vector<std::uint64_t> expected(h, 1);
      std::uint64_t serial = 1;
      for (const Step& s : steps) {
        // The serial advances on each update, even when no byte changed and no row takes the new
        // value.
        ++serial;
        for (std::size_t row : s.luma_rows) {
          if (row >= h) continue;
          // XOR with a nonzero constant guarantees that the byte differs; a fresh random byte
          // could equal the old one.
          yuv[row * w + rng() % w] ^= 0x5a;
          expected[row / 2 * 2] = serial;
          if (row / 2 * 2 + 1 < h) expected[row / 2 * 2 + 1] = serial;
        }
        for (std::size_t k = 0; k < s.chroma_rows.size(); ++k) {
          const std::size_t row = s.chroma_rows[k];
          if (row >= layout.chroma_height) continue;
          const std::size_t plane = k % 2 == 0 ? layout.u_offset() : layout.v_offset();
          yuv[plane + row * layout.chroma_width + rng() % layout.chroma_width] ^= 0x33;
          expected[row * 2] = serial;
          if (row * 2 + 1 < h) expected[row * 2 + 1] = serial;
        }
        std::uint32_t rows = 0;
        for (std::uint64_t v : expected) rows += v == serial;
        auto changed = page.update(yuv, b);
        ASSERT_TRUE(changed) << changed.error().chain();
        EXPECT_EQ(*changed, rows) << w << "x" << h << " serial " << serial;
        std::vector<std::uint8_t> whole(std::size_t{w} * h * 4);
        yuv420_to_rgba(yuv.data(), w, h, whole.data());
        const ImageView image = page.image();
        ASSERT_TRUE(std::equal(whole.begin(), whole.end(), image.data)) << w << "x" << h << " serial " << serial;
        const RowVersions versions = page.versions();
        EXPECT_EQ(versions.serial, serial);
        EXPECT_EQ(std::vector<std::uint64_t>(versions.rows.begin(), versions.rows.end()), expected);
      }
    }
}

TEST(DecodedPage, RefusesAShortFrameAndAllocatesNothingAfterReset) {
  DecodedPage page;
  ASSERT_TRUE(page.reset(32, 16));
  std::vector<std::uint8_t> yuv(yuv420_layout(32, 16).size(), 128);
  auto shorter = page.update(std::span(yuv).first(yuv.size() - 1));
  ASSERT_FALSE(shorter);
  EXPECT_NE(shorter.error().chain().find("32x16"), std::string::npos) << shorter.error().chain();
  if (!kCountsAllocations) return;
  RowBands bands(2);
  allocations = 0;
  counting = true;
  for (int i = 0; i < 3; ++i) {
    yuv[i * 40] = static_cast<std::uint8_t>(i);
    (void)page.update(yuv, &bands);
  }
  // Counting stops before the assertion, which may allocate by itself.
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
}

}  // namespace
}  // namespace tapeloom
