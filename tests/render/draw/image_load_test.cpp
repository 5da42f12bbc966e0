/*
 * Checks the image loader against real files on disk: pictures it must decode to RGBA, and paths
 * it must refuse with an error that says why and names the file. Valid pictures are made on the
 * spot by the ffmpeg command, so the tests need it installed, while refused ones are written by
 * hand. Each test works in its own temporary directory.
 */
#include "render/draw/image_load.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::run_shell;
using testing::TempDir;
using testing::write_file;

// An 8x4 picture in one colour, written by ffmpeg in the format of `name`'s
// extension.
std::filesystem::path make_fixture(const TempDir& dir, const std::string& name, const std::string& extra = "") {
  const auto path = dir / name;
  int status = 0;
  // `extra` stands after the input because ffmpeg applies options to the file that follows them,
  // here the output.
  run_shell("ffmpeg -v error -y -f lavfi -i color=c=0x20C040:s=8x4,format=rgb24 -frames:v 1 " + extra + " '" + path.string() +
                "' 2>&1",
            &status);
  // An ASSERT cannot stand in a function that returns a value, so a failed ffmpeg is recorded here
  // and the caller still goes on to load the path.
  EXPECT_EQ(status, 0) << "ffmpeg could not write " << name;
  return path;
}

TEST(ImageLoad, DecodesEveryFormatIntoRgba) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* extra;
    int tolerance;
  };
  // Tolerance 0 demands the exact colour from lossless formats; JPEG rounds in its transform and
  // GIF goes through a palette, so both get some slack.
  const Case cases[] = {{"a.png", "", 0},
                        {"a.bmp", "", 0},
                        {"a.tif", "", 0},
                        {"a.webp", "-lossless 1", 0},
                        {"a.jpg", "-q:v 2", 12},
                        {"a.gif", "", 24}};
  for (const Case& c : cases) {
    const auto path = make_fixture(dir, c.name, c.extra);
    auto img = load_image_rgba(path);
    ASSERT_TRUE(img) << c.name << ": " << img.error().chain();
    EXPECT_EQ(img->width, 8u) << c.name;
    EXPECT_EQ(img->height, 4u) << c.name;
    const std::uint8_t* p = img->at(3, 2);
    EXPECT_NEAR(p[0], 0x20, c.tolerance) << c.name;
    EXPECT_NEAR(p[1], 0xC0, c.tolerance) << c.name;
    EXPECT_NEAR(p[2], 0x40, c.tolerance) << c.name;
    EXPECT_EQ(p[3], 255) << c.name;
  }
}

// A BMP header announcing w x h pixels, without the pixels.
std::string bmp_header(std::int32_t w, std::int32_t h) {
  std::string b(54, '\0');
  // Copies the host's byte order, which matches BMP's little-endian fields only on a little-endian
  // machine.
  auto put32 = [&](std::size_t at, std::int32_t v) { std::memcpy(&b[at], &v, 4); };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, 54);
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  b[26] = 1;
  b[28] = 24;
  return b;
}

TEST(ImageLoad, RefusesWhatIsNotASmallRegularImageFile) {
  TempDir dir;
  write_file(dir / "garbage.png", "this is not an image");
  write_file(dir / "empty.png", "");
  write_file(dir / "wide.bmp", bmp_header(16385, 1));
  // Neither side exceeds 16384, so only the pixel count can get this one refused.
  write_file(dir / "many.bmp", bmp_header(16384, 8193));  // 2^27 + 16384 pixels
  std::filesystem::create_directory(dir / "folder.png");
  // Opening a pipe that has no writer blocks a plain read, so a loader that opened it that way
  // would hang here.
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* error_part;
  };
  const Case cases[] = {{"missing.png", "cannot open"},       {"garbage.png", "unsupported or corrupt"},
                        {"empty.png", "empty file"},          {"wide.bmp", "too large"},
                        {"many.bmp", "too large"},            {"folder.png", "not a regular file"},
                        {"pipe.png", "not a regular file"}};
  for (const Case& c : cases) {
    auto img = load_image_rgba(dir / c.name);
    ASSERT_FALSE(img) << c.name;
    EXPECT_NE(img.error().chain().find(c.error_part), std::string::npos) << c.name << ": " << img.error().chain();
    EXPECT_NE(img.error().chain().find(c.name), std::string::npos) << "error should name the file";
  }
}

TEST(ImageLoad, AcceptsTheLargestAllowedSide) {
  TempDir dir;
  // A 16384 x 1 picture is within the limits.
  const auto path = dir / "long.png";
  int status = 0;
  run_shell("ffmpeg -v error -y -f lavfi -i color=c=white:s=16384x2 -frames:v 1 '" + path.string() + "'", &status);
  ASSERT_EQ(status, 0);
  auto img = load_image_rgba(path);
  ASSERT_TRUE(img) << img.error().chain();
  // One pixel less than the width refused in wide.bmp, so the two tests pin the limit from both
  // sides.
  EXPECT_EQ(img->width, 16384u);
}

}  // namespace
}  // namespace tapeloom
