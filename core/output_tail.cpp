#include "core/output_tail.hpp"

#include <unistd.h>

#include <cerrno>

namespace tapeloom {
namespace {

std::string trimmed(std::string s) {
  auto is_space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (!s.empty() && is_space(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  return s.substr(i);
}

}  // namespace

OutputTail::OutputTail(int fd, std::size_t keep_bytes) : keep_(keep_bytes) {
  thread_ = std::thread([this, fd] { run(fd); });
}

OutputTail::~OutputTail() {
  if (thread_.joinable()) thread_.join();
}

void OutputTail::run(int fd) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    tail_.append(buf, static_cast<std::size_t>(n));
    if (tail_.size() > 2 * keep_) tail_.erase(0, tail_.size() - keep_);
  }
  ::close(fd);
}

std::string OutputTail::join() {
  if (thread_.joinable()) thread_.join();
  return snapshot();
}

std::string OutputTail::snapshot() const {
  std::lock_guard lock(mu_);
  std::string s = tail_.size() > keep_ ? tail_.substr(tail_.size() - keep_) : tail_;
  return trimmed(std::move(s));
}

}  // namespace tapeloom
