/*
 * Builds each user-facing message as one finished string and hands it to the shared terminal
 * printer. The mode fixed at construction decides whether that string carries colour and whether
 * spinners are drawn. Error lines raise the failure counter as they print, and the closing status
 * line reads the counters once, so tasks must have added their totals before it is called. Path
 * normalisation stands apart and uses none of this state.
 */
#include "cli/ui.hpp"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tapeloom {
namespace {

bool env_present(const char* name) { return std::getenv(name) != nullptr; }

std::string sgr(std::string_view code) { return "\x1b[" + std::string(code) + "m"; }

// Lines end at "\n" or "\r\n"; a final line end starts no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, so its buffer must outlive the result.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // Only a "\r" directly before a "\n" is dropped; one at the end of unterminated text is kept
    // as content.
    if (line.ends_with('\r') && nl != std::string_view::npos) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

BarStyle header_style() {
  BarStyle s;
  // Repeated frames give unequal phases: at one frame per 400 ms, the glyph is filled for 1.2 s
  // and hollow for 0.8 s.
  s.ticks = {"●", "●", "●", "○", "○"};
  s.finished_tick = "●";
  s.tick_sgr = "35";
  s.tick_interval = std::chrono::milliseconds(400);
  return s;
}

}  // namespace

UiMode choose_ui_mode(bool stdout_is_terminal, bool no_color, bool force_color) {
  UiMode m;
  m.interactive = stdout_is_terminal && !no_color;
  // FORCE_COLOR beats NO_COLOR, but for colour only: piped output with FORCE_COLOR set is coloured
  // yet not interactive.
  m.use_color = force_color || (stdout_is_terminal && !no_color);
  return m;
}

Ui::Ui(bool debug)
    : Ui(debug, choose_ui_mode(::isatty(STDOUT_FILENO), env_present("NO_COLOR"), env_present("FORCE_COLOR"))) {}

// `header_` is made by `multi_`, so `multi_` must stay declared before it in the class.
Ui::Ui(bool debug, UiMode mode)
    : started_at_(std::chrono::steady_clock::now()),
      mode_(mode),
      debug_(debug),
      multi_(mode.interactive),
      header_(multi_.add(header_style())) {}

void Ui::print(std::string_view lines) {
  if (mode_.interactive) {
    print_lines(lines);
    return;
  }
  // One write per line, so each stays whole.
  while (!lines.empty()) {
    auto nl = lines.find('\n');
    // Keeps the "\n" with its line; a last piece without one is written as it is.
    std::size_t n = nl == std::string_view::npos ? lines.size() : nl + 1;
    print_lines(lines.substr(0, n));
    lines.remove_prefix(n);
  }
}

void Ui::log_error_line(std::string_view title, std::string_view message) {
  // Counted before printing, so the failure is in the totals even when the write is dropped.
  failure_count.fetch_add(1);
  std::string body;
  for (auto line : split_lines(message)) {
    if (!body.empty()) body += "\n";
    body += "  ";
    body += line;
  }
  std::string out;
  if (mode_.use_color) {
    out = sgr("31;1") + "✗" + sgr("0") + " " + sgr("1") + std::string(title) + sgr("0") + "\n" + sgr("31") + body +
          sgr("0") + "\n";
  } else {
    out = "✗ " + std::string(title) + "\n" + body + "\n";
  }
  print(out);
}

void Ui::log_warn_line(std::string_view message) {
  auto nl = message.find('\n');
  std::string_view head = message.substr(0, nl);
  std::string_view rest = nl == std::string_view::npos ? std::string_view() : message.substr(nl + 1);
  std::string out;
  if (mode_.use_color) {
    out = sgr("38;5;39") + "⚠ " + std::string(head) + sgr("0");
    // The dim code is set once and holds across line breaks until the reset, so it covers every
    // continuation line.
    if (!rest.empty()) out += "\n" + sgr("2") + std::string(rest) + sgr("0");
  } else {
    out = "⚠ " + std::string(head);
    if (!rest.empty()) out += "\n" + std::string(rest);
  }
  // The warning and its continuation are one block.
  print_lines(out + "\n");
}

void Ui::log_debug_line(std::string_view message) {
  if (!debug_) return;
  std::string out = mode_.use_color ? sgr("2") + "[DEBUG] " + std::string(message) + sgr("0")
                                    : "[DEBUG] " + std::string(message);
  print_lines(out + "\n");
}

void Ui::script_status_line() {
  // The atomic exchange lets exactly one caller through, even when several threads arrive
  // together.
  if (status_printed_.exchange(true)) return;
  auto videos = video_count.load();
  auto failures = failure_count.load();
  auto bytes = total_bytes.load();
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started_at_;
  // Removed first, so the spinner is not redrawn beneath the final line.
  header_->finish_and_clear();
  print_lines("\n" + status_line_text(videos, failures, elapsed.count(), bytes, mode_.use_color) + "\n");
}

std::string status_line_text(std::uint32_t videos, std::uint32_t failures, double elapsed_seconds,
                             std::uint64_t bytes, bool use_color) {
  std::vector<std::string> parts;
  if (videos != 0) parts.push_back(fmt::format("{} video{}", videos, videos == 1 ? "" : "s"));
  if (failures != 0) parts.push_back(fmt::format("{} failed", failures));
  // The time is the one part that is always present, so the joined text is never empty.
  parts.push_back(fmt::format("{:.1f}s", elapsed_seconds));
  if (bytes != 0) parts.push_back(format_bytes(bytes));
  std::string joined;
  for (const auto& p : parts) joined += (joined.empty() ? "" : " · ") + p;
  // One finished video is enough for "Done": 1 video and 2 failures give "Done · 1 video · 2
  // failed · …".
  bool failed = failures != 0 && videos == 0;
  std::string_view label = failed ? "Failed" : "Done";
  std::string_view code = failed ? "31" : "38;5;45";
  if (use_color) {
    return sgr(std::string(code) + ";1") + std::string(label) + sgr("0") + " " + sgr("2") + "· " + joined + sgr("0");
  }
  return std::string(label) + " · " + joined;
}

std::string format_bytes(std::uint64_t n) {
  const double v = static_cast<double>(n);
  // The unit is chosen on the exact integer, and the double serves only for display: 1536 gives
  // "1.5 KB".
  if (n < 1024) return fmt::format("{} B", n);
  if (n < 1024ull * 1024) return fmt::format("{:.1f} KB", v / 1024.0);
  if (n < 1024ull * 1024 * 1024) return fmt::format("{:.1f} MB", v / (1024.0 * 1024.0));
  return fmt::format("{:.2f} GB", v / (1024.0 * 1024.0 * 1024.0));
}

// Walks the components with a stack. With an existing directory `a`, "./a/../b" pushes "a", pops
// it at "..", pushes "b" and returns "./b"; if `a` does not exist, the text stays "./a/../b".
std::filesystem::path normalize_path(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  const std::string text = path.string();
  bool leading_dot = false;
  bool rooted = text.starts_with('/');
  std::vector<std::string> stack;  // "/" for the root, "..", or names
  if (rooted) stack.push_back("/");
  std::size_t i = 0;
  bool first = true;
  while (i < text.size()) {
    while (i < text.size() && text[i] == '/') ++i;
    if (i >= text.size()) break;
    auto end = text.find('/', i);
    std::string comp = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
    i = end == std::string::npos ? text.size() : end;
    // Only a "." at the very start of a relative path is remembered; later ones vanish.
    bool is_first = first && !rooted;
    first = false;
    if (comp == ".") {
      if (is_first) leading_dot = true;
      continue;
    }
    if (comp == "..") {
      // There is no name to remove after the root or another "..", so "../.." keeps both parts.
      if (!stack.empty() && stack.back() != "/" && stack.back() != "..") {
        std::string so_far;
        for (const auto& s : stack) so_far += (so_far.empty() || so_far == "/" ? "" : "/") + s;
        std::error_code ec;
        // Relative prefixes are looked up from the working directory. A failed lookup counts as
        // not a directory, so ".." is kept.
        if (fs::is_directory(so_far, ec)) {
          stack.pop_back();
          continue;
        }
      }
      stack.push_back("..");
      continue;
    }
    stack.push_back(comp);
  }
  std::string out;
  for (const auto& s : stack) {
    if (s == "/") out = "/";
    else out += (out.empty() || out == "/" ? "" : "/") + s;
  }
  // Everything cancelled out: "./a/.." becomes ".", while empty input stays empty.
  if (out.empty()) return leading_dot ? fs::path(".") : fs::path();
  if (leading_dot && !out.starts_with('/')) return fs::path("./" + out);
  return fs::path(out);
}

}  // namespace tapeloom
