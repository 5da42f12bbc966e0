#pragma once
// Recording one script: the operation the `record` driver runs for each
// resolved script. It records every session of the script and renders the
// captured ones, printing progress and result lines through the Ui, and
// returns Error::user for a problem the user must fix and a chained error
// otherwise. It never ends the process; an exception from it is an internal
// failure of its caller's task.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/record/capture_layer.hpp"
#include "cli/record/render_task.hpp"
#include "cli/ui.hpp"
#include "core/error.hpp"

namespace tapeloom {

struct RecordScriptArgs {
  // How many sessions of the script are handled at once, and the runner's
  // maximum parallelism; absent: the number of available processors. The
  // driver passes 1 for every script of a multi-script run and the option
  // unchanged (0 included) for a single script.
  std::optional<std::uint64_t> concurrency;
  std::vector<std::string> only;
  std::vector<std::string> skip;
  std::filesystem::path socket_path;  // the script's IPC socket, not yet created
  std::filesystem::path script;       // canonical path of the script
  UiHandle ui;
  std::optional<std::filesystem::path> sessions_dir;
  std::optional<std::filesystem::path> out_dir;
  std::uint32_t fps = 60;
  bool keep_intermediate = false;
  // False when several scripts run side by side: the run prints the one
  // status line after the last of them, counting every video.
  bool prints_status_line = true;
};

Status record_script(const RecordScriptArgs& args);

// The capture and the render a script run uses; the tool's own are the X11
// capture and the render pipeline, tests put fakes in their place.
struct RecordingBackend {
  std::shared_ptr<CaptureLayer> capture;
  RenderFn render;
};
Status record_script_with(const RecordScriptArgs& args, const RecordingBackend& backend);

// The driver takes the operation as a parameter so tests can stand in for it.
using RecordScriptFn = std::function<Status(const RecordScriptArgs&)>;

}  // namespace tapeloom
