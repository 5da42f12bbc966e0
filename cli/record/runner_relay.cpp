/*
 * Turns the runner's two output streams into log lines, printed warnings and failure records. Both
 * relays read through for_each_output_line and differ in the callback; the one for standard error
 * sorts each line by its marker. Failures and unmarked lines go into mutex-guarded lists shared
 * with the script run.
 */
#include "cli/record/runner_relay.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/text.hpp"
#include "cli/terminal.hpp"

namespace tapeloom {

void for_each_output_line(int fd, const std::function<void(std::string_view)>& on_line) {
  if (fd < 0) return;
  auto deliver = [&](std::string_view line) {
    // The "\r" goes before the emptiness test, so a line holding nothing else is skipped too.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || !is_valid_utf8(line)) return;
    on_line(line);
  };
  std::string pending;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    // After "ab\ncd" the line "ab" is delivered, start is 3 and "cd" stays for the next read to
    // complete. The views point into pending, so the erase must wait until the loop is done.
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      deliver(std::string_view(pending).substr(start, nl - start));
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) deliver(pending);
  ::close(fd);
}

void relay_runner_stdout(UiHandle ui, int fd) {
  for_each_output_line(fd, [&](std::string_view line) { ui->log_debug_line("[script:stdout] " + std::string(line)); });
}

void relay_runner_stderr(UiHandle ui, std::shared_ptr<RunnerFailures> failures, std::shared_ptr<RunnerTail> tail,
                         int fd) {
  for_each_output_line(fd, [&](std::string_view line) { handle_runner_stderr_line(*ui, *failures, *tail, line); });
}

void handle_runner_stderr_line(Ui& ui, RunnerFailures& failures, RunnerTail& tail, std::string_view line) {
  if (line.starts_with(kNoticeMarker)) {
    ui.log_warn_line(line.substr(kNoticeMarker.size()));
    return;
  }
  if (line.starts_with(kFailedMarker)) {
    std::string_view rest = line.substr(kFailedMarker.size());
    // The first separator splits video from error; later ones stay in the error text. A line
    // without one records no failure.
    auto sep = rest.find('\x1f');
    if (sep != std::string_view::npos) {
      failures.push({std::string(rest.substr(0, sep)), std::string(rest.substr(sep + 1))});
    }
    return;
  }
  if (line.starts_with(kWarnMarker)) {
    std::string_view rest = line.substr(kWarnMarker.size());
    if (ui.use_color()) print_lines("\x1b[33m⚠ " + std::string(rest) + "\x1b[0m\n");
    else print_lines("⚠ " + std::string(rest) + "\n");
    return;
  }
  ui.log_debug_line("[script] " + std::string(line));
  tail.push(std::string(line));
}

}  // namespace tapeloom
