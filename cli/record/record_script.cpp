#include "cli/record/record_script.hpp"

#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "capture/ipc_server.hpp"
#include "cli/record/render_phase.hpp"
#include "cli/record/run_dir.hpp"
#include "cli/record/runner_child.hpp"
#include "cli/record/runner_relay.hpp"
#include "cli/record/session_loop.hpp"
#include "cli/shutdown.hpp"
#include "core/log.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kTarget = "tapeloom::parallel";
constexpr auto kRunnerExitDeadline = std::chrono::seconds(15);
constexpr std::size_t kCrashTailLines = 6;

std::string failed_videos_text(const std::vector<RunnerFailure>& failures) {
  std::string text = failures.size() == 1 ? "1 video failed:" : fmt::format("{} videos failed:", failures.size());
  for (const auto& f : failures) text += fmt::format("\n    {}: {}", f.video, f.error);
  return text;
}

// Gives each failure that has no error block yet one, so that the status line
// counts it: a session the runner gave up before it reached us (a mistake in
// the script found before its recording started), or a script that failed
// without naming a session (it did not load, or threw outside a session).
void report_unshown_failures(const SessionLoop& loop, const std::vector<RunnerFailure>& failures,
                             const std::filesystem::path& script, Ui& ui) {
  const auto& shown = loop.failed_sessions();
  for (const RunnerFailure& f : failures) {
    if (std::ranges::find(shown, f.video) == shown.end()) ui.log_error_line(f.video, f.error);
  }
  if (loop.script_failed() && failures.empty() && shown.empty()) {
    ui.log_error_line(script.filename().string(), "Playwright script failed");
  }
}

// The runner's child process, its TMPDIR and the thread relaying its error
// stream. Ends the runner's process group, releases the folder (ending what
// still works in it) and then joins the relay on every way out: a process the
// script started and left holding the error stream would keep it open.
struct RunnerProcess {
  RunnerTempDir temp_dir;
  Child child;
  std::thread stderr_relay;

  ~RunnerProcess() {
    end_runner(child);
    temp_dir.release();
    join_relay();
  }
  void join_relay() {
    if (stderr_relay.joinable()) stderr_relay.join();
  }
};

}  // namespace

Status record_script(const RecordScriptArgs& args) {
  return record_script_with(args, RecordingBackend{x11_capture_layer(), pipeline_renderer()});
}

Status record_script_with(const RecordScriptArgs& args, const RecordingBackend& backend) {
  const UiHandle& ui = args.ui;
  std::error_code ec;
  const std::filesystem::path script = std::filesystem::canonical(args.script, ec);
  if (ec) return fail(Error::sys("script not found: " + args.script.string(), ec.value()));
  const std::filesystem::path script_dir = script.parent_path();
  if (script_dir.empty()) return fail("cannot determine script directory");

  std::filesystem::path run_dir =
      args.sessions_dir ? *args.sessions_dir : default_run_dir(std::chrono::system_clock::now(), ::getpid());
  bool created = std::filesystem::create_directories(run_dir, ec);
  if (ec) return fail(Error::sys("failed to create intermediate dir: " + run_dir.string(), ec.value()));
  // Scripts started in the same millisecond would share a made-up directory
  // (and the sessions in it): a later one takes a numbered sibling.
  const std::filesystem::path made_up = run_dir;
  for (int n = 2; !args.sessions_dir && !created; ++n) {
    run_dir = made_up.string() + fmt::format("-{}", n);
    created = std::filesystem::create_directories(run_dir, ec);
    if (ec) return fail(Error::sys("failed to create intermediate dir: " + run_dir.string(), ec.value()));
  }
  // Found now, not when the first session starts, after the browser has
  // been launched: a sessions directory that exists but cannot be written.
  if (auto writable = check_run_dir_writable(run_dir); !writable) return writable;
  // Only a directory this run made up and created is ever removed.
  RunDirGuard guard(run_dir, !args.sessions_dir && created, args.keep_intermediate, ui);

  std::filesystem::path out_dir = script_dir;
  if (args.out_dir) {
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return fail(Error::sys("failed to read current working directory for --out-dir", ec.value()));
    out_dir = resolve_out_dir(args.out_dir->string(), cwd);
  }
  const std::uint64_t concurrency = default_concurrency(args.concurrency);
  log_info(kTarget, "Script: {}", script.string());
  log_info(kTarget, "FPS: {}", args.fps);
  log_info(kTarget, "Max parallelism: {}", concurrency);

  auto server = ipc_bind(args.socket_path);
  if (!server) return fail(std::move(server.error()));
  // An interrupt ends the process without running the server's shutdown.
  remove_on_ctrl_c(args.socket_path);
  struct ForgetSocket {
    const std::filesystem::path& path;
    ~ForgetSocket() { forget_on_ctrl_c(path); }
  } forget_socket{args.socket_path};
  log_info(kTarget, "IPC server listening on {}", args.socket_path.string());

  auto temp_dir = RunnerTempDir::create();
  if (!temp_dir) return fail(std::move(temp_dir.error()));
  auto child = spawn_runner(script, args.socket_path, temp_dir->path(), args.only, args.skip, concurrency);
  if (!child) return fail(std::move(child.error()));
  RunnerProcess runner{std::move(*temp_dir), std::move(*child), {}};
  ui->log_debug_line(fmt::format("Playwright script spawned (PID: {})", runner.child.pid()));

  auto failures = std::make_shared<RunnerFailures>();
  auto tail = std::make_shared<RunnerTail>();
  runner.stderr_relay = std::thread(relay_runner_stderr, ui, failures, tail, runner.child.take_stderr());
  std::thread(relay_runner_stdout, ui, runner.child.take_stdout()).detach();

  IpcServer& ipc = **server;
  SessionLoop loop(SessionLoopSettings{.run_dir = run_dir,
                                       .script_dir = script_dir,
                                       .out_dir = out_dir,
                                       .fps = args.fps,
                                       .keep_intermediate = args.keep_intermediate},
                   ui, backend.capture, [&ipc](ServerMessage reply) { return ipc.send_server_message(std::move(reply)); });
  MessageSource source{
      .receive = [&ipc](std::chrono::milliseconds timeout) { return ipc.receive_for(timeout); },
      .ended = [&ipc] { return ipc.messages_ended(); },
      .close = [&ipc] { ipc.close_messages(); },
      .connected = [&ipc] { return ipc.connected(); },
  };
  // On an error of the loop the open captures are stopped, the display given
  // back, the runner's group ended (RunnerProcess) and the socket removed
  // (the server's shutdown).
  auto loop_failed = [&](Error error) -> Status {
    loop.stop_open_sessions_quietly();
    backend.capture->release_display();
    return fail(std::move(error));
  };

  auto runner_exited = run_message_loop(loop, source, runner.child);
  if (!runner_exited) return loop_failed(std::move(runner_exited.error()));
  // No more replies: the runner reads the end of the connection and can exit.
  ipc.close_replies();

  if (!*runner_exited) {
    auto exit = runner.child.wait_for(kRunnerExitDeadline);
    if (exit && !*exit) {
      ui->log_warn_line("runner did not exit within 15s — terminating it");
      end_runner(runner.child);
      loop.set_script_failed();
    } else if (!exit || !(*exit)->success()) {
      loop.set_script_failed();
    }
  }
  // What the script started and left running ends with it, and the browser's
  // profile goes now, not after the render; both before the relay is joined,
  // as a process left holding the runner's error stream would keep it open.
  end_runner(runner.child);
  runner.temp_dir.release();
  runner.join_relay();
  std::vector<std::string> crash_tail = tail->snapshot();
  if (crash_tail.size() > kCrashTailLines) crash_tail.erase(crash_tail.begin(), crash_tail.end() - kCrashTailLines);

  if (auto s = loop.discard_open_sessions(crash_tail); !s) return loop_failed(std::move(s.error()));
  // Every capture has ended; the render needs nothing of the display.
  backend.capture->release_display();
  ipc.shutdown();  // removes the socket file
  report_unshown_failures(loop, failures->snapshot(), script, *ui);

  if (auto s = render_completed_sessions(loop.completed(), concurrency, args.keep_intermediate, ui, backend.render,
                                         args.prints_status_line);
      !s) {
    return s;
  }
  std::filesystem::remove(args.socket_path, ec);

  if (!loop.script_failed()) {
    // The script ran through, but a session it recorded has no video: CI
    // reads the exit status, not the error blocks.
    const auto& failed = loop.failed_sessions();
    if (failed.empty()) return {};
    std::string names;
    for (const auto& name : failed) names += (names.empty() ? "" : ", ") + name;
    return fail(Error::user(failed.size() == 1 ? "1 session failed: " + names
                                               : fmt::format("{} sessions failed: {}", failed.size(), names)));
  }
  const auto failed_videos = failures->snapshot();
  if (failed_videos.empty()) return fail(Error::user("Playwright script failed"));
  return fail(Error::user(failed_videos_text(failed_videos)));
}

}  // namespace tapeloom
