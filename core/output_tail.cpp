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

bool opens_banner(std::string_view line) {
  return line.starts_with("ffmpeg version ") || line.starts_with("ffprobe version ");
}

// The lines under the banner's first: compiler, configure options, library
// versions ("  libavutil      57. 28.100 / 57. 28.100").
bool continues_banner(std::string_view line) {
  return line.starts_with("  built with ") || line.starts_with("  configuration:") || line.starts_with("  lib");
}

}  // namespace

OutputTail::OutputTail(int fd, std::size_t keep_bytes) : keep_(keep_bytes) {
  thread_ = std::thread([this, fd] { run(fd); });
}

OutputTail::~OutputTail() {
  if (thread_.joinable()) thread_.join();
}

void OutputTail::take(std::string_view bytes) {
  if (at_line_start_) {
    dropping_line_ = opens_banner(bytes) || (in_banner_ && continues_banner(bytes));
    in_banner_ = dropping_line_;
  }
  at_line_start_ = bytes.ends_with('\n');
  if (dropping_line_) return;
  tail_.append(bytes);
  if (tail_.size() > 2 * keep_) tail_.erase(0, tail_.size() - keep_);
}

void OutputTail::run(int fd) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    partial_.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1) {
      take(std::string_view(partial_).substr(start, nl + 1 - start));
    }
    partial_.erase(0, start);
    if (partial_.size() > keep_) {
      take(partial_);
      partial_.clear();
    }
  }
  std::lock_guard lock(mu_);
  take(partial_);
  partial_.clear();
  ::close(fd);
}

std::string OutputTail::join() {
  if (thread_.joinable()) thread_.join();
  return snapshot();
}

std::string OutputTail::snapshot() const {
  std::lock_guard lock(mu_);
  std::string s = tail_;
  // The line being read counts unless it may still turn out to be banner.
  if (!in_banner_ && (at_line_start_ || !dropping_line_)) s += partial_;
  if (s.size() > keep_) s.erase(0, s.size() - keep_);
  return trimmed(std::move(s));
}

}  // namespace tapeloom
