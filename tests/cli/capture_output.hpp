#pragma once
// Redirects a descriptor (standard output or error) into a temporary file for
// the scope, so tests can read exactly what was written to it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tapeloom::testing {

class CaptureFd {
 public:
  explicit CaptureFd(int fd) : fd_(fd) {
    std::fflush(nullptr);
    file_ = std::tmpfile();
    saved_ = ::dup(fd_);
    ::dup2(::fileno(file_), fd_);
  }
  ~CaptureFd() {
    restore();
    if (file_) std::fclose(file_);
  }

  // Restores the descriptor and returns what was written.
  std::string take() {
    restore();
    std::string out;
    std::rewind(file_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }

  int fd_;
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

}  // namespace tapeloom::testing
