#pragma once
// The process-wide log output of `record`: the TAPELOOM_LOG filter and the
// line format. Lines go through the terminal lock shared with the Ui.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace tapeloom {

inline constexpr const char* kLogEnvVar = "TAPELOOM_LOG";

// Comma-separated directives: "target=level" admits events whose target
// starts with `target` (plain text) up to `level`; a bare level applies to
// every target and a bare target admits every level. The longest matching
// target wins. Levels: off, error, warn, info, debug, trace (any case).
class LogFilter {
 public:
  static std::optional<LogFilter> parse(std::string_view text);
  bool admits(LogLevel level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    int max_level;       // 0: off; otherwise LogLevel's value
  };
  std::vector<Directive> directives_;
};

// The filter in force: TAPELOOM_LOG when present, valid and parsable, else
// "tapeloom=warn" ("tapeloom=debug" with `debug`).
LogFilter choose_log_filter(bool debug);

// "2025-01-31T14:05:09.042113Z  WARN tapeloom::render: message\n".
std::string format_log_line(std::chrono::system_clock::time_point when, LogLevel level, std::string_view target,
                            std::string_view message, bool color);

// Installs the filter and the line writer for the rest of the process.
void init_log_output(bool debug);

}  // namespace tapeloom
