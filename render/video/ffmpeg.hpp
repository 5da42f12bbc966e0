#pragma once
// The ffmpeg child that turns rendered frames into the session's video. The
// frames come converted already (rgba_to_yuv420: planar 4:2:0, BT.709 limited
// range), so the child only encodes them, and the stream says what they are
// (matrix, primaries, transfer and range: BT.709, limited), for players that
// read that as for those that assume it.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.hpp"
#include "core/error.hpp"
#include "core/output_tail.hpp"

namespace tapeloom {

struct EncoderSettings {
  std::string codec = "libx264";  // "-c:v"; a name holding "videotoolbox" selects the hardware arguments
  std::string preset = "medium";  // software encoders only
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 30;
  float quality = 0.8f;  // 0 smallest file … 1 best picture; clamped when used
  bool provenance = true;
  // The encoder's worker threads ("-threads"); 0 leaves the choice to ffmpeg,
  // which takes every core: right for one render, too many when several
  // encoders share the machine.
  std::uint32_t threads = 0;
  // Frames libx264 looks ahead ("-rc-lookahead"); 0 leaves its preset's
  // choice. Its memory is mostly these frames, so several encoders at once
  // look less far. Other encoders ignore it.
  std::uint32_t lookahead = 0;
  // How frames reach the encoder: a socket pair, or a plain pipe (half again
  // as much kernel time).
  Stdio transport = Stdio::socket;
};

// "-metadata" "comment=Recorded with Tapeloom - …" when `provenance` is on.
std::vector<std::string> metadata_comment_args(bool provenance);

// The first line of ffmpeg's error output that says writing its output file
// failed ("Error writing trailer of …: No space left on device", "Error
// closing file …", "av_interleaved_write_frame(): …"). ffmpeg may say so and
// still exit with status 0, leaving a file without its index.
std::optional<std::string> write_failure_line(std::string_view stderr_text);

// The full argument list of the encoder child.
std::vector<std::string> encoder_args(const EncoderSettings& settings, const std::string& output_path);

class FfmpegEncoder {
 public:
  // Starts ffmpeg writing `output_path` (overwritten when present).
  static Result<FfmpegEncoder> spawn(const EncoderSettings& settings, const std::string& output_path);

  // Writes one frame of exactly yuv420_layout(width, height).size() bytes, so
  // laid out. A frame of any other size is refused and the child keeps
  // running.
  Status write_frame(std::span<const std::uint8_t> planes);

  // Ends the input and waits for ffmpeg; the file is complete only when this
  // succeeds (ffmpeg ended with status 0 and did not report a failed write;
  // whether the file holds every frame is the caller's to probe).
  Status finish() &&;

  const EncoderSettings& settings() const { return settings_; }

 private:
  // Closes the input, gives the child a moment to exit (killing it
  // otherwise) and describes how it ended, with the tail of what it printed.
  Error stopped_child_error(Error cause);

  EncoderSettings settings_;
  // Declared before the child so the child (and its end of the pipe) goes
  // first and the reader thread sees end of file.
  std::unique_ptr<OutputTail> stderr_tail_;
  Child child_;
  bool broken_ = false;
};

}  // namespace tapeloom
