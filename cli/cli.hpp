#pragma once
// The executable's entry and exit: signal set-up, Ctrl-C, the internal
// failure report, command dispatch, and the final error report and status.
//
// Exit statuses: 0 success (also after help or version), 1 an error, 2 a
// command line that does not parse, 101 an internal failure on the main
// thread, 130 Ctrl-C.
#include <span>
#include <string>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/record/record_script.hpp"
#include "core/error.hpp"

namespace tapeloom {

// Runs the parsed command.
Status run_cli(const Cli& cli, const RecordScriptFn& record);

// "error: head" and the lines after the first one, to standard error,
// coloured unless NO_COLOR (FORCE_COLOR wins) or standard error is not a
// terminal.
void print_error(std::string_view message);

// A user error through print_error, any other as "Error: " and its chain.
void report_error(const Error& error);

// Everything main() does; does not return after an error.
int run_main(int argc, char** argv, const RecordScriptFn& record);

}  // namespace tapeloom
