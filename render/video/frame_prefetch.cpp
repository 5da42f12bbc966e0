#include "render/video/frame_prefetch.hpp"

namespace tapeloom {

FramePrefetch::FramePrefetch(VideoDecoder& decoder, std::size_t depth)
    : decoder_(decoder), free_(depth), filled_(depth) {}

Result<std::unique_ptr<FramePrefetch>> FramePrefetch::start(VideoDecoder& decoder, std::size_t depth) {
  if (depth == 0) depth = 1;
  std::unique_ptr<FramePrefetch> p(new FramePrefetch(decoder, depth));
  p->slots_.reserve(depth);
  for (std::size_t i = 0; i < depth; ++i) {
    auto c = Canvas::create(decoder.width, decoder.height);
    if (!c) return fail(std::move(c.error()));
    p->slots_.push_back(std::move(*c));
    p->free_.send(i);
  }
  p->thread_ = std::thread([raw = p.get()] { raw->run(); });
  return p;
}

FramePrefetch::~FramePrefetch() {
  free_.close();
  filled_.close();
  if (thread_.joinable()) thread_.join();
}

void FramePrefetch::run() {
  while (auto slot = free_.receive()) {
    auto got = decoder_.read_frame(slots_[*slot].pixels);
    if (!got) {
      filled_.send(fail(std::move(got.error())));
      break;
    }
    if (!*got) break;
    if (!filled_.send(*slot)) break;
  }
  filled_.close();
}

Result<Canvas*> FramePrefetch::next() {
  if (held_) {
    free_.send(*held_);
    held_.reset();
  }
  auto item = filled_.receive();
  if (!item) return nullptr;
  if (!*item) return fail(std::move(item->error()));
  held_ = **item;
  return &slots_[**item];
}

}  // namespace tapeloom
