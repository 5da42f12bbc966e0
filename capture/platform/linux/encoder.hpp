#pragma once
// The capture encoder: one ffmpeg child that reads raw planar 4:2:0 frames
// on its standard input (a socket pair: for frames this size it costs the
// kernel far less than a pipe) and writes the session's intermediate.mov.
// The writer turns each captured frame into that form itself, on the
// calling thread. Its error output is drained on a thread of its own (ffmpeg
// never blocks on it) and the last lines of it explain a failed finish. A
// writer dropped without `finish` kills and reaps its ffmpeg.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/child_process.hpp"
#include "core/error.hpp"
#include "core/output_tail.hpp"

namespace tapeloom {

class VideoWriter {
 public:
  // Lines of ffmpeg's error output kept for the error of a failed finish.
  static constexpr std::size_t kStderrLines = 32;

  // Removes an old file at `path`, then starts ffmpeg writing `path` from
  // frames of `width` x `height` at `fps`.
  static Result<VideoWriter> create(const std::filesystem::path& path, std::uint32_t fps, std::uint32_t width,
                                    std::uint32_t height);

  VideoWriter(VideoWriter&& other) noexcept;
  VideoWriter& operator=(VideoWriter&& other) noexcept;
  ~VideoWriter();

  // One frame: 4 bytes per pixel (blue, green, red, and a byte that is
  // never read), rows `stride` bytes apart. A frame of another size, or a
  // buffer that does not hold the whole frame, is refused before anything is
  // written, so the stream stays aligned on frames. `bytes` is not used
  // after the call.
  Status write_frame(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
                     std::size_t stride);
  // The last frame `write_frame` took, again, without converting it again.
  Status repeat_frame();
  // Closes ffmpeg's input and waits for it to complete the file. A failure
  // carries ffmpeg's exit status and its last error lines.
  Status finish();

  const std::filesystem::path& path() const { return path_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // ffmpeg's process id while it runs (for tests and diagnostics).
  pid_t pid() const { return child_.running() ? child_.pid() : -1; }

 private:
  VideoWriter() = default;
  void close_stdin();
  void release();
  Status write_all(const std::uint8_t* data, std::size_t size, const char* what);

  std::filesystem::path path_;
  Child child_;
  int stdin_ = -1;                       // -1 once closed
  std::vector<std::uint8_t> frame_;      // the last frame converted; sized by the first
  std::unique_ptr<OutputTail> stderr_;  // drains ffmpeg's error output
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

// The last `max_lines` lines of `text` joined by "\n": a "\r" before a line
// end is dropped and bytes that are not UTF-8 become U+FFFD.
std::string last_lines(std::string_view text, std::size_t max_lines);

}  // namespace tapeloom
