/*
 * Renders small sessions from end to end and checks the finished video, the log and the errors. A
 * test builds a session directory with a video from ffmpeg's sources, writes metadata records
 * beside it, calls `render_session` and then probes the output with ffprobe or reads single pixels
 * back through ffmpeg. Setup has to come before the render and before a log capture is made, so
 * that the captured lines belong to the render. Failures of ffmpeg are played by a shell script
 * put ahead of the real program on PATH, which spoils one kind of call and hands the others on.
 */
#include "render/render_session.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include <array>
#include <tuple>

#include <fmt/format.h>

#include "capture/metadata_writer.hpp"
#include "core/json_value.hpp"
#include "core/log.hpp"
#include "core/metadata_reader.hpp"
#include "support/audio_probe.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"
#include "test_media.hpp"

namespace tapeloom {
namespace {

using testing::TempDir;

// `LogLines::at` compares the whole target with this text, so lines logged under another target
// are left out of its lists.
constexpr const char* kRenderLog = "tapeloom::render";

// The messages of "tapeloom::render", information and warnings apart.
struct LogLines {
  // Lines are gathered from the moment the object is made, which is why the tests create it after
  // the session's setup and directly before the render.
  testing::LogCapture capture;
  // Keeps the order in which the lines were logged, so a test can compare positions in the list as
  // well as texts.
  std::vector<std::string> at(LogLevel level) const {
    std::vector<std::string> out;
    for (const auto& line : capture.lines())
      if (line.target == kRenderLog && line.level == level) out.push_back(line.message);
    return out;
  }
};

// A recorded session: a captured video made by ffmpeg's test source and the
// records written through the metadata writer.
struct Session {
  TempDir dir;
  SessionDir session = SessionDir::create(dir.path(), "demo").value();
  // Filled by the callback that `render` hands over; it stays empty when a render reports no
  // progress.
  std::vector<std::string> progress;

  // `source`: a lavfi source and its first options, up to where the size
  // option follows ("testsrc2=", "color=c=white:").
  void capture(double seconds, int w = 64, int h = 48, const char* source = "testsrc2=") {
    // `source` is glued directly to "size=", so it has to end in "=" or ":". "color=c=white:"
    // gives "color=c=white:size=640x480:rate=30:...". At the fixed 30 fps the length sets the
    // frame count: 0.2 s is 6 frames and 0.5 s is 15.
    int status = 0;
    std::string out = testing::run_shell(fmt::format(
        "ffmpeg -v error -y -f lavfi -i {}size={}x{}:rate=30:duration={} -c:v libx264 -preset ultrafast "
        "-pix_fmt yuv420p '{}' 2>&1",
        source, w, h, seconds, session.intermediate_path().string()), &status);
    ASSERT_EQ(status, 0) << out;
  }

  // Writes exactly what it is given, so a test that wants a geometry or a configuration lists it
  // first. A failed ASSERT here ends the helper, not the test that called it.
  void record(const std::vector<MetadataEvent>& events) {
    auto writer = MetadataWriter::open(session.metadata_path());
    ASSERT_TRUE(writer);
    for (auto& e : events) ASSERT_TRUE(write_metadata_line(*writer, e));
    ASSERT_TRUE(flush_metadata(*writer));
  }

  Result<RenderOutput> render() {
    // The callback holds `this`, so the progress messages land in this session; it has to stay
    // alive until the render returns, which the call below ensures.
    RenderProgress p{.label = "demo", .set_message = [this](const std::string& m) { progress.push_back(m); }};
    return render_session(session, p);
  }
};

MetadataEvent geometry(std::uint32_t fps = 30) {
  return events::Geometry{.width = 64, .height = 48, .scale_factor = 2.0, .fps = fps};
}
// Takes JSON text instead of a typed value, so a test can give part of a configuration or a
// deliberately wrong one.
MetadataEvent config(const char* json) { return events::Config{.value = to_value_tree(parse_json(json).value())}; }

// Pins the log of a plain render line by line, together with the frame count that a pause leaves:
// 90 captured frames less the 15 from frame 30 up to 45 make 75.
TEST(RenderSession, RendersTheCapturedFramesWithoutThePausedStretch) {
  Session s;
  s.capture(3.0);
  s.record({geometry(), config(R"({"output":{"width":320,"height":240}})"), events::Navigated{.frame = 0},
            events::PauseStart{.frame = 30}, events::PauseStop{.frame = 45}, events::Navigated{.frame = 80}});
  LogLines log;
  auto out = s.render();
  ASSERT_TRUE(out) << out.error().chain();
  const auto infos = log.at(LogLevel::info), warnings = log.at(LogLevel::warn);

  EXPECT_EQ(out->output_path, s.session.output_video_path());
  EXPECT_EQ(out->size, std::filesystem::file_size(s.session.output_video_path()));
  EXPECT_EQ(out->width, 320u);
  EXPECT_EQ(out->height, 240u);
  EXPECT_EQ(out->fps, 30u);
  EXPECT_FALSE(std::filesystem::exists(s.session.video_only_path()));
  EXPECT_TRUE(std::filesystem::is_directory(s.session.chrome_dir()));

  // With `-count_frames` ffprobe decodes the stream and counts what comes out, so `nb_read_frames`
  // does not rest on a number written in the file's header.
  std::string probe = testing::run_shell(fmt::format(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=width,height,codec_name,r_frame_rate,nb_read_frames:format_tags=comment -of default=noprint_wrappers=1 "
      "'{}'",
      out->output_path.string()));
  for (const char* line : {"width=320", "height=240", "codec_name=h264", "r_frame_rate=30/1", "nb_read_frames=75",
                           "TAG:comment=Recorded with Tapeloom - https://github.com/tapeloom/tapeloom"})
    EXPECT_NE(probe.find(line), std::string::npos) << line << " in\n" << probe;

  std::vector<std::string> expected{
      "Rendering session: demo",
      "Loaded 6 metadata events",
      "Pause/resume: 1 range(s), 15 frames paused, remapping events",
      "Device profile: pointer_coarse=None mobile_ua=None → is_mobile=false (chrome=Macos)",
      "Source video: 64x48, 90 frames, 30.0 fps",
      "Render cache built (background, chrome, cursors pre-computed)",
      "Masks: 0 layer(s)",
      "Overlays: 0 layer(s)",
      "Project: 320x240 @ 30 fps",
      "Scale factor: 2",
      "Cursor: 1 waypoints, 0 click ripples, 0 drags",
      "DropFile: 0 gestures",
      "Caret: 0 position samples",
      "Keyboard: 0 key combo events",
      "Scroll: 0 gesture events",
      "Encoding to: " + s.session.output_video_path().string(),
  };
  // Two closing lines, the timing and the breakdown, follow the fixed ones. This check has to stop
  // the test when lines are missing, because the range and the index below would otherwise run
  // outside the list.
  ASSERT_GE(infos.size(), expected.size() + 2);
  EXPECT_EQ(std::vector<std::string>(infos.begin(), infos.begin() + expected.size()), expected);
  // The timings differ from run to run, so just the fixed beginnings of the last two lines are
  // compared.
  EXPECT_TRUE(infos[infos.size() - 2].starts_with("Render timing (75 frames, ")) << infos[infos.size() - 2];
  EXPECT_TRUE(infos.back().starts_with("Composite breakdown (")) << infos.back();
  EXPECT_TRUE(warnings.empty());
  // The last event, at captured frame 80, moves to 80 - 15 = 65 once the pause is taken out, and
  // 50 / 65 rounds to 77%. The count therefore follows the last event here, not the 75 frames
  // rendered.
  EXPECT_EQ(s.progress, (std::vector<std::string>{"demo · 77%"}));  // 50 of 65 frames
}

// R, G, B of pixel (x, y) of frame `n` of a video.
std::array<int, 3> video_pixel(const std::filesystem::path& video, int n, int x, int y) {
  // The comma in `eq(n\,5)` is escaped so that ffmpeg does not take it for the end of the filter.
  // The frame is converted to RGB before the crop, since a single pixel cannot be cut out of a
  // picture with halved colour planes.
  const std::string raw = testing::run_shell(fmt::format(
      "ffmpeg -v error -i 'file:{}' -vf 'select=eq(n\\,{}),format=rgb24,crop=1:1:{}:{}' -frames:v 1 -f rawvideo -pix_fmt rgb24 "
      "pipe:1",
      video.string(), n, x, y));
  // Anything but three bytes means the frame or pixel was not there. The -1 cannot pass the check
  // for a strong red in the test below.
  if (raw.size() != 3) return {-1, -1, -1};
  return {static_cast<unsigned char>(raw[0]), static_cast<unsigned char>(raw[1]), static_cast<unsigned char>(raw[2])};
}

TEST(RenderSession, OverlaysAndDropFileCardsAreDrawnAndUnreadableMediaOnlyWarn) {
  Session s;
  s.capture(1.0);
  int status = 0;
  const std::filesystem::path red = s.dir / "red.png";
  const std::string made = testing::run_shell(
      "ffmpeg -v error -y -f lavfi -i 'nullsrc=size=8x8,format=rgb24,geq=r=255:g=0:b=0' -frames:v 1 'file:" +
          red.string() + "' 2>&1",
      &status);
  ASSERT_EQ(status, 0) << made;
  // Makes a layer that is pinned to the canvas from frame 0. The rectangle is in fractions of the
  // canvas, so 0.25 is 80 pixels across and 60 down at 320x240.
  auto overlay = [](const char* id, OverlaySource source, NormalizedRect rect) {
    return events::OverlayCreate{.frame = 0, .id = id, .source = std::move(source), .anchor = OverlayAnchor::sticky,
                                 .rect = rect};
  };
  // Sets the layer's opacity to 1 from the first frame on, so that the picture is in full view
  // when the pixels are read.
  auto show = [](const char* id) {
    return events::OverlayKeyframe{.frame = 0, .id = id, .props = parse_json(R"({"opacity": 1})").value()};
  };
  // Neither file is created: the render has to go on without them and say so in a warning.
  const std::string missing = (s.dir / "missing.png").string(), gone = (s.dir / "gone.mp4").string();
  s.record({geometry(), config(R"({"output":{"width":320,"height":240}})"),
            overlay("logo", {OverlayImage{red.string()}}, {0, 0, 0.25, 0.25}), show("logo"),
            overlay("lost", {OverlayImage{missing}}, {0.5, 0.5, 0.25, 0.25}), show("lost"),
            overlay("clip", {OverlayVideo{gone, VideoOnEnd::loop}}, {0.5, 0, 0.25, 0.25}), show("clip"),
            events::DropFile{.frame = 5, .start = {0.1, 0.1}, .target = {0.4, 0.4, 0.2, 0.2},
                             .files = {{.kind = DropFileKind::doc, .ext = "pdf", .path = ""}},
                             .duration_ms = 100, .settle_ms = 100}});
  LogLines log;
  auto out = s.render();
  ASSERT_TRUE(out) << out.error().chain();
  const auto infos = log.at(LogLevel::info), warnings = log.at(LogLevel::warn);
  EXPECT_NE(std::find(infos.begin(), infos.end(), "Overlays: 3 layer(s)"), infos.end());
  EXPECT_NE(std::find(infos.begin(), infos.end(), "DropFile: 1 gestures"), infos.end());
  // One warning for the lost picture and one for the lost clip, in the order of their records. The
  // dropped document has an empty path and costs no warning.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].starts_with("overlay image '" + missing + "' failed to load: ")) << warnings[0];
  EXPECT_TRUE(warnings[1].starts_with("overlay video '" + gone + "' failed to open: ")) << warnings[1];
  // The sticky picture covers the top-left quarter of every frame.
  for (int n : {0, 20}) {
    // (30, 20) lies inside the 80x60 pixels of the "logo" layer. The bounds leave room for what
    // the lossy encode does to a pure red.
    const auto px = video_pixel(out->output_path, n, 30, 20);
    EXPECT_GT(px[0], 230) << n;
    EXPECT_LT(px[1], 30) << n;
    EXPECT_LT(px[2], 30) << n;
  }
}

TEST(RenderSession, MediaWarningsFollowTheLinesOfTheStepThatReadsThem) {
  // The cursor image is read while the compositor is made, the overlay's
  // picture right after the overlays are counted.
  Session s;
  s.capture(0.5);
  // Both paths name files that do not exist, so each read gives a warning whose place in the log
  // shows when it happened.
  const std::string cursor = (s.dir / "cursor.png").string(), picture = (s.dir / "picture.png").string();
  s.record({geometry(),
            config(fmt::format(R"({{"output":{{"width":320,"height":240}},"cursor":{{"preset":{{"default":{{"image":"{}"}}}}}}}})",
                               cursor).c_str()),
            events::OverlayCreate{.frame = 0, .id = "o", .source = {OverlayImage{picture}},
                                  .anchor = OverlayAnchor::sticky, .rect = {0, 0, 0.5, 0.5}},
            events::OverlayKeyframe{.frame = 0, .id = "o", .props = parse_json(R"({"opacity": 1})").value()}});
  // The plain capture is used here instead of `LogLines`, because the order between information
  // and warnings is the point and `at` would separate them.
  testing::LogCapture log;
  auto out = s.render();
  ASSERT_TRUE(out) << out.error().chain();
  std::vector<std::string> lines;
  for (const auto& line : log.lines()) lines.push_back(line.message);
  // Gives the position of the first line that starts with `prefix`. A missing line is reported
  // here and then counts as one past the end.
  auto index = [&](std::string_view prefix) {
    const auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    EXPECT_NE(it, lines.end()) << prefix;
    return it - lines.begin();
  };
  const auto source = index("Source video: "), cursor_warning = index("Cursor image could not be read, ");
  const auto cache = index("Render cache built"), overlays = index("Overlays: 1 layer(s)");
  const auto overlay_warning = index("overlay image '" + picture + "' failed to load: ");
  EXPECT_LT(source, cursor_warning);
  EXPECT_LT(cursor_warning, cache);
  // Directly after the count, with nothing in between: a picture read at any later step would
  // break this.
  EXPECT_EQ(overlay_warning, overlays + 1);
  EXPECT_LT(overlay_warning, index("Project: "));
  EXPECT_LT(overlay_warning, index("Scroll: "));
}

// Mesa's software Vulkan driver, where the GPU path runs on every machine.
std::string lavapipe_icd() {
  // The `error_code` form lets a directory that does not exist look like an empty one, so the
  // function returns an empty path and the test can say what to install.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/vulkan/icd.d", ec))
    if (entry.path().filename().string().starts_with("lvp_icd")) return entry.path().string();
  return {};
}

TEST(RenderSession, ABackgroundChangeIsDrawnOnTheGpuWhereThereIsOne) {
  const std::string icd = lavapipe_icd();
  ASSERT_FALSE(icd.empty()) << "Mesa's lavapipe is missing; scripts/install-deps.sh installs it";
  // The Vulkan loader knows both variables, `VK_ICD_FILENAMES` being the older name, so the
  // software driver is chosen whichever one it reads. They have to be set before the render first
  // starts Vulkan, and they stay in place until the test ends.
  testing::ScopedEnv driver_files("VK_DRIVER_FILES", icd), icd_filenames("VK_ICD_FILENAMES", icd),
      enabled("TAPELOOM_DISABLE_GPU_BG", std::nullopt);
  Session s;
  s.capture(1.0);
  // The target gradient has a half-transparent stop (alpha 80 in hex, 128 of 255), so the change
  // also takes a colour with alpha through this path.
  const char* to = R"({"type":"gradient","gradient":{"type":"linear","angle":90,)"
                   R"("stops":[{"color":"#ff0000","position":0},{"color":"#0000ff80","position":1}]}})";
  s.record({geometry(),
            config(R"({"output":{"width":320,"height":240},"background":{"type":"gradient","gradient":)"
                   R"({"type":"linear","angle":90,"stops":[{"color":"#000000","position":0},)"
                   R"({"color":"#ffffff","position":1}]}}})"),
            events::BackgroundChange{.frame = 5, .target = to_value_tree(parse_json(to).value()), .transition_ms = 500}});
  LogLines log;
  auto out = s.render();
  ASSERT_TRUE(out) << out.error().chain();
  const auto infos = log.at(LogLevel::info);
  const auto ready = std::find_if(infos.begin(), infos.end(),
                                  [](const std::string& m) { return m.starts_with("GPU background renderer ready ("); });
  ASSERT_NE(ready, infos.end());
  // A single change record gives a timeline of two keyframes. The part in brackets depends on the
  // machine, so just the beginning and the end of the line are compared.
  EXPECT_TRUE(ready->ends_with(") — animated bg timeline with 2 keyframes")) << *ready;
  EXPECT_TRUE(log.at(LogLevel::warn).empty());
}

TEST(RenderSession, EmptyMetadataRendersWithTheDefaults) {
  Session s;
  s.capture(0.2);
  // An empty file is not the same as a missing one: here the render goes ahead with default
  // values, while a missing file is an error that `FailuresNameTheStepThatFailed` checks.
  testing::write_file(s.session.metadata_path(), "");
  LogLines log;
  auto out = s.render();
  ASSERT_TRUE(out) << out.error().chain();
  const auto infos = log.at(LogLevel::info), warnings = log.at(LogLevel::warn);
  EXPECT_EQ(out->width, 1920u);
  EXPECT_EQ(out->height, 1080u);
  EXPECT_EQ(out->fps, 30u);
  // The second information line, right after the one that names the session.
  EXPECT_EQ(infos.at(1), "Loaded 0 metadata events");
  EXPECT_NE(std::find(infos.begin(), infos.end(), "Scale factor: 2"), infos.end());
  // Six frames are too few for a progress message; in the first test of this file the single
  // message comes at 50 frames.
  EXPECT_TRUE(s.progress.empty());
}

TEST(RenderSession, PhoneSessionRendersInsideAPhoneBodyWithBadges) {
  // A 64 x 128 capture at scale 2 is a 32 x 64 CSS page (aspect 2): on a
  // 320 x 240 canvas (padding 10) the body spans x 102..218 with a 6-pixel
  // bezel, the screen from x 108.
  Session s;
  // Taller than wide, unlike the default capture, so that the page has the shape of a phone's
  // screen.
  s.capture(0.5, 64, 128);
  // The cues come at frames 2 and 3 and the picture is read at frame 5, so both are in effect. A
  // fade of 100 frames is longer than the 15-frame video, which keeps the key badge visible, and
  // the cursor is hidden so that it cannot cover a sampled pixel.
  s.record({events::Geometry{.width = 64, .height = 128, .scale_factor = 2.0, .fps = 30},
            config(R"({"output":{"width":320,"height":240},"chrome":{"style":"phone"},)"
                   R"("background":{"type":"solid","color":"#ffffff"},)"
                   R"("keyboard":{"scale":1,"theme":"dark","fade_duration_frames":100},"cursor":{"visible":false}})"),
            events::KeyCombo{.frame = 2, .keys = {"\xe2\x8c\x98", "K"}},
            events::StatusBarColor{.frame = 3, .color = events::Rgba8{200, 30, 30, 255}}});
  LogLines log;
  auto out = s.render();
  ASSERT_TRUE(out) << out.error().chain();
  const auto infos = log.at(LogLevel::info);
  EXPECT_NE(std::find(infos.begin(), infos.end(), "Keyboard: 1 key combo events"), infos.end());

  int status = 0;
  const std::string rgb = testing::run_shell(fmt::format(
      "ffmpeg -v error -i '{}' -vf 'select=eq(n\\,5)' -frames:v 1 -f rawvideo -pix_fmt rgb24 -",
      out->output_path.string()), &status);
  ASSERT_EQ(status, 0);
  // One whole frame of three bytes per pixel, 230400 in total. The pointer arithmetic in `at`
  // relies on that size, so a shorter result has to stop the test here.
  ASSERT_EQ(rgb.size(), 320u * 240 * 3);
  const auto at = [&](int x, int y) {
    // Pixels lie row after row: (104, 120) starts at byte (120 × 320 + 104) × 3 = 115512.
    const auto* p = reinterpret_cast<const std::uint8_t*>(rgb.data()) + (y * 320 + x) * 3;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // Compares channel by channel with a tolerance of 24, because encoding stores colour at half
  // resolution and blurs it near the thin edges sampled here.
  const auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
    for (int c = 0; c < 3; ++c)
      if (std::abs(got[c] - want[c]) > 24) return false;
    return true;
  };
  // x 104 lies between the body's edge at 102 and the screen's at 108, and the x 60 of the next
  // check lies outside the body.
  EXPECT_TRUE(near(at(104, 120), {26, 26, 28}));    // the bezel
  EXPECT_TRUE(near(at(60, 120), {255, 255, 255}));  // the background beside the phone
  EXPECT_TRUE(near(at(125, 18), {200, 30, 30}));    // the status band in the cue's colour
  // One row of dark caps, rows 168..199, centred: about 119..200 wide. Its
  // fill (alpha 190) darkens whatever lies below.
  for (int c : at(122, 184)) EXPECT_LT(c, 110);
}

// The picture is composed at 160x120 and scaled up to 320x240. The result reports the encoded
// size, while the log names both.
TEST(RenderSession, VirtualDisplayComposesSmallerAndEncodesTheOutputSize) {
  Session s;
  s.capture(0.2);
  s.record({geometry(), config(R"({"output":{"width":320,"height":240,"virtual_display_width":160,)"
                               R"("virtual_display_height":120}})")});
  LogLines log;
  auto out = s.render();
  ASSERT_TRUE(out) << out.error().chain();
  const auto infos = log.at(LogLevel::info), warnings = log.at(LogLevel::warn);
  EXPECT_EQ(out->width, 320u);
  EXPECT_EQ(out->height, 240u);
  EXPECT_NE(std::find(infos.begin(), infos.end(), "Project: 160x120 virtual display → 320x240 output @ 30 fps"),
            infos.end());
}

TEST(RenderSession, UnreadableLinesAreSkippedWithTheirLineNumber) {
  Session s;
  s.capture(0.2);
  testing::write_file(s.session.metadata_path(),
                      "\n   \n{\"type\":\"navigated\",\"frame\":1}\r\nnot json\n{\"type\":\"nope\",\"frame\":1}\n"
                      "\xff\xfe\n{\"type\":\"navigated\",\"frame\":2}\n");
  LogLines log;
  auto out = s.render();
  ASSERT_TRUE(out) << out.error().chain();
  const auto infos = log.at(LogLevel::info), warnings = log.at(LogLevel::warn);
  EXPECT_EQ(infos.at(1), "Loaded 2 metadata events");
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_TRUE(warnings[0].starts_with("Skipping metadata.jsonl line 4: ")) << warnings[0];
  EXPECT_TRUE(warnings[1].starts_with("Skipping metadata.jsonl line 5: ")) << warnings[1];
  // A line with bytes that are not UTF-8 costs that line only.
  EXPECT_EQ(warnings[2], "Skipping metadata.jsonl line 6: stream did not contain valid UTF-8");
}

// Each case prepares a session that breaks at one step and gives the error expected from it, so
// the table also shows which check comes first when several could apply.
TEST(RenderSession, FailuresNameTheStepThatFailed) {
  struct Case {
    const char* name;
    // Builds the broken session, including any fake program under `bin`. It runs before PATH is
    // changed, so its own calls to ffmpeg reach the real one.
    std::function<void(Session&)> setup;
    std::string error;  // "{dir}" stands for the session directory
    // Set where the rest of the message comes from ffprobe, ffmpeg or a parser, whose wording is
    // not pinned here.
    bool prefix_only = false;
  } cases[] = {
      {"no metadata", [](Session& s) { s.capture(0.2); },
       "metadata.jsonl not found at {dir}/metadata.jsonl. Run `tapeloom record` first."},
      {"no video", [](Session& s) { s.record({geometry()}); },
       "intermediate.mov not found at {dir}/intermediate.mov. Run `tapeloom record` first."},
      {"metadata that is a FIFO",
       [](Session& s) {
         s.capture(0.2);
         // Opening a FIFO for reading blocks until something opens it for writing, so a render
         // that opened the file without first looking at its type would hang here instead of
         // failing.
         ASSERT_EQ(::mkfifo(s.session.metadata_path().c_str(), 0600), 0);
       },
       "failed to read metadata.jsonl: {dir}/metadata.jsonl is not a regular file"},
      {"video that is a FIFO",
       [](Session& s) {
         // The same for the video, which has to be refused before ffprobe or ffmpeg is left
         // waiting on it.
         ASSERT_EQ(::mkfifo(s.session.intermediate_path().c_str(), 0600), 0);
         s.record({geometry()});
       },
       "failed to open intermediate.mov: video file is not a regular file: {dir}/intermediate.mov"},
      {"paused throughout",
       [](Session& s) {
         s.capture(0.2);
         // The pause runs far past the 6 frames of the 0.2 s capture, so no frame is left over.
         s.record({geometry(), events::PauseStart{.frame = 0}, events::PauseStop{.frame = 1000}});
       },
       "no frames to render: 6 frames decoded, 6 of them paused"},
      {"decoder that dies midway",
       [](Session& s) {
         // One 64x48 frame in 4:2:0 takes 64 × 48 × 3 / 2 = 4608 bytes, so the script below lets
         // 9216 bytes through and then exits with 1. It catches the decoder by the "pipe:1" among
         // its arguments and calls the real program by its full path, since the bare name would
         // find the script again.
         s.capture(0.5);
         s.record({geometry()});
         // Two 64x48 frames (planar 4:2:0, as the capture stores them), then
         // the decoder fails.
         testing::write_script(s.dir.path() / "bin", "ffmpeg",
                               "case \"$*\" in\n"
                               "  *pipe:1*) /usr/bin/ffmpeg \"$@\" | head -c 9216; exit 1 ;;\n"
                               "  *) exec /usr/bin/ffmpeg \"$@\" ;;\n"
                               "esac\n");
       },
       "ffmpeg decoder failed after 2 of 15 frames of {dir}/intermediate.mov: exit status: 1", true},
      {"video that is not a video",
       [](Session& s) {
         testing::write_file(s.session.intermediate_path(), "not a movie");
         s.record({geometry()});
       },
       "failed to open intermediate.mov: ffprobe failed: [mov,mp4", true},
      {"override of the wrong type",
       [](Session& s) {
         s.capture(0.2);
         s.record({geometry(), config(R"({"output":{"width":"wide"}})")});
       },
       "failed to apply config overrides: ", true},
      {"capture rate 0",
       [](Session& s) {
         s.capture(0.2);
         // The zero comes from the geometry record, not from the video file, which really runs at
         // 30 fps.
         s.record({geometry(0)});
       },
       "failed to open intermediate.mov: cannot decode {dir}/intermediate.mov at a frame rate of 0 fps"},
      {"invalid configuration",
       [](Session& s) {
         s.capture(0.2);
         s.record({geometry(), config(R"({"version":2})")});
       },
       "config validation failed: ", true},
      {"no output size",
       [](Session& s) {
         s.capture(0.2);
         s.record({geometry(), config(R"({"output":{"width":0}})")});
       },
       "config validation failed: ", true},
      {"output size beyond any canvas",
       [](Session& s) {
         s.capture(0.2);
         // Each side still fits in 32 bits, and their product, 1.6e19, just fits in 64; with four
         // bytes to a pixel it no longer would. The size limit therefore has to hold without being
         // fooled by a product that wraps around.
         s.record({geometry(), config(R"({"output":{"width":4000000000,"height":4000000000}})")});
       },
       "output canvas: image of 4000000000x4000000000 pixels is too large (limit 1024 MiB)"},
  };
  for (auto& c : cases) {
    Session s;
    c.setup(s);
    // The directory exists just for the case that writes a script into it; for the others the
    // search falls through to the real programs.
    testing::PathPrepend path(s.dir.path() / "bin");
    auto out = s.render();
    ASSERT_FALSE(out) << c.name;
    std::string expected = c.error;
    // Replaces the placeholder wherever it stands, five characters at a time. The loop ends
    // because the session's path does not itself contain "{dir}".
    for (std::size_t at; (at = expected.find("{dir}")) != std::string::npos;)
      expected.replace(at, 5, s.session.path.string());
    if (c.prefix_only) EXPECT_TRUE(out.error().chain().starts_with(expected)) << c.name << ": " << out.error().chain();
    else EXPECT_EQ(out.error().chain(), expected) << c.name;
  }
}

TEST(RenderSession, EncoderFailureCarriesWhatFfmpegSaid) {
  Session s;
  s.capture(0.5);
  s.record({geometry(), config(R"({"output":{"width":320,"height":240}})")});
  // The encoder is recognised by "pipe:0", the frames it reads from its input. The fake reads them
  // to the end before failing, so the writes succeed and the error has to come from the exit
  // status and the text on stderr.
  testing::write_script(s.dir.path() / "bin", "ffmpeg",
                        "case \"$*\" in\n"
                        "  *pipe:0*) cat > /dev/null; echo 'Conversion failed!' >&2; exit 1 ;;\n"
                        "  *) exec /usr/bin/ffmpeg \"$@\" ;;\n"
                        "esac\n");
  testing::PathPrepend path(s.dir.path() / "bin");
  auto out = s.render();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().chain(), "FFmpeg encoder failed: ffmpeg exited with status: exit status: 1: Conversion failed!");
}

// A picture encode that fails fails the render and leaves only the
// recording: neither the video nor the picture-only file of a session with
// sound stays in the session folder, half-written or cut short.
TEST(RenderSession, AFailedEncodeLeavesOnlyTheRecording) {
  // As the tool does: an encoder that stops reading fails a write, not the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Each fake encodes as ffmpeg would ("encode"), then spoils its file.
  const std::string encode = "for a; do out=\"$a\"; done; /usr/bin/ffmpeg \"$@\" || exit 1; ";
  // The scripts take the last argument as the output file: the loop in `encode` overwrites `out`
  // until that one is left. The cases cover an exit with an error, an encoder that stops reading,
  // and exits with 0 that leave a damaged file, so the render has to open the file and count its
  // frames instead of relying on the exit status.
  struct Case {
    const char* name;
    std::string script;
    bool sound;
    std::string error;  // {out}: the file the encoder wrote
  } cases[] = {
      {"exits 1 after a part of the file",
       encode + "head -c 1000 \"$out\" > \"$out.cut\"; mv \"$out.cut\" \"$out\"; "
                "echo 'Error writing trailer of pipe: No space left on device' >&2; exit 1",
       false,
       "FFmpeg encoder failed: ffmpeg exited with status: exit status: 1: Error writing trailer of pipe: No space left "
       "on device"},
      {"stops reading half-way",
       "for a; do out=\"$a\"; done; head -c 200000 > \"$out\"; echo 'No space left on device' >&2; exit 1", true,
       "failed to write frame to ffmpeg: ffmpeg exited with status: exit status: 1: No space left on device"},
      {"exits 0 with a file cut short",
       encode + "head -c 1000 \"$out\" > \"$out.cut\"; mv \"$out.cut\" \"$out\"; exit 0", false,
       "FFmpeg encoder failed: {out} does not open: Invalid data found when processing input"},
      {"exits 0 with the picture of a session with sound cut short",
       encode + "head -c 1000 \"$out\" > \"$out.cut\"; mv \"$out.cut\" \"$out\"; exit 0", true,
       "FFmpeg encoder failed: {out} does not open: Invalid data found when processing input"},
      {"exits 0 with frames missing",
       encode + "/usr/bin/ffmpeg -v error -y -i \"$out\" -frames:v 5 -c copy \"$out.cut.mp4\" && "
                "mv \"$out.cut.mp4\" \"$out\"; exit 0",
       false, "FFmpeg encoder failed: {out} holds 5 of 15 frames"},
  };
  for (const Case& c : cases) {
    Session s;
    s.capture(0.5);
    std::vector<MetadataEvent> events{geometry(), config(R"({"output":{"width":320,"height":240}})")};
    // A sound makes the picture go to a file of its own first, so these cases spoil the
    // picture-only file instead of the finished video.
    if (c.sound) {
      testing::make_sound(s.dir / "click.wav", "sine=f=8000", 0.1);
      events.push_back(events::Sfx{.frame = 3, .path = (s.dir / "click.wav").string(), .duration_ms = 100});
    }
    s.record(events);
    // The case's script is placed in the branch for the encoder; decoding and the other calls
    // still reach the real ffmpeg.
    testing::write_script(s.dir.path() / "bin", "ffmpeg",
                          "case \"$*\" in\n  *pipe:0*) " + c.script +
                              " ;;\n"
                              "  *) exec /usr/bin/ffmpeg \"$@\" ;;\n"
                              "esac\n");
    testing::PathPrepend path(s.dir.path() / "bin");
    auto out = s.render();
    ASSERT_FALSE(out) << c.name;
    // Where the encoder was told to write, which is the path the error has to name.
    const std::filesystem::path written =
        c.sound ? s.session.video_only_path() : s.session.output_video_path();
    std::string expected = c.error;
    if (auto at = expected.find("{out}"); at != std::string::npos) expected.replace(at, 5, written.string());
    EXPECT_EQ(out.error().chain(), expected) << c.name;
    // Both files are checked in every case, whichever of them the encoder wrote, so a leftover
    // under the other name is noticed too.
    EXPECT_FALSE(std::filesystem::exists(s.session.output_video_path())) << c.name;
    EXPECT_FALSE(std::filesystem::exists(s.session.video_only_path())) << c.name;
    EXPECT_TRUE(std::filesystem::exists(s.session.intermediate_path())) << c.name;
    EXPECT_TRUE(std::filesystem::exists(s.session.metadata_path())) << c.name;
  }
}

// R, G, B of pixel (x, y) of frame `n` of a rendered video (x and y even).
std::array<int, 3> rendered_pixel(const std::filesystem::path& video, int n, int x, int y) {
  // Reads a block of 2x2 pixels, 12 bytes of RGB, and returns the first of the four.
  const std::string rgb = testing::run_shell(fmt::format(
      "ffmpeg -v error -i '{}' -vf 'select=eq(n\\,{}),format=rgb24,crop=2:2:{}:{}' -frames:v 1 -f rawvideo -pix_fmt rgb24 -",
      video.string(), n, x, y));
  if (rgb.size() != 12) return {-1, -1, -1};
  return {static_cast<unsigned char>(rgb[0]), static_cast<unsigned char>(rgb[1]), static_cast<unsigned char>(rgb[2])};
}

// Goes through the metadata reader, so the cues below are written as they would stand in a line of
// metadata.jsonl. The text has to be a valid event.
MetadataEvent json_event(const char* line) { return read_metadata_event(line).value(); }

// A white page on a blue background, 320 × 240, without a title bar: each
// layer's cue changes a pixel of the padding (2, 2) or of the page's middle.
TEST(RenderSession, EveryLayerReachesThePixels) {
  // The first case, without cues, gives the base: blue corner, white middle. The zoom pushes the
  // padding out of view, so the corner turns white. The red mask covers 0.25 to 0.75 of the canvas
  // and so the middle, while the inverted one darkens what lies outside its rectangle and so the
  // corner. The background change touches just the padding.
  struct Case {
    const char* name;
    std::vector<const char*> cues;
    std::array<int, 3> corner, middle;
  } cases[] = {
      {"nothing", {}, {0, 0, 255}, {255, 255, 255}},
      {"zoom into the page", {R"({"type":"frame","frame":0,"rect":{"x":0.4,"y":0.4,"w":0.2,"h":0.2},"framing":"cover","transition_ms":0})"},
       {255, 255, 255}, {255, 255, 255}},
      {"blur mask, red", {R"({"type":"mask_create","frame":0,"id":"m","rect":{"x":0.25,"y":0.25,"w":0.5,"h":0.5},"border_radius":[0,0,0,0],"color":[255,0,0,255],"blur":0.2,"distance":0,"feather":0,"inverted":false,"z":0})",
                          R"({"type":"mask_keyframe","frame":0,"id":"m","props":{"opacity":1},"transition_ms":0})"},
       {0, 0, 255}, {255, 0, 0}},
      {"spotlight, black", {R"({"type":"mask_create","frame":0,"id":"s","rect":{"x":0.25,"y":0.25,"w":0.5,"h":0.5},"border_radius":[0,0,0,0],"color":[0,0,0,255],"blur":0,"distance":0,"feather":0,"inverted":true,"z":0})",
                            R"({"type":"mask_keyframe","frame":0,"id":"s","props":{"opacity":1},"transition_ms":0})"},
       {0, 0, 0}, {255, 255, 255}},
      {"background change", {R"({"type":"background_change","frame":0,"target":{"color":"#00ff00"},"transition_ms":0})"},
       {0, 255, 0}, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    Session s;
    // 640x480 has the same shape as the 320x240 output, and 0.3 s gives 9 frames, so frame 4, read
    // below, exists.
    s.capture(0.3, 640, 480, "color=c=white:");
    std::vector<MetadataEvent> events{
        geometry(), config(R"({"output":{"width":320,"height":240},"chrome":{"style":"none"},)"
                           R"("background":{"type":"solid","color":"#0000ff"},"cursor":{"visible":false}})")};
    for (const char* cue : c.cues) events.push_back(json_event(cue));
    s.record(events);
    auto out = s.render();
    ASSERT_TRUE(out) << c.name << ": " << out.error().chain();
    auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
      // Flat areas are sampled, away from edges, so 12 steps per channel are enough for the
      // encoder's losses.
      for (int i = 0; i < 3; ++i)
        if (std::abs(got[i] - want[i]) > 12) return false;
      return true;
    };
    // (2, 2) lies in the padding around the page and (160, 120) is the centre of the canvas.
    const auto corner = rendered_pixel(out->output_path, 4, 2, 2), middle = rendered_pixel(out->output_path, 4, 160, 120);
    EXPECT_TRUE(near(corner, c.corner)) << c.name << ": corner " << corner[0] << "," << corner[1] << "," << corner[2];
    EXPECT_TRUE(near(middle, c.middle)) << c.name << ": middle " << middle[0] << "," << middle[1] << "," << middle[2];
  }
}

// A page of one colour on a background of the same colour, rendered in HD,
// comes back from the video within 2 steps of its colour: decoded by ffmpeg
// as the stream's colour description says, and as a player that ignores the
// description decodes HD (BT.709, limited range). The page is recorded
// without loss here (RGB), so that the render's colours alone are measured.
TEST(RenderSession, APagesColourComesBackFromTheVideo) {
  Session s;
  int status = 0;
  // PNG frames in RGB replace the usual H.264 capture: an encode with 4:2:0 colour would shift the
  // page's colour before the render had even read it.
  const std::string made = testing::run_shell(
      fmt::format("ffmpeg -v error -y -f lavfi -i color=c=0x3b5bdb:size=640x480:rate=30:duration=0.3,format=rgb24 "
                  "-c:v png 'file:{}' 2>&1",
                  s.session.intermediate_path().string()),
      &status);
  ASSERT_EQ(status, 0) << made;
  s.record({geometry(), config(R"({"output":{"width":1280,"height":720},"chrome":{"style":"none"},)"
                               R"("background":{"type":"solid","color":"#3b5bdb"},"cursor":{"visible":false}})")});
  auto out = s.render();
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(testing::probe_video(out->output_path).colour, "tv/bt709/bt709/bt709");
  // The first filter lets ffmpeg follow the stream's own description, the second forces BT.709 in
  // limited range. The two agree when the pixels were converted with the same matrix that the
  // description names.
  for (const char* decode : {"format=rgb24", "scale=in_color_matrix=bt709:in_range=tv,format=rgb24"}) {
    for (const auto& [what, x, y] : {std::tuple{"background", 2, 2}, {"page", 640, 360}}) {
      const std::string rgb = testing::run_shell(
          fmt::format("ffmpeg -v error -i 'file:{}' -vf 'select=eq(n\\,4),{},crop=2:2:{}:{}' -frames:v 1 "
                      "-f rawvideo -pix_fmt rgb24 pipe:1",
                      out->output_path.string(), decode, x, y));
      ASSERT_EQ(rgb.size(), 12u) << decode;
      // The shift picks the channels of 0x3b5bdb in order: 16 gives 0x3b (59), 8 gives 0x5b (91)
      // and 0 gives 0xdb (219).
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(static_cast<unsigned char>(rgb[c]), (0x3b5bdb >> (16 - 8 * c)) & 0xff, 2)
            << what << ", channel " << c << ", " << decode;
    }
  }
}

// Runs the command-line tool as a process of its own, to check what the tests above cannot see:
// its exit status and the line it prints.
TEST(RenderSessionTool, RendersAGivenSessionDirectory) {
  Session s;
  s.capture(0.2);
  s.record({geometry(), config(R"({"output":{"width":160,"height":120}})")});
  int status = 0;
  std::string out = testing::run_shell(
      fmt::format("'{}' '{}' 2>/dev/null", (testing::tools_dir() / "render_session_dir").string(), s.session.path.string()),
      &status);
  EXPECT_EQ(status, 0);
  // Stderr is thrown away by the command, so this line has to come from stdout, where a script
  // would read it: the path first, then a space, then the details.
  EXPECT_TRUE(out.starts_with(s.session.output_video_path().string() + " ")) << out;
  EXPECT_NE(out.find(" 160x120 @ 30 fps"), std::string::npos) << out;
}

}  // namespace
}  // namespace tapeloom
