#pragma once
// Counts heap allocations made through operator new while an
// AllocationCount lives, to show that frames after the first allocate
// nothing. The render test binary replaces the global operator new for this;
// AddressSanitizer has its own allocator forms, so counting is off there.
namespace tapeloom::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kCountsAllocations = false;
#else
inline constexpr bool kCountsAllocations = true;
#endif

// Counting covers every thread of the process; one count at a time.
class AllocationCount {
 public:
  AllocationCount();
  ~AllocationCount();
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;
  long count() const;
};

}  // namespace tapeloom::testing
