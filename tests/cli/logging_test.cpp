/*
 * Checks which log lines are let through and how they look. Filters are parsed from directive text
 * or chosen from the environment, then asked about a level and a target. Lines are formatted from
 * a fixed time, so they can be compared exactly. The last test installs the real output, logs
 * through it and reads what reached standard output.
 */
#include "cli/logging.hpp"

#include <gtest/gtest.h>

#include "cli/capture_output.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::ScopedEnv;

struct FilterCase {
  std::string directives;
  LogLevel level;
  std::string target;
  bool admitted;
};

// A target matches as a plain text prefix, so "tapeloom" also covers tapeloom_capture::ipc_server.
// A level alone applies to all targets, and a target alone admits every level down to trace. The
// more specific directive decides: tapeloom::xvfb=WARN hides info there although tapeloom=trace
// would admit it. Spaces around the parts, an empty last item and the case of a level name do not
// matter.
TEST(LogFilter, DirectivesAdmitByTargetPrefixAndLevel) {
  const FilterCase cases[] = {
      {"tapeloom=warn", LogLevel::info, "tapeloom::parallel", false},
      {"tapeloom=warn", LogLevel::warn, "tapeloom_capture::ipc_server", true},
      {"tapeloom=warn", LogLevel::error, "hyper::client", false},
      {"tapeloom=debug", LogLevel::debug, "tapeloom_render::decoder", true},
      {"tapeloom=debug", LogLevel::trace, "tapeloom::render", false},
      {"tapeloom=debug", LogLevel::debug, "other", false},
      {"debug", LogLevel::debug, "other", true},
      {"info,tapeloom::render=off", LogLevel::error, "tapeloom::render", false},
      {"info,tapeloom::render=off", LogLevel::info, "tapeloom::parallel", true},
      {"tapeloom=trace,tapeloom::xvfb=WARN", LogLevel::info, "tapeloom::xvfb::linux", false},
      {" tapeloom = info , ", LogLevel::info, "tapeloom::parallel", true},
      {"tapeloom_capture", LogLevel::trace, "tapeloom_capture::ipc_server", true},
  };
  for (const auto& c : cases) {
    auto f = LogFilter::parse(c.directives);
    ASSERT_TRUE(f) << c.directives;
    EXPECT_EQ(f->admits(c.level, c.target), c.admitted) << c.directives << " " << c.target;
  }
  // One faulty directive makes the whole text fail. An empty item after a comma is accepted above,
  // but a text without any directive is not.
  for (const char* bad : {"", "tapeloom=loud", "=info", "a=b=c", "tape loom"}) {
    EXPECT_FALSE(LogFilter::parse(bad)) << bad;
  }
}

// The argument picks the filter used when the variable gives none: false hides info, true admits
// debug. A value that does not parse counts as unset, so warnings still come through.
TEST(LogFilter, EnvironmentWinsUnlessItDoesNotParse) {
  {
    ScopedEnv v(kLogEnvVar, std::nullopt);
    EXPECT_FALSE(choose_log_filter(false).admits(LogLevel::info, "tapeloom::parallel"));
    EXPECT_TRUE(choose_log_filter(true).admits(LogLevel::debug, "tapeloom::parallel"));
  }
  {
    ScopedEnv v(kLogEnvVar, "tapeloom=info");
    EXPECT_TRUE(choose_log_filter(false).admits(LogLevel::info, "tapeloom::parallel"));
  }
  {
    ScopedEnv v(kLogEnvVar, "tapeloom=nonsense");
    EXPECT_FALSE(choose_log_filter(false).admits(LogLevel::info, "tapeloom::parallel"));
    EXPECT_TRUE(choose_log_filter(false).admits(LogLevel::warn, "tapeloom::parallel"));
  }
}

// The 42113 microseconds are padded to six digits, .042113, and the level is right-aligned to five
// characters. In colour, the time and the target with its colon are dim, the padded level is
// yellow for a warning, and the message stays plain.
TEST(LogLine, FormatIsExact) {
  using namespace std::chrono;
  auto when = sys_days{year{2025} / 1 / 31} + hours{14} + minutes{5} + seconds{9} + microseconds{42113};
  EXPECT_EQ(format_log_line(when, LogLevel::info, "tapeloom::parallel", "Running 3 scripts", false),
            "2025-01-31T14:05:09.042113Z  INFO tapeloom::parallel: Running 3 scripts\n");
  EXPECT_EQ(format_log_line(when, LogLevel::error, "t", "m", false), "2025-01-31T14:05:09.042113Z ERROR t: m\n");
  EXPECT_EQ(format_log_line(when, LogLevel::warn, "t", "m", true),
            "\x1b[2m2025-01-31T14:05:09.042113Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mt:\x1b[0m m\n");
}

TEST(LogLine, InstalledOutputHonoursNoColor) {
  ScopedEnv v(kLogEnvVar, std::nullopt);
  // Unlike in print_error, an empty NO_COLOR leaves colour on here, and so does a value that is
  // not valid UTF-8. Colour also appears although the output is a file, not a terminal.
  for (auto [no_color, colored] : {std::pair{"1", false}, std::pair{"", true}, std::pair{"\xff", true}}) {
    ScopedEnv nc("NO_COLOR", no_color);
    testing::CaptureFd out(1);
    init_log_output(false);
    log_info("tapeloom::parallel", "hidden");
    log_warn("tapeloom_capture::ipc_server", "bad line {}", 3);
    // Taking the text puts standard output back before the checks, so that their failure messages
    // are not captured too.
    std::string text = out.take();
    set_log_sink({});
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find("tapeloom_capture::ipc_server:"), std::string::npos) << text;
    EXPECT_NE(text.find("bad line 3\n"), std::string::npos);
    EXPECT_EQ(text.find('\x1b') != std::string::npos, colored) << text;
  }
}

}  // namespace
}  // namespace tapeloom
