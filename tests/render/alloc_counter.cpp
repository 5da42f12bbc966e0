/*
 * Holds the counters and the global operator new that feeds them; outside AddressSanitizer builds,
 * every plain new in the binary passes through here.
 */
#include "alloc_counter.hpp"

#include <cstdlib>
#include <new>

namespace tapeloom::testing {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace tapeloom::testing

#if !defined(__SANITIZE_ADDRESS__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (tapeloom::testing::counting.load(std::memory_order_relaxed))
    tapeloom::testing::allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be mistaken for exhausted memory.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif
