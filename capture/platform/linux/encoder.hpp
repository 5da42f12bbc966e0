#pragma once
// The capture encoder: one ffmpeg child that reads raw BGRA frames on its
// standard input and writes the session's intermediate.mov. Its error output
// is drained on a thread of its own (ffmpeg never blocks on it) and the last
// lines of it explain a failed finish. A writer dropped without `finish`
// kills and reaps its ffmpeg.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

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

  // One frame: 4 bytes per pixel (blue, green, red, alpha), rows `stride`
  // bytes apart. A frame of another size, or a buffer that does not hold the
  // whole frame, is refused before anything is written, so the stream stays
  // aligned on frames.
  Status write_frame(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
                     std::size_t stride);
  // The same, for a frame whose memory `hold` keeps alive and unchanged: a
  // frame at least as large as the pipe is lent to it page by page instead
  // of copied, and `hold` is kept until ffmpeg has read all of it.
  Status write_frame(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
                     std::size_t stride, std::shared_ptr<const void> hold);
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
  Status write_all(const std::uint8_t* data, std::size_t size, const char* what, bool lend = false);
  void release_read_frames();

  // A frame lent to the pipe, and where it ends in the stream.
  struct Lent {
    std::shared_ptr<const void> hold;
    std::uint64_t end = 0;
  };

  std::filesystem::path path_;
  Child child_;
  int stdin_ = -1;                       // -1 once closed
  std::size_t pipe_bytes_ = 0;           // the pipe's capacity
  std::uint64_t sent_ = 0;               // bytes into the pipe so far
  std::deque<Lent> lent_;                // oldest first; kept until read, or until ffmpeg is gone
  std::unique_ptr<OutputTail> stderr_;  // drains ffmpeg's error output
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

// The last `max_lines` lines of `text` joined by "\n": a "\r" before a line
// end is dropped and bytes that are not UTF-8 become U+FFFD.
std::string last_lines(std::string_view text, std::size_t max_lines);

}  // namespace tapeloom
