#pragma once
// A video decoded by an ffmpeg child into raw RGBA frames on its stdout, at a
// frame rate the caller picks. A stream of planar 4:2:0 in BT.601 limited
// range (what the capture stores) comes over as it is decoded, less than half
// the bytes, and is turned into RGBA here with ffmpeg's own arithmetic: the
// same pixels for less work on both sides.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.hpp"
#include "core/error.hpp"
#include "render/video/video_probe.hpp"

namespace tapeloom {

// Who turns decoded frames into RGBA: this process when it can (planar 4:2:0
// as above), or always ffmpeg (the plain decode to compare against).
enum class RgbaFrom { best, ffmpeg };

class VideoDecoder {
 public:
  // Probes `path` and starts decoding it at `fps` frames per second. The
  // frames come over `transport`: a socket pair by default, a plain pipe
  // (half again as much kernel time) on request.
  static Result<VideoDecoder> open(const std::string& path, double fps, Stdio transport = Stdio::socket,
                                   RgbaFrom rgba_from = RgbaFrom::best);

  // Fills `frame` (exactly `frame_bytes` long) with the next frame: R, G, B,
  // A per pixel, rows top to bottom without padding. false at the end of the
  // video; a partial last frame is dropped with a warning. A decoder that
  // exits unsuccessfully (killed, or an error) or ends more than one frame
  // before `frame_count` fails: the video would be missing its end.
  Result<bool> read_frame(std::span<std::uint8_t> frame);
  // The same, but the frame as it comes over (wire_bytes() long): planar
  // 4:2:0 left unconverted when `planar`, else RGBA.
  Result<bool> read_wire(std::span<std::uint8_t> frame);
  std::uint64_t wire_bytes() const { return planar ? planes_.size() : frame_bytes; }

  std::uint64_t frame_bytes = 0;  // width × height × 4
  std::uint64_t frame_count = 0;  // frames expected: ceil(fps × duration)
  std::uint64_t frames_read = 0;
  double fps = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Whether frames come over as planar 4:2:0 and are converted here.
  bool planar = false;

 private:
  std::string path_;
  std::vector<std::uint8_t> planes_;  // one planar frame as it comes
  bool ended_ = false;
  // Dropping the decoder kills and reaps the child.
  Child child_;
};

// The ffmpeg arguments that decode `path` (given as "file:" and its absolute
// path) at `fps` on one thread into `pix_fmt` on standard output; "-frames:v" only when
// `frame_count` is above 0. Into "rgba" with kRgbaScalerFlags, so that ffmpeg's
// RGBA is what this process makes of planar frames.
std::vector<std::string> decoder_args(const std::string& path, double fps, std::uint64_t frame_count,
                                      std::string_view pix_fmt = "rgba");

// Whether a stream so probed decodes to planar 4:2:0 whose RGBA ffmpeg would
// make with the arithmetic of yuv420_to_rgba: "yuv420p" of even width and
// height, no colour matrix but BT.601's, limited range.
bool converts_planar_itself(const StreamProbe& probe);

}  // namespace tapeloom
