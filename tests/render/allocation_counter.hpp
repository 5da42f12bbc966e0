#pragma once
// Counts heap allocations made through operator new while `counting` is set,
// to show that frames after the first allocate nothing:
//
//   allocations = 0;
//   counting = true;
//   ... frames ...
//   counting = false;
//   EXPECT_EQ(allocations.load(), 0);
//
// (or an AllocationCount for the span of a scope, which also sums the bytes
// asked for, for a frame allowed a bounded allocation). The render test binary
// replaces the global operator new for this; AddressSanitizer has its own
// allocator forms, so counting is off there. Counting covers every thread.
#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kCountsAllocations = false;
#else
inline constexpr bool kCountsAllocations = true;
#endif

extern std::atomic<bool> counting;
extern std::atomic<long> allocations;
extern std::atomic<long> allocated_bytes;

namespace tapeloom::testing {

// Counts from its construction to its end; one count at a time.
class AllocationCount {
 public:
  AllocationCount();
  ~AllocationCount();
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;
  long count() const;
  long bytes() const;
};

}  // namespace tapeloom::testing
