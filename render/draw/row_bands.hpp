#pragma once
// Splitting per-row image work into bands that run on a few threads kept for
// the whole session. Each band writes only its own rows, so the result is
// the same as running the rows in order on one thread.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace tapeloom {

class RowBands;

// fn(begin, end) over [0, rows): in bands on the threads of `bands`, or in
// one call on the calling thread without them. Same result either way.
template <class F>
void run_in_bands(RowBands* bands, std::uint32_t rows, F&& fn);

class RowBands {
 public:
  // `threads` workers besides the caller; 0 runs everything on the caller.
  explicit RowBands(unsigned threads);
  ~RowBands();
  RowBands(const RowBands&) = delete;
  RowBands& operator=(const RowBands&) = delete;

  // A worker count for one render: a few threads, fewer on small machines.
  static unsigned default_threads();

  // Calls fn(begin, end) over [0, rows) in bands, the caller taking the
  // first; returns when every band is done. Allocates nothing. Not
  // reentrant: one run at a time (the render's thread).
  template <class F>
  void run(std::uint32_t rows, F&& fn) {
    using Fn = std::remove_reference_t<F>;
    run_erased(rows, const_cast<void*>(static_cast<const void*>(&fn)),
               [](void* f, std::uint32_t b, std::uint32_t e) { (*static_cast<Fn*>(f))(b, e); });
  }

 private:
  using Trampoline = void (*)(void*, std::uint32_t, std::uint32_t);
  void run_erased(std::uint32_t rows, void* fn, Trampoline call);
  void work(unsigned index);
  std::pair<std::uint32_t, std::uint32_t> band(unsigned index) const;

  // Guarded by mu_: the job, its generation and how many workers finished it.
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::uint64_t generation_ = 0;
  unsigned finished_ = 0;
  bool stopping_ = false;
  void* fn_ = nullptr;
  Trampoline call_ = nullptr;
  std::uint32_t rows_ = 0;
  std::vector<std::thread> workers_;
};

template <class F>
void run_in_bands(RowBands* bands, std::uint32_t rows, F&& fn) {
  if (bands) bands->run(rows, fn);
  else fn(std::uint32_t{0}, rows);
}

}  // namespace tapeloom
