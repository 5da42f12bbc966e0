/*
 * Feeds raw planar 4:2:0 frames to an ffmpeg child that encodes them into a file, and reports its
 * failures in its own words. spawn starts the child, write_frame is called once per frame, and
 * finish ends the input and waits for the exit. A failed write marks the encoder broken, so later
 * frames are refused. Both ways of ending collect the tail of stderr only after the child has been
 * waited for.
 */
#include "render/video/ffmpeg.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "core/numeric.hpp"
#include "core/text.hpp"
#include "core/yuv420_layout.hpp"
#include "render/video/video_probe.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kProvenanceComment = "Recorded with Tapeloom - https://github.com/tapeloom/tapeloom";
constexpr int kPipeBytes = 1 << 20;
constexpr std::size_t kStderrBytes = 16 * 1024;

// Quality 0…1 onto an encoder scale running from `worst` down to `best`,
// computed in single precision as the encoders' settings are.
std::string quality_value(float quality, float worst, float best) {
  float q = std::clamp(quality, 0.0f, 1.0f);
  // std::clamp hands a NaN back unchanged, as its comparisons are false; it is taken as 0, the
  // worst quality.
  if (std::isnan(quality)) q = 0.0f;
  float v = worst - (worst - best) * q;
  return std::to_string(round_to<std::uint32_t>(v));
}

// "ffmpeg exited with status: exit status: 1" over the line of what ffmpeg
// printed that says why (not its stream details or statistics).
Error exit_error(const ExitStatus& status, const std::string& stderr_tail) {
  std::string head = "ffmpeg exited with status: " + status.describe();
  std::string cause = cause_line(stderr_tail);
  return cause.empty() ? Error::msg(head) : Error::msg(std::move(cause)).context(head);
}

// A line of stderr as ffmpeg's writers word their failures, or a system
// error that only a write gives.
bool says_write_failed(std::string_view line) {
  static constexpr std::string_view kMarks[] = {
      "Error writing trailer", "Error closing file", "Error muxing", "av_interleaved_write_frame()",
      "Error submitting a packet to the muxer", "Could not write header"};
  for (std::string_view mark : kMarks)
    if (line.find(mark) != std::string_view::npos) return true;
  // Disk full, quota exceeded and file too large are matched by the system's wording, since a line
  // of stderr carries the text and not the number.
  for (int e : {ENOSPC, EDQUOT, EFBIG})
    if (line.find(std::strerror(e)) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::optional<std::string> write_failure_line(std::string_view text) {
  while (!text.empty()) {
    // A carriage return ends a line too: ffmpeg redraws its statistics with one, and a failure
    // printed after them would otherwise come back glued to them.
    auto nl = text.find_first_of("\r\n");
    std::string_view line = trim_ascii_space(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (says_write_failed(line)) return std::string(line);
  }
  return std::nullopt;
}

std::vector<std::string> metadata_comment_args(bool provenance) {
  if (!provenance) return {};
  return {"-metadata", "comment=" + std::string(kProvenanceComment)};
}

std::vector<std::string> encoder_args(const EncoderSettings& s, const std::string& output_path) {
  // Raw video has no header, so the options before "-i" tell ffmpeg the size, rate, pixel format
  // and colours of what it reads. "-y" overwrites an existing file without asking, as stdin
  // carries frames and not answers.
  std::vector<std::string> args{"-y", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                                "-s", fmt::format("{}x{}", s.width, s.height),
                                "-r", std::to_string(s.fps),
                                "-color_range", "tv", "-colorspace", "bt709",
                                "-color_primaries", "bt709", "-color_trc", "bt709",
                                "-i", "pipe:0", "-c:v", s.codec};
  if (s.codec.find("videotoolbox") != std::string::npos) {
    args.insert(args.end(), {"-q:v", quality_value(s.quality, 65, 10), "-allow_sw", "1"});
  } else {
    // A lower CRF means better quality: 0.8 gives 35 - 27 × 0.8 = 13.4, passed as 13.
    args.insert(args.end(), {"-crf", quality_value(s.quality, 35, 8), "-preset", s.preset});
  }
  // After "-i" the same option sets the format of the encoded output.
  args.insert(args.end(), {"-pix_fmt", "yuv420p"});
  if (s.threads != 0) args.insert(args.end(), {"-threads", std::to_string(s.threads)});
  if (s.lookahead != 0 && s.codec == "libx264")
    args.insert(args.end(), {"-rc-lookahead", std::to_string(s.lookahead)});
  for (auto& a : metadata_comment_args(s.provenance)) args.push_back(std::move(a));
  // Goes last, because ffmpeg applies output options to the file named after them.
  args.push_back(output_path);
  return args;
}

Result<FfmpegEncoder> FfmpegEncoder::spawn(const EncoderSettings& settings, const std::string& output_path) {
  auto ffmpeg = find_ffmpeg();
  if (!ffmpeg) return fail(std::move(ffmpeg.error()));
  SpawnOptions o{.program = *ffmpeg, .args = encoder_args(settings, output_path)};
  o.in = settings.transport == Stdio::pipe ? Stdio::pipe : Stdio::socket;
  o.out = Stdio::null;
  o.err = Stdio::pipe;
  auto child = tapeloom::spawn(o);
  if (!child) return fail(std::move(child.error()).context("failed to spawn ffmpeg"));
  if (child->stdin_fd() < 0) return fail("failed to get ffmpeg stdin");
  // The result is ignored: if the kernel refuses the size, the pipe keeps its default one and
  // still works.
  if (o.in == Stdio::pipe) ::fcntl(child->stdin_fd(), F_SETPIPE_SZ, kPipeBytes);

  FfmpegEncoder e;
  e.settings_ = settings;
  // Room for the encoder's statistics, which it prints after the cause.
  e.stderr_tail_ = std::make_unique<OutputTail>(child->take_stderr(), kStderrBytes);
  // Moved only after stderr has been taken from it above.
  e.child_ = std::move(*child);
  return e;
}

Status FfmpegEncoder::write_frame(std::span<const std::uint8_t> planes) {
  const std::uint64_t expected = yuv420_layout(settings_.width, settings_.height).size();
  // The stream has no frame boundaries, so a frame of the wrong length would shift all the frames
  // after it.
  if (planes.size() != expected)
    return fail(fmt::format("frame size mismatch: expected {} bytes, got {}", expected, planes.size()));
  if (planes.empty()) return {};
  if (broken_ || child_.stdin_fd() < 0) return fail("failed to write frame to ffmpeg: the encoder has already failed");

  std::size_t done = 0;
  // One write may take only part of a frame: at 1280x720 a frame is 1382400 bytes, more than the
  // 1048576 asked for the pipe.
  while (done < planes.size()) {
    ssize_t n = ::write(child_.stdin_fd(), planes.data() + done, planes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is read first, since closing and waiting in stopped_child_error may overwrite it.
      Error cause = n < 0 ? Error::msg(std::strerror(errno)) : Error::msg("failed to write whole buffer");
      broken_ = true;
      return fail(stopped_child_error(std::move(cause)).context("failed to write frame to ffmpeg"));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Error FfmpegEncoder::stopped_child_error(Error cause) {
  // End of input lets a child that is still running finish and exit within the wait below.
  child_.close_stdin();
  // A write fails because the child has gone or is going; give it a moment
  // to finish so its exit status and last words can be reported.
  auto status = child_.wait_for(std::chrono::seconds(5));
  // Reached when the wait failed or five seconds passed; the child is ended before its stderr is
  // joined.
  if (!status || !*status) child_.kill_and_reap();
  std::string tail = stderr_tail_->join();
  // The exit status of a child killed here would only describe the kill, so the write's own error
  // is kept, over ffmpeg's last words if there are any.
  if (!status || !*status) {
    std::string said = cause_line(tail);
    return said.empty() ? cause : Error::msg(std::move(said)).context(cause.text());
  }
  return exit_error(**status, tail);
}

Status FfmpegEncoder::finish() && {
  // ffmpeg completes the file only once its input ends, so waiting before this close would hang.
  child_.close_stdin();
  auto status = child_.wait();
  std::string tail = stderr_tail_->join();
  if (!status) return fail(std::move(status.error()).context("failed to wait for ffmpeg"));
  if (!status->success()) return fail(exit_error(*status, tail));
  // An exit status of success is not enough: ffmpeg can report a failed write or trailer on stderr
  // and still exit with 0.
  if (auto failed_write = write_failure_line(tail))
    return fail(Error::msg(std::move(*failed_write)).context("ffmpeg did not write a whole file"));
  return {};
}

}  // namespace tapeloom
