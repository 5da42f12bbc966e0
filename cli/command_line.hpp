#pragma once
// The command tree of the `tapeloom` executable and its parser.
//
// Parsing gives either the command to run or a finished answer: help and
// version texts (status 0, standard output) or a usage error (status 2,
// standard error). Option texts are passed on unchanged; nothing here touches
// the file system.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tapeloom {

inline constexpr std::string_view kVersion = "1.3.0-rc.1";

struct RecordArgs {
  std::vector<std::string> scripts;  // at least one, command-line order
  std::uint32_t fps = 60;
  std::optional<std::string> sessions_dir;
  std::optional<std::string> out_dir;
  std::optional<std::uint64_t> concurrency;
  bool keep_intermediate = false;
  bool debug = false;
  std::vector<std::string> only;
  std::vector<std::string> skip;
};

struct OpenIssueArgs {
  bool feature = false;
};

using Cli = std::variant<RecordArgs, OpenIssueArgs>;

// Help, version or a usage error: what to print, where, and the exit status.
struct ParseExit {
  int status = 0;
  bool to_stderr = false;
  std::string text;
};

// `args` are the process arguments after the program name.
std::variant<Cli, ParseExit> parse_command_line(std::span<const std::string> args);

}  // namespace tapeloom
