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
  // Allocates `depth` frame buffers of `frame_bytes`, once.
  static std::unique_ptr<EncodeQueue> start(FfmpegEncoder& encoder, std::size_t frame_bytes, std::size_t depth = 2);
  // Writes what was submitted, then joins the thread.
  ~EncodeQueue();
  EncodeQueue(const EncodeQueue&) = delete;
  EncodeQueue& operator=(const EncodeQueue&) = delete;

  // A free buffer for the next frame, waiting while every buffer is queued;
  // the write error once a write has failed.
  Result<std::span<std::uint8_t>> acquire();
  // Queues the buffer of the last acquire.
  void submit();
  // Waits until every submitted frame is written; the first write error.
  Status drain();

 private:
  EncodeQueue(FfmpegEncoder& encoder, std::size_t depth);
  void run();  // the writing thread
  Error write_error() const;

  FfmpegEncoder& encoder_;  // used only by the writing thread once started
  std::vector<std::vector<std::uint8_t>> buffers_;
  Channel<std::size_t> free_;    // buffers the render thread may fill; closed after a write error
  Channel<std::size_t> queued_;  // buffers to write, in order
  std::optional<std::size_t> current_;
  mutable std::mutex mu_;
  std::optional<Error> error_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace tapeloom
