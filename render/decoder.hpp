#pragma once
// A video decoded by an ffmpeg child into raw RGBA frames on its stdout, at a
// frame rate the caller picks.
#include <cstdint>
#include <span>
#include <string>

#include "core/child_process.hpp"
#include "core/error.hpp"

namespace tapeloom {

class VideoDecoder {
 public:
  // Probes `path` and starts decoding it at `fps` frames per second. The
  // frames come over `transport`: a socket pair by default, a plain pipe
  // (half again as much kernel time) on request.
  static Result<VideoDecoder> open(const std::string& path, double fps, Stdio transport = Stdio::socket);

  // Fills `frame` (exactly `frame_bytes` long) with the next frame: R, G, B,
  // A per pixel, rows top to bottom without padding. false at the end of the
  // video; a partial last frame is dropped with a warning. A decoder that
  // exits unsuccessfully (killed, or an error) or ends more than one frame
  // before `frame_count` fails: the video would be missing its end.
  Result<bool> read_frame(std::span<std::uint8_t> frame);

  std::uint64_t frame_bytes = 0;  // width × height × 4
  std::uint64_t frame_count = 0;  // frames expected: ceil(fps × duration)
  std::uint64_t frames_read = 0;
  double fps = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

 private:
  std::string path_;
  bool ended_ = false;
  // Dropping the decoder kills and reaps the child.
  Child child_;
};

// The ffmpeg arguments that decode `path` (given as "file:" and its absolute
// path) at `fps` into RGBA on standard output; "-frames:v" only when
// `frame_count` is above 0.
std::vector<std::string> decoder_args(const std::string& path, double fps, std::uint64_t frame_count);

}  // namespace tapeloom
