// The recorded page and the session's cues keep one clock: through
// `tapeloom record` with the built runner and Debian's chromium on a private
// Xvfb, on a machine whose every core is busy and whose capture starts only
// at the second attempt, a page's response to a click shows no earlier than
// the click's cue frame, and no later than the page's own latency and the
// capture's made-up ticks explain.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <thread>

#include "core/child_process.hpp"
#include "run_program.hpp"
#include "support/busy_cores.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr int kFps = 30;

// The body turns from white to pure red as the mouse goes down on the page.
constexpr const char* kPage =
    "<!doctype html><body style='margin:0;height:100vh;background:#fff'>"
    "<button id='go' style='position:absolute;left:200px;top:150px;width:200px;height:80px'>Go</button>"
    "<script>addEventListener('mousedown', () => { document.body.style.background = '#f00'; });</script></body>";

// Each session clicks once and writes, on the session's clock, the moment
// the page had drawn the red body (two animation frames after the click
// returned, so the red frame has been handed to the window).
constexpr const char* kScript = R"(
import fs from 'node:fs';
const page = new URL('page.html', import.meta.url).href;
export default async function ({ session }) {
  for (const name of ['first', 'second']) {
    await session(name, { url: page, viewport: { width: 640, height: 400 } }, async (s) => {
      await s.wait(300);
      await s.click('#go');
      await s.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      fs.writeFileSync(new URL(`${name}-drawn.txt`, import.meta.url), String(s.now()));
      await s.wait(400);
    });
  }
}
)";

// The frame of the session's click cue.
std::optional<std::uint64_t> click_frame(const fs::path& session) {
  static const std::regex kClick(R"re(\{"type":"action","frame":(\d+),"action":"click")re");
  std::smatch m;
  const std::string records = testing::read_file(session / "metadata.jsonl");
  if (!std::regex_search(records, m, kClick)) return std::nullopt;
  return std::stoull(m[1]);
}

// The copies of its last picture that a session's capture wrote for ticks it
// could not grab at, as the session's log lines count them.
std::optional<std::uint64_t> made_up_frames(const std::string& log, const std::string& session) {
  const std::regex line("Session " + session + R"(: (\d+) ticks made up)");
  std::smatch m;
  if (!std::regex_search(log, m, line)) return std::nullopt;
  return std::stoull(m[1]);
}

// The first captured frame whose page (a pixel near the window's bottom-left
// corner) is red.
std::optional<std::uint64_t> first_red_frame(const fs::path& session) {
  const std::string pixels = testing::run_shell("ffmpeg -v error -i " + (session / "intermediate.mov").string() +
                                                " -vf 'format=rgb24,crop=1:1:20:ih-20' -f rawvideo -pix_fmt rgb24 -");
  for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
    const auto r = static_cast<unsigned char>(pixels[i]);
    const auto g = static_cast<unsigned char>(pixels[i + 1]);
    const auto b = static_cast<unsigned char>(pixels[i + 2]);
    if (r > 200 && g < 60 && b < 60) return i / 3;
  }
  return std::nullopt;
}

TEST(RecordClock, APageRespondsToAClickNoEarlierThanItsCueAfterARetriedStartOnABusyMachine) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  testing::write_file(tmp / "page.html", kPage);
  testing::write_file(tmp / "click.mjs", kScript);
  const auto run = testing::record_until_started(
      [&] {
        const testing::BusyCores busy(19);
        return testing::run_program(testing::tapeloom_bin() + " record " + (tmp / "click.mjs").string() +
                                        " --keep-intermediate --fps " + std::to_string(kFps) + " --sessions-dir " +
                                        (tmp / "sessions").string() + " --out-dir " + (tmp / "videos").string(),
                                    "NO_COLOR=1 TAPELOOM_LOG=info TAPELOOM_TEST_CAPTURE_START_FAIL=1 DISPLAY=" +
                                        xvfb.display());
      },
      [&] { testing::clear_recordings(tmp.path()); });
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out + run.err, ::testing::HasSubstr("capture didn't start (attempt 1/3)"));

  for (const std::string name : {"first", "second"}) {
    SCOPED_TRACE(name);
    const fs::path session = tmp / "sessions" / name;
    const auto cue = click_frame(session);
    const auto red = first_red_frame(session);
    ASSERT_TRUE(cue) << testing::read_file(session / "metadata.jsonl");
    ASSERT_TRUE(red) << "the page never showed its response";
    const auto made_up = made_up_frames(run.out + run.err, name);
    ASSERT_TRUE(made_up) << run.err;
    // The moment the red body had been drawn, as a frame. The capture
    // promises that a change of the window shows in the frame of the next
    // tick's grab, one frame on, while its thread, the X server and ffmpeg
    // get the processor; a frame more for the rounding of the cue's time.
    // A machine whose cores are all busy with work of the recording's own
    // priority (load 23 to 52 on 8 cores) keeps them from it for up to 1.5 s
    // now and then: ffmpeg reads nothing, its few queued frames fill and the
    // grab waits at the hand-off, or the grab waits for the scheduler. Each
    // tick that passes so is made up with a copy of the last picture, which
    // keeps the video on the wall clock and puts the next picture, the red
    // one among them, a frame later.
    const double drawn_ms = std::stod(testing::read_file(tmp / (name + "-drawn.txt")));
    const auto drawn = static_cast<std::uint64_t>(drawn_ms * kFps / 1000.0);
    EXPECT_GE(*red, *cue) << "the page responded before the click";
    EXPECT_LE(*red, drawn + 2 + *made_up)
        << "cue frame " << *cue << ", drawn at " << drawn_ms << " ms, " << *made_up << " ticks made up";
  }
}

}  // namespace
}  // namespace tapeloom
