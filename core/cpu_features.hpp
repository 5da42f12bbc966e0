#pragma once
// What vector instructions this processor runs, looked up once per process.
// The kernels that use them are built for them function by function and
// chosen at run time, so one binary runs on every x86-64 processor.

namespace tapeloom {

// Whether the processor runs AVX2 (always false off x86-64).
bool cpu_has_avx2();

// The implementations of a pixel conversion; each gives the same bytes.
enum class PixelKernel { scalar, sse2, avx2 };

// Whether this processor runs `kernel`.
bool pixel_kernel_supported(PixelKernel kernel);
// The fastest kernel this processor runs (looked up once).
PixelKernel best_pixel_kernel();

}  // namespace tapeloom
