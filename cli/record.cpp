#include "cli/record.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "cli/logging.hpp"
#include "cli/parallel.hpp"
#include "cli/scripts.hpp"
#include "cli/xvfb.hpp"
#include "core/log.hpp"

namespace tapeloom {

std::filesystem::path socket_path_for(pid_t pid, std::size_t index, std::size_t script_count) {
  if (script_count == 1) return fmt::format("/tmp/tapeloom-{}.sock", pid);
  return fmt::format("/tmp/tapeloom-{}-{}.sock", pid, index);
}

namespace {

// Why there is no X display to record on, or nothing when there is one.
std::optional<std::string> missing_display(const XvfbGuard& display) {
  if (display.holds_server()) return std::nullopt;
  const char* name = std::getenv("DISPLAY");
  if (name && *name) return std::nullopt;
  // Checked before any runner starts: a browser without a display fails only
  // inside the runner, with pages of its library's output.
  // A DISPLAY that is set, even empty, keeps a private Xvfb from starting.
  return fmt::format("no X display to record on: DISPLAY is {}; set DISPLAY to a running X server, or {}"
                     "TAPELOOM_XVFB=1 to start a private Xvfb",
                     name ? "empty" : "not set", name ? "unset it and set " : "");
}

}  // namespace

Status run_record(const RecordArgs& args, const RecordScriptFn& record) {
  init_log_output(args.debug);
  auto scripts = resolve_scripts(args.scripts);
  if (!scripts) return fail(std::move(scripts.error()));

  auto ui = std::make_shared<Ui>(args.debug);
  auto display = ensure_display();
  if (!display) return fail(std::move(display.error()));
  if (auto missing = missing_display(*display)) return fail(Error::user(*missing));

  RecordScriptArgs common;
  common.concurrency = args.concurrency;
  common.only = args.only;
  common.skip = args.skip;
  common.ui = ui;
  if (args.sessions_dir) common.sessions_dir = *args.sessions_dir;
  if (args.out_dir) common.out_dir = *args.out_dir;
  common.fps = args.fps;
  common.keep_intermediate = args.keep_intermediate;

  const pid_t pid = ::getpid();
  const std::size_t n = scripts->size();
  Status result;
  if (n == 0) {
    result = fail("no scripts to run");
  } else if (n == 1) {
    common.script = scripts->front();
    common.socket_path = socket_path_for(pid, 0, 1);
    result = record(common);
  } else {
    // A limit of 0 would start nothing and wait forever; one at a time is
    // the closest honest reading.
    std::uint64_t limit = std::max<std::uint64_t>(1, std::min<std::uint64_t>(n, args.concurrency.value_or(available_processors())));
    log_info("tapeloom::parallel", "Running {} scripts with up to {} in parallel", n, limit);
    if (ui->interactive()) ui->header()->set_message(fmt::format("Recording · {} scripts queued", n));
    std::vector<std::filesystem::path> sockets;
    for (std::size_t i = 0; i < n; ++i) sockets.push_back(socket_path_for(pid, i, n));
    result = run_scripts_in_parallel(*scripts, sockets, common, limit, record);
  }
  display->release();
  return result;
}

}  // namespace tapeloom
