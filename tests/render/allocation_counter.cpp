/*
 * Replaces the global operator new to add up calls and bytes while `counting` is set, and lets
 * AllocationCount switch that on for a scope.
 */
#include "allocation_counter.hpp"

#include <cstdlib>
#include <new>

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> allocated_bytes{0};

#if !defined(__SANITIZE_ADDRESS__)
// The replacement pairs malloc with free itself.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (counting.load(std::memory_order_relaxed)) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // Adds the size asked for; deletes never lower either total.
    allocated_bytes.fetch_add(static_cast<long>(n), std::memory_order_relaxed);
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace tapeloom::testing {

AllocationCount::AllocationCount() {
  // Both totals are cleared before counting starts, so no allocation counted in this scope is
  // wiped.
  allocations = 0;
  allocated_bytes = 0;
  counting = true;
}
AllocationCount::~AllocationCount() { counting = false; }
long AllocationCount::count() const { return allocations.load(); }
long AllocationCount::bytes() const { return allocated_bytes.load(); }

}  // namespace tapeloom::testing
