#include "core/log.hpp"

#include <memory>
#include <mutex>

namespace tapeloom {
namespace {

// The sink is swapped rarely (once per command, or by a test) and read on
// every event; readers take a shared_ptr copy under the mutex.
std::mutex sink_mutex;
std::shared_ptr<const LogSink> current_sink;  // guarded by sink_mutex

std::shared_ptr<const LogSink> sink() {
  std::lock_guard lock(sink_mutex);
  return current_sink;
}

}  // namespace

void set_log_sink(LogSink s) {
  auto next = (s.enabled && s.write) ? std::make_shared<const LogSink>(std::move(s)) : nullptr;
  std::lock_guard lock(sink_mutex);
  current_sink = std::move(next);
}

bool log_enabled(LogLevel level, std::string_view target) {
  auto s = sink();
  return s && s->enabled(level, target);
}

void log_event(LogLevel level, std::string_view target, std::string_view message) {
  auto s = sink();
  if (s && s->enabled(level, target)) s->write(level, target, message);
}

}  // namespace tapeloom
