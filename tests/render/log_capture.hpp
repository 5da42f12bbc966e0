/*
 * Installs a log sink that accepts every level and target, then copies each event into a list
 * guarded by a mutex, so lines() can be read while other threads log. The destructor installs an
 * empty sink.
 */
#pragma once
// Collects the log events written while it lives.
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
                  .write = [this](LogLevel l, std::string_view t, std::string_view m) {
                    std::lock_guard lock(mu_);
                    lines_.push_back({l, std::string(t), std::string(m)});
                  }});
  }
  ~LogCapture() { set_log_sink({}); }
  // The installed sink holds this object's address, so a copy would not receive events.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<LogLine> lines_;
};

}  // namespace tapeloom::testing
