// How `tapeloom record` follows the flow of a user's script: calls it forgets
// to await, a .ts script's files beside it and the line of an error it
// throws. The built runner, Debian's chromium on a private Xvfb, the capture
// and the render.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "run_program.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempDir;

// The colour of the pixel at the centre of a video's last frame.
std::array<int, 3> last_frame_centre(const fs::path& video) {
  const std::string hex = testing::run_shell("ffmpeg -v error -sseof -0.5 -i '" + video.string() +
                                             "' -vf 'format=rgb24,crop=1:1:iw/2:ih/2' -f rawvideo "
                                             "-pix_fmt rgb24 - | tail -c 3 | od -An -tu1");
  std::array<int, 3> rgb{-1, -1, -1};
  std::sscanf(hex.c_str(), "%d %d %d", &rgb[0], &rgb[1], &rgb[2]);
  return rgb;
}

// A page that turns green once both fields hold what the script types.
constexpr const char* kFormPage =
    "<!doctype html><body style='margin:0;background:#fff'><input id='a'><input id='b'><button id='go'>Go</button>"
    "<script>addEventListener('input', () => { if (a.value === 'hello' && b.value === 'world') "
    "document.body.style.background = '#00ff00'; });</script></body>";

// Helpers called without `await` act in the order called, and the session
// records until they are done; a session started without `await` is
// recorded too. Nothing was dropped, so the run succeeds.
TEST(RecordScriptFlow, CallsAndSessionsTheScriptDoesNotAwaitAreRecorded) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  testing::write_file(tmp / "form.html", kFormPage);
  testing::write_file(tmp / "forgets.mjs", R"(
const url = new URL('form.html', import.meta.url).href;
const viewport = { width: 640, height: 400 };
export default async function ({ session }) {
  await session('forgets', { url, viewport }, async (s) => {
    s.type('#a', 'hello', { delay: 20 });
    s.type('#b', 'world', { delay: 20 });
    s.click('#go');
  });
  session('unawaited', { url, viewport }, (s) => { s.type('#a', 'hello', { delay: 20 }); });
}
)");
  auto run = testing::record_kept(tmp.path(), "forgets.mjs", xvfb.display());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("✓ forgets.mp4"));
  EXPECT_THAT(run.out, HasSubstr("✓ unawaited.mp4"));
  EXPECT_THAT(run.out, HasSubstr("2 videos"));
  const auto green = last_frame_centre(tmp / "videos/forgets.mp4");
  EXPECT_TRUE(green[0] < 40 && green[1] > 215 && green[2] < 40) << green[0] << "," << green[1] << "," << green[2];
  EXPECT_TRUE(fs::exists(tmp / "videos/unawaited.mp4"));
}

// A .ts script and a module it imports find pages beside themselves through
// import.meta.url, as the same code in .mjs does; an error the script throws
// names its type and the .ts file's own line, and -d shows its stack.
TEST(RecordScriptFlow, ATsScriptFindsFilesBesideItAndItsErrorsNameItsLine) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  const fs::path demo = tmp / "demo";
  fs::create_directories(demo / "lib");
  testing::write_file(demo / "form.html", kFormPage);
  testing::write_file(demo / "lib/pages.ts",
                      "export const formUrl: string = new URL('../form.html', import.meta.url).href;\n");
  testing::write_file(demo / "flow.ts", R"(import { formUrl } from './lib/pages.ts';
const viewport = { width: 640, height: 400 };
export default async function ({ session }: { session: Function }) {
  await session('beside', { url: new URL('form.html', import.meta.url).href, viewport }, async (s: any) => {
    await s.type('#a', 'hi', { delay: 20 });
  });
  await session('imported', { url: formUrl, viewport }, async (s: any) => {
    await s.type('#a', 'hi', { delay: 20 });
  });
  await session('throws', { url: formUrl, viewport }, async (s: any) => {
    await s.click('#go');
    JSON.parse('{"broken": ');
  });
}
)");
  auto run = testing::record_until_started(
      [&] {
        return testing::run_program(testing::tapeloom_bin() + " record " + (demo / "flow.ts").string() +
                                        " -d --keep-intermediate --fps 30 --sessions-dir " +
                                        (tmp / "sessions").string() + " --out-dir " + (tmp / "videos").string(),
                                    "NO_COLOR=1 DISPLAY=" + xvfb.display());
      },
      [&] { testing::clear_recordings(tmp.path()); });
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const std::string said = run.out + run.err;
  EXPECT_THAT(said, HasSubstr("✗ throws\n  SyntaxError: Unexpected end of JSON input (flow.ts line 12)\n"));
  EXPECT_THAT(said, HasSubstr("(" + (demo / "flow.ts").string() + ":12:"));
  EXPECT_TRUE(fs::exists(tmp / "videos/beside.mp4")) << said;
  EXPECT_TRUE(fs::exists(tmp / "videos/imported.mp4")) << said;
}

}  // namespace
}  // namespace tapeloom
