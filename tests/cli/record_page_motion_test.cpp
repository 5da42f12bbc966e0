// How the page and the camera move in a recorded video when a script acts
// on an element below the fold, scrolls, or awaits a transition: through
// `tapeloom record` with the built runner and Debian's chromium on a
// private Xvfb, checked from the page's state (the script fails the session
// when it is wrong), the exit status, the session's records and the frames.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <regex>

#include "run_program.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempDir;

// A page 3000 px tall whose background runs from black at its top to white
// at its bottom, so a pixel's grey level tells how far the page is scrolled.
constexpr const char* kTallPage =
    "<!doctype html><body style='margin:0;height:3000px;background:linear-gradient(#000,#fff)'>"
    "<input id='far-input' style='position:absolute;top:1900px;left:40px'>"
    "<button id='far-btn' style='position:absolute;top:1950px;left:40px' onclick='this.dataset.clicked=1'>Go</button>"
    "<p id='ghost' style='display:none'>hidden</p></body>";

struct Record {
  std::string type;
  std::uint64_t frame = 0;
  std::string line;
};

// The session's records that carry a frame, in file order.
std::vector<Record> records_of(const fs::path& session) {
  static const std::regex kHead(R"re(^\{"type":"([a-z_]+)","frame":(\d+))re");
  std::vector<Record> out;
  std::istringstream in(testing::read_file(session / "metadata.jsonl"));
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, kHead)) out.push_back({m[1], std::stoull(m[2]), line});
  }
  return out;
}

// The number value of `"name":` in a record line.
double member(const std::string& line, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex("\"" + name + R"re(":(-?[0-9.eE+-]+))re"))) return -1;
  return std::stod(m[1]);
}

// The number of frames in a video, counted by decoding it.
std::uint64_t frame_count(const fs::path& video) {
  return std::stoull(testing::run_shell(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 '" +
      video.string() + "'"));
}

// An input and a button 1500 px below the fold are typed into and clicked
// (the page says so), after the page has scrolled on camera; the cues are
// measured after the scroll, inside the frame. An element that cannot show
// fails its session with the helper, the selector and the reason.
TEST(RecordPageMotion, ElementsBelowTheFoldAreScrolledIntoViewBeforeTheHelpersActOnThem) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  testing::write_file(tmp / "page.html", kTallPage);
  testing::write_file(tmp / "far.mjs", R"(
const page = new URL('page.html', import.meta.url).href;
export default async function ({ session }) {
  await session('far', { url: page, viewport: { width: 640, height: 400 } }, async (s) => {
    await s.type('#far-input', 'hello', { delay: 0 });
    await s.click('#far-btn');
    await s.spotlight('#far-btn', { transitionMs: 0 });
    const state = await s.page.evaluate(() => [document.querySelector('#far-input').value,
      document.querySelector('#far-btn').dataset.clicked]);
    if (state[0] !== 'hello' || state[1] !== '1') throw new Error(`page state ${JSON.stringify(state)}`);
  });
  await session('ghost', { url: page, viewport: { width: 640, height: 400 } }, (s) => s.click('#ghost'));
}
)");
  auto run = testing::record_kept(tmp.path(), "far.mjs", xvfb.display());
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("✓ far.mp4 · "));
  EXPECT_THAT(run.out + run.err, HasSubstr("click: cannot bring #ghost into view: it is hidden (display: none); "
                                           "waited 10 s"));

  const std::vector<Record> records = records_of(tmp / "sessions/far");
  const auto first = [&](const std::string& type) {
    return std::ranges::find_if(records, [&](const Record& r) { return r.type == type; });
  };
  const auto gesture = first("scroll_gesture");
  const auto click = first("action");
  const auto spotlight = first("mask_create");
  ASSERT_NE(gesture, records.end());
  ASSERT_NE(click, records.end());
  ASSERT_NE(spotlight, records.end());
  EXPECT_LT(gesture - records.begin(), click - records.begin());
  // Positions clamped to the frame's edge would read 1.0.
  for (const auto& r : records) {
    if (r.type != "action" || r.line.find("\"click\"") == std::string::npos) continue;
    EXPECT_GT(member(r.line, "y"), 0.0) << r.line;
    EXPECT_LT(member(r.line, "y"), 0.9) << r.line;
  }
  EXPECT_LT(member(spotlight->line, "y") + member(spotlight->line, "h"), 0.9) << spotlight->line;
}

// A scroll of 900 px over 900 ms goes in steps: its gesture cues carry every
// pixel and span that time, and the captured frames show the page where it
// started and where it ended (the page's scrollY is checked by the script).
// The span is measured from the moment the script called the scroll, on the
// cues' own clock: a loaded machine may run late and merge steps, never make
// the scroll shorter. How many pictures of the moving page the capture takes
// is the machine's to decide (under load it keeps the clock with copies), so
// the steps are counted on the cues, not on the frames.
TEST(RecordPageMotion, AScrollMovesThePageFrameByFrameOverItsDuration) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  testing::write_file(tmp / "page.html", kTallPage);
  testing::write_file(tmp / "scroll.mjs", R"(
import fs from 'node:fs';
const page = new URL('page.html', import.meta.url).href;
export default async function ({ session }) {
  await session('scroll', { url: page, viewport: { width: 640, height: 400 } }, async (s) => {
    fs.writeFileSync(new URL('scroll-start.txt', import.meta.url), String(s.now()));
    await s.scroll(900, { durationMs: 900 });
    const y = await s.page.evaluate(() => scrollY);
    if (y !== 900) throw new Error(`scrolled to ${y}`);
  });
}
)");
  auto run = testing::record_kept(tmp.path(), "scroll.mjs", xvfb.display());
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  std::vector<double> cue_ms;
  double pixels = 0;
  for (const Record& r : records_of(tmp / "sessions/scroll")) {
    if (r.type != "scroll_gesture") continue;
    cue_ms.push_back(member(r.line, "wall_ms"));
    pixels += member(r.line, "speed");
  }
  // Steps whose moment passed while the runner waited go out together, so
  // how many cues there are depends on the machine; more than one there are.
  ASSERT_GE(cue_ms.size(), 2u);
  EXPECT_EQ(pixels, 900.0);
  const double called_at = std::stod(testing::read_file(tmp / "scroll-start.txt"));
  EXPECT_GE(cue_ms.front(), called_at);
  // The ease-out's last steps move less than half a pixel and send nothing:
  // the last one that moves comes some 40 ms before the end.
  EXPECT_GE(cue_ms.back(), called_at + 800) << "the steps were not paced over the scroll's duration";

  // One grey level per captured frame, from a pixel near the page's bottom-left.
  const std::string levels = testing::run_shell(
      "ffmpeg -v error -i " + (tmp / "sessions/scroll/intermediate.mov").string() +
      " -vf 'format=gray,crop=1:1:20:ih-20' -f rawvideo -pix_fmt gray -");
  ASSERT_GE(levels.size(), 2u);
  const int top = static_cast<unsigned char>(levels.front());
  const int end = static_cast<unsigned char>(levels.back());
  EXPECT_GT(end - top, 50);  // 900 of 3000 px: about 77 grey levels
}

// Each awaited helper returns once its transition has played, so the next
// cue comes no earlier on the video; the recording goes on until the last
// zoom-out has played, though it is the session's last call.
TEST(RecordPageMotion, AwaitedTransitionsHavePlayedBeforeTheNextStepAndBeforeTheRecordingEnds) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  testing::write_file(tmp / "page.html", kTallPage);
  testing::write_file(tmp / "transitions.mjs", R"(
const page = new URL('page.html', import.meta.url).href;
export default async function ({ session }) {
  await session('transitions', { url: page, viewport: { width: 640, height: 400 } }, async (s) => {
    const mask = await s.mask({ x: 0.1, y: 0.1, w: 0.2, h: 0.2 }, { transitionMs: 300 });
    await mask.remove({ transitionMs: 300 });
    await s.background({ type: 'solid', color: '#000000' }, { transitionMs: 300 });
    await s.zoom({ x: 0.1, y: 0.1, w: 0.2, h: 0.2 }, { transitionMs: 500 });
    await s.press('a');
    await s.zoomOut({ transitionMs: 600 });
  });
}
)");
  auto run = testing::record_kept(tmp.path(), "transitions.mjs", xvfb.display());
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  std::vector<Record> cues;
  for (const Record& r : records_of(tmp / "sessions/transitions"))
    if (r.type != "geometry" && r.type != "mask_create") cues.push_back(r);
  const std::vector<std::pair<std::string, std::uint64_t>> want = {
      {"mask_keyframe", 9}, {"mask_keyframe", 9}, {"background_change", 9}, {"zoom", 15}, {"key_combo", 0},
      {"zoom", 18}};
  ASSERT_EQ(cues.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(cues[i].type, want[i].first) << i;
    if (i + 1 < cues.size()) {
      EXPECT_GE(cues[i + 1].frame, cues[i].frame + want[i].second) << cues[i + 1].line;
    }
  }
  EXPECT_GE(frame_count(tmp / "sessions/transitions/intermediate.mov"), cues.back().frame + 18)
      << "the recording stopped before the zoom-out played";
}

// How many of a video's last frames show `rgb` (within a few levels) at the
// pixel 20 px in from its bottom-left corner.
std::size_t trailing_frames_of_colour(const fs::path& video, std::array<int, 3> rgb) {
  const std::string pixels = testing::run_shell("ffmpeg -v error -i '" + video.string() +
                                                "' -vf 'format=rgb24,crop=1:1:20:ih-20' -f rawvideo -pix_fmt rgb24 -");
  std::size_t n = 0;
  for (std::size_t end = pixels.size() / 3; end > 0; --end, ++n) {
    for (int c = 0; c < 3; ++c)
      if (std::abs(static_cast<unsigned char>(pixels[(end - 1) * 3 + c]) - rgb[c]) > 40) return n;
  }
  return n;
}

// A body whose last call is a click or a shortcut: the recording goes on
// until the click's ripple and the key caps have played, for as many frames
// as the session's config (or the render's default) gives them at the
// command line's rate, and the page's answer to that last call is in the
// video. A click does not hold up the next call while its ripple plays.
TEST(RecordPageMotion, TheRecordingGoesOnUntilTheLastClickAndKeysHavePlayed) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1400x900x24");
  ASSERT_FALSE(xvfb.display().empty());
  TempDir tmp;
  testing::write_file(tmp / "save.html",
                      "<!doctype html><body style='margin:0;background:#fff'><input id='field'>"
                      "<button id='save'>Save</button><p id='said'></p><script>"
                      "const body = document.body, said = document.getElementById('said');"
                      "document.getElementById('save').onclick = () => {"
                      "  body.style.background = '#00ff00'; said.textContent = 'Saved \u2713'; };"
                      "document.getElementById('field').onkeydown = (e) => {"
                      "  if (e.key === 'Enter') body.style.background = '#0000ff'; };"
                      "</script></body>");
  testing::write_file(tmp / "last.mjs", R"(
const url = new URL('save.html', import.meta.url).href;
const viewport = { width: 640, height: 400 };
export default async function ({ session }) {
  await session('click', { url, viewport }, (s) => s.click('#save'));
  await session('press', { url, viewport }, (s) => s.press('#field', 'Enter'));
  await session('long-ripple', { url, viewport, config: { cursor: { click_effect: { duration_frames: 40 } } } },
    async (s) => { await s.click('#save'); await s.moveTo(10, 10); });
  await session('long-caps', { url, viewport, config: { keyboard: { fade_duration_frames: 70 } } },
    (s) => s.press('#field', 'Enter'));
}
)");
  // At 20 frames a second, a rate the runner is told only by tapeloom.
  auto run = testing::record_kept(tmp.path(), "last.mjs", xvfb.display(), 20);
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  constexpr std::array<int, 3> kGreen{0, 255, 0}, kBlue{0, 0, 255};
  struct Case {
    std::string session;
    std::string cue;  // the record of the call whose marks play last
    std::uint64_t frames;
    std::array<int, 3> answer;
  };
  const std::vector<Case> cases = {
      {"click", "action", 20, kGreen},
      {"press", "key_combo", 45, kBlue},
      {"long-ripple", "action", 40, kGreen},
      {"long-caps", "key_combo", 70, kBlue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    const std::vector<Record> records = records_of(tmp / "sessions" / c.session);
    const auto cue = std::ranges::find_if(records, [&](const Record& r) {
      return r.type == c.cue && (c.cue != "action" || r.line.find(R"("action":"click")") != std::string::npos);
    });
    ASSERT_NE(cue, records.end());
    EXPECT_GE(frame_count(tmp / "videos" / (c.session + ".mp4")), cue->frame + c.frames)
        << "the video ends before the marks of its last call have played";
    EXPECT_GE(trailing_frames_of_colour(tmp / "sessions" / c.session / "intermediate.mov", c.answer), 5u)
        << "the page's answer to the last call is not in the video's last frames";
    if (c.session == "long-ripple") {
      const auto hover = std::ranges::find_if(
          records, [](const Record& r) { return r.line.find(R"("action":"hover")") != std::string::npos; });
      ASSERT_NE(hover, records.end());
      EXPECT_LT(hover->frame, cue->frame + c.frames) << "the click waited for its ripple";
    }
  }
}

}  // namespace
}  // namespace tapeloom
