// Drives a Ui as a record run would: a header message, one spinner of its
// own above it, lines printed from two threads, then the status line.
#include <chrono>
#include <thread>

#include "cli/ui.hpp"

int main() {
  using namespace std::chrono_literals;
  tapeloom::Ui ui(true);
  if (ui.interactive()) ui.header()->set_message("Recording · 2 scripts queued");
  auto bar = ui.multi().insert_before(ui.header());
  bar->set_message("rendering demo");
  bar->set_length(10);
  std::thread other([&] {
    for (int i = 0; i < 5; ++i) ui.log_warn_line("warning from a thread");
  });
  for (int i = 0; i < 5; ++i) {
    ui.log_debug_line("debug line");
    bar->inc(2);
    std::this_thread::sleep_for(100ms);
  }
  other.join();
  ui.log_error_line("demo failed", "first\nsecond");
  bar->finish_and_clear();
  ui.video_count += 1;
  ui.total_bytes += 1536;
  ui.script_status_line();
}
