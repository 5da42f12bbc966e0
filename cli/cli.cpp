#include "cli/cli.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "cli/internal_failure.hpp"
#include "cli/logging.hpp"
#include "cli/open_issue.hpp"
#include "cli/record.hpp"
#include "cli/shutdown.hpp"
#include "cli/terminal.hpp"
#include "core/reaper.hpp"

namespace tapeloom {
namespace {

std::string sgr(std::string_view code) { return "\x1b[" + std::string(code) + "m"; }

// A session's sound mix opens every sound file it plays at once, in one
// ffmpeg that inherits our limits, and the usual soft limit of 1024 open files
// is far below the hard one. Every descriptor here is waited on with poll, so
// nothing of ours needs the low limit.
void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

Status run_cli(const Cli& cli, const RecordScriptFn& record) {
  if (const auto* r = std::get_if<RecordArgs>(&cli)) return run_record(*r, record);
  return open_issue(std::get<OpenIssueArgs>(cli).feature);
}

void print_error(std::string_view message) {
  bool color = std::getenv("FORCE_COLOR") || (!std::getenv("NO_COLOR") && ::isatty(STDERR_FILENO));
  auto nl = message.find('\n');
  std::string_view head = message.substr(0, nl);
  std::string_view rest = nl == std::string_view::npos ? std::string_view() : message.substr(nl + 1);
  std::string out;
  if (color) out = sgr("31;1") + "error:" + sgr("0") + " " + sgr("1") + std::string(head) + sgr("0") + "\n";
  else out = "error: " + std::string(head) + "\n";
  if (!rest.empty()) out += color ? sgr("2") + std::string(rest) + sgr("0") + "\n" : std::string(rest) + "\n";
  print_final_report(out);
}

void report_error(const Error& error) {
  if (error.is_user()) print_error(error.user_message());
  else print_final_report("Error: " + error.chain() + "\n");
}

int run_main(int argc, char** argv, const RecordScriptFn& record) {
  if (argc == 1 && argv[0] == kReaperArg0) return run_reaper();
  ::signal(SIGPIPE, SIG_IGN);
  raise_open_file_limit();
  (void)install_ctrl_c_handler();
  install_failure_report(std::getenv(kLogEnvVar) != nullptr);

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = parse_command_line(args);
  if (auto* answer = std::get_if<ParseExit>(&parsed)) {
    write_all(answer->to_stderr ? STDERR_FILENO : STDOUT_FILENO, answer->text);
    return answer->status;
  }

  // Whatever a recording starts ends with it, and what it made for them
  // goes, even when the run is killed.
  if (std::holds_alternative<RecordArgs>(std::get<Cli>(parsed))) (void)start_reaper();
  auto result = catch_panic([&] { return run_cli(std::get<Cli>(parsed), record); });
  if (!result) {
    report_internal_failure(result.error().what);
    std::_Exit(kInternalFailureStatus);
  }
  if (*result) return 0;
  report_error(result->error());
  // Threads still at work (output relays, renders) end with the process.
  std::_Exit(1);
}

}  // namespace tapeloom
