#pragma once
// The shared terminal printer of one `record` run.
//
// One Ui is created per run and shared through `UiHandle` by every script
// task, render task and output-relay thread. It prints every user-facing line
// (error blocks, warnings, debug lines, the end-of-run status line) to
// standard output, above the live spinners when the run is interactive, and
// counts the rendered videos, their total size and the errors reported. The
// counters are atomic and printing is serialised by the terminal lock, so
// every member may be used from any thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "cli/terminal.hpp"

namespace tapeloom {

struct UiMode {
  bool interactive = false;  // spinners shown, lines printed around them
  bool use_color = false;    // lines carry SGR colour sequences
};

// From whether standard output is a terminal and whether NO_COLOR and
// FORCE_COLOR are present (any value counts, the empty one included).
UiMode choose_ui_mode(bool stdout_is_terminal, bool no_color, bool force_color);

class Ui {
 public:
  // Decides the mode from standard output and the environment.
  explicit Ui(bool debug);
  Ui(bool debug, UiMode mode);
  Ui(const Ui&) = delete;
  Ui& operator=(const Ui&) = delete;

  bool interactive() const { return mode_.interactive; }
  bool use_color() const { return mode_.use_color; }
  bool debug() const { return debug_; }

  // The live spinners. Callers insert their bars before `header()` so that it
  // stays the last line, and set the header's message only when interactive.
  ProgressDisplay& multi() { return multi_; }
  const std::shared_ptr<ProgressBar>& header() const { return header_; }

  // "✗ title" and the message's lines indented by two spaces; counts one failure.
  void log_error_line(std::string_view title, std::string_view message);
  // "⚠ head", and the text after the first line break dimmed below it.
  void log_warn_line(std::string_view message);
  // "[DEBUG] message", only with the debug option.
  void log_debug_line(std::string_view message);
  // Formats only when debug lines are shown.
  template <class... Args>
  void log_debug_fmt(fmt::format_string<Args...> f, Args&&... args) {
    if (debug_) log_debug_line(std::string_view(fmt::format(f, std::forward<Args>(args)...)));
  }
  // The run's status line ("Done · 2 videos · 61.3s · 1.5 KB"); only the
  // first call prints.
  void script_status_line();

  // Run totals; only ever grow. Added to by the render tasks.
  std::atomic<std::uint64_t> total_bytes{0};
  std::atomic<std::uint32_t> video_count{0};
  std::atomic<std::uint32_t> failure_count{0};

 private:
  void print(std::string_view lines);

  std::chrono::steady_clock::time_point started_at_;
  UiMode mode_;
  bool debug_;
  ProgressDisplay multi_;
  std::shared_ptr<ProgressBar> header_;
  std::atomic<bool> status_printed_{false};
};

using UiHandle = std::shared_ptr<Ui>;

// "512 B", "1.5 KB", "5.0 MB", "1.00 GB" (steps of 1024).
std::string format_bytes(std::uint64_t bytes);

// Drops "." components and lets ".." remove the name before it when that
// name is an existing directory; a leading "./" is kept.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// The status line's text without the leading empty line, for `elapsed`
// seconds; exposed for tests.
std::string status_line_text(std::uint32_t videos, std::uint32_t failures, double elapsed_seconds,
                             std::uint64_t bytes, bool use_color);

}  // namespace tapeloom
