#pragma once
// The `record` command: log output, script resolution, the Ui, the private
// display, then one script in place or several as concurrent tasks.
#include <sys/types.h>

#include <cstddef>
#include <filesystem>

#include "cli/command_line.hpp"
#include "cli/record/record_script.hpp"
#include "core/error.hpp"

namespace tapeloom {

// "/tmp/tapeloom-<pid>.sock" for a single script, else
// "/tmp/tapeloom-<pid>-<index>.sock".
std::filesystem::path socket_path_for(pid_t pid, std::size_t index, std::size_t script_count);

// One script's result unchanged, or the summary error of a multi-script run.
Status run_record(const RecordArgs& args, const RecordScriptFn& record = record_script);

}  // namespace tapeloom
