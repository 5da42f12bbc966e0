// Sessions recorded side by side on one display, where every browser window
// opens at the same place and the one opened last covers the others: through
// `tapeloom record` with the built runner and Debian's chromium on a private
// Xvfb, each video opens on its own page as painted.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "run_program.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::uint32_t kUnderColour = 0x1565c0;
constexpr std::uint32_t kOverColour = 0xe65100;

// Two sessions at once. The browser of "under" opens first; its page is
// answered only once "over", whose browser opened after it and lies over it,
// is recording, so "under" loads and paints its page while covered, and its
// recording starts then. Each page is one colour, with no text or caret.
constexpr const char* kScript = R"(
import http from 'node:http';
const page = (colour) => `<!doctype html><body style="margin:0;height:100vh;background:${colour}"></body>`;
const options = (url) => ({
  url, viewport: { width: 640, height: 400 },
  config: { output: { width: 1280, height: 720 }, chrome: { style: 'none' },
            background: { type: 'solid', color: '#7a3e9d' }, cursor: { visible: false } },
});
export default async function ({ session }) {
  let requested, overRecording, underRecording;
  const whenRequested = new Promise((r) => { requested = r; });
  const whenOverRecording = new Promise((r) => { overRecording = r; });
  const whenUnderRecording = new Promise((r) => { underRecording = r; });
  const server = http.createServer((req, res) => {
    requested();
    whenOverRecording.then(() => res.end(page('#1565c0')));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  try {
    const under = session('under', options(`http://127.0.0.1:${server.address().port}/`), async (s) => {
      underRecording();
      await s.wait(300);
    });
    await whenRequested;
    const over = session('over', options(`data:text/html,${encodeURIComponent(page('#e65100'))}`), async (s) => {
      overRecording();
      await whenUnderRecording;
      await s.wait(300);
    });
    await Promise.all([under, over]);
  } finally {
    server.closeAllConnections();
    server.close();
  }
}
)";

// The mean colour of a 16x16 block at the centre of the video's first frame,
// inside the page whatever its placement.
std::array<int, 3> first_frame_centre(const fs::path& video) {
  int status = 0;
  const std::string rgb = testing::run_shell(
      fmt::format("ffmpeg -v error -i 'file:{}' -vf 'select=eq(n\\,0),crop=16:16:(iw-16)/2:(ih-16)/2,format=rgb24' "
                  "-frames:v 1 -f rawvideo -pix_fmt rgb24 pipe:1",
                  video.string()),
      &status);
  std::array<int, 3> mean{-1, -1, -1};
  if (status != 0 || rgb.size() != 16 * 16 * 3) return mean;
  std::array<long, 3> sum{};
  for (std::size_t i = 0; i < rgb.size(); ++i) sum[i % 3] += static_cast<unsigned char>(rgb[i]);
  for (int c = 0; c < 3; ++c) mean[c] = static_cast<int>(sum[c] / (16 * 16));
  return mean;
}

TEST(RecordSideBySide, AVideoOpensOnItsPaintedPageThoughAnotherSessionsBrowserCoveredIt) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  testing::write_file(tmp / "side_by_side.mjs", kScript);
  // Two sessions at once even where the processors would allow one.
  const auto run = testing::record_kept(tmp.path(), {"side_by_side.mjs"}, xvfb.display(), "--concurrency 2");
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  for (const auto& [name, colour] : {std::pair{"under", kUnderColour}, std::pair{"over", kOverColour}}) {
    SCOPED_TRACE(name);
    const auto centre = first_frame_centre(tmp / "videos" / (std::string(name) + ".mp4"));
    // The encoder's colour conversion moves a flat colour by a few steps; a
    // page not painted yet shows the browser's light grey, or the page over it.
    int distance = 0;
    for (int c = 0; c < 3; ++c) {
      distance = std::max(distance, std::abs(centre[c] - static_cast<int>((colour >> (16 - 8 * c)) & 0xff)));
    }
    EXPECT_LE(distance, 12) << fmt::format("the first frame shows {},{},{}, not the page's #{:06x}", centre[0],
                                           centre[1], centre[2], colour);
  }
}

}  // namespace
}  // namespace tapeloom
