/*
 * Follows a child program's diagnostic output from raw bytes to one useful line. OutputTail drains
 * a pipe, drops the version banner and gives back the last bytes from join, and cause_line then
 * picks the line that best explains a failure. The two are tested apart: the first through a real
 * pipe fed in chosen pieces, the second on plain strings. Both tests are tables whose case name is
 * printed on a mismatch.
 */
#include "core/output_tail.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tapeloom {
namespace {

// The shape matters more than the versions: one unindented title followed by indented lines. The
// first unindented line after these ends the banner, so later indented lines such as the stream
// duration are kept.
constexpr std::string_view kBanner =
    "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
    "  built with gcc 12 (Debian 12.2.0-14+deb12u1)\n"
    "  configuration: --prefix=/usr --extra-version=0+deb12u1 --toolchain=hardened\n"
    "  libavutil      57. 28.100 / 57. 28.100\n"
    "  libpostproc    56.  6.100 / 56.  6.100\n";

// Writes `pieces` one write at a time into the pipe an OutputTail drains.
std::string tail_of(const std::vector<std::string>& pieces, std::size_t keep = 4096) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  OutputTail tail(fds[0], keep);
  for (const std::string& p : pieces) EXPECT_EQ(::write(fds[1], p.data(), p.size()), static_cast<ssize_t>(p.size()));
  ::close(fds[1]);
  // The write end must be closed before join, because a pipe reports end of input only once no
  // writer is left.
  return tail.join();
}

// Trailing line feeds are trimmed from the result. Splitting the banner after 10 bytes, at "ffmpeg
// ver", shows that it must be recognised across separate reads.
TEST(OutputTail, KeepsTheLastBytesWithoutFfmpegsVersionBanner) {
  const std::string banner(kBanner);
  const std::string input = "Input #0, rawvideo, from 'pipe:0':\n  Duration: N/A, bitrate: 9 kb/s\n";
  const struct {
    std::string name;
    std::vector<std::string> pieces;
    std::string tail;
    // The last case lowers this to 20: of the 121 bytes written, just the 20 letters b remain.
    std::size_t keep = 4096;
  } cases[] = {
      {"no banner", {"Unknown encoder 'nope'\n"}, "Unknown encoder 'nope'"},
      {"banner first", {banner + input + "Unknown encoder 'nope'\n"},
       "Input #0, rawvideo, from 'pipe:0':\n  Duration: N/A, bitrate: 9 kb/s\nUnknown encoder 'nope'"},
      {"banner in small writes", {banner.substr(0, 10), banner.substr(10, 100), banner.substr(110), "Conversion failed!"},
       "Conversion failed!"},
      {"ffprobe's banner", {"ffprobe version 5.1\n  built with gcc 12\nmoov atom not found\n"}, "moov atom not found"},
      {"indented lines after the banner stay", {banner + "Stream mapping:\n  libx264 error\n"},
       "Stream mapping:\n  libx264 error"},
      {"only the banner", {banner}, ""},
      {"the last bytes", {std::string(100, 'a') + "\n" + std::string(20, 'b')}, std::string(20, 'b'), 20},
  };
  for (const auto& c : cases) EXPECT_EQ(tail_of(c.pieces, c.keep), c.tail) << c.name;
}

// The choice goes by how much a line explains, not by position alone. A line ending in a system
// cause beats a later "Conversion failed!", and an error line without such a cause beats the
// progress line after it. With no such wording, the text that is there is returned, and blank
// output gives an empty string. A carriage return also ends a line, since progress is written over
// itself.
TEST(CauseLine, PicksTheLineThatSaysWhatWentWrong) {
  struct Case {
    const char* name;
    std::string output;
    std::string cause;
  } cases[] = {
      {"an encoder's full disk amid its stream details and statistics",
       "Input #0, rawvideo, from 'pipe:0':\n  Duration: N/A, bitrate: 1 kb/s\n"
       "Error closing file /o.mp4: No space left on device\n[libx264 @ 0x1] kb/s:698.33\nConversion failed!\n",
       "Error closing file /o.mp4: No space left on device"},
      {"a missing input after an earlier decoding error",
       "Error while decoding stream #1:0: Invalid data found when processing input\n"
       "file:/nope.wav: No such file or directory\n",
       "file:/nope.wav: No such file or directory"},
      {"an error without a system cause", "Stream mapping:\nError initializing filter 'x'\n  frame=1\n",
       "Error initializing filter 'x'"},
      {"something failed", "Input #0, rawvideo\nConversion failed!\n[libx264 @ 0x1] kb/s:1\n", "Conversion failed!"},
      {"nothing says so", "Unknown encoder 'nope'\n\n", "Unknown encoder 'nope'"},
      {"progress written over itself", "frame=1\rframe=2\rError writing trailer: Input/output error\rframe=3",
       "Error writing trailer: Input/output error"},
      {"nothing at all", " \n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cause_line(c.output), c.cause) << c.name;
}

}  // namespace
}  // namespace tapeloom
