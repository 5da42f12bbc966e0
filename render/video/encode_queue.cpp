#include "render/video/encode_queue.hpp"

namespace tapeloom {

EncodeQueue::EncodeQueue(FfmpegEncoder& encoder, std::size_t depth) : encoder_(encoder), free_(depth), queued_(depth) {}

std::unique_ptr<EncodeQueue> EncodeQueue::start(FfmpegEncoder& encoder, std::size_t frame_bytes, std::size_t depth) {
  if (depth == 0) depth = 1;
  std::unique_ptr<EncodeQueue> q(new EncodeQueue(encoder, depth));
  for (std::size_t i = 0; i < depth; ++i) {
    q->buffers_.emplace_back(frame_bytes);
    q->free_.send(i);
  }
  q->thread_ = std::thread([raw = q.get()] { raw->run(); });
  return q;
}

EncodeQueue::~EncodeQueue() {
  queued_.close();
  if (thread_.joinable()) thread_.join();
}

void EncodeQueue::run() {
  while (auto i = queued_.receive()) {
    if (auto s = encoder_.write_frame(buffers_[*i]); !s) {
      std::lock_guard lock(mu_);
      error_ = std::move(s.error());
      free_.close();
      return;
    }
    free_.send(*i);
  }
}

Error EncodeQueue::write_error() const {
  std::lock_guard lock(mu_);
  return error_ ? *error_ : Error::msg("failed to write frame to ffmpeg");
}

Result<std::span<std::uint8_t>> EncodeQueue::acquire() {
  auto i = free_.receive();
  if (!i) return fail(write_error());
  current_ = *i;
  return std::span<std::uint8_t>(buffers_[*i]);
}

void EncodeQueue::submit() {
  if (!current_) return;
  queued_.send(*current_);
  current_.reset();
}

Status EncodeQueue::drain() {
  queued_.close();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mu_);
  if (error_) return fail(*error_);
  return {};
}

}  // namespace tapeloom
