/*
 * Installs a log sink that accepts every level and appends each event as text under a mutex, so
 * other threads may log while a test reads. Destruction installs a default sink, not the previous
 * one, so captures should not be nested.
 */
#pragma once
// Collects log events while in scope, as "LEVEL target: message" lines.
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace tapeloom::testing {

class LogCapture {
 public:
  LogCapture() {
    set_log_sink(LogSink{
        [](LogLevel, std::string_view) { return true; },
        [this](LogLevel level, std::string_view target, std::string_view message) {
          // Indexed by the numeric level, so the order must match LogLevel.
          static const char* names[] = {"", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
          std::lock_guard lock(mu_);
          lines_.push_back(std::string(names[static_cast<int>(level)]) + " " + std::string(target) + ": " +
                           std::string(message));
        }});
  }
  ~LogCapture() { set_log_sink(LogSink{}); }
  // The sink holds `this`, so the object must stay in place.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // Lines that start with `prefix`.
  std::vector<std::string> matching(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines()) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace tapeloom::testing
