/*
 * Slot indices circulate through two channels: the reading thread takes one from `free_`, fills
 * that buffer and sends the index on through `filled_`, and `next()` hands the buffer out,
 * returning its index on the following call.
 */
#include "render/video/frame_prefetch.hpp"

namespace tapeloom {

FramePrefetch::FramePrefetch(VideoDecoder& decoder, std::size_t depth)
    : decoder_(decoder), free_(depth), filled_(depth) {}

Result<std::unique_ptr<FramePrefetch>> FramePrefetch::start(VideoDecoder& decoder, std::size_t depth) {
  if (depth == 0) depth = 1;
  std::unique_ptr<FramePrefetch> p(new FramePrefetch(decoder, depth));
  p->slots_.reserve(depth);
  for (std::size_t i = 0; i < depth; ++i) {
    p->slots_.emplace_back(decoder.wire_bytes());
    p->free_.send(i);
  }
  p->thread_ = std::thread([raw = p.get()] { raw->run(); });
  return p;
}

FramePrefetch::~FramePrefetch() {
  // Both close before the join, so a reader waiting on either channel can leave its loop; a read
  // under way is still waited for.
  free_.close();
  filled_.close();
  if (thread_.joinable()) thread_.join();
}

void FramePrefetch::run() {
  while (auto slot = free_.receive()) {
    auto got = decoder_.read_wire(slots_[*slot]);
    if (!got) {
      filled_.send(fail(std::move(got.error())));
      break;
    }
    if (!*got) break;
    if (!filled_.send(*slot)) break;
  }
  filled_.close();
}

Result<std::span<std::uint8_t>> FramePrefetch::next() {
  // Until this call the caller may still be using that buffer.
  if (held_) {
    free_.send(*held_);
    held_.reset();
  }
  auto item = filled_.receive();
  if (!item) return std::span<std::uint8_t>{};
  if (!*item) return fail(std::move(item->error()));
  held_ = **item;
  return std::span<std::uint8_t>(slots_[**item]);
}

}  // namespace tapeloom
