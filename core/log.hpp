#pragma once
// Structured log events: a level, a target named after the module
// ("tapeloom::render", "tapeloom_capture::ipc_server") and a message.
// Nothing is printed until the command installs a sink (the command line's
// log output does, with its filter and line format); tests install their own.
#include <fmt/format.h>

#include <functional>
#include <string_view>

namespace tapeloom {

enum class LogLevel { error = 1, warn, info, debug, trace };

struct LogSink {
  // Whether an event of this level and target would be written.
  std::function<bool(LogLevel, std::string_view target)> enabled;
  std::function<void(LogLevel, std::string_view target, std::string_view message)> write;
};

// Replaces the process-wide sink; an empty sink drops every event.
void set_log_sink(LogSink sink);
bool log_enabled(LogLevel level, std::string_view target);
void log_event(LogLevel level, std::string_view target, std::string_view message);

template <class... Args>
void log_at(LogLevel level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (log_enabled(level, target)) log_event(level, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void log_error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_at(LogLevel::error, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_at(LogLevel::warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void log_info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_at(LogLevel::info, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_at(LogLevel::debug, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void log_trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log_at(LogLevel::trace, target, f, std::forward<Args>(args)...);
}

}  // namespace tapeloom
