/*
 * Checks how the runner's output reaches the user. Stderr lines are sorted into failures, printed
 * warnings or a tail of ordinary lines, while stdout lines show only in debug mode. The pipe tests
 * feed real descriptors to the readers, which run until the write end is closed.
 */
#include "cli/record/runner_relay.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "cli/capture_output.hpp"

namespace tapeloom {
namespace {

struct StderrCase {
  std::string line;
  bool debug;
  bool color;
  std::string printed;
  std::vector<RunnerFailure> failures;
  std::vector<std::string> tail;
};

TEST(RunnerStderrLine, MarkersBecomeWarningsAndFailuresOtherLinesTheTail) {
  // Only the first \x1f separates name from message; later ones stay in the message. A failed
  // marker without one is dropped entirely, even in debug mode, whereas a notice marker without
  // text counts as an ordinary line. The literals are split because "\x1fb" would read as one
  // longer hex escape.
  const StderrCase cases[] = {
      {"[tapeloom:failed] checkout\x1fTimeout exceeded", false, false, "", {{"checkout", "Timeout exceeded"}}, {}},
      {"[tapeloom:failed] a\x1f" "b\x1f" "c", false, false, "", {{"a", "b\x1f" "c"}}, {}},
      {"[tapeloom:failed] a\x1f", false, false, "", {{"a", ""}}, {}},
      {"[tapeloom:failed] checkout Timeout", true, false, "", {}, {}},
      {"[tapeloom:notice] Recording 2 sessions", false, false, "⚠ Recording 2 sessions\n", {}, {}},
      {"[tapeloom:notice]", true, false, "[DEBUG] [script] [tapeloom:notice]\n", {}, {"[tapeloom:notice]"}},
      {"[tapeloom] Slow network", false, false, "⚠ Slow network\n", {}, {}},
      {"[tapeloom] Slow network", false, true, "\x1b[33m⚠ Slow network\x1b[0m\n", {}, {}},
      {"TypeError: x is undefined", false, false, "", {}, {"TypeError: x is undefined"}},
      {"TypeError: x is undefined", true, false, "[DEBUG] [script] TypeError: x is undefined\n", {},
       {"TypeError: x is undefined"}},
  };
  for (const auto& c : cases) {
    Ui ui(c.debug, UiMode{.interactive = false, .use_color = c.color});
    RunnerFailures failures;
    RunnerTail tail;
    testing::CaptureFd out(STDOUT_FILENO);
    handle_runner_stderr_line(ui, failures, tail, c.line);
    std::string printed = out.take();
    EXPECT_EQ(printed, c.printed) << c.line;
    EXPECT_EQ(failures.snapshot(), c.failures) << c.line;
    EXPECT_EQ(tail.snapshot(), c.tail) << c.line;
  }
}

TEST(OutputLines, SplitAtLineFeedsDroppingCarriageReturnsBlankAndInvalidLines) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([w = fds[1]] {
    // "second" arrives in two writes and must come out as one line. The final piece has no line
    // feed and is delivered at end of file.
    const std::string chunks[] = {"first\r\n", "\n", "sec", "ond\n\xff\xfe bad\n", "last without end"};
    for (const auto& c : chunks) {
      (void)!::write(w, c.data(), c.size());
      // The pause makes it likely that the reader sees the chunks separately.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(w);
  });
  std::vector<std::string> lines;
  for_each_output_line(fds[0], [&](std::string_view l) { lines.emplace_back(l); });
  writer.join();
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second", "last without end"}));
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);  // the reader closed its end
}

TEST(OutputLines, StdoutLinesAreDebugLinesOnly) {
  for (bool debug : {false, true}) {
    auto ui = std::make_shared<Ui>(debug, UiMode{});
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    (void)!::write(fds[1], "hello\n", 6);
    ::close(fds[1]);
    // The line already sits in the pipe and the write end is closed, so the relay finishes without
    // a second thread.
    testing::CaptureFd out(STDOUT_FILENO);
    relay_runner_stdout(ui, fds[0]);
    EXPECT_EQ(out.take(), debug ? "[DEBUG] [script:stdout] hello\n" : "");
  }
}

}  // namespace
}  // namespace tapeloom
