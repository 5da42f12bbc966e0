// The colours of a page recorded by `tapeloom record` (Debian's chromium on a
// private Xvfb, the X11 capture, the render) as a player shows them.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "run_program.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A page of large tiles of solid colour on a video background of a colour
// none of them has; each tile comes back within 2 steps of its colour,
// decoded as the video's colour description says and as a player that
// ignores it and assumes BT.709 limited range for HD decodes it. A tile is
// found as the 8x8 block of even colour nearest to it.
TEST(RecordColour, APagesColoursComeBackFromTheVideo) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  static constexpr std::array<std::uint32_t, 12> kColours{0x3b5bdb, 0xff0000, 0x00ff00, 0x0000ff,
                                                          0x000000, 0xffffff, 0x808080, 0x404040,
                                                          0xc0c0c0, 0x030303, 0xfcfcfc, 0xffff00};
  std::string tiles;
  for (std::uint32_t rgb : kColours) tiles += fmt::format("<div style='background:#{:06x}'></div>", rgb);
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  testing::write_file(tmp / "page.html",
                      "<!doctype html><body style='margin:0;display:grid;grid-template-columns:repeat(4,1fr);"
                      "grid-auto-rows:133px'>" +
                          tiles + "</body>");
  testing::write_file(tmp / "colours.mjs", R"(
const page = new URL('page.html', import.meta.url).href;
export default async function ({ session }) {
  await session('colours', {
    url: page, viewport: { width: 640, height: 400 },
    config: { output: { width: 1280, height: 720 }, chrome: { style: 'none' },
              background: { type: 'solid', color: '#7a3e9d' }, cursor: { visible: false } },
  }, async (s) => {
    await s.wait(600);
  });
}
)");
  const auto run = testing::record_until_started(
      [&] {
        return testing::run_program(testing::tapeloom_bin() + " record " + (tmp / "colours.mjs").string() +
                                        " --sessions-dir " + (tmp / "sessions").string() + " --out-dir " +
                                        (tmp / "videos").string(),
                                    "NO_COLOR=1 DISPLAY=" + xvfb.display());
      },
      [&] { testing::clear_recordings(tmp.path()); });
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string video = (tmp / "videos/colours.mp4").string();
  constexpr int kWidth = 1280, kHeight = 720, kBlock = 8;
  for (const char* decode : {"format=rgb24", "scale=in_color_matrix=bt709:in_range=tv,format=rgb24"}) {
    int status = 0;
    const std::string rgb = testing::run_shell(
        fmt::format("ffmpeg -v error -i 'file:{}' -vf 'select=eq(n\\,10),{}' -frames:v 1 -f rawvideo -pix_fmt rgb24 "
                    "pipe:1",
                    video, decode),
        &status);
    ASSERT_EQ(status, 0) << decode;
    ASSERT_EQ(rgb.size(), std::size_t{kWidth} * kHeight * 3) << decode;
    const auto at = [&](int x, int y, int c) {
      return static_cast<int>(static_cast<unsigned char>(rgb[(std::size_t(y) * kWidth + x) * 3 + c]));
    };
    for (std::uint32_t colour : kColours) {
      int nearest = 256;
      std::array<int, 3> found{};
      for (int by = 0; by + kBlock <= kHeight; by += kBlock / 2) {
        for (int bx = 0; bx + kBlock <= kWidth; bx += kBlock / 2) {
          // The block's largest spread in a channel and its largest distance
          // from the colour.
          int spread = 0, distance = 0;
          for (int c = 0; c < 3; ++c) {
            int low = 255, high = 0;
            for (int y = by; y < by + kBlock; ++y) {
              for (int x = bx; x < bx + kBlock; ++x) {
                low = std::min(low, at(x, y, c));
                high = std::max(high, at(x, y, c));
              }
            }
            const int target = static_cast<int>((colour >> (16 - 8 * c)) & 0xff);
            spread = std::max(spread, high - low);
            distance = std::max({distance, std::abs(low - target), std::abs(high - target)});
          }
          if (spread <= 2 && distance < nearest) {
            nearest = distance;
            found = {at(bx + 4, by + 4, 0), at(bx + 4, by + 4, 1), at(bx + 4, by + 4, 2)};
          }
        }
      }
      EXPECT_LE(nearest, 2) << fmt::format("#{:06x} came back as {},{},{} ({})", colour, found[0], found[1],
                                           found[2], decode);
    }
  }
}

}  // namespace
}  // namespace tapeloom
