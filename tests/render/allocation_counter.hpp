#pragma once
// Counts heap allocations made while a counter is running, to show that a
// frame after the first allocates nothing. The test binary replaces the
// global operator new for this; AddressSanitizer has its own allocator, so
// the count is off there (kCountsAllocations is false).
namespace tapeloom::testing {

extern const bool kCountsAllocations;

// Counts the allocations of every thread from construction to stop().
class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  long stop();  // the count so far; counting ends
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;
};

}  // namespace tapeloom::testing
