#pragma once
// Collects the log events written while it lives, from every thread. The
// process has one log sink: one collector at a time.
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace tapeloom::testing {

struct LogLine {
  LogLevel level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  LogCapture() {
    set_log_sink({.enabled = [](LogLevel, std::string_view) { return true; },
                  .write = [this](LogLevel level, std::string_view target, std::string_view message) {
                    std::lock_guard lock(mu_);
                    lines_.push_back({level, std::string(target), std::string(message)});
                  }});
  }
  ~LogCapture() { set_log_sink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The messages at `level`, in order.
  std::vector<std::string> messages(LogLevel level) const {
    std::vector<std::string> out;
    for (const LogLine& l : lines()) {
      if (l.level == level) out.push_back(l.message);
    }
    return out;
  }
  // The events written as "LEVEL target: message" that start with `prefix`.
  std::vector<std::string> matching(const std::string& prefix) const {
    static const char* names[] = {"", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
    std::vector<std::string> out;
    for (const LogLine& l : lines()) {
      std::string text = std::string(names[static_cast<int>(l.level)]) + " " + l.target + ": " + l.message;
      if (text.starts_with(prefix)) out.push_back(std::move(text));
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<LogLine> lines_;  // guarded by mu_
};

}  // namespace tapeloom::testing
