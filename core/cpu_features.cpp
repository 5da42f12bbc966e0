/*
 * Answers which pixel kernel to run from one probe per process, kept in function-local statics
 * that C++ initializes once even when threads race.
 */
#include "core/cpu_features.hpp"

#include <initializer_list>

namespace tapeloom {

bool cpu_has_avx2() {
#if defined(__x86_64__)
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
#else
  return false;
#endif
}

bool pixel_kernel_supported(PixelKernel kernel) {
  switch (kernel) {
    case PixelKernel::scalar:
      return true;
#if defined(__x86_64__)
    case PixelKernel::sse2:
      // SSE2 belongs to the x86-64 baseline, so it needs no probe.
      return true;
    case PixelKernel::avx2:
      return cpu_has_avx2();
#endif
    default:
      return false;
  }
}

PixelKernel best_pixel_kernel() {
  static const PixelKernel best = [] {
    // Fastest first, because the first supported kernel wins.
    for (PixelKernel k : {PixelKernel::avx2, PixelKernel::sse2}) {
      if (pixel_kernel_supported(k)) return k;
    }
    return PixelKernel::scalar;
  }();
  return best;
}

}  // namespace tapeloom
