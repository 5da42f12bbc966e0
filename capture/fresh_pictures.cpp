#include "capture/fresh_pictures.hpp"

namespace tapeloom {

void FreshPictures::add(std::uint64_t frame, Clock::time_point grab_began) {
  {
    std::lock_guard lock(mutex_);
    pictures_[count_ % kKept] = {frame, grab_began};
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

std::optional<std::uint64_t> FreshPictures::find(Clock::time_point moment) const {
  if (count_ == 0) return std::nullopt;
  const std::uint64_t kept = std::min<std::uint64_t>(count_, kKept);
  const Picture& newest = pictures_[(count_ - 1) % kKept];
  if (newest.grab_began < moment) return std::nullopt;
  // Grabs begin one after another: the kept pictures are in time order.
  std::uint64_t first = count_ - 1;
  while (first > count_ - kept && pictures_[(first - 1) % kKept].grab_began >= moment) --first;
  return pictures_[first % kKept].frame;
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
