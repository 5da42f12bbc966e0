#pragma once
// Writing behind: a thread of its own hands finished frames to the
// encoder while the render thread composes the next one. Frames reach the
// encoder in submission order, unchanged.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "core/channel.hpp"
#include "core/error.hpp"
#include "render/video/ffmpeg.hpp"

namespace tapeloom {

class EncodeQueue {
 public:
  // `encoder` must outlive this object and not be written meanwhile.
  // Allocates `depth` frame buffers of `frame_bytes` (at least two: the
  // writing thread keeps the last one), once.
  static std::unique_ptr<EncodeQueue> start(FfmpegEncoder& encoder, std::size_t frame_bytes, std::size_t depth = 2);
  // Writes what was submitted, then joins the thread.
  ~EncodeQueue();
  EncodeQueue(const EncodeQueue&) = delete;
  EncodeQueue& operator=(const EncodeQueue&) = delete;

  // A free buffer for the next frame, waiting while every buffer is queued;
  // the write error once a write has failed.
  Result<std::span<std::uint8_t>> acquire();
  // Queues the buffer of the last acquire; the write error once a write
  // has failed.
  Status submit();
  // Queues the last submitted buffer once more (a picture that did not
  // change), without a copy; the write error once a write has failed.
  // Something must have been submitted before.
  Status submit_again();
  // Waits until every submitted frame is written; the first write error.
  Status drain();

 private:
  EncodeQueue(FfmpegEncoder& encoder, std::size_t depth);
  void run();  // the writing thread
  Error write_error() const;

  FfmpegEncoder& encoder_;  // used only by the writing thread once started
  std::vector<std::vector<std::uint8_t>> buffers_;
  Channel<std::size_t> free_;    // buffers the render thread may fill; closed after a write error, as queued_ is
  // Buffers to write, in order, or kAgain: the one written last, again. The
  // writing thread keeps that one out of free_ until the next buffer comes.
  static constexpr std::size_t kAgain = SIZE_MAX;
  Channel<std::size_t> queued_;
  std::optional<std::size_t> current_;
  mutable std::mutex mu_;
  std::optional<Error> error_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace tapeloom
