/*
 * Builds a log filter from the environment or a built-in default, formats events as UTC lines, and
 * installs both as the process's log sink. init_log_output reads the environment once and copies
 * the filter and the colour choice into the sink's two callbacks, so later changes to the
 * variables have no effect. One callback decides by level and target; the other stamps the current
 * time and prints the line.
 */
#include "cli/logging.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>

#include "cli/terminal.hpp"
#include "core/text.hpp"

namespace tapeloom {
namespace {

std::optional<int> parse_level(std::string_view text) {
  std::string lower(text);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "off") return 0;
  if (lower == "error") return static_cast<int>(LogLevel::error);
  if (lower == "warn") return static_cast<int>(LogLevel::warn);
  if (lower == "info") return static_cast<int>(LogLevel::info);
  if (lower == "debug") return static_cast<int>(LogLevel::debug);
  if (lower == "trace") return static_cast<int>(LogLevel::trace);
  return std::nullopt;
}

bool is_target(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-';
  });
}

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::error: return "ERROR";
    // Padded to five characters so that the targets line up.
    case LogLevel::warn: return " WARN";
    case LogLevel::info: return " INFO";
    case LogLevel::debug: return "DEBUG";
    case LogLevel::trace: return "TRACE";
  }
  return "?????";
}

std::string_view level_sgr(LogLevel level) {
  switch (level) {
    case LogLevel::error: return "31";
    case LogLevel::warn: return "33";
    case LogLevel::info: return "32";
    case LogLevel::debug: return "34";
    case LogLevel::trace: return "35";
  }
  return "0";
}

// Colour is on unless NO_COLOR holds a non-empty UTF-8 value.
bool log_color() {
  const char* v = std::getenv("NO_COLOR");
  return v == nullptr || *v == '\0' || !is_valid_utf8(v);
}

}  // namespace

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter f;
  std::size_t start = 0;
  // The inclusive bound pairs with the size + 1 set after the last part. For "warn," start becomes
  // 5, which gives one empty part that is skipped, then 6, which ends the loop.
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    std::string_view part = trim_ascii_space(text.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                     : comma - start));
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    if (part.empty()) continue;
    auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      // The level reading is tried first, so "debug" sets the level for every target, while
      // "tapeloom" admits that target up to trace.
      if (auto level = parse_level(part)) f.directives_.push_back({"", *level});
      else if (is_target(part)) f.directives_.push_back({std::string(part), static_cast<int>(LogLevel::trace)});
      else return std::nullopt;
      continue;
    }
    std::string_view target = trim_ascii_space(part.substr(0, eq));
    auto level = parse_level(trim_ascii_space(part.substr(eq + 1)));
    // One bad directive rejects the whole text, and choose_log_filter then uses its default
    // instead of the directives that did parse.
    if (!level || !is_target(target)) return std::nullopt;
    f.directives_.push_back({std::string(target), *level});
  }
  if (f.directives_.empty()) return std::nullopt;
  return f;
}

bool LogFilter::admits(LogLevel level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    if (!target.starts_with(d.target)) continue;
    // The >= lets the later of two equal targets win: "tapeloom=warn,tapeloom=debug" admits debug.
    // An empty target loses to a named match, and an event that matches no directive is not
    // admitted.
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  return best && static_cast<int>(level) <= best->max_level;
}

LogFilter choose_log_filter(bool debug) {
  if (const char* v = std::getenv(kLogEnvVar); v && is_valid_utf8(v)) {
    if (auto f = LogFilter::parse(v)) return *f;
  }
  return *LogFilter::parse(debug ? "tapeloom=debug" : "tapeloom=warn");
}

std::string format_log_line(std::chrono::system_clock::time_point when, LogLevel level, std::string_view target,
                            std::string_view message, bool color) {
  using namespace std::chrono;
  auto since_epoch = when.time_since_epoch();
  // floor rounds towards the past, so micros stays in 0 to 999999 even before 1970: -0.25 s gives
  // secs -1 and micros 750000.
  auto secs = floor<seconds>(since_epoch);
  auto micros = duration_cast<microseconds>(since_epoch - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  std::string time = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
  if (!color) return fmt::format("{} {} {}: {}\n", time, level_name(level), target, message);
  return fmt::format("\x1b[2m{}\x1b[0m \x1b[{}m{}\x1b[0m \x1b[2m{}:\x1b[0m {}\n", time, level_sgr(level),
                     level_name(level), target, message);
}

void init_log_output(bool debug) {
  LogFilter filter = choose_log_filter(debug);
  bool color = log_color();
  LogSink sink;
  // Captured by value because the sink outlives this function's locals.
  sink.enabled = [filter](LogLevel level, std::string_view target) { return filter.admits(level, target); };
  sink.write = [color](LogLevel level, std::string_view target, std::string_view message) {
    print_lines(format_log_line(std::chrono::system_clock::now(), level, target, message, color));
  };
  set_log_sink(std::move(sink));
}

}  // namespace tapeloom
