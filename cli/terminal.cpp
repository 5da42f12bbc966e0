/*
 * Shares the terminal between ordinary output and a live block of progress lines on stderr. One
 * mutex guards the bars, the displays and the pointer to the attached display; methods ending in
 * _locked, and render, expect the caller to hold it. Bar setters only change state and mark the
 * display dirty, and a ticker thread redraws it. Ordinary output erases the block, writes, and
 * draws it again, so the two do not mix.
 */
#include "cli/terminal.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tapeloom {
namespace {

std::mutex& terminal_mutex() {
  static std::mutex m;
  return m;
}

// The display whose lines are on the terminal; guarded by terminal_mutex().
ProgressDisplay* attached = nullptr;

constexpr auto kFrame = std::chrono::milliseconds(50);  // at most 20 redraws per second

// Asked again at each draw, so a resized window is picked up; 80 is used when stderr has no known
// width.
std::size_t terminal_columns() {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// Cuts `text` to at most `columns` code points (one column each).
std::string fit(std::string_view text, std::size_t columns) {
  std::size_t points = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes are not counted, so a cut falls between characters: "aéb" at 2 columns is
    // cut at byte 3, giving "aé".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (points++ == columns) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

}  // namespace

// Handles short writes and retries after a signal. On other errors the rest of the text is dropped
// without a report.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

// The text should end with a newline: the block is redrawn where the cursor stands, and the next
// erase clears that whole row.
void print_lines(std::string_view lines) {
  std::lock_guard lock(terminal_mutex());
  if (attached) attached->erase_locked();
  write_all(STDOUT_FILENO, lines);
  if (attached) attached->draw_locked();
}

void print_final_report(std::string_view text) {
  std::lock_guard lock(terminal_mutex());
  if (attached) {
    attached->erase_locked();
    // The ticker thread sees this at its next wake and ends; the destructor still joins it.
    attached->stop_ = true;  // no redraw after this
    attached = nullptr;
  }
  write_all(STDERR_FILENO, text);
}

void retire_live_display() {
  std::unique_lock lock(terminal_mutex(), std::defer_lock);
  // Tries for roughly 100 ms, then gives up and leaves the display as it is, so a thread stuck
  // while holding the mutex cannot block shutdown.
  for (int i = 0; i < 20 && !lock.try_lock(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!lock.owns_lock() || !attached) return;
  attached->erase_locked();
  attached->stop_ = true;
  attached = nullptr;
}

// --- ProgressBar -----------------------------------------------------------

void ProgressBar::set_message(std::string message) {
  std::lock_guard lock(terminal_mutex());
  message_ = std::move(message);
  // display_ is null once the display is gone or has dropped the bar; the setters then change only
  // the bar.
  if (display_) display_->dirty_ = true;
}

void ProgressBar::set_length(std::uint64_t length) {
  std::lock_guard lock(terminal_mutex());
  length_ = length;
  if (display_) display_->dirty_ = true;
}

void ProgressBar::set_position(std::uint64_t position) {
  std::lock_guard lock(terminal_mutex());
  position_ = position;
  if (display_) display_->dirty_ = true;
}

void ProgressBar::inc(std::uint64_t delta) {
  std::lock_guard lock(terminal_mutex());
  position_ += delta;
  if (display_) display_->dirty_ = true;
}

void ProgressBar::finish() {
  std::lock_guard lock(terminal_mutex());
  finished_ = true;
  if (display_) display_->dirty_ = true;
}

void ProgressBar::finish_with_message(std::string message) {
  std::lock_guard lock(terminal_mutex());
  message_ = std::move(message);
  finished_ = true;
  if (display_) display_->dirty_ = true;
}

void ProgressBar::finish_and_clear() {
  std::lock_guard lock(terminal_mutex());
  finished_ = true;
  // The bar stays in the display's list until the next draw removes it.
  cleared_ = true;
  if (display_) display_->dirty_ = true;
}

bool ProgressBar::is_finished() const {
  std::lock_guard lock(terminal_mutex());
  return finished_;
}

std::string ProgressBar::message() const {
  std::lock_guard lock(terminal_mutex());
  return message_;
}

std::string ProgressBar::render(std::size_t columns) const {
  const std::string& glyph = finished_ ? style_.finished_tick
                                       : (style_.ticks.empty() ? std::string() : style_.ticks[tick_ % style_.ticks.size()]);
  std::string plain = message_;
  // A length of 0 means no counter. Message "Encoding" at position 3 of 10 gives "Encoding 3/10".
  if (length_ > 0) plain += " " + std::to_string(position_) + "/" + std::to_string(length_);
  // Two columns are kept for the glyph and the space. A line that wrapped would take more rows
  // than erase_locked clears. The color codes are added after the cut, as they take no columns.
  std::size_t room = columns > 2 ? columns - 2 : 0;
  std::string text = fit(plain, room);
  if (style_.tick_sgr.empty()) return glyph + " " + text;
  return "\x1b[" + style_.tick_sgr + "m" + glyph + "\x1b[0m " + text;
}

// --- ProgressDisplay -------------------------------------------------------

ProgressDisplay::ProgressDisplay(bool live) : live_(live), drawable_(live && ::isatty(STDERR_FILENO)) {
  // Without a terminal there is no thread and no drawing, yet bars can still be added and updated.
  if (!drawable_) return;
  {
    std::lock_guard lock(terminal_mutex());
    attached = this;
  }
  ticker_ = std::thread([this] { tick_loop(); });
}

ProgressDisplay::~ProgressDisplay() {
  std::unique_lock lock(terminal_mutex());
  stop_ = true;
  wake_.notify_all();
  if (ticker_.joinable()) {
    // The ticker needs the mutex to return from its wait, so joining while holding it would
    // deadlock.
    lock.unlock();
    ticker_.join();
    lock.lock();
  }
  if (drawable_) {
    // Leave the finished lines behind as plain output; drop the rest.
    erase_locked();
    std::string rest;
    for (const auto& b : bars_) {
      if (b->finished_ && !b->cleared_) rest += b->render(terminal_columns()) + "\n";
    }
    write_all(STDERR_FILENO, rest);
  }
  // Callers share ownership of the bars and may use them after the display is destroyed.
  for (auto& b : bars_) b->display_ = nullptr;
  if (attached == this) attached = nullptr;
}

std::shared_ptr<ProgressBar> ProgressDisplay::add(BarStyle style) {
  return insert_before(nullptr, std::move(style));
}

std::shared_ptr<ProgressBar> ProgressDisplay::insert_before(const std::shared_ptr<ProgressBar>& anchor,
                                                            BarStyle style) {
  std::shared_ptr<ProgressBar> bar(new ProgressBar(this, std::move(style)));
  std::lock_guard lock(terminal_mutex());
  // A null anchor appends, and so does one no longer in the list, because find then returns the
  // end.
  auto at = std::find(bars_.begin(), bars_.end(), anchor);
  bars_.insert(anchor ? at : bars_.end(), bar);
  dirty_ = true;
  return bar;
}

void ProgressDisplay::erase_locked() {
  if (!drawable_ || drawn_lines_ == 0) return;
  // The cursor rests on the last drawn line, as no newline follows it. Three lines take one clear
  // in place and two steps up.
  std::string seq = "\r\x1b[2K";
  for (std::size_t i = 1; i < drawn_lines_; ++i) seq += "\x1b[1A\x1b[2K";
  write_all(STDERR_FILENO, seq);
  drawn_lines_ = 0;
}

void ProgressDisplay::draw_locked() {
  if (!drawable_ || stop_) return;
  // Cleared bars leave the list here and are detached, so later updates to them no longer mark the
  // display dirty.
  bars_.erase(std::remove_if(bars_.begin(), bars_.end(),
                             [](const auto& b) {
                               if (b->cleared_) b->display_ = nullptr;
                               return b->cleared_;
                             }),
              bars_.end());
  std::size_t columns = terminal_columns();
  std::string out;
  std::size_t lines = 0;
  for (const auto& b : bars_) {
    if (b->message_.empty() && b->length_ == 0) continue;  // nothing to say yet
    if (lines++ > 0) out += "\n";
    out += b->render(columns);
  }
  write_all(STDERR_FILENO, out);
  // The next erase relies on this count, which leaves out the bars skipped above.
  drawn_lines_ = lines;
  dirty_ = false;
}

void ProgressDisplay::tick_loop() {
  std::unique_lock lock(terminal_mutex());
  while (!stop_) {
    // The wait releases the mutex, which lets setters and printing in between frames.
    wake_.wait_for(lock, kFrame);
    if (stop_) break;
    auto now = std::chrono::steady_clock::now();
    for (auto& b : bars_) {
      // Ticks fall on wakes: an 80 ms interval is met at the second 50 ms wake, about 100 ms after
      // the last tick. Finished bars stop animating.
      if (b->finished_ || now - b->last_tick_ < b->style_.tick_interval) continue;
      ++b->tick_;
      b->last_tick_ = now;
      dirty_ = true;
    }
    if (dirty_) {
      erase_locked();
      draw_locked();
    }
  }
}

}  // namespace tapeloom
