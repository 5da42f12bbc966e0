// A mask made from a selector hides its element in every frame of the video
// while the page moves it: recorded through `tapeloom record` with the built
// runner and Debian's chromium on a private Xvfb, and checked on the decoded
// frames of the videos.
#include <gtest/gtest.h>

#include <regex>

#include <fmt/format.h>

#include "run_program.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A tall page with a magenta block near its top, a button 1900 px down and
// one near the top to come back to.
constexpr const char* kTallPage =
    "<!doctype html><body style='margin:0;height:3000px;background:#fff'>"
    "<div id='top' style='position:absolute;top:200px;left:100px;width:200px;height:100px;background:#f0f'></div>"
    "<button id='back' style='position:absolute;top:40px;left:40px'>Back</button>"
    "<button id='far' style='position:absolute;top:1900px;left:40px'>Go</button></body>";

// A scrolling list with a magenta item and a button at its far end.
constexpr const char* kListPage =
    "<!doctype html><body style='margin:0;background:#fff'>"
    "<div id='list' style='position:absolute;top:100px;left:100px;width:300px;height:200px;overflow:auto'>"
    "<div style='height:80px'></div><div id='item' style='height:60px;background:#f0f'></div>"
    "<div style='height:800px'></div><button id='end'>End</button></div></body>";

// A magenta block in the page's flow, under an empty box the page fills later.
constexpr const char* kFlowPage =
    "<!doctype html><body style='margin:0;height:3000px;background:#fff'><div id='news'></div>"
    "<div id='top' style='margin:150px 0 0 100px;width:200px;height:100px;background:#f0f;"
    "transition:transform 400ms linear'></div></body>";

// A magenta field 1500 px down.
constexpr const char* kBelowPage =
    "<!doctype html><body style='margin:0;height:3000px;background:#fff'>"
    "<div id='apikey' style='position:absolute;top:1500px;left:100px;width:200px;height:60px;background:#f0f'>"
    "</div></body>";

constexpr int kWidth = 640, kHeight = 360;
// A few stray pixels an encoder may leave near a colour's edge; one row of
// the element left uncovered is some 180.
constexpr int kSpecks = 40;

// How many pixels of each frame of `video` are near pure magenta (the
// encoder's 4:2:0 blurs a colour's edges; a block's inside stays within a
// few levels).
std::vector<int> magenta_per_frame(const fs::path& video) {
  int status = 0;
  const std::string rgb = testing::run_shell(
      fmt::format("ffmpeg -v error -i 'file:{}' -f rawvideo -pix_fmt rgb24 -", video.string()), &status);
  EXPECT_EQ(status, 0) << video;
  constexpr std::size_t kFrame = std::size_t{kWidth} * kHeight * 3;
  std::vector<int> counts;
  for (std::size_t at = 0; at + kFrame <= rgb.size(); at += kFrame) {
    int n = 0;
    for (std::size_t i = at; i < at + kFrame; i += 3) {
      const auto r = static_cast<unsigned char>(rgb[i]), g = static_cast<unsigned char>(rgb[i + 1]),
                 b = static_cast<unsigned char>(rgb[i + 2]);
      if (r > 190 && g < 70 && b > 190) ++n;
    }
    counts.push_back(n);
  }
  return counts;
}

// The frame from which the session's first mask shows: its first keyframe's
// (the mask is made invisible and shown by a keyframe, whose time may round
// to the frame after its creation's).
std::uint64_t mask_frame(const fs::path& session) {
  static const std::regex kShown(R"re("type":"mask_keyframe","frame":(\d+))re");
  std::smatch m;
  const std::string records = testing::read_file(session / "metadata.jsonl");
  if (!std::regex_search(records, m, kShown)) return ~std::uint64_t{0};
  return std::stoull(m[1]);
}

// An opaque mask over a magenta element, then the element moved by the
// wheel, by other helpers' scrolls into view, inside a scrolling container
// and by the page's own script: from the frame of the mask on, no frame
// shows more than a few magenta pixels. The element of the last session
// starts out of view, so no frame of its video may show it: the mask is at
// full strength before the scroll that brings the element in, though it
// would fade in.
TEST(RecordMaskFollow, AMaskedElementShowsInNoFrameWhateverMovesIt) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  testing::write_file(tmp / "tall.html", kTallPage);
  testing::write_file(tmp / "list.html", kListPage);
  testing::write_file(tmp / "flow.html", kFlowPage);
  testing::write_file(tmp / "below.html", kBelowPage);
  testing::write_file(tmp / "masks.mjs", R"(
const at = (file) => new URL(file, import.meta.url).href;
const options = (file) => ({ url: at(file), viewport: { width: 640, height: 400 }, config: {
  output: { width: 640, height: 360 }, chrome: { style: 'none' }, cursor: { visible: false },
  background: { type: 'solid', color: '#808080' } } });
const opaque = { color: '#000000ff', blur: 0, transitionMs: 0 };
export default async function ({ session }) {
  await session('wheel', options('tall.html'), async (s) => {
    await s.mask('#top', opaque);
    await s.scroll(300);
    await s.scroll(-250);
    await s.wait(200);
  });
  await session('reveal', options('tall.html'), async (s) => {
    await s.mask('#top', opaque);
    await s.click('#far');
    await s.click('#back');
    await s.wait(200);
  });
  await session('container', options('list.html'), async (s) => {
    await s.mask('#item', opaque);
    await s.moveTo('#list');
    await s.scroll(100);
    await s.scroll(-100);
    await s.click('#end');
    await s.wait(200);
  });
  await session('script', options('flow.html'), async (s) => {
    await s.mask('#top', opaque);
    await s.page.evaluate(() => setTimeout(() => { document.querySelector('#news').style.height = '150px'; }, 100));
    await s.wait(400);
    await s.page.evaluate(() => { document.querySelector('#top').style.transform = 'translateX(250px)'; });
    await s.wait(600);
    await s.page.evaluate(() => window.scrollTo(0, 200));
    await s.wait(200);
    await s.page.evaluate(() => window.scrollTo({ top: 0, behavior: 'smooth' }));
    await s.wait(800);
  });
  await session('below', options('below.html'), async (s) => {
    await s.mask('#apikey', { color: '#000000ff', blur: 0 });
    await s.wait(200);
  });
}
)");
  const auto run = testing::record_kept(tmp.path(), "masks.mjs", xvfb.display());
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  for (const std::string name : {"wheel", "reveal", "container", "script", "below"}) {
    SCOPED_TRACE(name);
    const std::vector<int> magenta = magenta_per_frame(tmp / "videos" / (name + ".mp4"));
    const std::uint64_t masked = name == "below" ? 0 : mask_frame(tmp / "sessions" / name);
    ASSERT_LT(masked + 10, magenta.size());
    // The element shows before the mask: the count finds it.
    if (masked > 0) {
      EXPECT_GT(magenta[0], 1000);
    }
    std::string shown;
    for (std::size_t f = masked; f < magenta.size(); ++f) {
      if (magenta[f] > kSpecks) shown += fmt::format(" {}:{}", f, magenta[f]);
    }
    EXPECT_EQ(shown, "") << "frames (frame:pixels) after the mask at frame " << masked << " that show magenta";
  }
}

}  // namespace
}  // namespace tapeloom
