// `tapeloom record` on scripts with mistakes a user makes, and on how a
// recording opens: the built runner, Debian's chromium on a private Xvfb, the
// capture and the render.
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
using ::testing::Not;
using testing::TempDir;

// The colour of one pixel of a video's first frame; `x` and `y` are ffmpeg
// expressions in iw and ih.
std::array<int, 3> first_frame_pixel(const fs::path& video, const std::string& x, const std::string& y) {
  const std::string hex = testing::run_shell("ffmpeg -v error -i '" + video.string() + "' -frames:v 1 -vf 'format=rgb24,crop=1:1:" +
                                             x + ":" + y + "' -f rawvideo -pix_fmt rgb24 - | od -An -tu1");
  std::array<int, 3> rgb{-1, -1, -1};
  std::sscanf(hex.c_str(), "%d %d %d", &rgb[0], &rgb[1], &rgb[2]);
  return rgb;
}

bool near(const std::array<int, 3>& got, const std::array<int, 3>& want) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(got[i] - want[i]) > 12) return false;
  }
  return true;
}

// Every mistake fails its own session at the call, naming the helper, the
// path or option and the reason, and the run exits 1; the session without a
// mistake takes its media from the script's folder, not from the directory
// tapeloom was started in, and is rendered with its sound.
TEST(RecordScriptChecks, MistakesFailTheirSessionAtTheCallAndMediaComeFromTheScriptFolder) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  const fs::path demo = tmp / "demo";
  fs::create_directories(demo / "media");
  testing::run_shell("cd '" + demo.string() + "/media' && ffmpeg -v error -f lavfi -i sine=f=440:d=0.5 voice.wav && " +
                     "ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -pix_fmt yuv420p clip.mp4 && " +
                     "mkfifo pipe.wav && echo pdf > notes.pdf");
  testing::write_file(demo / "page.html",
                      "<!doctype html><body style='margin:0'><p id='card'>4242 4242 4242 4242</p>"
                      "<div id='drop' style='height:80px'>drop here</div><script>"
                      "drop.addEventListener('dragover', (e) => e.preventDefault());"
                      "drop.addEventListener('drop', (e) => { e.preventDefault();"
                      " window.dropped = [...e.dataTransfer.files].map((f) => f.name); });</script></body>");
  testing::write_file(demo / "mistakes.mjs", R"(
const url = new URL('page.html', import.meta.url).href;
const viewport = { width: 640, height: 400 };
export default async function ({ session }) {
  await session('voice', { url, viewport }, async (s) => {
    await s.say('Hello.', { audio: 'media/voice.wav' });
    await s.dropFile('#drop', 'media/notes.pdf', { durationMs: 100, settleMs: 0 });
    const dropped = await s.page.evaluate(() => window.dropped);
    if (JSON.stringify(dropped) !== '["notes.pdf"]') throw new Error('the page got ' + JSON.stringify(dropped));
  });
  await session('gone', { url, viewport }, (s) => s.music('media/gone.mp3'));
  await session('silent', { url, viewport }, (s) => s.music('media/clip.mp4'));
  await session('fifo', { url, viewport }, (s) => s.sfx('media/pipe.wav'));
  await session('mask', { url, viewport }, (s) => s.mask('#card', { color: '#ff0000ff', blur: 0, transitionMs: -1 }));
  await session('twice', { url, viewport }, async (s) => {
    await s.mask('#card', { id: 'card' });
    await s.spotlight('#drop', { id: 'card' });
  });
  await session('framing', { url, viewport }, (s) => s.zoom('#card', { framing: 'huge' }));
  // Beyond the browser's float range the page's input stalls and the call never returns.
  await session('far', { url, viewport }, (s) => s.moveTo(4e38, 4e38));
}
)");
  auto run = testing::record_kept(tmp.path(), demo / "mistakes.mjs", xvfb.display());
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const std::string said = run.out + run.err;
  const std::string media = (demo / "media").string();
  const std::string errors[] = {
      "✗ gone\n  music: cannot use " + media + "/gone.mp3: no such file\n",
      "✗ silent\n  music: cannot read the length of " + media + "/clip.mp4: it has no audio stream\n",
      "✗ fifo\n  sfx: cannot use " + media + "/pipe.wav: a FIFO, not a regular file\n",
      "✗ mask\n  mask: transitionMs must be a number of milliseconds from 0 to 4294967295, got -1\n",
      "✗ twice\n  spotlight: id \"card\" is already used by a mask or spotlight of this session\n",
      "✗ framing\n  zoom: framing must be one of \"super-close-up\", \"close-up\", \"medium\", \"wide\", \"cover\", "
      "\"contain\", got \"huge\"\n",
      "✗ far\n  moveTo: x must be a number of page pixels from -33554432 to 33554432, got 4e+38\n",
  };
  for (const std::string& error : errors) EXPECT_THAT(said, HasSubstr(error));
  EXPECT_THAT(said, HasSubstr("error: 7 videos failed:"));
  for (const char* failed : {"gone", "silent", "fifo", "mask", "twice", "framing", "far"}) {
    EXPECT_FALSE(fs::exists(tmp / "videos" / (std::string(failed) + ".mp4"))) << failed;
  }

  EXPECT_THAT(testing::read_file(tmp / "sessions/voice/metadata.jsonl"),
              HasSubstr("\"audio_path\":\"" + media + "/voice.wav\""));
  const std::string streams = testing::run_shell("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" +
                                                 (tmp / "videos/voice.mp4").string() + "'");
  EXPECT_EQ(streams, "video\naudio\n");
}

// The recording's first frame shows the loaded page, not the blank window
// before it was painted; a phone session's page has no desktop scrollbar at
// its edge.
TEST(RecordScriptChecks, TheRecordingOpensOnThePaintedPageAndAPhonePageHasNoDesktopScrollbar) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  // A page slow to rasterise: blank for a while after its load event. Its
  // cells are drawn in the page's own colour, so every painted pixel has it.
  std::string cells;
  for (int i = 0; i < 6000; ++i) {
    cells += "<div style='display:inline-block;width:40px;height:40px;margin:2px;border-radius:50%;background:"
             "linear-gradient(" + std::to_string(i % 360) + "deg,#203080,#203081);filter:blur(3px) "
             "drop-shadow(0 0 8px #203080)'></div>";
  }
  testing::write_file(tmp / "page.html", "<!doctype html><body style='margin:0;background:#203080'>" + cells + "</body>");
  testing::write_file(tmp / "open.mjs", R"(
const url = new URL('page.html', import.meta.url).href;
const bar = (s) => s.page.evaluate(() => innerWidth - document.documentElement.clientWidth);
export default async function ({ session }) {
  await session('desk', { url, viewport: { width: 640, height: 400 } }, async (s) => {
    if (await bar(s) === 0) throw new Error('the desktop page has no scrollbar to compare with');
  });
  await session('phone', { url, viewport: { width: 500, height: 800 }, config: { chrome: { style: 'phone' } } },
    async (s) => {
      const width = await bar(s);
      if (width !== 0) throw new Error('a scrollbar takes ' + width + ' px of the phone page');
    });
}
)");
  auto run = testing::record_kept(tmp.path(), tmp / "open.mjs", xvfb.display());
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::array<int, 3> page{0x20, 0x30, 0x80};
  // The capture is the browser's window: the page fills its lower part.
  EXPECT_TRUE(near(first_frame_pixel(tmp / "sessions/desk/intermediate.mov", "iw/2", "ih-40"), page));
  EXPECT_TRUE(near(first_frame_pixel(tmp / "sessions/phone/intermediate.mov", "iw/2", "ih-40"), page));
  // Where a desktop scrollbar would stand, the phone's page shows itself.
  EXPECT_FALSE(near(first_frame_pixel(tmp / "sessions/desk/intermediate.mov", "iw-6", "ih-60"), page));
  EXPECT_TRUE(near(first_frame_pixel(tmp / "sessions/phone/intermediate.mov", "iw-6", "ih-60"), page));
}

// Without a display, nothing starts: one line names DISPLAY and
// TAPELOOM_XVFB=1, no browser library speaks, and no status line says Done.
TEST(RecordScriptChecks, WithoutADisplayTheRunFailsBeforeTheRunnerStarts) {
  if (!testing::runner_built()) GTEST_SKIP() << "runner not built";
  TempDir tmp;
  testing::write_file(tmp / "x.mjs", "import fs from 'node:fs';\nfs.writeFileSync(new URL('ran', import.meta.url), '');\n"
                                     "export default async function ({ session }) {\n"
                                     "  await session('x', { url: 'data:text/html,x' }, async () => {});\n}\n");
  auto run = testing::run_program(testing::tapeloom_bin() + " record " + (tmp / "x.mjs").string(),
                                  "env -u DISPLAY -u TAPELOOM_XVFB -u CI NO_COLOR=1");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "error: no X display to record on: DISPLAY is not set; set DISPLAY to a running X server, or "
            "TAPELOOM_XVFB=1 to start a private Xvfb\n");
  EXPECT_THAT(run.out, Not(HasSubstr("Done")));
  EXPECT_FALSE(fs::exists(tmp / "ran"));
}

}  // namespace
}  // namespace tapeloom
