/*
 * Compares the exact bytes that Ui and its helpers print, escape codes included, in plain and
 * coloured mode. Most tests go through printed(), which captures standard output around a few
 * calls, while the helpers for the status text, sizes and paths are called directly. One test has
 * several threads print through Ui and the log sink at once to show that lines stay whole. The
 * last two run a demo program under a pseudo-terminal, since the interactive mode needs a real
 * terminal.
 */
#include "cli/ui.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "cli/capture_output.hpp"
#include "core/log.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

// Both modes are non-interactive, so the expected text holds only the printed lines and, for
// kColor, their colour codes.
constexpr UiMode kPlain{false, false};
constexpr UiMode kColor{false, true};

// The Ui is built before the capture starts and destroyed after it ends, so the result holds what
// body printed and nothing from construction or destruction.
std::string printed(UiMode mode, bool debug, const std::function<void(Ui&)>& body) {
  Ui ui(debug, mode);
  testing::CaptureFd out(1);
  body(ui);
  return out.take();
}

TEST(UiMode, ChosenFromTerminalAndEnvironment) {
  struct M {
    bool tty, no_color, force;
    bool interactive, color;
  };
  // Interactive mode needs a terminal and no NO_COLOR. Forcing colour overrides NO_COLOR for
  // colour alone: a terminal with both set gets colour but stays non-interactive.
  const M cases[] = {{true, false, false, true, true},   {true, false, true, true, true},
                     {true, true, false, false, false},  {true, true, true, false, true},
                     {false, false, false, false, false}, {false, true, false, false, false},
                     {false, false, true, false, true},  {false, true, true, false, true}};
  for (const auto& c : cases) {
    auto m = choose_ui_mode(c.tty, c.no_color, c.force);
    EXPECT_EQ(m.interactive, c.interactive) << c.tty << c.no_color << c.force;
    EXPECT_EQ(m.use_color, c.color) << c.tty << c.no_color << c.force;
  }
}

TEST(UiLines, ErrorBlocks) {
  Ui* seen = nullptr;
  EXPECT_EQ(printed(kPlain, false,
                    [&](Ui& ui) {
                      seen = &ui;
                      // The carriage return is dropped and the final line feed adds no empty line,
                      // whereas an empty message still prints one blank line. Each call also
                      // counts as a failure, hence the 2 below.
                      ui.log_error_line("T", "a\r\nb\n");
                      ui.log_error_line("E", "");
                      EXPECT_EQ(ui.failure_count.load(), 2u);
                    }),
            "✗ T\n  a\n  b\n✗ E\n\n");
  EXPECT_EQ(printed(kColor, false, [](Ui& ui) { ui.log_error_line("T", "a\nb"); }),
            "\x1b[31;1m✗\x1b[0m \x1b[1mT\x1b[0m\n\x1b[31m  a\n  b\x1b[0m\n");
}

TEST(UiLines, WarningsAndDebug) {
  EXPECT_EQ(printed(kPlain, false,
                    [](Ui& ui) {
                      ui.log_warn_line("a\nb\nc");
                      ui.log_warn_line("a\n");
                      ui.log_debug_line("hidden");
                    }),
            "⚠ a\nb\nc\n⚠ a\n");
  // The first line of a warning and the lines after it are styled separately, each with its own
  // reset, unlike an error, whose lines share one span.
  EXPECT_EQ(printed(kColor, true,
                    [](Ui& ui) {
                      ui.log_warn_line("head\nrest");
                      ui.log_debug_line("shown");
                      ui.log_debug_fmt("pid {}", 42);
                    }),
            "\x1b[38;5;39m⚠ head\x1b[0m\n\x1b[2mrest\x1b[0m\n\x1b[2m[DEBUG] shown\x1b[0m\n\x1b[2m[DEBUG] pid 42\x1b[0m\n");
}

TEST(UiLines, StatusLine) {
  struct S {
    std::uint32_t videos, failures;
    double seconds;
    std::uint64_t bytes;
    const char* text;
  };
  // "Failed" appears only when there are failures and no video, so two videos with one failure
  // still read "Done". Counts and sizes of zero are left out, except that the time is always
  // shown. Seconds are rounded to one decimal (9.96 gives 10.0), and 1536 bytes are 1536 / 1024 =
  // 1.5 KB.
  const S cases[] = {{1, 0, 9.96, 5242880, "Done · 1 video · 10.0s · 5.0 MB"},
                     {0, 2, 3.04, 0, "Failed · 2 failed · 3.0s"},
                     {2, 1, 61.3, 1536, "Done · 2 videos · 1 failed · 61.3s · 1.5 KB"},
                     {0, 0, 0.0, 0, "Done · 0.0s"}};
  for (const auto& c : cases) EXPECT_EQ(status_line_text(c.videos, c.failures, c.seconds, c.bytes, false), c.text);
  EXPECT_EQ(status_line_text(0, 1, 1.0, 0, true), "\x1b[31;1mFailed\x1b[0m \x1b[2m· 1 failed · 1.0s\x1b[0m");
  EXPECT_EQ(status_line_text(1, 0, 1.0, 0, true), "\x1b[38;5;45;1mDone\x1b[0m \x1b[2m· 1 video · 1.0s\x1b[0m");

  // The second call must print nothing: the two line feeds counted below are the blank line before
  // the status and the end of the status line itself.
  std::string out = printed(kPlain, false, [](Ui& ui) {
    ui.video_count += 1;
    ui.script_status_line();
    ui.script_status_line();
  });
  EXPECT_TRUE(out.starts_with("\nDone · 1 video · ")) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

TEST(UiFormat, Bytes) {
  // The unit is chosen before rounding, so 1048575 bytes, one short of a megabyte, print as 1024.0
  // KB. 1280 / 1024 is exactly 1.25, a tie that rounds to the even digit, 1.2. Gigabytes get two
  // decimals.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 B"},          {1023, "1023 B"},       {1024, "1.0 KB"},         {1280, "1.2 KB"},
      {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {1073741824, "1.00 GB"}, {5368709120ull * 3, "15.00 GB"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(format_bytes(n), text) << n;
}

TEST(UiFormat, NormalizePath) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "out" / "a");
  const std::string w = (dir / "out").string();
  // A ".." cancels the component before it only if that directory exists: out/a was created, so
  // a/../b becomes b, but missing/../b stays as written. Single dots, doubled slashes and a
  // trailing slash go in either case.
  const std::pair<std::string, std::string> cases[] = {
      {w + "/./a/../b", w + "/b"},
      {w + "/missing/../b", w + "/missing/../b"},
      {"../x", "../x"},
      {"a//b/", "a/b"},
      {"/", "/"},
      {"./", "."},
      {"", ""},
      {"./c/./d", "./c/d"},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(normalize_path(in).string(), expected) << in;
  // These relative inputs depend on a existing in the current directory, so the test moves into
  // out and returns afterwards.
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir / "out");
  EXPECT_EQ(normalize_path("./a/..").string(), ".");
  EXPECT_EQ(normalize_path("a/../../x").string(), "../x");
  std::filesystem::current_path(old);
}

TEST(UiLines, ThreadsAndLogLinesNeverInterleave) {
  Ui ui(false, kPlain);
  LogSink sink;
  sink.enabled = [](LogLevel, std::string_view) { return true; };
  sink.write = [](LogLevel, std::string_view, std::string_view m) { print_lines(std::string(m) + "\n"); };
  set_log_sink(sink);
  testing::CaptureFd out(1);
  std::vector<std::thread> threads;
  // A long line gives other threads more chance to break in if one were written in pieces.
  const std::string long_text(3000, 'x');
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (t % 2) ui.log_warn_line("w" + long_text);
        else log_warn("tapeloom::test", "l{}", long_text);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::string text = out.take();
  // The sink is global to the process, so it is reset once the threads have been joined and no one
  // can still log through it.
  set_log_sink({});
  std::set<std::string> kinds;
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size();) {
    auto nl = text.find('\n', at);
    kinds.insert(text.substr(at, nl - at));
    at = nl + 1;
    ++lines;
  }
  // Eight threads printing 50 lines each make 400. A torn or mixed line would add a third string
  // to the set, even if the number of lines still came out right.
  EXPECT_EQ(lines, 400u);
  EXPECT_EQ(kinds, (std::set<std::string>{"⚠ w" + long_text, "l" + long_text}));
}

// Runs the demo under a pseudo-terminal and returns all it drew.
std::string run_under_pty(const std::string& env) {
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    // Both variables are removed first, so the caller's environment cannot choose the mode, and
    // only then is the setting under test applied.
    std::string cmd = "env -u NO_COLOR -u FORCE_COLOR " + env + " " + (testing::tools_dir() / "ui_demo").string();
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), nullptr);
    ::_exit(127);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) out.append(buf, n);
    else if (n < 0 && errno == EINTR) continue;
    else break;  // EIO once the child side is closed
  }
  ::close(master);
  // The child is reaped only after its output has been drained, because a child blocked on a full
  // terminal buffer would never exit.
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

TEST(UiTerminal, SpinnersUnderAPseudoTerminal) {
  std::string out = run_under_pty("");
  EXPECT_NE(out.find("\x1b[35m●\x1b[0m Recording · 2 scripts queued"), std::string::npos) << out;
  EXPECT_NE(out.find("rendering demo"), std::string::npos);
  EXPECT_NE(out.find("\x1b[2K"), std::string::npos);  // spinners erased around printed lines
  EXPECT_NE(out.find("\x1b[31;1m✗\x1b[0m \x1b[1mdemo failed\x1b[0m"), std::string::npos);
  EXPECT_NE(out.find("Done"), std::string::npos);
}

TEST(UiTerminal, EmptyNoColorOnATerminalMeansPlainLines) {
  // NO_COLOR counts as set even when its value is empty, so the output must hold no escape
  // character at all.
  std::string out = run_under_pty("NO_COLOR=");
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_NE(out.find("[DEBUG] debug line"), std::string::npos);
  // The terminal turns each line feed into a carriage return and a line feed, which is why \r\n is
  // expected here.
  EXPECT_NE(out.find("✗ demo failed\r\n  first\r\n  second\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Done · 1 video · "), std::string::npos);
}

}  // namespace
}  // namespace tapeloom
