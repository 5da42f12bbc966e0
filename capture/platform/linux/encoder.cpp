#include "capture/platform/linux/encoder.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "capture/platform/linux/yuv420.hpp"
#include "core/numeric.hpp"

namespace tapeloom {
namespace {

// Error output kept in bytes; ffmpeg's error lines are far shorter than this
// divided by the lines we keep.
constexpr std::size_t kStderrKeepBytes = 64 * 1024;

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) > 0x8F) return 0;
    return 4;
  }
  return 0;
}

std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    std::size_t n = utf8_sequence(s);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      n = 1;
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  return out;
}

// Encoder threads for `width` x `height` at `fps`: four for 1080p30 and in
// proportion to the pixel rate, at least two and at most one per core. x264
// at "ultrafast" reads its input faster than real time with these; its
// default (one and a half per core) buys no speed for a live source and
// costs about a tenth more CPU in coordination, and more start-up time.
unsigned encoder_threads(std::uint32_t fps, std::uint32_t width, std::uint32_t height) {
  constexpr double kPixelRatePerThread = 1920.0 * 1080.0 * 30.0 / 4.0;
  const double rate = static_cast<double>(width) * height * fps;
  const unsigned wanted = saturate_cast<unsigned>(std::ceil(rate / kPixelRatePerThread));
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  return std::clamp(wanted, 2u, cores);
}

}  // namespace

std::string last_lines(std::string_view text, std::size_t max_lines) {
  std::deque<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lines.size() > max_lines) lines.pop_front();
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  std::string joined;
  for (std::string_view line : lines) {
    if (!joined.empty()) joined += '\n';
    joined += valid_utf8(line);
  }
  return joined;
}

Result<VideoWriter> VideoWriter::create(const std::filesystem::path& path, std::uint32_t fps, std::uint32_t width,
                                        std::uint32_t height) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (width == 0 || height == 0) return fail("VideoWriter dimensions must be non-zero");
  if (valid_utf8(path.native()) != path.native()) return fail("non-UTF8 output path");

  SpawnOptions o;
  o.program = "ffmpeg";
  o.args = {"-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p",
            "-s", fmt::format("{}x{}", width, height), "-r", std::to_string(fps), "-i", "-",
            "-an", "-c:v", "libx264", "-threads", std::to_string(encoder_threads(fps, width, height)),
            "-preset", "ultrafast", "-pix_fmt", "yuv420p", path.native()};
  o.in = Stdio::socket;
  o.err = Stdio::pipe;
  o.out = Stdio::inherit;
  // Its own group, so that killing it also ends anything a wrapper script
  // started in its place and no one keeps its error pipe open.
  o.own_process_group = true;
  auto child = spawn(o);
  if (!child) return fail(std::move(child.error()).context("failed to spawn ffmpeg; is ffmpeg installed and on PATH?"));

  VideoWriter w;
  w.path_ = path;
  w.width_ = width;
  w.height_ = height;
  w.child_ = std::move(*child);
  w.stdin_ = w.child_.take_stdin();
  if (w.stdin_ < 0) return fail("failed to capture ffmpeg stdin");
  // The socket keeps its default buffer (a few hundred KiB), far smaller
  // than a frame: a frame's write returns once ffmpeg has read nearly all of
  // it, which is what the capture's start waits for before its clock runs.
  if (int err = w.child_.take_stderr(); err >= 0) w.stderr_ = std::make_unique<OutputTail>(err, kStderrKeepBytes);
  return w;
}

VideoWriter::VideoWriter(VideoWriter&& other) noexcept { *this = std::move(other); }

VideoWriter& VideoWriter::operator=(VideoWriter&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    child_ = std::move(other.child_);
    stdin_ = std::exchange(other.stdin_, -1);
    frame_ = std::move(other.frame_);
    stderr_ = std::move(other.stderr_);
    width_ = other.width_;
    height_ = other.height_;
  }
  return *this;
}

VideoWriter::~VideoWriter() { release(); }

void VideoWriter::release() {
  close_stdin();
  child_.kill_and_reap();
  child_ = Child();
  stderr_.reset();  // joins the reader; the pipe closed with the child
}

void VideoWriter::close_stdin() {
  if (stdin_ >= 0) ::close(stdin_);
  stdin_ = -1;
}

// MSG_NOSIGNAL: a reader that went away is an error to report, not a
// signal to the whole process.
Status VideoWriter::write_all(const std::uint8_t* data, std::size_t size, const char* what) {
  while (size > 0) {
    const ssize_t n = ::send(stdin_, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::sys(what, errno));
    }
    if (n == 0) return fail(Error::msg("failed to write whole buffer").context(what));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Status VideoWriter::write_frame(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
                                std::size_t stride) {
  if (width != width_ || height != height_) {
    return fail(fmt::format("frame size {}x{} does not match encoder {}x{}", width, height, width_, height_));
  }
  if (stdin_ < 0) return fail("ffmpeg stdin already closed");
  const std::size_t row = std::size_t{width} * 4;
  if (bytes.size() < stride * (height - 1) + row) return fail("frame buffer too small");
  frame_.resize(yuv420_layout(width, height).size());
  bgrx_to_yuv420(bytes.data(), stride, width, height, frame_.data());
  return write_all(frame_.data(), frame_.size(), "failed to write frame to ffmpeg");
}

Status VideoWriter::repeat_frame() {
  if (stdin_ < 0) return fail("ffmpeg stdin already closed");
  if (frame_.empty()) return fail("no frame to repeat");
  return write_all(frame_.data(), frame_.size(), "failed to write frame to ffmpeg");
}

Status VideoWriter::finish() {
  close_stdin();
  if (!child_.running()) return {};
  auto status = child_.wait();
  if (!status) return fail(std::move(status.error()).context("waiting for ffmpeg"));
  std::string tail = stderr_ ? stderr_->join() : std::string();
  stderr_.reset();
  if (status->success()) return {};
  std::string lines = last_lines(tail, kStderrLines);
  std::string text = "ffmpeg exited with " + status->describe();
  if (!lines.empty()) text += ": " + lines;
  return fail(std::move(text));
}

}  // namespace tapeloom
