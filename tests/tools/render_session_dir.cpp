// Renders one session directory (metadata.jsonl + intermediate.mov) the way
// `tapeloom record` does after recording, printing the log to standard error.
// For benchmarks and debugging; not a user command.
//
//   render_session_dir <session-dir> [<name>]
#include <signal.h>

#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "render/render_session.hpp"
#include "core/log.hpp"

int main(int argc, char** argv) {
  using namespace tapeloom;
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <session-dir> [<name>]\n", argv[0]);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  set_log_sink(LogSink{
      .enabled = [](LogLevel level, std::string_view) { return level <= LogLevel::info; },
      .write =
          [](LogLevel level, std::string_view target, std::string_view message) {
            static constexpr const char* names[] = {"", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
            fmt::print(stderr, "{:>5} {}: {}\n", names[static_cast<int>(level)], target, message);
          },
  });

  std::filesystem::path dir = std::filesystem::absolute(argv[1]).lexically_normal();
  if (!dir.has_filename()) dir = dir.parent_path();
  SessionDir session{.name = argc == 3 ? argv[2] : dir.filename().string(), .path = dir};
  RenderProgress progress{.label = session.name,
                          .set_message = [](const std::string& m) { fmt::print(stderr, "{}\n", m); }};
  auto out = render_session(session, progress);
  if (!out) {
    fmt::print(stderr, "Error: {}\n", out.error().chain());
    return 1;
  }
  fmt::print("{} {} bytes {}x{} @ {} fps\n", out->output_path.string(), out->size, out->width, out->height, out->fps);
  return 0;
}
