#pragma once
// The message loop of one script run: every message of the runner is handled
// in arrival order; `start` opens a session (directory, window, capture,
// metadata.jsonl), cues become metadata records, `stop` closes the capture and
// queues the session for rendering, `abort` drops it. Sessions still open when
// the runner is gone are discarded. All of it runs on the script's thread;
// the capture start runs on a thread of its own under a watchdog.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/ipc_messages.hpp"
#include "cli/record/active_session.hpp"
#include "cli/record/capture_layer.hpp"
#include "cli/ui.hpp"
#include "core/child_process.hpp"
#include "core/error.hpp"

namespace tapeloom {

inline constexpr auto kCaptureStartWatchdog = std::chrono::seconds(60);

inline constexpr std::string_view kNoFramesText =
    "No frames captured — screen recording permission may be denied.\n"
    "Check that the browser window is mapped on the X display named by DISPLAY\n"
    "and that the X server offers the Composite extension.";

// The top-level text of a capture clamp, else the whole chain.
std::string capture_error_text(const Error& error);

// Codes of the `error` reply to a `start` that opens no session.
inline constexpr std::string_view kCaptureStartFailedCode = "capture_start_failed";
inline constexpr std::string_view kInvalidConfigCode = "invalid_config";

// What ending an open session found; the caller chooses the reply and the
// lines it prints.
struct EndedSession {
  enum class Outcome {
    captured,    // frames were captured and every metadata record written
    failed,      // `error_text` says why
    no_capture,  // the capture had already been taken; nothing was stopped
  };
  Outcome outcome = Outcome::captured;
  std::string error_text;
  std::optional<CaptureStats> stats;  // when the capture stopped with counts
  std::uint64_t frame_count = 0;      // the frame counter just before the stop
  double duration_s = 0;              // since the capture started
};

// Ends one session: flushes its metadata.jsonl (a failed write becomes the
// session's failure, naming the file), measures its duration, reads its frame
// counter and stops its capture. The error is a stop task that failed to
// complete, which ends the script's run.
Result<EndedSession> end_session(ActiveSession& session);

struct SessionLoopSettings {
  std::filesystem::path run_dir;
  std::filesystem::path script_dir;
  std::filesystem::path out_dir;  // the script's output directory
  std::uint32_t fps = 0;          // the fps option
  bool keep_intermediate = false;
  std::chrono::steady_clock::duration capture_start_watchdog = kCaptureStartWatchdog;
};

class SessionLoop {
 public:
  using ReplyFn = std::function<Status(ServerMessage)>;

  SessionLoop(SessionLoopSettings settings, UiHandle ui, std::shared_ptr<CaptureLayer> capture, ReplyFn reply);

  // Handles one message. The error ends the script's run.
  Status dispatch(const ClientMessage& message);

  // The sessions that never stopped: each gets an error block (with the
  // runner's last error lines when it crashed) and its capture stopped.
  Status discard_open_sessions(const std::vector<std::string>& runner_tail);

  // After an error of the loop: every open capture is stopped and its
  // metadata flushed, without lines; the session directories stay.
  void stop_open_sessions_quietly();

  bool script_failed() const { return script_failed_; }
  // Names of the sessions that ended without a video to render (a capture
  // that failed or never started, unwritable metadata, abort, discard), in the
  // order they failed; each has had its error block.
  const std::vector<std::string>& failed_sessions() const { return failed_sessions_; }
  void set_script_failed() { script_failed_ = true; }
  std::size_t open_sessions() const { return sessions_.size(); }
  std::vector<CompletedSession>& completed() { return completed_; }

 private:
  Status start(const client::Start& m);
  Status stop(const client::Stop& m);
  Status abort(const client::Abort& m);
  // Answers a `start` that opens no session with an `error` reply and an
  // error block, removing `dir` when there is one; the run goes on.
  Status refuse_start(const std::string& id, std::string_view code, const Error& error, const OwnedSessionDir* dir);
  void session_failed(const std::string& name, const std::string& text);
  void drop_session_dir(const OwnedSessionDir& dir, std::string_view reason);
  void update_header();

  SessionLoopSettings settings_;
  UiHandle ui_;
  std::shared_ptr<CaptureLayer> capture_;
  ReplyFn reply_;
  SessionMap sessions_;
  std::vector<CompletedSession> completed_;  // in the order the sessions stopped
  bool script_failed_ = false;               // only goes from false to true
  std::vector<std::string> failed_sessions_;
};

// Source of the runner's messages, polled by `run_message_loop`.
struct MessageSource {
  // The next message, waiting at most `timeout`; nullopt on timeout or end.
  std::function<std::optional<ClientMessage>(std::chrono::milliseconds timeout)> receive;
  std::function<bool()> ended;  // the connection is gone and the queue drained
  std::function<void()> close;  // stop accepting; what is queued stays
};

// How long the loop still waits for the connection to end after the runner
// has exited: a runner that never connected leaves nothing to end.
inline constexpr auto kAfterRunnerExitGrace = std::chrono::seconds(2);

// Serves messages until the connection ends, or the runner has exited and
// the connection did not end within the grace period. A runner that exits
// unsuccessfully, or cannot be waited for, marks the script failed. Returns
// whether the runner's exit was seen (the child is then reaped).
Result<bool> run_message_loop(SessionLoop& loop, MessageSource& source, Child& runner);

}  // namespace tapeloom
