#pragma once
// The one path to the terminal that log lines and the Ui share.
//
// Every writer holds the terminal lock for a whole write, so lines from
// different threads never interleave. While a live progress display is
// attached, its spinner lines (drawn on standard error) are erased before a
// write to standard output and redrawn after it, so text never tears through
// them. All state of the display and of its bars is guarded by the terminal
// lock.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tapeloom {

// Writes `lines` (complete lines, each ending in "\n") to standard output in
// one piece, above the live progress display when one is attached. A failed
// write (closed pipe) drops the text.
void print_lines(std::string_view lines);

// Writes the entry point's final report to standard error after clearing the
// live progress display for good (the process ends right after).
void print_final_report(std::string_view text);

// Erases the live progress display for good, for Ctrl-C. Gives up after a
// short wait when another thread holds the terminal (stuck on a full pipe).
void retire_live_display();

// Writes all of `text` to `fd`, retrying short writes; drops it on error.
void write_all(int fd, std::string_view text);

class ProgressDisplay;

struct BarStyle {
  std::vector<std::string> ticks = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
  std::string finished_tick = "✓";
  std::string tick_sgr;  // SGR code of the glyph ("35" is magenta); empty: plain
  std::chrono::milliseconds tick_interval{100};
};

// One line of a progress display: a spinner glyph, a message and, once a
// length is set, "position/length". Safe to use from any thread; a bar whose
// display is gone ignores every call.
class ProgressBar {
 public:
  void set_message(std::string message);
  void set_length(std::uint64_t length);
  void set_position(std::uint64_t position);
  void inc(std::uint64_t delta = 1);
  // Stops the spinner; the line stays with the finished glyph.
  void finish();
  void finish_with_message(std::string message);
  // Stops the spinner and removes the line from the display.
  void finish_and_clear();
  bool is_finished() const;
  std::string message() const;

 private:
  friend class ProgressDisplay;
  ProgressBar(ProgressDisplay* display, BarStyle style) : display_(display), style_(std::move(style)) {}
  std::string render(std::size_t columns) const;

  ProgressDisplay* display_;  // null once the display is gone
  BarStyle style_;
  std::string message_;
  std::uint64_t position_ = 0;
  std::uint64_t length_ = 0;  // 0: no position shown
  std::size_t tick_ = 0;
  std::chrono::steady_clock::time_point last_tick_ = std::chrono::steady_clock::now();
  bool finished_ = false;
  bool cleared_ = false;
};

// A set of bars drawn together at the bottom of the terminal on standard
// error, redrawn at most 20 times per second by its own thread. A display
// that is not live keeps its bars but never draws them.
class ProgressDisplay {
 public:
  explicit ProgressDisplay(bool live);
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  bool live() const { return live_; }
  std::shared_ptr<ProgressBar> add(BarStyle style = {});
  // Adds a bar just above `anchor` (at the end when `anchor` is not here).
  std::shared_ptr<ProgressBar> insert_before(const std::shared_ptr<ProgressBar>& anchor, BarStyle style = {});

 private:
  friend class ProgressBar;
  friend void print_lines(std::string_view lines);
  friend void print_final_report(std::string_view text);
  friend void retire_live_display();
  void erase_locked();
  void draw_locked();
  void tick_loop();

  bool live_;
  bool drawable_;  // live and standard error is a terminal
  // Guarded by the terminal lock.
  std::vector<std::shared_ptr<ProgressBar>> bars_;
  std::size_t drawn_lines_ = 0;
  bool dirty_ = false;
  bool stop_ = false;
  std::condition_variable wake_;
  std::thread ticker_;
};

}  // namespace tapeloom
