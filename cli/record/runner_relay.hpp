#pragma once
// The two threads that read the runner's output streams for as long as it
// lives: standard output becomes debug lines; standard error also carries the
// runner's marker lines (notices, warnings, failed videos), and every other
// error line is kept for the crash report of a session that never stopped.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/ui.hpp"

namespace tapeloom {

inline constexpr std::string_view kNoticeMarker = "[tapeloom:notice] ";
inline constexpr std::string_view kFailedMarker = "[tapeloom:failed] ";
inline constexpr std::string_view kWarnMarker = "[tapeloom] ";

// A list appended by a relay thread and read by the script run; the mutex is
// taken for one append or one copy, never both lists at once.
template <class T>
class SharedList {
 public:
  void push(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  std::vector<T> snapshot() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T> items_;  // guarded by mutex_
};

struct RunnerFailure {
  std::string video;
  std::string error;
  bool operator==(const RunnerFailure&) const = default;
};

using RunnerFailures = SharedList<RunnerFailure>;
using RunnerTail = SharedList<std::string>;

// Splits the stream at line feeds and hands each line (without "\n" and a
// "\r" before it) to `on_line`; empty lines and lines that are not UTF-8 are
// skipped, a read error is passed over. Returns at the end of the stream and
// closes `fd`; -1 returns at once.
void for_each_output_line(int fd, const std::function<void(std::string_view)>& on_line);

// Thread bodies; each owns `fd` and closes it at the end.
void relay_runner_stdout(UiHandle ui, int fd);
void relay_runner_stderr(UiHandle ui, std::shared_ptr<RunnerFailures> failures, std::shared_ptr<RunnerTail> tail,
                         int fd);

// One line of the runner's error stream, as the error relay handles it.
void handle_runner_stderr_line(Ui& ui, RunnerFailures& failures, RunnerTail& tail, std::string_view line);

}  // namespace tapeloom
