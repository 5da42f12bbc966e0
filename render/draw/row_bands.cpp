/*
 * Keeps a set of worker threads asleep until a job is published under the mutex with a new
 * generation number. The caller then works on band 0 while each worker takes its own band, and a
 * finish count releases the caller.
 */
#include "render/draw/row_bands.hpp"

#include <algorithm>

namespace tapeloom {

RowBands::RowBands(unsigned threads) {
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this, i] { work(i + 1); });
}

RowBands::~RowBands() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

unsigned RowBands::default_threads() {
  const unsigned hw = std::thread::hardware_concurrency();
  // 8 hardware threads give min(4, 4) - 1 = 3 workers; an unknown count, reported as 0, gives
  // none.
  return hw <= 2 ? 0 : std::min(hw / 2, 4u) - 1;
}

std::pair<std::uint32_t, std::uint32_t> RowBands::band(unsigned index) const {
  const std::uint64_t n = workers_.size() + 1;
  // 10 rows over 4 bands split at 2, 5 and 7.
  return {static_cast<std::uint32_t>(rows_ * index / n), static_cast<std::uint32_t>(rows_ * (index + 1) / n)};
}

void RowBands::run_erased(std::uint32_t rows, void* fn, Trampoline call) {
  // Small jobs are not worth waking anyone.
  if (workers_.empty() || rows < 2 * (workers_.size() + 1)) {
    call(fn, 0, rows);
    return;
  }
  {
    std::lock_guard lock(mu_);
    fn_ = fn;
    call_ = call;
    rows_ = rows;
    finished_ = 0;
    ++generation_;
  }
  wake_.notify_all();
  const auto [b, e] = band(0);
  call(fn, b, e);
  std::unique_lock lock(mu_);
  // The callable lives with the caller, so returning earlier would leave workers a dangling
  // pointer.
  done_.wait(lock, [&] { return finished_ == workers_.size(); });
}

void RowBands::work(unsigned index) {
  std::uint64_t seen = 0;
  while (true) {
    std::pair<std::uint32_t, std::uint32_t> range;
    void* fn;
    Trampoline call;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      // Remembering the generation keeps a worker from running one job twice.
      seen = generation_;
      range = band(index);
      fn = fn_;
      call = call_;
    }
    if (range.first < range.second) call(fn, range.first, range.second);
    {
      std::lock_guard lock(mu_);
      ++finished_;
    }
    done_.notify_one();
  }
}

}  // namespace tapeloom
