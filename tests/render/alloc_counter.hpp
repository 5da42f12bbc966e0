#pragma once
// Counts heap allocations (operator new, on any thread) while `counting` is
// set, to show that frames after the first allocate nothing. Defined once for
// the render test binary in alloc_counter.cpp.
#include <atomic>

namespace tapeloom::testing {

extern std::atomic<bool> counting;
extern std::atomic<long> allocations;

// The replacement pairs malloc with free itself; AddressSanitizer has its own
// allocator forms, so it is left out there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kCountsAllocations = false;
#else
inline constexpr bool kCountsAllocations = true;
#endif

}  // namespace tapeloom::testing
