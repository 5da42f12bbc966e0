#pragma once
// Running several scripts of one `record` run as concurrent tasks, at most
// `limit` of them inside record_script at a time (FIFO permits), and turning
// their outcomes into one summary error.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "cli/record/record_script.hpp"
#include "core/fifo_semaphore.hpp"

namespace tapeloom {

// Processors this process may run on; 4 when that cannot be determined.
std::uint64_t available_processors();

// One task of a multi-script run: runs `record` with `args` while holding
// `permit`, then returns it. The script's error comes back in the pair with
// the script's display name, not raised.
std::pair<std::string, Status> record_script_task(FifoSemaphore::Permit permit, const RecordScriptArgs& args,
                                                  const RecordScriptFn& record);

struct ScriptFailure {
  std::string script;
  Error error;
};

// Nothing when both lists are empty; else the summary user error: a heading
// with the counts, one "  - " line per failure and per internal error, and
// the crash note when there were internal errors.
Status summarize_script_failures(const std::vector<ScriptFailure>& failures,
                                 const std::vector<std::string>& internal_errors);

// Runs one task per script (script i on `socket_paths[i]`), each with
// `common` and a concurrency of 1. Permits are taken in script-list order, so
// scripts start first come, first served; outcomes are collected in the order
// the tasks finish. Never stops early. `limit` must be at least 1.
Status run_scripts_in_parallel(const std::vector<std::filesystem::path>& scripts,
                               const std::vector<std::filesystem::path>& socket_paths,
                               const RecordScriptArgs& common, std::uint64_t limit, const RecordScriptFn& record);

}  // namespace tapeloom
