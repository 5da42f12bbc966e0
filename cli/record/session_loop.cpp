/*
 * Runs the recording sessions of one script run. run_message_loop takes messages from the source
 * and dispatch passes them to start, stop, abort or the cue handler, all on the calling thread. A
 * session sits in sessions_ from a successful start until a handler extracts it, and a good stop
 * moves it on to completed_. Every way of closing an active session goes through end_session. A
 * session that fails is logged and listed in failed_sessions_ while the loop goes on; an error
 * Status from a handler ends the loop.
 */
#include "cli/record/session_loop.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli/record/capture_start.hpp"
#include "cli/record/cue_records.hpp"
#include "core/log.hpp"
#include "core/output_config.hpp"
#include "core/panic.hpp"
#include "core/process_sweep.hpp"
#include "core/text.hpp"
#include "render/render_config.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kTarget = "tapeloom::parallel";

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Stops a capture; a failure of the stop itself (rather than of the capture)
// is the error of the outer result.
Result<Result<CaptureStats>> stop_capture_safely(SessionCapture& capture) {
  // Two layers come back: the outer one tells whether the call was cut short, the inner one is
  // what stop() itself returned and is left for the caller to judge.
  auto stopped = catch_panic([&] { return capture.stop(); });
  if (!stopped) return fail(Error::msg(std::move(stopped.error().what)).context("capture stop task failed"));
  return std::move(*stopped);
}

// A moment of the steady clock on the wall clock, in whole milliseconds since
// 1970 rounded up (so that a time counted from it is never longer than the
// time since that moment); both clocks are read now, next to each other.
std::optional<std::uint64_t> unix_ms_at(std::chrono::steady_clock::time_point t) {
  const auto ago = std::chrono::steady_clock::now() - t;
  const auto since_1970 = std::chrono::system_clock::now().time_since_epoch() - ago;
  // A moment at 1000.2 ms becomes 1001.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(since_1970).count();
  // A wall clock set before 1970 would give a negative count, which the cast to unsigned would
  // turn into a huge time.
  if (ms <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

}  // namespace

std::string capture_error_text(const Error& error) {
  // The prefix is matched against the error's wording, so a change to that message where it is
  // made has to be repeated here.
  if (error.text().starts_with("capture clamped to ")) return error.text();
  return error.chain();
}

SessionLoop::SessionLoop(SessionLoopSettings settings, UiHandle ui, std::shared_ptr<CaptureLayer> capture,
                         ReplyFn reply)
    : settings_(std::move(settings)), ui_(std::move(ui)), capture_(std::move(capture)), reply_(std::move(reply)) {}

// Whatever is not one of these three types is taken as a cue, so a new message type goes to
// handle_cue unless it gets a line of its own here. Cues work on the map of active sessions alone.
Status SessionLoop::dispatch(const ClientMessage& message) {
  if (auto* m = std::get_if<client::Start>(&message)) return start(*m);
  if (auto* m = std::get_if<client::Stop>(&message)) return stop(*m);
  if (auto* m = std::get_if<client::Abort>(&message)) return abort(*m);
  return handle_cue(sessions_, message);
}

// Flushes the metadata, stops the capture and sums up the result, without logging, replying or
// touching files; the callers do that, each in its own way. An error result means that the stop
// itself broke down, while a recording that failed is a normal result with the outcome failed.
Result<EndedSession> end_session(ActiveSession& session) {
  EndedSession ended;
  // The first metadata error is the one kept: a flush failure is stored only when none was noted
  // during the recording.
  if (auto s = flush_metadata(session.writer); !s && !session.metadata_error) {
    session.metadata_error = metadata_write_error(session, std::move(s.error()));
  }
  // Measured before the capture is stopped, so the time the stop takes is not counted.
  ended.duration_s = seconds_since(session.started_at);
  if (!session.capture) {
    ended.outcome = EndedSession::Outcome::no_capture;
    return ended;
  }
  ended.frame_count = session.capture->frame_counter();
  auto stopped = stop_capture_safely(*session.capture);
  // Reset whatever the stop returned, so ending the same session again would give no_capture and
  // not stop it twice.
  session.capture.reset();
  if (!stopped) return fail(std::move(stopped.error()));
  if (!*stopped) {
    ended.outcome = EndedSession::Outcome::failed;
    ended.error_text = capture_error_text(stopped->error());
    return ended;
  }
  ended.stats = **stopped;
  // Both halves are needed: 0 captured with 5 dropped fails here, while 0 and 0 goes on to the
  // metadata check. A session with no frames reports that in preference to a metadata error.
  if (ended.stats->frames_captured == 0 && ended.stats->frames_dropped != 0) {
    ended.outcome = EndedSession::Outcome::failed;
    ended.error_text = std::string(kNoFramesText);
  } else if (session.metadata_error) {
    ended.outcome = EndedSession::Outcome::failed;
    ended.error_text = session.metadata_error->chain();
  }
  return ended;
}

// Answers the runner with an error and records the failure, but returns success once the reply is
// out, so one refused session does not end the loop. `dir` is null as long as no session directory
// has been made. The failure is listed under the session id, not the directory name that
// session_failed gets. Unlike session_failed, this also marks the whole script as failed.
Status SessionLoop::refuse_start(const std::string& id, std::string_view code, const Error& error,
                                 const OwnedSessionDir* dir) {
  const std::string text = error.chain();
  if (dir) drop_session_dir(*dir, "capture failed");
  if (auto s = reply_(server::Error{.code = std::string(code), .message = text}); !s) return s;
  ui_->log_error_line(id, text);
  failed_sessions_.push_back(id);
  script_failed_ = true;
  return {};
}

Status SessionLoop::start(const client::Start& m) {
  const std::string& id = m.session_id;
  // A stopped session has left sessions_ but still holds its id, so completed_ is searched too. An
  // id whose session failed or was aborted is in neither and passes this test again.
  const bool waiting_to_render = std::any_of(completed_.begin(), completed_.end(),
                                             [&](const CompletedSession& c) { return c.session_id == id; });
  if (sessions_.contains(id) || waiting_to_render) {
    // Its files belong to the session already under this id; the runner is
    // told, so it does not wait for a reply that never comes.
    log_warn(kTarget, "Duplicate Start for session_id={} — ignoring", quote_value(id));
    // Does not go through refuse_start: that would list the id as failed although the first
    // session under it may still succeed.
    return reply_(server::Error{
        .code = "duplicate_session",
        .message = fmt::format("session_id {} is already in use in this run", id)});
  }
  // A rate the render refuses would waste the whole recording; a huge one
  // would never let the capture keep up.
  if (m.fps > kMaxFps) {
    return refuse_start(id, kInvalidConfigCode,
                        Error::msg(fmt::format("fps {} is not in 1..={}", m.fps, kMaxFps)), nullptr);
  }

  std::filesystem::path out_dir = settings_.out_dir;
  // An absent or empty directory leaves the run's own setting. A relative one counts from the
  // script's directory, not the working directory: "out" with the script in /a/b gives /a/b/out.
  if (m.out_dir && !m.out_dir->empty()) {
    out_dir = m.out_dir->front() == '/' ? std::filesystem::path(*m.out_dir) : settings_.script_dir / *m.out_dir;
  }
  // Checked before any directory is made, so this refusal has nothing to clean up.
  if (auto checked = check_session_file_names(id, settings_.run_dir, out_dir); !checked) {
    return refuse_start(id, kInvalidConfigCode, checked.error(), nullptr);
  }
  auto dir = create_owned_session_dir(settings_.run_dir, id);
  if (!dir) return refuse_start(id, kCaptureStartFailedCode, dir.error(), nullptr);
  // A rate of 0 in the message means that none was given: 0 with a setting of 30 records at 30,
  // while 60 in the message wins over it.
  const std::uint32_t fps = m.fps != 0 ? m.fps : settings_.fps;
  log_info(kTarget, "Session {} (id={}): starting (fps={})", dir->dir.name, id, fps);

  auto window = capture_->resolve_window_handle(m.window_handle);
  if (!window) {
    return refuse_start(id, kCaptureStartFailedCode,
                        std::move(window.error()).context("failed to resolve window handle"), &*dir);
  }
  const double scale = capture_->display_scale_factor();
  auto bounds = capture_->get_window_bounds(*window);
  // Unlike a window that cannot be resolved, missing bounds do not stop the recording; it goes on
  // with fallback values.
  if (!bounds) {
    log_warn(kTarget, "Failed to get window bounds: {}, using defaults", bounds.error().text());
    bounds = kFallbackWindowBounds;
  }

  // The next line moves *dir into the job, and the job is moved away in turn, so the refusals
  // further down need this copy to drop the directory.
  const OwnedSessionDir session_dir = *dir;
  auto job = make_capture_start_job(m, *window, scale, *bounds, std::move(*dir), out_dir, fps, ui_);
  // A configuration the render would refuse is refused before anything is
  // recorded, with the render's own assembly and validation.
  if (auto checked = check_render_config(capture_start_records(job)); !checked) {
    return refuse_start(id, kInvalidConfigCode, checked.error(), &session_dir);
  }
  auto started = start_capture_with_watchdog(std::move(job), capture_, settings_.capture_start_watchdog);
  if (!started) return refuse_start(id, kCaptureStartFailedCode, started.error(), &session_dir);
  // Read now because the capture is moved into the map by the next statement.
  const auto frame_zero = started->capture->frame_zero_at();
  // Entered before the reply is sent: should the reply fail, the session is still in the map,
  // where discard_open_sessions or stop_open_sessions_quietly can end it.
  sessions_.emplace(id, ActiveSession{.dir = std::move(started->dir),
                                      .writer = std::move(started->writer),
                                      .out_dir = std::move(started->out_dir),
                                      .started_at = started->started_at,
                                      .capture = std::move(started->capture),
                                      .page_width = started->page_width,
                                      .page_height = started->page_height,
                                      .fps = started->fps});
  update_header();
  auto replied = reply_(server::Started{
      .session_id = id, .fps = fps, .t0_unix_ms = frame_zero ? unix_ms_at(*frame_zero) : std::nullopt});
  // The browser being recorded is up and its runner alive: from now on it is
  // known as the run's, even once its runner has ended.
  book_leaders_below();
  // Returned only now, so the booking above takes place even when the reply could not be sent.
  return replied;
}

Status SessionLoop::stop(const client::Stop& m) {
  const std::string& id = m.session_id;
  // Taken out of the map first, so whichever return follows, the session no longer counts as
  // active and a second Stop finds nothing.
  auto node = sessions_.extract(id);
  if (node.empty()) {
    log_warn(kTarget, "Stop for unknown session_id={} — ignoring", quote_value(id));
    return {};
  }
  ActiveSession session = std::move(node.mapped());
  const std::string& name = session.name();
  log_info(kTarget, "Session {} (id={}): stop received", name, id);
  auto ended = end_session(session);
  // The stop broke down, which is not the same as a failed recording; the error goes up and ends
  // the message loop.
  if (!ended) return fail(std::move(ended.error()));
  if (ended->outcome == EndedSession::Outcome::no_capture) {
    log_warn(kTarget, "Stop for session {}: capture_handle already taken — ignoring", name);
    return {};
  }
  if (ended->stats) {
    log_info(kTarget, "Session {}: {} frames captured, {} dropped", name, ended->stats->frames_captured,
             ended->stats->frames_dropped);
    log_info(kTarget, "Session {}: {} ticks made up with the last picture", name, ended->stats->frames_duplicated);
  }
  const bool failed = ended->outcome == EndedSession::Outcome::failed;
  if (failed) session_failed(name, ended->error_text);
  // Sent for a failed session as well, with the same fields; the reply does not say that it
  // failed, the error line and failed_sessions_ do.
  if (auto s = reply_(server::Stopped{.session_id = id, .frame_count = ended->frame_count,
                                      .duration_s = ended->duration_s});
      !s) {
    return s;
  }
  if (failed) {
    drop_session_dir(session.dir, "capture failed");
  } else {
    ui_->log_debug_line(fmt::format("Session captured: {} ({} frames, {:.1f}s)", name, ended->frame_count,
                                    ended->duration_s));
    // From here the session waits to be rendered. Its directory is kept, and an Abort can still
    // take it back out.
    completed_.push_back(CompletedSession{.session_id = id,
                                          .dir = session.dir,
                                          .out_dir = session.out_dir,
                                          .frame_count = ended->frame_count,
                                          .duration_s = ended->duration_s});
  }
  update_header();
  return {};
}

Status SessionLoop::abort(const client::Abort& m) {
  const std::string& id = m.session_id;
  // An Abort may come after the session's Stop, so the finished sessions are searched before the
  // active ones.
  auto done = std::find_if(completed_.begin(), completed_.end(),
                           [&](const CompletedSession& c) { return c.session_id == id; });
  if (done != completed_.end()) {
    // Moved out first, since the erase destroys the element that `done` points at.
    CompletedSession session = std::move(*done);
    completed_.erase(done);
    log_info(kTarget, "Session {}: abort received after Stop — removing from completed", session.dir.dir.name);
    session_failed(session.dir.dir.name, m.error);
    if (!settings_.keep_intermediate) remove_session_files(session.dir);
    // No reply and no header update: the Stop was already answered, and the session left the
    // active count then.
    return {};
  }
  auto node = sessions_.extract(id);
  if (node.empty()) {
    log_warn(kTarget, "Abort for unknown session_id={} — ignoring", quote_value(id));
    return {};
  }
  ActiveSession session = std::move(node.mapped());
  log_info(kTarget, "Session {} (id={}): abort received", session.name(), id);
  // What the stop found does not matter: the runner has said why it failed.
  if (auto ended = end_session(session); !ended) return fail(std::move(ended.error()));
  session_failed(session.name(), m.error);
  // An aborted session is answered with Stopped too, with zero frames and zero length in place of
  // what was really recorded.
  if (auto s = reply_(server::Stopped{.session_id = id, .frame_count = 0, .duration_s = 0.0}); !s) return s;
  drop_session_dir(session.dir, "aborted");
  update_header();
  return {};
}

// Ends what is still active when the message loop is over and counts every such session as failed,
// even one whose capture ended well. No replies are sent. `runner_tail` holds the runner's last
// error lines, quoted only for sessions whose capture was good, as the others have an error text
// of their own.
Status SessionLoop::discard_open_sessions(const std::vector<std::string>& runner_tail) {
  while (!sessions_.empty()) {
    // One session is extracted at a time, so an error return leaves the remaining ones in the map
    // for stop_open_sessions_quietly.
    auto node = sessions_.extract(sessions_.begin());
    const std::string id = node.key();
    ActiveSession session = std::move(node.mapped());
    const std::string& name = session.name();
    log_warn(kTarget, "Session {} (id={}): discarding (script exited or IPC closed before stop)", name, id);
    auto ended = end_session(session);
    if (!ended) return fail(std::move(ended.error()));
    switch (ended->outcome) {
      case EndedSession::Outcome::no_capture:
        session_failed(name,
                       "Script exited before this session was stopped.\nFix the error in your script, or wrap your "
                       "recording in try/finally.");
        break;
      case EndedSession::Outcome::failed: session_failed(name, ended->error_text); break;
      case EndedSession::Outcome::captured: {
        std::string text =
            "Script crashed before session.stop() was reached.\nFix the error below, or wrap your recording in "
            "try/finally.";
        // Each line is indented by two spaces below a blank line, which sets the script's own
        // output apart from the advice above it.
        if (!runner_tail.empty()) {
          text += "\n\n";
          for (const auto& line : runner_tail) text += "  " + line + "\n";
        }
        session_failed(name, text);
        break;
      }
    }
    drop_session_dir(session.dir, "incomplete");
  }
  return {};
}

// Stops the captures and nothing more: results and errors are dropped, no session is listed as
// failed and no files are removed. The sessions are ended in place and the map is cleared
// afterwards, so the loop's iterators stay valid.
void SessionLoop::stop_open_sessions_quietly() {
  for (auto& [id, session] : sessions_) (void)end_session(session);
  sessions_.clear();
}

// Leaves script_failed_ alone; a caller that needs it set does so itself.
void SessionLoop::session_failed(const std::string& name, const std::string& text) {
  ui_->log_error_line(name, text);
  failed_sessions_.push_back(name);
}

// With keep_intermediate set the files stay and a debug line says where; `reason` is used for that
// line alone.
void SessionLoop::drop_session_dir(const OwnedSessionDir& dir, std::string_view reason) {
  if (settings_.keep_intermediate) {
    ui_->log_debug_line(fmt::format("Intermediate ({}): {}", reason, dir.dir.path.string()));
  } else {
    remove_session_files(dir);
  }
}

// Has to be called after each change to sessions_, as the count is read only here. It gives "0
// sessions", "1 session" and "2 sessions".
void SessionLoop::update_header() {
  if (!ui_->interactive()) return;
  const std::size_t n = sessions_.size();
  ui_->header()->set_message(fmt::format("Recording · {} session{} active", n, n == 1 ? "" : "s"));
}

// Dispatches messages until the source ends or the runner has been gone too long. Returns true
// when the runner was seen to exit, and false when the source ended first or waiting for the
// runner failed, so on false it may still be running.
Result<bool> run_message_loop(SessionLoop& loop, MessageSource& source, Child& runner) {
  constexpr auto kPoll = std::chrono::milliseconds(50);
  std::optional<std::chrono::steady_clock::time_point> runner_exited_at;
  for (;;) {
    // Asked only until the exit is seen; that moment then starts the grace period, which later
    // messages do not extend.
    if (!runner_exited_at) {
      auto exited = runner.try_wait();
      if (!exited) {
        loop.set_script_failed();
        return false;
      }
      if (*exited) {
        runner_exited_at = std::chrono::steady_clock::now();
        if (!(*exited)->success()) loop.set_script_failed();
      }
    }
    if (auto message = source.receive(kPoll)) {
      if (auto s = loop.dispatch(*message); !s) return fail(std::move(s.error()));
      // Skips the tests below, so waiting messages are handled before the loop can end, even once
      // the grace period is over.
      continue;
    }
    if (source.ended()) break;
    // Chosen anew on each empty poll, because the connection may come up or go away in the
    // meantime. `connected` may be unset, which counts as not connected.
    const auto grace = source.connected && source.connected() ? kAfterConnectedRunnerExit : kAfterRunnerExitGrace;
    if (runner_exited_at && std::chrono::steady_clock::now() - *runner_exited_at > grace) {
      log_debug(kTarget, "runner exited and its connection did not end — closing the IPC queue");
      source.close();
      // What was queued before the close is still dispatched, so a Stop that had already arrived
      // is not lost. The zero wait ends the loop at the first empty receive.
      while (auto message = source.receive(std::chrono::milliseconds(0))) {
        if (auto s = loop.dispatch(*message); !s) return fail(std::move(s.error()));
      }
      break;
    }
  }
  return runner_exited_at.has_value();
}

}  // namespace tapeloom
