// A captured fixture video rendered through the frame loop with the
// compositor, and the encoded frames read back with ffmpeg.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/log_capture.hpp"
#include "render/compositor.hpp"
#include "render/video/decoder.hpp"
#include "render/video/ffmpeg.hpp"
#include "render/frame_loop.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::run_shell;
using testing::TempDir;

// Each test builds a configuration, passes it to render(), and probes single pixels of the first
// encoded frame. render() creates the fixture, then runs it through decoder, compositor and
// encoder, and hands back the raw RGB bytes with the layout the compositor chose. Probe positions
// on the window come from that layout, so they follow it if its proportions change. These two
// constants size the project output, the encoder and the row stride in pixel(), which must all
// agree. The ffmpeg command must be available to the shell.
constexpr std::uint32_t kW = 640, kH = 360;

// Half a second at 10 fps gives the 5 frames render() counts. PNG is lossless, so the page colour
// reaches the compositor unchanged.
void make_video(const std::filesystem::path& path) {
  int status = 0;
  // A reddish page with a one-pixel dark border, 5 frames at 10 fps.
  run_shell("ffmpeg -v error -y -f lavfi -i color=c=0xC83232:s=800x450:r=10:d=0.5,"
            "drawbox=x=0:y=0:w=iw:h=ih:color=0x282828:t=1,format=rgb24 -c:v png '" +
                path.string() + "' 2>&1",
            &status);
  ASSERT_EQ(status, 0);
}

// One flat colour at 32x18, the canvas's 16:9 shape, so scaling it up to 640x360 leaves the colour
// alone.
void make_png(const std::filesystem::path& path, const char* colour) {
  int status = 0;
  run_shell(std::string("ffmpeg -v error -y -f lavfi -i color=c=") + colour +
                ":s=32x18,format=rgb24 -frames:v 1 '" + path.string() + "' 2>&1",
            &status);
  ASSERT_EQ(status, 0);
}

struct Rgb {
  int r, g, b;
};

// The first frame of the video at `path`, as RGB24.
std::string first_frame(const std::filesystem::path& path) {
  int status = 0;
  // Standard output carries the picture bytes, so error text is dropped here instead of being
  // merged into it.
  std::string rgb = run_shell("ffmpeg -v error -i '" + path.string() +
                                  "' -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null",
                              &status);
  // ASSERT_EQ needs a void function; this one returns a value, so the check is an EXPECT.
  EXPECT_EQ(status, 0);
  return rgb;
}

Rgb pixel(const std::string& rgb, std::uint32_t x, std::uint32_t y) {
  // Three bytes a pixel, rows packed: (2, 2) starts at (2 * 640 + 2) * 3 = 3846. x must be below
  // kW, or the index runs on into a following row.
  const std::size_t i = (std::size_t{y} * kW + x) * 3;
  // An empty or short frame gives -1 in each channel instead of a read past the buffer.
  if (i + 2 >= rgb.size()) return {-1, -1, -1};
  // Plain char may be signed, and 200 would then come out as -56.
  return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
          static_cast<unsigned char>(rgb[i + 2])};
}

// Encoded 4:2:0 video: colours within a tolerance.
void expect_colour(const std::string& rgb, std::uint32_t x, std::uint32_t y, Rgb want, const std::string& what) {
  const Rgb got = pixel(rgb, x, y);
  // Inclusive and per channel: a wanted 200 accepts 186 to 214.
  constexpr int kTol = 14;
  EXPECT_TRUE(std::abs(got.r - want.r) <= kTol && std::abs(got.g - want.g) <= kTol && std::abs(got.b - want.b) <= kTol)
      << what << " at " << x << "," << y << ": got " << got.r << "," << got.g << "," << got.b << " want " << want.r
      << "," << want.g << "," << want.b;
}

struct Rendered {
  std::string rgb;
  CanvasLayout layout;
};

Rendered render(const TempDir& dir, const ProjectConfig& config) {
  const auto video = dir / "intermediate.mov";
  make_video(video);
  auto decoder = VideoDecoder::open(video.string(), 10);
  EXPECT_TRUE(decoder) << decoder.error().chain();
  auto compositor =
      Compositor::create(config, {.width = decoder->width, .height = decoder->height, .scale_factor = 1.0});
  EXPECT_TRUE(compositor) << compositor.error().chain();
  const auto out = dir / "out.mp4";
  auto encoder = FfmpegEncoder::spawn(
      {.width = kW, .height = kH, .fps = 10, .quality = 1.0f, .provenance = false}, out.string());
  EXPECT_TRUE(encoder) << encoder.error().chain();
  CompositeTimings stages{};
  RenderTimings timings;
  SessionAssets assets;
  // Captures by reference, so the compositor, assets and stage timings must outlive the frame loop
  // that calls it.
  const ComposeFrame compose = [&](const SourceFrame& frame, std::uint64_t, Canvas& canvas) -> Result<Composed> {
    if (auto st = compositor->compose_frame({.frame = frame.image, .frame_versions = frame.versions}, assets, canvas,
                                            stages);
        !st)
      return fail(std::move(st.error()));
    // Describes the latest compose_frame call, so it is asked only after that call succeeded.
    return compositor->repeated_last() ? Composed::repeated : Composed::drawn;
  };
  auto frames = run_frame_loop(*decoder, *encoder, {.output_width = kW, .output_height = kH}, compose, timings);
  EXPECT_TRUE(frames) << frames.error().chain();
  EXPECT_EQ(*frames, 5u);
  // The encoder has to finish before first_frame() opens the file, since an MP4 is not readable
  // until it is completed.
  auto finished = std::move(*encoder).finish();
  EXPECT_TRUE(finished) << finished.error().chain();
  return {first_frame(out), compositor->layout()};
}

ProjectConfig config_with(BackgroundConfig background, ChromeStyle style) {
  ProjectConfig c = ProjectConfig::defaults(10);
  c.output.width = kW;
  c.output.height = kH;
  c.background = std::move(background);
  c.chrome.style = style;
  return c;
}

// The fixture's 0xC83232 in decimal.
constexpr Rgb kPage{200, 50, 50};

void expect_window(const Rendered& r, Rgb bar, Rgb corner_bg) {
  const CanvasLayout& l = r.layout;
  expect_colour(r.rgb, l.content_x + l.content_width / 2, l.content_y + l.content_height / 2, kPage, "content");
  // Close enough to the bottom edge that the fixture's dark border would darken it if it were
  // scaled in with the page.
  expect_colour(r.rgb, l.content_x + l.content_width / 2, l.content_y + l.content_height - 2, kPage,
                "content bottom, border cleaned");
  expect_colour(r.rgb, l.window_x + l.window_width / 2, l.window_y + l.bar_height / 2, bar, "title bar");
  // The window rectangle's last pixel lies outside the corner's arc, so what is behind the window
  // shows there.
  expect_colour(r.rgb, l.window_x + l.window_width - 1, l.window_y + l.window_height - 1, corner_bg,
                "rounded bottom-right corner");
}

TEST(CompositorRender, SolidBackgroundWithMacosTitleBar) {
  TempDir dir;
  const Rendered r = render(dir, config_with({.kind = BackgroundConfig::Solid{"#204060"}}, ChromeStyle::macos));
  ASSERT_EQ(r.rgb.size(), std::size_t{kW} * kH * 3);
  for (auto [x, y] : {std::pair{2u, 2u}, {kW - 3, 2u}, {2u, kH - 3}, {kW - 3, kH - 3}})
    expect_colour(r.rgb, x, y, {0x20, 0x40, 0x60}, "background corner");
  expect_window(r, {31, 31, 31}, {0x20, 0x40, 0x60});
  const CanvasLayout& l = r.layout;
  // The disc's centre is 20 pixels in for a bar 28 high and scales with it: a bar of 21 gives
  // 0.75, so 15 pixels.
  const double s = l.bar_height / 28.0;
  expect_colour(r.rgb, l.window_x + std::uint32_t(std::round(20 * s)), l.window_y + l.bar_height / 2, {255, 95, 87},
                "close disc");
  expect_colour(r.rgb, l.window_x, l.window_y, {0x20, 0x40, 0x60}, "rounded top-left corner");
}

TEST(CompositorRender, GradientBackgroundWithWindowsTitleBar) {
  TempDir dir;
  BackgroundConfig gradient{.kind = BackgroundConfig::Gradient{
                                {.type = GradientKind::linear, .angle = 90,
                                 .stops = {{"#ff0000", 0.0}, {"#0000ff", 1.0}}}}};
  ProjectConfig config = config_with(gradient, ChromeStyle::windows);
  config.chrome.theme = ChromeTheme::light;
  const Rendered r = render(dir, config);
  expect_colour(r.rgb, 1, kH / 2, {255, 0, 0}, "gradient start");
  expect_colour(r.rgb, kW - 2, kH / 2, {2, 0, 255}, "gradient end");
  // Equal parts of red and blue mixed in linear light encode to about 188 each, while mixing the
  // encoded values gives about 128; the bound of 150 tells them apart. Row 2 is above the window.
  const Rgb middle = pixel(r.rgb, kW / 2, 2);
  EXPECT_GT(middle.r, 150) << "mixed in linear light, not near 128";
  EXPECT_GT(middle.b, 150);
  const CanvasLayout& l = r.layout;
  expect_colour(r.rgb, l.window_x + l.window_width / 2, l.window_y + l.bar_height / 2, {243, 243, 243}, "title bar");
  // Windows style: square top corners.
  expect_colour(r.rgb, l.window_x + 1, l.window_y + 1, {243, 243, 243}, "square top-left corner");
}

TEST(CompositorRender, ImageBackgroundAndUnreadableImagesFallBackWithWarnings) {
  TempDir dir;
  make_png(dir / "bg.png", "0x30A050");
  const Rendered image = render(dir, config_with({.kind = BackgroundConfig::Image{(dir / "bg.png").string()}},
                                                 ChromeStyle::macos));
  expect_colour(image.rgb, 2, 2, {0x30, 0xA0, 0x50}, "image background");
  expect_window(image, {31, 31, 31}, {0x30, 0xA0, 0x50});

  // Created after the successful render, so only the broken configuration's messages are counted.
  testing::LogCapture log;
  ProjectConfig broken =
      config_with({.kind = BackgroundConfig::Image{(dir / "missing.png").string()}}, ChromeStyle::macos);
  broken.chrome.image = (dir / "bar.txt").string();
  // This file exists but cannot be decoded, while the background's file is absent, so both kinds
  // of failure are covered.
  testing::write_file(dir / "bar.txt", "not a picture");
  // Writes over the first render's files in the same directory; that frame's bytes are already in
  // memory.
  const Rendered fallback = render(dir, broken);
  expect_colour(fallback.rgb, 2, 2, {0, 0, 0}, "black fallback background");
  expect_window(fallback, {31, 31, 31}, {0, 0, 0});
  int warnings = 0;
  for (const auto& line : log.lines()) warnings += line.level == LogLevel::warn;
  // One for each unreadable image in the whole run: a warning repeated on each of the 5 frames
  // would give 10.
  EXPECT_EQ(warnings, 2);
}

}  // namespace
}  // namespace tapeloom
