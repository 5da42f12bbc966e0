/*
 * Collects a pipe's output on a thread of its own and picks from such output the line that best
 * names a failure. The thread gathers blocks in `partial_`, cuts them at line feeds and passes
 * each line to `take`, which drops the banner and appends the rest to `tail_`. Both strings and
 * the banner flags are shared under `mu_`, so `snapshot` may be called while the thread still
 * reads.
 */
#include "core/output_tail.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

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

std::string_view trim_line(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The texts of the system's error numbers, and what ffmpeg's readers say of
// a file they cannot read.
const std::vector<std::string>& cause_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t{"Invalid data found when processing input"};
    for (int e = 1; e < 134; ++e) {
      std::string text = std::strerror(e);
      // Numbers without a text of their own yield "Unknown error N" and are left out.
      if (!text.starts_with("Unknown error")) t.push_back(std::move(text));
    }
    return t;
  }();
  return texts;
}

bool names_cause(std::string_view line) {
  return std::ranges::any_of(cause_texts(), [&](const std::string& t) { return line.find(t) != std::string_view::npos; });
}

// Ignores case and looks at no word boundaries: "Errors" contains "error".
bool contains_word(std::string_view line, std::string_view word) {
  auto it = std::ranges::search(line, word, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return !it.empty();
}

}  // namespace

std::string cause_line(std::string_view output) {
  // Best rank found so far, and its line; a later line of the same rank wins.
  int best = -1;
  std::string_view chosen;
  while (!output.empty()) {
    // A carriage return also ends a line, so a status line rewritten in place falls into separate
    // lines; the empty piece inside "\r\n" is skipped below.
    auto nl = output.find_first_of("\r\n");
    std::string_view line = trim_line(output.substr(0, nl));
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    if (line.empty()) continue;
    const int rank = names_cause(line) ? 3 : contains_word(line, "error") ? 2 : contains_word(line, "failed") ? 1 : 0;
    // Starting from -1, even a first line of rank 0 is taken, so output that is not blank always
    // yields a line.
    if (rank >= best) {
      best = rank;
      chosen = line;
    }
  }
  return std::string(chosen);
}

OutputTail::OutputTail(int fd, std::size_t keep_bytes) : keep_(keep_bytes) {
  // Started in the body, once every member the thread uses has been constructed.
  thread_ = std::thread([this, fd] { run(fd); });
}

OutputTail::~OutputTail() {
  // Blocks until the pipe ends or a read fails; destroying a thread that is still joinable would
  // terminate the process.
  if (thread_.joinable()) thread_.join();
}

void OutputTail::take(std::string_view bytes) {
  if (at_line_start_) {
    // Build lines count as banner only directly beneath it. The first other line clears
    // `in_banner_`, so a later line starting with "  lib" is kept. Further pieces of a long line
    // skip this test and share the fate of its first piece.
    dropping_line_ = opens_banner(bytes) || (in_banner_ && continues_banner(bytes));
    in_banner_ = dropping_line_;
  }
  at_line_start_ = bytes.ends_with('\n');
  if (dropping_line_) return;
  tail_.append(bytes);
  // Cutting only beyond twice the limit spares an erase for each line: with 4096 the tail may
  // reach 8192 bytes before it shrinks to its last 4096.
  if (tail_.size() > 2 * keep_) tail_.erase(0, tail_.size() - keep_);
}

void OutputTail::run(int fd) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Locked only after the read returns, so a silent child does not hold up `snapshot`.
    std::lock_guard lock(mu_);
    partial_.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1) {
      take(std::string_view(partial_).substr(start, nl + 1 - start));
    }
    partial_.erase(0, start);
    // Bounds the memory a line without a line feed can take, by handing it on in pieces.
    if (partial_.size() > keep_) {
      take(partial_);
      partial_.clear();
    }
  }
  std::lock_guard lock(mu_);
  // The last line may have ended without a line feed.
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
  // `tail_` may hold up to twice the limit, and `partial_` comes on top.
  if (s.size() > keep_) s.erase(0, s.size() - keep_);
  return trimmed(std::move(s));
}

}  // namespace tapeloom
