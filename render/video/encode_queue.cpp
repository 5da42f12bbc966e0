/*
 * Passes buffer indices between two channels, so that one thread fills frames while another writes
 * them. acquire takes an index from free_, submit sends it through queued_, and run gives it back
 * once a later buffer has arrived. The first failed write closes both channels, so that the render
 * thread is not left waiting for a buffer.
 */
#include "render/video/encode_queue.hpp"

#include <algorithm>

namespace tapeloom {

EncodeQueue::EncodeQueue(FfmpegEncoder& encoder, std::size_t depth) : encoder_(encoder), free_(depth), queued_(depth) {}

std::unique_ptr<EncodeQueue> EncodeQueue::start(FfmpegEncoder& encoder, std::size_t frame_bytes, std::size_t depth) {
  // With a single buffer, the writing thread would keep it after the first frame and the next
  // acquire would wait forever.
  depth = std::max<std::size_t>(depth, 2);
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
  std::optional<std::size_t> last;
  while (auto i = queued_.receive()) {
    Status written;
    if (*i == kAgain) {
      written = last ? encoder_.write_frame(buffers_[*last]) : Status(fail("no frame to write again"));
    } else {
      // The new buffer becomes the one to repeat, so the previous one can be refilled while this
      // write runs.
      if (last) free_.send(*last);
      last = *i;
      written = encoder_.write_frame(buffers_[*i]);
    }
    if (!written) {
      std::lock_guard lock(mu_);
      // Stored before the channels close, so that a caller woken by the closing finds it.
      error_ = std::move(written.error());
      free_.close();
      queued_.close();
      return;
    }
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

Status EncodeQueue::submit() {
  if (!current_) return fail("no frame buffer acquired to submit");
  const std::size_t i = *current_;
  current_.reset();
  if (!queued_.send(i)) return fail(write_error());
  return {};
}

Status EncodeQueue::submit_again() {
  if (!queued_.send(kAgain)) return fail(write_error());
  return {};
}

Status EncodeQueue::drain() {
  queued_.close();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mu_);
  if (error_) return fail(*error_);
  return {};
}

}  // namespace tapeloom
