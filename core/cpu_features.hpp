#pragma once
// What vector instructions this processor runs, looked up once per process.
// The kernels that use them are built for them function by function and
// chosen at run time, so one binary runs on every x86-64 processor.

namespace tapeloom {

// Whether the processor runs AVX2 (always false off x86-64).
bool cpu_has_avx2();

}  // namespace tapeloom
