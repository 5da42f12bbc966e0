#pragma once
// Lowers this process's soft limit on open files while it lives; the
// children it starts inherit the lower limit. Tests of the mix's open-file
// check use it to reach the limit with a few files.
#include <sys/resource.h>

#include <gtest/gtest.h>

namespace tapeloom::testing {

class LowerOpenFileLimit {
 public:
  explicit LowerOpenFileLimit(rlim_t soft) {
    ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    rlimit low = saved_;
    low.rlim_cur = soft;
    ok_ = ok_ && ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    EXPECT_TRUE(ok_) << "cannot lower the limit on open files to " << soft;
  }
  ~LowerOpenFileLimit() {
    if (ok_) ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  LowerOpenFileLimit(const LowerOpenFileLimit&) = delete;
  LowerOpenFileLimit& operator=(const LowerOpenFileLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

}  // namespace tapeloom::testing
