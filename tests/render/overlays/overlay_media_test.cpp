/*
 * Loads the images and clips that overlay layers show, advances the clips frame by frame, and
 * checks the picture, the decoder and the memory each layer has at every step.
 * load_overlay_sources gives one entry per layer in layer order, advance_overlay_videos moves the
 * clips to an output frame, and overlay_draw_records or plan_overlays then picks the visible ones
 * by z. The frames have to be visited in rising order, and records are made after the advance
 * because they point into the media. Clips come from a real ffmpeg, sometimes behind a wrapper
 * that cuts the stream short.
 */
#include "render/overlays/overlay_media.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <stdexcept>

#include "core/json_value.hpp"
#include "render/allocation_counter.hpp"
#include "render/compositor.hpp"
#include "render/frame_plan.hpp"
#include "support/log_capture.hpp"
#include "render/pixel_fixtures.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

namespace fs = std::filesystem;
using testing::pixel_at;

// A 16x12 clip at 30 fps whose frame k is the colour (4k, 255 - 4k, 128),
// stored losslessly so that every frame tells its number.
void make_numbered_clip(const fs::path& path, double seconds) {
  // Red is 4 times the frame number and has to stay within a byte, so a clip must have fewer than
  // 64 frames. The longest one used is 2 seconds, whose last frame 59 has red 236.
  int status = 0;
  const std::string out = testing::run_shell(
      "ffmpeg -v error -y -f lavfi -i \"nullsrc=size=16x12:rate=30:duration=" + std::to_string(seconds) +
          ",format=rgb24,geq=r='4*N':g='255-4*N':b='128'\" -c:v png -pix_fmt rgb24 'file:" + path.string() +
          "' 2>&1",
      &status);
  // An exception ends the whole test, whereas a fatal assertion in a helper would only leave the
  // helper.
  if (status != 0) throw std::runtime_error("fixture clip failed: " + out);
}

// An 8x6 PNG of one exact colour.
void make_png(const fs::path& path, int r, int g, int b) {
  int status = 0;
  const std::string out = testing::run_shell(
      "ffmpeg -v error -y -f lavfi -i \"nullsrc=size=8x6,format=rgb24,geq=r=" + std::to_string(r) +
          ":g=" + std::to_string(g) + ":b=" + std::to_string(b) + "\" -frames:v 1 'file:" + path.string() + "' 2>&1",
      &status);
  if (status != 0) throw std::runtime_error("fixture image failed: " + out);
}

OverlayLayerConfig video_layer(const fs::path& path, VideoOnEnd on_end, std::uint64_t created = 60) {
  OverlayLayerConfig l;
  l.id = "clip";
  l.source.kind = OverlayVideo{path.string(), on_end};
  // Two keyframes share the creation frame: the first sets the rect and z at opacity 0, the second
  // only raises the opacity, without a transition. Tests that need a layer hidden at first change
  // the second one.
  l.keyframes.push_back({.frame = created, .opacity = 0.0, .rect = NormalizedRect{0, 0, 1, 1}, .z = 0.0});
  l.keyframes.push_back({.frame = created, .opacity = 1.0});  // shown from its creation
  return l;
}

// A held clip created at frame 0 whose layer first shows at frame 50.
OverlayLayerConfig late_shown_layer(const fs::path& path) {
  OverlayLayerConfig l = video_layer(path, VideoOnEnd::hold, 0);
  // Cancelling the immediate showing keeps the clip's own clock running from frame 0 while nothing
  // is visible until 50.
  l.keyframes[1].opacity = 0.0;
  l.keyframes.push_back({.frame = 50, .opacity = 1.0});
  return l;
}

OverlayLayerConfig image_layer(const std::string& path, double z = 0) {
  OverlayLayerConfig l;
  // The path doubles as the id, so layers of the same file also share their id.
  l.id = path;
  l.source.kind = OverlayImage{path};
  l.keyframes.push_back({.frame = 0, .opacity = 1.0, .rect = NormalizedRect{0, 0, 1, 1}, .z = z});
  return l;
}

// What a clip shows at each frame: the frame number it displays, -1 before
// its first frame, -2 when hidden.
int shown(const OverlayMedia& m) {
  // Hidden is tested first because a clip that has ended may still hold a frame. The result for a
  // visible clip is the pixel's lowest byte, its red value, so it is compared with frame_colour(k)
  // and not with k itself.
  if (m.hidden) return -2;
  if (!m.has_frame) return -1;
  return pixel_at(m.pixels, 0, 0) & 0xff;
}
int frame_colour(int k) { return 4 * k; }

// Filters by level and by target, so that messages from other parts of the program do not upset
// the exact counts below.
std::vector<std::string> warnings(const testing::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& l : log.lines())
    if (l.level == LogLevel::warn && l.target == "tapeloom::render") out.push_back(l.message);
  return out;
}

// Real ffmpeg behind a wrapper first on PATH that notes its arguments and
// passes on at most `bytes` of the decoded stream (all without a limit).
struct FfmpegWrapper {
  testing::TempDir dir;
  // Optional because the search path may change only after the real program was looked up and the
  // script written. Being declared after the directory, it is also destroyed before it.
  std::optional<testing::PathPrepend> path;
  explicit FfmpegWrapper(std::optional<std::size_t> bytes) {
    // The lookup has to come before the wrapper's directory is put on PATH, otherwise the script
    // would find and call itself.
    const std::string real = testing::run_shell("command -v ffmpeg");
    // head ends after that many bytes, so the reader sees a stream that stops early, as from a
    // damaged file.
    const std::string limit = bytes ? " | head -c " + std::to_string(*bytes) : "";
    // Each argument goes on a line of its own, appended to a file beside the script, so one log
    // covers every launch. The lookup's output is cut at its newline before it is quoted.
    testing::write_script(dir.path(), "ffmpeg",
                          "printf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/args\"\n\"" +
                              real.substr(0, real.find('\n')) + "\" \"$@\"" + limit + "\n");
    path.emplace(dir.path());
  }
  std::string args() const { return testing::read_file(dir / "args"); }
};

TEST(OverlayMedia, ImagesLoadByExtensionAndFailuresBecomeTransparentWithOneWarning) {
  testing::TempDir dir;
  make_png(dir / "ok.png", 255, 0, 0);
  // The copies hold the same valid picture, so the name alone decides whether they load. Upper
  // case is accepted; a text extension or none is not.
  fs::copy_file(dir / "ok.png", dir / "SHOUT.PNG");
  fs::copy_file(dir / "ok.png", dir / "notes.txt");
  fs::copy_file(dir / "ok.png", dir / "noext");
  fs::create_directory(dir / "folder.png");
  testing::write_file(dir / "broken.png", "not a picture");
  const std::string p = dir.path().string() + "/";
  const std::vector<OverlayLayerConfig> layers{image_layer(p + "ok.png"),     image_layer(p + "SHOUT.PNG"),
                                               image_layer(p + "notes.txt"),  image_layer(p + "noext"),
                                               image_layer(p + "folder.png"), image_layer(p + "broken.png"),
                                               image_layer(p + "missing.webp")};
  testing::LogCapture log;
  const auto media = load_overlay_sources(layers, 30);
  // A failed source keeps its place in the list, since media and layers are matched by index.
  ASSERT_EQ(media.size(), layers.size());
  for (std::size_t i : {0, 1}) {
    EXPECT_EQ(media[i].kind, OverlayMedia::Kind::image);
    EXPECT_EQ(media[i].pixels.width, 8u);
    EXPECT_EQ(pixel_at(media[i].pixels, 3, 3), rgba_word(255, 0, 0));
  }
  // The placeholder is a single transparent pixel, so later code can treat it like any picture.
  for (std::size_t i = 2; i < media.size(); ++i) {
    EXPECT_EQ(media[i].kind, OverlayMedia::Kind::placeholder) << i;
    EXPECT_EQ(media[i].pixels.width, 1u);
    EXPECT_EQ(pixel_at(media[i].pixels, 0, 0), 0u);
  }
  const auto w = warnings(log);
  // One warning per failed layer, in layer order. The last two are checked only by their
  // beginnings, as the rest of the text is not fixed here.
  ASSERT_EQ(w.size(), 5u);
  EXPECT_EQ(w[0], "overlay image '" + p + "notes.txt' failed to load: " + p +
                      "notes.txt: unsupported image extension \"txt\"; using transparent placeholder");
  EXPECT_EQ(w[1], "overlay image '" + p + "noext' failed to load: " + p +
                      "noext: the file name has no image extension; using transparent placeholder");
  EXPECT_EQ(w[2], "overlay image '" + p + "folder.png' failed to load: " + p +
                      "folder.png is not a regular file; using transparent placeholder");
  EXPECT_TRUE(w[3].starts_with("overlay image '" + p + "broken.png' failed to load: ")) << w[3];
  EXPECT_TRUE(w[4].starts_with("overlay image '" + p + "missing.webp' failed to load: cannot open")) << w[4];
}

TEST(OverlayMedia, AFileShownByManyLayersIsDecodedOnceAndEachWindowFitsWhatItCovers) {
  testing::TempDir dir;
  make_png(dir / "dot.png", 0, 255, 0);
  const std::string path = (dir / "dot.png").string();
  std::vector<OverlayLayerConfig> layers{image_layer(path), image_layer(path), image_layer(path), image_layer(path)};
  layers[0].keyframes[0].rect = NormalizedRect{0, 0, 0.1, 0.05};  // sticky: 192 x 54 of 1920 x 1080
  layers[1].keyframes[0].rect = NormalizedRect{0, 0, 0.1, 0.05};  // growing to 0.2 x 0.1
  layers[1].keyframes.push_back({.frame = 10, .rect = NormalizedRect{0, 0, 0.2, 0.1}, .transition_ms = 500});
  layers[2].anchor = OverlayAnchor::relative;  // 0.25 of a 1280 x 720 content, zoomed up to 2 times
  layers[2].keyframes[0].rect = NormalizedRect{0.5, 0.5, 0.25, 0.25};
  layers[3].anchor = OverlayAnchor::relative;  // the whole content, zoomed: the canvas at most
  auto media = load_overlay_sources(layers, 30);
  for (const OverlayMedia& m : media) {
    ASSERT_EQ(m.kind, OverlayMedia::Kind::image);
    EXPECT_EQ(m.pixels.data, media[0].pixels.data);
  }
  // Exactly four owners, one per layer: the loader keeps no reference once it has returned.
  EXPECT_EQ(media[0].image.use_count(), 4);
  // The arguments are the canvas size, the content size and the largest zoom. A window is planned
  // for the largest rect among the layer's keyframes, so it never has to grow while an overlay
  // does.
  plan_overlay_windows(media, OverlayTrack::build(layers, 30), 1920, 1080, 1280, 720, 2.0);
  // 192 x 54 plus a margin of two pixels each way, at four bytes per pixel. The growing layer is
  // planned from its final 384 x 108 in the same manner.
  EXPECT_EQ(media[0].scaler.planned_bytes(), std::size_t{194} * 56 * 4);
  EXPECT_EQ(media[1].scaler.planned_bytes(), std::size_t{386} * 110 * 4);
  // A relative layer is measured against the content and the zoom: 0.25 × 1280 × 2 = 640 by 0.25 ×
  // 720 × 2 = 360, plus the margin.
  EXPECT_EQ(media[2].scaler.planned_bytes(), std::size_t{642} * 362 * 4);
  // Zoomed twice, the whole content would be 2560 x 1440, so the plan is capped at the canvas,
  // without a margin.
  EXPECT_EQ(media[3].scaler.planned_bytes(), std::size_t{1920} * 1080 * 4);
  // Planned, not taken: a layer takes its window when first drawn resampled.
  for (const OverlayMedia& m : media) EXPECT_EQ(m.scaler.reserved_bytes(), 0u);
}

TEST(OverlayMedia, AnEmptyFileNameBecomesAPlaceholderWithItsWarning) {
  testing::LogCapture log;
  OverlayLayerConfig video = video_layer("", VideoOnEnd::hold, 0);
  const auto media = load_overlay_sources(std::vector{image_layer(""), video}, 30);
  for (const OverlayMedia& m : media) EXPECT_EQ(m.kind, OverlayMedia::Kind::placeholder);
  const auto w = warnings(log);
  // The empty names are reported as failures of their own kind, image or video, and in layer
  // order.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_TRUE(w[0].starts_with("overlay image '' failed to load: ")) << w[0];
  EXPECT_TRUE(w[1].starts_with("overlay video '' failed to open: ")) << w[1];
}

TEST(OverlayMedia, AClipPlaysThenHoldsLoopsOrHidesAtItsEnd) {
  testing::TempDir dir;
  make_numbered_clip(dir / "clip.mov", 2.0);
  struct Case {
    VideoOnEnd on_end;
    std::vector<std::pair<std::uint64_t, int>> expected;  // output frame, frame shown
    std::uint64_t reopens;
    std::uint64_t loop_budget;  // the render's: a looping clip this large or smaller loops from memory
  };
  // The clip has 60 frames and starts at 60, so output frame f shows number (f − 60) mod 60: 121
  // gives 1 and 185 gives 5.
  const std::vector<std::pair<std::uint64_t, int>> looping{{60, 0},   {119, 59}, {120, 0}, {121, 1},
                                                           {179, 59}, {180, 0},  {185, 5}};
  // The two looping rows expect the same pictures by different means. With no budget the file is
  // opened again at 120 and at 180; with 60 × 16 × 12 pixels, exactly the clip's size, it loops
  // from memory and is never reopened.
  const Case cases[] = {
      {VideoOnEnd::hold, {{0, -1}, {59, -1}, {60, 0}, {61, 1}, {119, 59}, {120, 59}, {200, 59}}, 0, 0},
      {VideoOnEnd::loop, looping, 2, 0},
      {VideoOnEnd::loop, looping, 0, 60 * 16 * 12},
      {VideoOnEnd::hide, {{60, 0}, {119, 59}, {120, -2}, {200, -2}}, 0, 0},
  };
  for (const Case& c : cases) {
    auto media = load_overlay_sources(std::vector{video_layer(dir / "clip.mov", c.on_end)}, 30, c.loop_budget);
    ASSERT_EQ(media[0].kind, OverlayMedia::Kind::video);
    std::size_t next = 0;
    // Every frame is advanced, also those without an expectation, because playback depends on
    // having gone through the earlier ones.
    for (std::uint64_t f = 0; next < c.expected.size(); ++f) {
      advance_overlay_videos(media, f);
      if (f == 60) {
        EXPECT_EQ(media[0].frame_count, 60u);
      }
      // The reopening must happen at the wrap itself, and not a second time on the frame after it.
      if ((f == 120 || f == 121) && c.reopens != 0) {
        EXPECT_EQ(media[0].reopens, 1u) << "frame " << f;
      }
      if (f != c.expected[next].first) continue;
      const int want = c.expected[next].second;
      EXPECT_EQ(shown(media[0]), want < 0 ? want : frame_colour(want)) << "frame " << f;
      ++next;
    }
    EXPECT_EQ(media[0].reopens, c.reopens);
    // Kept in memory, a looping clip needs no decoder after its first pass.
    EXPECT_EQ(media[0].decoder.has_value(), c.on_end == VideoOnEnd::loop && c.loop_budget == 0);
  }
}

TEST(OverlayMedia, AOneFrameLoopRunsFromMemoryAndAClipOpensOnlyWhileItShows) {
  testing::TempDir dir;
  // A thirtieth of a second at 30 fps gives a clip of a single frame, the shortest that can loop.
  make_numbered_clip(dir / "one.mov", 1.0 / 30);
  make_numbered_clip(dir / "clip.mov", 2.0);
  // The clip is created at 0, shown from 30 to 44, then faded out for good.
  OverlayLayerConfig later = video_layer(dir / "clip.mov", VideoOnEnd::loop, 0);
  later.keyframes[1].opacity = 0.0;
  later.keyframes.push_back({.frame = 30, .opacity = 1.0});
  later.keyframes.push_back({.frame = 45, .opacity = 0.0});
  auto media = load_overlay_sources(std::vector{video_layer(dir / "one.mov", VideoOnEnd::loop, 0), later}, 30);
  for (std::uint64_t f = 0; f < 90; ++f) {
    advance_overlay_videos(media, f);
    ASSERT_EQ(shown(media[0]), frame_colour(0)) << f;
    // The one frame is read (and the end of the stream seen), then kept.
    if (f >= 2) {
      ASSERT_FALSE(media[0].decoder) << f;
    }
    const bool showing = f >= 30 && f <= 44;
    // The flag says whether the file was ever opened, so it stays set after the layer has faded
    // out, while the decoder itself is gone by then.
    ASSERT_EQ(media[1].opened, f >= 30) << f;
    if (showing) {
      ASSERT_EQ(shown(media[1]), frame_colour(f)) << f;  // the clip's own time runs from its creation
    } else if (f > 44) {
      ASSERT_TRUE(media[1].hidden) << f;
      ASSERT_FALSE(media[1].decoder) << f;
    }
  }
  // Running from memory, the single frame is repeated 89 times without opening the file again.
  EXPECT_EQ(media[0].reopens, 0u);
  EXPECT_EQ(media[0].frame_count, 1u);
}

// A held clip whose layer first shows after the clip has ended shows its
// last frame, not nothing.
TEST(OverlayMedia, AHeldClipFirstShownAfterItEndedShowsItsLastFrame) {
  testing::TempDir dir;
  make_numbered_clip(dir / "clip.mov", 1.0);
  const OverlayLayerConfig late = late_shown_layer(dir / "clip.mov");
  // The clip has 30 frames and ended at 30, so the first picture drawn at 50 must already be
  // number 29.
  auto media = load_overlay_sources(std::vector{late}, 30);
  for (std::uint64_t f = 0; f <= 60; ++f) {
    advance_overlay_videos(media, f);
    if (f >= 50) {
      ASSERT_EQ(shown(media[0]), frame_colour(29)) << "frame " << f;
    }
  }
  EXPECT_FALSE(media[0].decoder) << "the whole clip was read: its decoder is closed";
}

TEST(OverlayMedia, ALoopingClipShowsItsFirstFrameAgainWhenDrawnAfterWrapping) {
  testing::TempDir dir;
  make_numbered_clip(dir / "clip.mov", 1.0);
  auto media = load_overlay_sources(std::vector{video_layer(dir / "clip.mov", VideoOnEnd::loop, 0)}, 30);
  // Built from an equal layer, so layer 0 of the track matches entry 0 of the media.
  OverlayTrack track = OverlayTrack::build({video_layer(dir / "clip.mov", VideoOnEnd::loop, 0)}, 30);
  track.keyframes[0][0].values.opacity = 1.0;
  std::vector<OverlayDrawRecord> records;
  // The canvas has the clip's size and the layer covers all of it, so pixels arrive unscaled and
  // can be compared exactly.
  Canvas canvas = *Canvas::create(16, 12);
  Resizer scratch;
  std::vector<std::uint32_t> first_pixels;
  for (std::uint64_t f = 0; f <= 31; ++f) {
    advance_overlay_videos(media, f);
    overlay_draw_records(track, media, f, records);
    ASSERT_EQ(records.size(), 1u);
    // The drawn canvas is checked instead of the media's own pixels, which would also reveal a
    // scaled copy or a drawing step still holding the picture from before the wrap.
    draw_sticky_overlay(canvas, records[0], scratch);
    first_pixels.push_back(pixel_at(canvas, 8, 6));
  }
  EXPECT_EQ(first_pixels[0], rgba_word(0, 255, 128));
  // Frame 29 is (4 × 29, 255 − 4 × 29, 128). It differs clearly from frame 0, so a clip stuck at
  // its end could not pass the next check.
  EXPECT_EQ(first_pixels[29], rgba_word(116, 139, 128));
  EXPECT_EQ(first_pixels[30], first_pixels[0]);
  EXPECT_EQ(first_pixels[31], first_pixels[1]);
}

TEST(OverlayMedia, LayersShowingOneClipFromTheSameFrameShareOneDecoder) {
  testing::TempDir dir;
  make_numbered_clip(dir / "clip.mov", 1.0);
  const OverlayLayerConfig late = late_shown_layer(dir / "clip.mov");
  const std::vector<OverlayLayerConfig> layers{video_layer(dir / "clip.mov", VideoOnEnd::hold, 0), late,
                                               video_layer(dir / "clip.mov", VideoOnEnd::hold, 5),
                                               video_layer(dir / "clip.mov", VideoOnEnd::loop, 0)};
  auto media = load_overlay_sources(layers, 30);
  EXPECT_FALSE(media[0].follows);
  // The second layer shows itself only from 50 but has the same file, creation frame and ending as
  // the first, and those decide. A follower stores the index of the layer it copies.
  EXPECT_EQ(media[1].follows, std::optional<std::size_t>{0});
  EXPECT_FALSE(media[2].follows);  // created later: its own time
  EXPECT_FALSE(media[3].follows);  // loops: its own end
  for (std::uint64_t f = 0; f < 40; ++f) {
    advance_overlay_videos(media, f);
    // The follower tracks its leader from the first frame, even while its own opacity is 0.
    ASSERT_EQ(shown(media[1]), shown(media[0])) << f;
    ASSERT_EQ(shown(media[0]), frame_colour(std::min<int>(static_cast<int>(f), 29))) << f;
    // Five frames behind and with a decoder of its own: nothing before frame 5, then number f − 5,
    // held at 29.
    ASSERT_EQ(shown(media[2]), f < 5 ? -1 : frame_colour(std::min<int>(static_cast<int>(f) - 5, 29))) << f;
    ASSERT_FALSE(media[1].decoder) << f;
  }
}

TEST(OverlayMedia, AClipThatCannotBeReopenedHoldsItsLastFrameAndWarnsOnce) {
  testing::TempDir dir;
  make_numbered_clip(dir / "clip.mov", 2.0);
  // A budget of 0 keeps the frames out of memory, which forces the wrap to open the file again.
  auto media = load_overlay_sources(std::vector{video_layer(dir / "clip.mov", VideoOnEnd::loop)}, 30, 0);
  testing::LogCapture log;
  for (std::uint64_t f = 0; f < 120; ++f) advance_overlay_videos(media, f);
  // The clip is at its last frame, 59, when its name disappears, so the next thing needed from the
  // file is the reopening at 120.
  fs::rename(dir / "clip.mov", dir / "gone.mov");
  for (std::uint64_t f = 120; f < 300; ++f) {
    advance_overlay_videos(media, f);
    ASSERT_EQ(shown(media[0]), frame_colour(59)) << f;
  }
  const auto w = warnings(log);
  // One warning for 180 frames: after the first failure the clip does not try again on each frame,
  // or at least does not report it again.
  ASSERT_EQ(w.size(), 1u);
  EXPECT_TRUE(w[0].starts_with("overlay video loop re-open failed: cannot open " + (dir / "clip.mov").string()))
      << w[0];
  // Counts successful reopenings only.
  EXPECT_EQ(media[0].reopens, 0u);
}

TEST(OverlayMedia, AStreamEndingEarlyShortensTheClip) {
  testing::TempDir dir;
  make_numbered_clip(dir / "clip.mov", 2.0);
  // Decoded frames have four bytes per pixel, so this is 38400 bytes and cuts the stream exactly
  // between two frames.
  FfmpegWrapper ffmpeg(std::size_t{50} * 16 * 12 * 4);  // 50 of the 60 announced frames
  struct Case {
    VideoOnEnd on_end;
    std::vector<std::pair<std::uint64_t, int>> expected;
  };
  // The end shows only when frame 50 is asked for and does not arrive, so output frame 110 repeats
  // number 49 in both rows. From then on the loop is 50 frames long: 111 shows (111 − 60) mod 50 =
  // 1, and 160 starts over at 0 without a repeat.
  const Case cases[] = {
      {VideoOnEnd::hold, {{60, 0}, {109, 49}, {110, 49}, {119, 49}, {150, 49}}},
      {VideoOnEnd::loop, {{109, 49}, {110, 49}, {111, 1}, {159, 49}, {160, 0}, {161, 1}}},
  };
  for (const Case& c : cases) {
    auto media = load_overlay_sources(std::vector{video_layer(dir / "clip.mov", c.on_end)}, 30);
    std::size_t next = 0;
    for (std::uint64_t f = 0; next < c.expected.size(); ++f) {
      advance_overlay_videos(media, f);
      if (f != c.expected[next].first) continue;
      EXPECT_EQ(shown(media[0]), frame_colour(c.expected[next].second)) << "frame " << f;
      ++next;
    }
    // The announced 60 has been replaced by what really arrived.
    EXPECT_EQ(media[0].frame_count, 50u);
  }
}

TEST(OverlayMedia, AClipThatDeliversNoFrameIsHiddenInsteadOfLoopingOverNothing) {
  testing::TempDir dir;
  make_numbered_clip(dir / "clip.mov", 1.0);
  FfmpegWrapper ffmpeg(std::size_t{0});
  auto media = load_overlay_sources(std::vector{video_layer(dir / "clip.mov", VideoOnEnd::loop)}, 30);
  // Opening succeeds, so this is not the placeholder case: the clip fails only when its first
  // frame is read.
  ASSERT_EQ(media[0].kind, OverlayMedia::Kind::video);
  for (std::uint64_t f = 0; f < 200; ++f) advance_overlay_videos(media, f);
  // With a length of 0 there is nothing to wrap around, so hiding is the only way out of asking
  // for a frame again and again.
  EXPECT_TRUE(media[0].hidden);
  EXPECT_EQ(media[0].frame_count, 0u);
}

TEST(OverlayMedia, VideoFailuresBecomeAPlaceholderWithOneWarning) {
  testing::TempDir dir;
  fs::create_directory(dir / "folder.mov");
  testing::write_file(dir / "noise.mov", "not a video");
  const std::vector<OverlayLayerConfig> layers{video_layer(dir / "missing.mov", VideoOnEnd::loop),
                                               video_layer(dir / "folder.mov", VideoOnEnd::hold),
                                               video_layer(dir / "noise.mov", VideoOnEnd::hold)};
  testing::LogCapture log;
  auto media = load_overlay_sources(layers, 30);
  // The clips would start at 60 and loop or hold after that, so this runs well past the start to
  // show that a failed source adds no warning later on.
  for (std::uint64_t f = 0; f < 130; ++f) advance_overlay_videos(media, f);
  for (const OverlayMedia& m : media) EXPECT_EQ(m.kind, OverlayMedia::Kind::placeholder);
  const auto w = warnings(log);
  // One warning each, in layer order, and none from the advancing.
  ASSERT_EQ(w.size(), 3u);
  const std::string p = dir.path().string();
  EXPECT_TRUE(w[0].starts_with("overlay video '" + p + "/missing.mov' failed to open: cannot open " + p)) << w[0];
  EXPECT_EQ(w[1], "overlay video '" + p + "/folder.mov' failed to open: " + p +
                      "/folder.mov is not a regular file; using transparent placeholder");
  EXPECT_TRUE(w[2].starts_with("overlay video '" + p + "/noise.mov' failed to open: ")) << w[2];
  EXPECT_TRUE(w[2].ends_with("; using transparent placeholder")) << w[2];
}

TEST(OverlayMedia, ANameThatLooksLikeAnOptionReachesFfmpegAsAFile) {
  testing::TempDir dir;
  make_numbered_clip(dir / "-clip.mov", 1.0);
  FfmpegWrapper ffmpeg(std::nullopt);
  const fs::path before = fs::current_path();
  // The name has to be relative for its dash to come first, which needs the working directory
  // moved. It is moved back before any frame is asked for, so the loader must have made the path
  // absolute by then.
  fs::current_path(dir.path());
  auto media = load_overlay_sources(std::vector{video_layer("-clip.mov", VideoOnEnd::hold, 0)}, 30);
  fs::current_path(before);
  // Goes straight to frame 3 without visiting 0 to 2, so the clip has to skip ahead by itself.
  advance_overlay_videos(media, 3);
  EXPECT_EQ(shown(media[0]), frame_colour(3));
  // The line breaks on both sides demand a whole argument: the absolute path with the file: prefix
  // and nothing else.
  EXPECT_NE(ffmpeg.args().find("\nfile:" + (dir / "-clip.mov").string() + "\n"), std::string::npos)
      << ffmpeg.args();
}

TEST(OverlayMedia, DrawRecordsAreSortedByZKeepingLayerOrderForEqualZ) {
  std::vector<OverlayLayerConfig> layers{image_layer("a", 2), image_layer("b", 1), image_layer("c", 1),
                                         image_layer("d", 0), image_layer("e", -1)};
  const OverlayTrack track = OverlayTrack::build(layers, 30);
  // The media are filled by hand, with no files and no loader, so only the choice and the order of
  // the records are tested.
  std::vector<OverlayMedia> media(layers.size());
  std::vector<Canvas> pictures;
  // Each picture is one pixel whose red value is the layer's index, which lets a record be traced
  // back to its layer.
  for (std::size_t i = 0; i < media.size(); ++i)
    pictures.push_back(testing::solid_canvas(1, 1, rgba_word(static_cast<std::uint8_t>(i), 0, 0)));
  for (std::size_t i = 0; i < media.size(); ++i) {
    media[i].kind = OverlayMedia::Kind::image;
    // The media only refer to the pictures, which therefore stay alive, and all of them are in
    // place before the first reference is taken.
    media[i].pixels = pictures[i];
    media[i].has_frame = true;
  }
  media[3].kind = OverlayMedia::Kind::placeholder;  // transparent: not drawn
  media[4].kind = OverlayMedia::Kind::video;
  media[4].has_frame = false;  // not started yet
  std::vector<OverlayDrawRecord> records;
  overlay_draw_records(track, media, 10, records);
  std::vector<std::uint32_t> order;
  for (const OverlayDrawRecord& r : records) order.push_back(r.pixels.data[0]);
  // "b" and "c" tie at z 1 and keep their layer order, then "a" follows at 2. "d" and "e" have the
  // lowest z but no picture to draw.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 0}));
  // A record borrows its layer's scaler, so the media must outlive the records.
  EXPECT_EQ(records[0].scaler, &media[1].scaler);
}

TEST(OverlayMedia, PlanningFramesAfterTheFirstAllocatesNothing) {
  if (!kCountsAllocations) GTEST_SKIP() << "allocation counting is off under AddressSanitizer";
  testing::TempDir dir;
  make_numbered_clip(dir / "clip.mov", 1.0);
  make_png(dir / "still.png", 0, 0, 255);
  std::vector<OverlayLayerConfig> layers{image_layer((dir / "still.png").string(), 1),
                                         video_layer(dir / "clip.mov", VideoOnEnd::hold, 0)};
  layers[1].keyframes[0].opacity = 1.0;
  const OverlayTrack track = OverlayTrack::build(layers, 30);
  auto media = load_overlay_sources(layers, 30);
  // Windows are planned up front for the whole canvas, the largest that placing can need here.
  for (OverlayMedia& m : media) m.scaler.plan(64, 48);
  Resizer scratch;
  // Stands for the dropped file card, which is passed separately from the layers and must come
  // last. It has no picture; only its z and its place in the order matter.
  OverlayDrawRecord card{.state = {0.1, 0.1, 0.2, 0.2, 1, std::numeric_limits<double>::max()},
                         .anchor = OverlayAnchor::relative};
  std::vector<OverlayDrawRecord> records;
  Canvas canvas = testing::solid_canvas(64, 48, 0);
  // Planning and placing are measured together, with the record list and the scratch reused from
  // frame to frame.
  auto frame = [&](std::uint64_t f) {
    plan_overlays(track, media, f, &card, records);
    for (const OverlayDrawRecord& r : records) place_overlay(canvas, r, {0, 0, 64, 48}, scratch);
  };
  // Outside the count: the first frame lets the list, the windows and the scratch grow to their
  // final size.
  frame(0);
  long allocations = 0;
  {
    // The inner block ends the count before the checks run. Frames 1 to 39 cross the end of the
    // 30-frame clip, so reaching the end and holding the last frame must not allocate either.
    testing::AllocationCount count;
    for (std::uint64_t f = 1; f < 40; ++f) frame(f);
    allocations = count.count();
  }
  EXPECT_EQ(allocations, 0);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].pixels.data, media[1].pixels.data);  // z 0 before z 1, the card last
  EXPECT_EQ(records[2].state.z, std::numeric_limits<double>::max());
  EXPECT_EQ(shown(media[1]), frame_colour(29));
}

// The bytes of the picture a clip shows now.
using FrameBytes = std::vector<std::uint8_t>;
// Copies row by row because the stride may be larger than the row. The result has no padding, so
// pictures with different strides compare equal when their pixels do.
FrameBytes frame_bytes(const OverlayMedia& m) {
  const std::size_t row = std::size_t{m.pixels.width} * 4;
  FrameBytes out;
  for (std::uint32_t y = 0; y < m.pixels.height; ++y)
    out.insert(out.end(), m.pixels.data + y * m.pixels.stride, m.pixels.data + y * m.pixels.stride + row);
  return out;
}

TEST(OverlayMedia, LoopingClipsShareOneBudgetAndThoseBeyondItLoopByDecoding) {
  testing::TempDir dir;
  make_numbered_clip(dir / "clip.mov", 1.0);  // 30 frames of 16 x 12
  // The budget is counted in pixels, not bytes: 5760 for one clip and 14400 for all. Three clips
  // would need 17280, so the third finds no room.
  constexpr std::uint64_t kClip = 30 * 16 * 12;
  // Room for two clips and a half. Each layer is created a frame apart, so
  // each is a clip of its own: 0 and 1 fill the budget, 2 loops by decoding,
  // and 3, opened after 0's layer is done, takes the part 0 gave back.
  OverlayLayerConfig first = video_layer(dir / "clip.mov", VideoOnEnd::loop, 0);
  // Its layer is done at 45, which frees a clip's worth of room before the layer created at 60
  // asks for it.
  first.keyframes.push_back({.frame = 45, .opacity = 0.0});
  const std::vector<OverlayLayerConfig> layers{first, video_layer(dir / "clip.mov", VideoOnEnd::loop, 1),
                                               video_layer(dir / "clip.mov", VideoOnEnd::loop, 2),
                                               video_layer(dir / "clip.mov", VideoOnEnd::loop, 60)};
  auto media = load_overlay_sources(layers, 30, 2 * kClip + kClip / 2);
  std::map<int, FrameBytes> held;  // the frames the held clips show, by number
  for (std::uint64_t f = 0; f < 100; ++f) {
    advance_overlay_videos(media, f);
    std::uint64_t total = 0;
    for (const OverlayMedia& m : media) total += held_frame_pixels(m);
    // The limit is checked on every frame, so the sum may not exceed it even briefly while one
    // clip gives room back and another fills it.
    ASSERT_LE(total, 2 * kClip + kClip / 2) << f;
    for (std::size_t i = 0; i < media.size(); ++i) {
      const OverlayMedia& m = media[i];
      const std::uint64_t start = layers[i].keyframes.front().frame;
      if (m.hidden || f < start) continue;
      // Each clip's time runs from its own creation, so at frame 62 the layer created at 1 shows
      // number 1 and the one created at 2 shows number 0.
      const int k = static_cast<int>((f - start) % 30);
      ASSERT_EQ(shown(m), frame_colour(k)) << "layer " << i << " frame " << f;
      // The first bytes seen for a number are kept. Clips that decode are then compared with them
      // byte for byte, so frames held in memory must come out exactly like decoded ones.
      if (m.keeps_frames) {
        held.try_emplace(k, frame_bytes(m));
      } else if (held.contains(k)) {
        ASSERT_EQ(frame_bytes(m), held.at(k)) << "layer " << i << " frame " << f;
      }
    }
  }
  EXPECT_TRUE(media[0].hidden);
  EXPECT_EQ(held_frame_pixels(media[0]), 0u) << "a clip whose layer is done gives its frames back";
  EXPECT_TRUE(media[1].keeps_frames);
  EXPECT_FALSE(media[2].keeps_frames);
  EXPECT_TRUE(media[3].keeps_frames);
  EXPECT_EQ(media[1].reopens, 0u);
  EXPECT_EQ(media[2].reopens, 3u) << "wrapped at 32, 62 and 92";
  // All 30 numbers were recorded, so the comparison had a picture for every frame of the clip.
  EXPECT_EQ(held.size(), 30u);
}

// What each layer's resampled window takes over a session's frames, drawn
// by the compositor: nothing for a picture shown at its own size, the planned
// room from the first frame a layer is drawn resampled, nothing again after
// its last frame.
TEST(OverlayMemory, ALayerTakesAWindowOnlyWhileItIsDrawnResampled) {
  testing::LogCapture quiet;
  OutputConfig output;
  output.width = 320;
  output.height = 180;
  ChromeConfig chrome;
  chrome.style = ChromeStyle::none;
  auto compositor = Compositor::create(output, BackgroundConfig{.kind = BackgroundConfig::Solid{"#204060"}}, chrome,
                                       CursorConfig{}, KeyboardConfig{}, SourceGeometry{.width = 320, .height = 180});
  ASSERT_TRUE(compositor) << compositor.error().chain();
  const CanvasLayout& layout = compositor->layout();
  testing::TempDir dir;
  const fs::path picture = dir / "canvas.png";
  int status = 0;
  // The picture takes its size from the layout the compositor worked out, so that a full-canvas
  // layer needs no scaling at all.
  const std::string made = testing::run_shell(
      fmt::format("ffmpeg -v error -y -f lavfi -i testsrc=size={}x{} -frames:v 1 'file:{}' 2>&1",
                  layout.canvas_width, layout.canvas_height, picture.string()),
      &status);
  ASSERT_EQ(status, 0) << made;
  auto layer = [&](const char* id, NormalizedRect rect) {
    return events::OverlayCreate{.frame = 0, .id = id, .source = {OverlayImage{picture.string()}},
                                 .anchor = OverlayAnchor::sticky, .rect = rect};
  };
  // The doubled braces are literal ones in the format string. Layers need this keyframe because a
  // newly created overlay is not yet visible.
  auto opacity = [](const char* id, std::uint64_t frame, int value) {
    return events::OverlayKeyframe{.frame = frame, .id = id,
                                   .props = parse_json(fmt::format(R"({{"opacity":{}}})", value)).value()};
  };
  const NormalizedRect half{0.1, 0.1, 0.5, 0.5};
  std::vector<MetadataEvent> events;
  // Twenty layers as large as their picture, one scaled, one scaled and
  // shown from frame 10 to 19 only.
  for (int i = 0; i < 20; ++i) {
    // These fill indices 0 to 19, which puts the scaled layer at 20 and the late one at 21 further
    // down.
    const std::string id = fmt::format("own{}", i);
    events.push_back(layer(id.c_str(), {0, 0, 1, 1}));
    events.push_back(opacity(id.c_str(), 0, 1));
  }
  events.push_back(layer("scaled", half));
  events.push_back(opacity("scaled", 0, 1));
  events.push_back(layer("late", half));
  events.push_back(opacity("late", 10, 1));
  events.push_back(opacity("late", 20, 0));
  RenderConfig config;
  config.project.output = output;
  SessionAssets assets;
  SessionTracks tracks = build_session_tracks(events, 30, layout, config, &assets).value();
  ASSERT_EQ(assets.overlays.size(), 22u);
  // References into the asset list, which therefore must not grow during the loop.
  const OverlayScaler& scaled = assets.overlays[20].scaler;
  const OverlayScaler& late = assets.overlays[21].scaler;
  // Half the canvas rounded up, plus two pixels each way, at four bytes per pixel. A canvas of 320
  // x 180 would give 162 × 92 × 4 = 59616 bytes.
  const std::size_t window = std::size_t{(layout.canvas_width + 1) / 2 + 2} * ((layout.canvas_height + 1) / 2 + 2) * 4;
  EXPECT_EQ(scaled.planned_bytes(), window);
  const Canvas frame = testing::solid_canvas(320, 180, rgba_word(200, 200, 200));
  PlanState state;
  Canvas out;
  CompositeTimings timings{};
  for (std::uint64_t f = 0; f < 30; ++f) {
    std::optional<testing::AllocationCount> count;
    // Frame 0 is left out, as it fills the buffers that later frames reuse.
    if (f > 0) count.emplace();
    FrameInputs in = plan_frame(tracks, f, state, assets);
    in.frame = frame;
    ASSERT_TRUE(compositor->compose_frame(in, assets, out, timings));
    for (std::size_t i = 0; i < 20; ++i) ASSERT_EQ(assets.overlays[i].scaler.reserved_bytes(), 0u) << i;
    EXPECT_EQ(scaled.reserved_bytes(), window) << f;
    // The window is present exactly while the layer is drawn: it is taken at 10 and already given
    // back at 20, the first frame with opacity 0.
    EXPECT_EQ(late.reserved_bytes(), f >= 10 && f < 20 ? window : 0u) << f;
    if (!count || !kCountsAllocations) continue;
    // Both totals are read before the counter is ended, and it is ended before the checks on them
    // run.
    const long allocations = count->count(), bytes = count->bytes();
    count.reset();
    // The late layer's first frame takes its planned window at once, and
    // nothing else: the resampling scratch and its filter tables are the
    // compositor's, already grown for the other scaled layer.
    EXPECT_EQ(allocations, f == 10 ? 1 : 0) << "frame " << f;
    EXPECT_EQ(bytes, f == 10 ? static_cast<long>(window) : 0) << "frame " << f;
  }
}

}  // namespace
}  // namespace tapeloom
