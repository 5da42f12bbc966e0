#pragma once
// Internal failures are C++ exceptions: broken invariants, never outcomes a
// caller branches on (those are error values). The standard report of one
// ("thread 'main' panicked: ...") is printed on standard error only when
// TAPELOOM_LOG was present at start; otherwise internal failures stay silent
// and show up in the run's summary or exit status (101).
#include <string>

#include "core/panic.hpp"

namespace tapeloom {

inline constexpr int kInternalFailureStatus = 101;

// Takes the log-presence flag and installs the terminate handler (an
// exception that escapes a thread: report, then exit with status 101).
void install_failure_report(bool log_variable_present);

// The standard report for a failure on the calling thread, printed only when
// the log-presence flag is set.
void report_internal_failure(const std::string& what);

}  // namespace tapeloom
