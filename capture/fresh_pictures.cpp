#include "capture/fresh_pictures.hpp"

#include <algorithm>
#include <ranges>

namespace tapeloom {

// Room for the blocks of some four and a half hours at 60 fps before the
// list itself grows.
FreshPictures::FreshPictures() { blocks_.reserve(64); }

void FreshPictures::add(std::uint64_t frame, Clock::time_point grab_began) {
  {
    std::lock_guard lock(mutex_);
    if (count_ % kBlock == 0) blocks_.push_back(std::make_unique<Block>());
    (*blocks_.back())[count_ % kBlock] = {frame, grab_began};
    ++count_;
  }
  added_.notify_all();
}

void FreshPictures::end(std::uint64_t frames) {
  {
    std::lock_guard lock(mutex_);
    ended_ = frames;
  }
  added_.notify_all();
}

const FreshPictures::Picture& FreshPictures::at(std::uint64_t index) const {
  return (*blocks_[index / kBlock])[index % kBlock];
}

std::optional<std::uint64_t> FreshPictures::find(Clock::time_point moment) const {
  if (count_ == 0 || at(count_ - 1).grab_began < moment) return std::nullopt;
  // Grabs begin one after another: the pictures are in time order.
  const auto indices = std::views::iota(std::uint64_t{0}, count_);
  const auto first = std::ranges::partition_point(indices, [&](std::uint64_t i) { return at(i).grab_began < moment; });
  return at(*first).frame;
}

std::optional<std::uint64_t> FreshPictures::first_taken_after(Clock::time_point moment, Clock::time_point give_up) {
  std::unique_lock lock(mutex_);
  std::optional<std::uint64_t> found;
  added_.wait_until(lock, give_up, [&] {
    found = find(moment);
    return found || ended_;
  });
  if (found) return found;
  return ended_;
}

}  // namespace tapeloom
