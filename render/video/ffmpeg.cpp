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
#include "core/yuv420_layout.hpp"
#include "render/video/video_probe.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kProvenanceComment = "Recorded with Tapeloom - https://github.com/tapeloom/tapeloom";
constexpr int kPipeBytes = 1 << 20;

// Quality 0…1 onto an encoder scale running from `worst` down to `best`,
// computed in single precision as the encoders' settings are.
std::string quality_value(float quality, float worst, float best) {
  float q = std::clamp(quality, 0.0f, 1.0f);
  if (std::isnan(quality)) q = 0.0f;
  float v = worst - (worst - best) * q;
  return std::to_string(round_to<std::uint32_t>(v));
}

// "ffmpeg exited with status: exit status: 1" over what ffmpeg last printed.
Error exit_error(const ExitStatus& status, const std::string& stderr_tail) {
  std::string head = "ffmpeg exited with status: " + status.describe();
  return stderr_tail.empty() ? Error::msg(head) : Error::msg(stderr_tail).context(head);
}

}  // namespace

std::vector<std::string> metadata_comment_args(bool provenance) {
  if (!provenance) return {};
  return {"-metadata", "comment=" + std::string(kProvenanceComment)};
}

std::vector<std::string> encoder_args(const EncoderSettings& s, const std::string& output_path) {
  std::vector<std::string> args{"-y", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                                "-s", fmt::format("{}x{}", s.width, s.height),
                                "-r", std::to_string(s.fps),
                                "-color_range", "tv", "-colorspace", "bt709",
                                "-color_primaries", "bt709", "-color_trc", "bt709",
                                "-i", "pipe:0", "-c:v", s.codec};
  if (s.codec.find("videotoolbox") != std::string::npos) {
    args.insert(args.end(), {"-q:v", quality_value(s.quality, 65, 10), "-allow_sw", "1"});
  } else {
    args.insert(args.end(), {"-crf", quality_value(s.quality, 35, 8), "-preset", s.preset});
  }
  args.insert(args.end(), {"-pix_fmt", "yuv420p"});
  if (s.threads != 0) args.insert(args.end(), {"-threads", std::to_string(s.threads)});
  if (s.lookahead != 0 && s.codec == "libx264")
    args.insert(args.end(), {"-rc-lookahead", std::to_string(s.lookahead)});
  for (auto& a : metadata_comment_args(s.provenance)) args.push_back(std::move(a));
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
  if (o.in == Stdio::pipe) ::fcntl(child->stdin_fd(), F_SETPIPE_SZ, kPipeBytes);

  FfmpegEncoder e;
  e.settings_ = settings;
  e.stderr_tail_ = std::make_unique<OutputTail>(child->take_stderr());
  e.child_ = std::move(*child);
  return e;
}

Status FfmpegEncoder::write_frame(std::span<const std::uint8_t> planes) {
  const std::uint64_t expected = yuv420_layout(settings_.width, settings_.height).size();
  if (planes.size() != expected)
    return fail(fmt::format("frame size mismatch: expected {} bytes, got {}", expected, planes.size()));
  if (planes.empty()) return {};
  if (broken_ || child_.stdin_fd() < 0) return fail("failed to write frame to ffmpeg: the encoder has already failed");

  std::size_t done = 0;
  while (done < planes.size()) {
    ssize_t n = ::write(child_.stdin_fd(), planes.data() + done, planes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error cause = n < 0 ? Error::msg(std::strerror(errno)) : Error::msg("failed to write whole buffer");
      broken_ = true;
      return fail(stopped_child_error(std::move(cause)).context("failed to write frame to ffmpeg"));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Error FfmpegEncoder::stopped_child_error(Error cause) {
  child_.close_stdin();
  // A write fails because the child has gone or is going; give it a moment
  // to finish so its exit status and last words can be reported.
  auto status = child_.wait_for(std::chrono::seconds(5));
  if (!status || !*status) child_.kill_and_reap();
  std::string tail = stderr_tail_->join();
  if (!status || !*status) return tail.empty() ? cause : Error::msg(tail).context(cause.text());
  return exit_error(**status, tail);
}

Status FfmpegEncoder::finish() && {
  child_.close_stdin();
  auto status = child_.wait();
  std::string tail = stderr_tail_->join();
  if (!status) return fail(std::move(status.error()).context("failed to wait for ffmpeg"));
  if (!status->success()) return fail(exit_error(*status, tail));
  return {};
}

}  // namespace tapeloom
