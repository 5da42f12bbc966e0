// A whole script run against a fake runner (tests/tools/fake_runner.mjs driven
// by a scenario), a fake capture layer and a fake render: every path of the
// message loop, the runner's exit and the result, with the texts the user
// sees.
#include "cli/record/record_script.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "cli/capture_output.hpp"
#include "cli/record/owned_session_dir.hpp"
#include "cli/parallel.hpp"
#include "core/log.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScopedEnv;
using testing::TempDir;

// Window ids pick the fake capture's behaviour.
constexpr xcb_window_t kBoundsFail = 2;
// Tests select these ids by writing the digits into window_handle, partly as literals: "5" for the
// session without frames, "7" for the stop that throws. Renumbering a constant means changing
// those start messages too.
constexpr xcb_window_t kStartFails = 3;
constexpr xcb_window_t kStartDenied = 4;
constexpr xcb_window_t kNoFrames = 5;
constexpr xcb_window_t kClamped = 6;
constexpr xcb_window_t kStopThrows = 7;
// Captures that know when they took their pictures: one whose first new
// picture after any moment went into frame 41 (it stalled there), one that
// never tells, and one whose pictures are all on time (frame 12 and on).
constexpr xcb_window_t kStalled = 8;
// Ids from kStalled upward have a clock: FakeCapture::frame_zero_at compares with < kStalled, so a
// new id without one must be numbered below 8.
constexpr xcb_window_t kNoPicture = 9;
constexpr xcb_window_t kOnTime = 10;

// Stands in for a running capture and answers from its window id alone, without threads or time
// passing. live_ refers to a counter inside the FakeCaptureLayer that made it, so a capture must
// be destroyed before its layer.
class FakeCapture final : public SessionCapture {
 public:
  // `live` counts the captures that exist; this one until it is dropped.
  FakeCapture(xcb_window_t window, std::atomic<int>& live) : window_(window), live_(live) { ++live_; }
  ~FakeCapture() override { --live_; }
  // The count is the same for every window, also for kNoFrames, whose stop() reports zero frames.
  // The test of session "blank" therefore expects 90 in its stopped reply although the session
  // fails for having no frames.
  std::uint64_t frame_counter() const override { return 90; }
  std::optional<std::chrono::steady_clock::time_point> frame_zero_at() const override {
    // No start time means the capture cannot relate its frames to the clock. For the other ids the
    // value itself does not matter, because first_frame_taken_after ignores the times it is given.
    if (window_ < kStalled) return std::nullopt;
    return std::chrono::steady_clock::now();
  }
  // These answers are set against a resume at frame 30: 41 lies after it and must win, 12 lies
  // before it and must not pull the resume back, and no answer must leave frame 30 in place and
  // log a warning.
  std::optional<std::uint64_t> first_frame_taken_after(std::chrono::steady_clock::time_point,
                                                       std::chrono::steady_clock::time_point) override {
    if (window_ == kStalled) return 41;
    if (window_ == kOnTime) return 12;
    return std::nullopt;
  }
  // The failures take different ways. Zero frames is a successful stop that the caller has to
  // judge, an Error ends its own session, and the exception for kStopThrows ends the whole message
  // loop with "capture stop task failed". For kClamped the outer context is what the user's error
  // block shows, not "thread failed".
  Result<CaptureStats> stop() override {
    if (window_ == kNoFrames) return CaptureStats{0, 0, 7};
    if (window_ == kClamped) return fail(Error::msg("thread failed").context("capture clamped to 1280x800"));
    if (window_ == kStopThrows) throw std::runtime_error("stop task lost");
    return CaptureStats{90, 2, 0};
  }

 private:
  xcb_window_t window_;
  std::atomic<int>& live_;
};

// Stands in for the capture backend and records how it was used. The counters are atomic because a
// run can call the layer from other threads than the test's, and two of the tests share one layer
// between scripts that run side by side.
class FakeCaptureLayer final : public CaptureLayer {
 public:
  Result<xcb_window_t> resolve_window_handle(std::string_view handle) override {
    // The handle "gone" plays a window that no longer exists. Any other handle has to begin with a
    // number, since std::stoul throws when it finds none.
    if (handle == "gone") return fail("no window with _NET_WM_PID gone");
    return static_cast<xcb_window_t>(std::stoul(std::string(handle)));
  }
  double display_scale_factor() override { return 1.0; }
  Result<WindowBounds> get_window_bounds(xcb_window_t window) override {
    if (window == kBoundsFail) return fail(Error::msg("BadWindow").context("GetGeometry failed"));
    // This size differs on purpose-relevant grounds from the 1280x720 page that session "login"
    // reports, so a test can tell which of the two a value was taken from: the geometry line and
    // last_size must show 1024x768.
    return WindowBounds{0, 0, 1024, 768};
  }
  Result<std::unique_ptr<SessionCapture>> start_recording(const SessionDir& session, xcb_window_t window,
                                                          std::uint32_t, std::uint32_t width,
                                                          std::uint32_t height) override {
    // Attempts are counted before any failure is chosen, so a refused start counts too. The test
    // with windows 5, 6, 4 and 2 therefore expects 4, and a retry after a refusal would show as 5.
    ++starts;
    last_size = {width, height};
    // The hook runs before the failures and before the picture is written, while the session's
    // folder already exists. A test can use it to put a file in the folder or to learn that the
    // run has come this far.
    if (on_start) on_start(session);
    if (window == kStartFails) return fail(Error::msg("no frame within 5 s").context("X11 capture failed at startup"));
    if (window == kStartDenied) return fail("Permission denied by the X server");
    testing::write_file(session.intermediate_path(), picture);
    return std::unique_ptr<SessionCapture>(new FakeCapture(window, live_captures));
  }
  void release_display() override {
    // The number of captures still alive is noted at the moment of release. Looking at it after
    // the run would show zero even if the display had been given back too early.
    captures_at_release = live_captures.load();
    ++releases;
  }
  std::string picture = "frames";  // what a capture writes into intermediate.mov
  std::atomic<int> starts{0};
  std::atomic<int> live_captures{0};
  std::atomic<int> releases{0};
  // The start value -1 cannot be a count, so a layer that was never released is not mistaken for
  // one released with no captures left.
  int captures_at_release = -1;  // the captures still there at the last release
  std::pair<std::uint32_t, std::uint32_t> last_size;
  std::function<void(const SessionDir&)> on_start;  // runs before a capture starts
};

// The session's name picks the result: "broken" fails with a cause and a context, "narrated" also
// gets subtitles, and other names get a video alone. The size 7 is the length of "mp4data" and
// appears as "7 B" in the printed result.
Result<RenderOutput> fake_render(const SessionDir& session, std::shared_ptr<ProgressBar>, const RenderShare&) {
  if (session.name == "broken") return fail(Error::msg("exit status: 1").context("ffmpeg encoder failed"));
  testing::write_file(session.output_video_path(), "mp4data");
  if (session.name == "narrated") testing::write_file(session.subtitles_path(), "1\n");
  return RenderOutput{session.output_video_path(), 7, 1024, 768, 30};
}

// Gathers what a run shows to each side, so that a test can check the user's output, the runner's
// replies and the log separately. Replies stay empty if the runner received none.
struct Outcome {
  Status status;
  std::string out;                    // what the Ui printed
  std::vector<std::string> replies;   // as the runner received them
  std::vector<std::string> warnings;  // WARN log messages
  std::vector<std::string> infos;
};

// The doubled braces are fmt's way to print one. `extra` is pasted in behind fps and has to begin
// with a comma. It may name fps again, and the tests count on the later value being used: with
// extra `,"fps":0` the message holds 30 and then 0, and the session takes the command line's rate.
std::string start_msg(std::string_view id, std::string_view window = "1", std::string_view extra = "") {
  return fmt::format(R"({{"send":{{"type":"start","session_id":"{}","window_handle":"{}","fps":30{}}}}})", id,
                     window, extra);
}
std::string stop_msg(std::string_view id) { return fmt::format(R"({{"send":{{"type":"stop","session_id":"{}"}}}})", id); }
std::string abort_msg(std::string_view id, std::string_view error) {
  return fmt::format(R"({{"send":{{"type":"abort","session_id":"{}","error":"{}"}}}})", id, error);
}
// Holds the scenario until a reply of this type has come. Without it the runner would send its
// next step while a start or stop is still being handled.
std::string await_msg(std::string_view type) { return fmt::format(R"({{"await":"{}"}})", type); }

// gtest builds a new fixture for each test, so folders, counters and captured log start fresh. A
// second run inside one test shares them with the first, which is why tests that loop over cases
// replace the layer or remove files between runs.
class RecordScript : public ::testing::Test {
 protected:
  // The script's text is not what runs, since the fake runner plays the scenario, but the file has
  // to be there: a missing script ends the run before the runner starts.
  RecordScript() { testing::write_file(tmp / "demo.mjs", "// driven by the scenario\n"); }

  // Writes the steps to <label>.json as the scenario and returns arguments that keep everything
  // inside tmp. run_with points the runner at demo.json, so a test that uses another label or its
  // own scenario file has to set TAPELOOM_FAKE_SCENARIO itself.
  RecordScriptArgs args(const std::vector<std::string>& steps, const std::string& label = "demo") {
    std::string json = "[";
    // The string is longer than one character as soon as a step follows the "[", so the first step
    // gets no comma: steps a and b grow it from "[" to "[a" to "[a,b".
    for (const auto& s : steps) json += (json.size() > 1 ? "," : "") + s;
    json += "]";
    testing::write_file(tmp / (label + ".json"), json);
    RecordScriptArgs a;
    a.script = tmp / "demo.mjs";
    a.socket_path = tmp / (label + ".sock");
    a.sessions_dir = tmp / "sessions";
    a.out_dir = tmp / "videos";
    a.fps = 30;
    a.concurrency = 2;
    // The Ui takes the value of `debug` here, so a test that wants debug output has to set the
    // flag before it calls args().
    a.ui = std::make_shared<Ui>(debug, UiMode{});
    return a;
  }

  Outcome run(const std::vector<std::string>& steps) { return run_with(args(steps)); }

  // Runs one script to its end and collects the Outcome. The environment variables are in place
  // before the runner is started, because a child process gets its environment at that moment, and
  // they stay until the function returns.
  Outcome run_with(const RecordScriptArgs& a, const RenderFn& render = fake_render) {
    ScopedEnv runner("TAPELOOM_RUNNER", (testing::source_dir() / "tests/tools/fake_runner.mjs").string());
    ScopedEnv scenario("TAPELOOM_FAKE_SCENARIO", (tmp / "demo.json").string());
    ScopedEnv replies("TAPELOOM_FAKE_REPLIES", (tmp / "replies.jsonl").string());
    ScopedEnv argv("TAPELOOM_FAKE_ARGS", (tmp / "args.json").string());
    Outcome o;
    {
      // The capture lives in a block of its own, so it is over before the function goes on and
      // what gtest prints later is not swallowed.
      testing::CaptureFd out(STDOUT_FILENO);
      o.status = record_script_with(a, RecordingBackend{capture, render});
      o.out = out.take();
    }
    std::error_code ec;
    // A runner that never got a reply may leave no file. The overload with an error code keeps
    // such a case from throwing, and replies simply stays empty.
    if (fs::exists(tmp / "replies.jsonl", ec)) {
      std::string text = testing::read_file(tmp / "replies.jsonl");
      // Takes whole lines only: `nl` is set in the loop's condition, and text after the last
      // newline is dropped. "a\nb" gives "a" alone, so a half-written last line is not compared.
      for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        o.replies.push_back(text.substr(at, nl - at));
      }
    }
    o.warnings = log.messages(LogLevel::warn);
    o.infos = log.messages(LogLevel::info);
    return o;
  }

  // Reads the session's folder below `sessions`, which is removed after a successful render unless
  // keep_intermediate is set. Tests that check lines of a rendered session have to set that flag
  // before the run.
  std::vector<std::string> metadata_lines(const std::string& session) {
    std::string text = testing::read_file(tmp / "sessions" / session / "metadata.jsonl");
    std::vector<std::string> lines;
    for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
      lines.push_back(text.substr(at, nl - at));
    }
    return lines;
  }

  TempDir tmp;
  bool debug = false;
  // Held by shared_ptr because the backend of a run shares it. Replacing the pointer between two
  // runs gives the next run counters that start at zero.
  std::shared_ptr<FakeCaptureLayer> capture = std::make_shared<FakeCaptureLayer>();
  testing::LogCapture log;
};

// Follows two sessions that are open at the same time from start to finished video. "login" brings
// its page size, a config and its own rate, and "narrated" brings none of these, so each default
// is checked beside its override.
TEST_F(RecordScript, TwoSessionsAreRecordedConvertedRenderedAndTidiedAway) {
  debug = true;
  auto a = args({
      start_msg("login", "1", R"(,"playwright_inner_width":1280,"playwright_inner_height":720,"config":{"output":{"fps":30}})"),
      await_msg("started"),
      start_msg("narrated", "1", R"(,"fps":0,"out_dir":"clips")"),
      await_msg("started"),
      R"({"send":{"type":"action","session_id":"login","action":"click","selector":"#go","x":1400,"y":-5,"timestamp_ms":16}})",
      R"({"send":{"type":"zoom","session_id":"login","rect":{"x":0.1,"y":0.2,"w":0.5,"h":0.5},"framing":"close-up","timestamp_ms":17}})",
      R"({"send":{"type":"pause","session_id":"login","timestamp_ms":1000}})",
      R"({"send":{"type":"scroll_gesture","session_id":"login","x":640,"y":360,"dx":3,"dy":4,"timestamp_ms":1000}})",
      R"({"send":{"type":"status_bar_color","session_id":"login","value":"auto","timestamp_ms":0}})",
      R"({"send":{"type":"voiceover_meta","session_id":"login","subtitles":false}})",
      stop_msg("login"),
      await_msg("stopped"),
      stop_msg("narrated"),
      await_msg("stopped"),
      R"({"stdout":"hello from the script"})",
  });
  a.keep_intermediate = true;
  // "narrated" sends fps 0, which counts as not set, so it must run at this rate. "login" sends 30
  // and must keep it.
  a.fps = 24;  // the command line's rate, for the session that sets none
  auto o = run_with(a);
  ASSERT_TRUE(o.status) << o.status.error().chain() << o.out;

  EXPECT_THAT(o.replies, Contains(R"({"type":"started","session_id":"login","fps":30})"));
  EXPECT_THAT(o.replies, Contains(R"({"type":"started","session_id":"narrated","fps":24})"));
  EXPECT_THAT(o.replies, Contains(AllOf(HasSubstr(R"("type":"stopped","session_id":"login","frame_count":90)"))));
  const auto login = metadata_lines("login");
  // The eight lines are the geometry, the config and then the six cues in the order they were
  // sent. The scroll arrives after the pause with the same time and is still written.
  ASSERT_EQ(login.size(), 8u) << testing::read_file(tmp / "sessions/login/metadata.jsonl");
  // A session that gives its page size needs no window_crop_insets. For "narrated", which gives
  // none, the geometry line has to carry them instead.
  EXPECT_THAT(login[0], AllOf(HasSubstr(R"("type":"geometry")"), HasSubstr(R"("width":1024)"),
                              HasSubstr(R"("playwright_inner_width_px":1280)"), Not(HasSubstr("window_crop_insets"))));
  EXPECT_THAT(login[1], AllOf(HasSubstr(R"("type":"config")"), HasSubstr(R"("output":{"fps":30})")));
  EXPECT_THAT(login[2], AllOf(HasSubstr(R"("type":"action")"), HasSubstr(R"("frame":0)"), HasSubstr(R"("x":1)"),
                              HasSubstr(R"("y":0)")));
  // The zoom came at 17 ms, which is 0.51 of a frame at 30 fps and rounds to 1, while the action
  // at 16 ms stays on frame 0.
  EXPECT_THAT(login[3], AllOf(HasSubstr(R"("type":"zoom")"), HasSubstr(R"("frame":1)")));
  EXPECT_THAT(login[4], AllOf(HasSubstr(R"("type":"pause_start")"), HasSubstr(R"("frame":30)")));
  EXPECT_THAT(login[5], AllOf(HasSubstr(R"("type":"scroll_gesture")"), HasSubstr(R"("speed":5)"),
                              HasSubstr(R"("dir_x":0.6)"), HasSubstr(R"("wall_ms":1000)")));
  // The search is for the member with its opening bracket, because "color" alone also occurs in
  // the type's name.
  EXPECT_THAT(login[6], AllOf(HasSubstr(R"("type":"status_bar_color")"), Not(HasSubstr("color\":["))));
  EXPECT_THAT(login[7], AllOf(HasSubstr(R"("type":"voiceover_meta")"), Not(HasSubstr("frame"))));
  EXPECT_THAT(metadata_lines("narrated")[0],
              AllOf(HasSubstr(R"("window_crop_insets":{"top":42)"), HasSubstr(R"("fps":24)")));
  // The capture is started with the window's size, not with the 1280x720 of the page.
  EXPECT_EQ(capture->last_size, (std::pair<std::uint32_t, std::uint32_t>{1024, 768}));
  EXPECT_THAT(o.infos, Contains("Session login (id=login): zoom frame=1 framing=CloseUp rect=(0.100,0.200,0.500,0.500)"));
  EXPECT_THAT(o.infos, Contains("Session login (id=login): pause at frame 30"));
  EXPECT_THAT(o.infos, Contains("Session narrated (id=narrated): starting (fps=24)"));

  // Copied where each session asked, srt beside the narrated one.
  EXPECT_EQ(testing::read_file(tmp / "videos/login.mp4"), "mp4data");
  // The session asked for "clips", a relative path. It lands in the folder that holds the script,
  // neither below `videos` nor in the working directory.
  EXPECT_EQ(testing::read_file(tmp / "clips/narrated.mp4"), "mp4data");
  EXPECT_TRUE(fs::exists(tmp / "clips/narrated.srt"));
  EXPECT_THAT(o.out, HasSubstr("✓ login.mp4 · 1024x768 · 30fps · 7 B\n  " + (tmp / "videos/login.mp4").string() + "\n"));
  EXPECT_THAT(o.out, HasSubstr("[DEBUG] [script:stdout] hello from the script"));
  EXPECT_THAT(o.out, HasSubstr("[DEBUG] Intermediate: " + (tmp / "sessions/login/intermediate.mov").string()));
  EXPECT_THAT(o.out, HasSubstr("[DEBUG] Session captured: login (90 frames, "));
  EXPECT_THAT(o.out, HasSubstr("Done · 2 videos"));
  EXPECT_EQ(a.ui->video_count.load(), 2u);
  EXPECT_FALSE(fs::exists(a.socket_path));
  // The runner gets the script's path and the concurrency, and nothing else, as its arguments.
  EXPECT_EQ(testing::read_file(tmp / "args.json"),
            "[\"" + (tmp / "demo.mjs").string() + "\",\"--max-parallel\",\"2\"]");
}


// A recording goes on at a resume from the first frame holding a picture the
// capture took after it: frames before it are copies from before a stall,
// showing what the pause left out. Never earlier than the resume's own time.
TEST_F(RecordScript, AResumeGoesOnFromTheFirstPictureTakenAfterIt) {
  const std::string stalled = std::to_string(kStalled), quiet = std::to_string(kNoPicture);
  auto a = args({
      start_msg("stalled", stalled), await_msg("started"), start_msg("plain", std::to_string(kOnTime)),
      await_msg("started"),
      start_msg("quiet", quiet), await_msg("started"),
      R"({"send":{"type":"pause","session_id":"stalled","timestamp_ms":0}})",
      R"({"send":{"type":"resume","session_id":"stalled","timestamp_ms":1000}})",
      R"({"send":{"type":"pause","session_id":"plain","timestamp_ms":0}})",
      R"({"send":{"type":"resume","session_id":"plain","timestamp_ms":1000}})",
      R"({"send":{"type":"pause","session_id":"quiet","timestamp_ms":0}})",
      R"({"send":{"type":"resume","session_id":"quiet","timestamp_ms":1000}})",
      stop_msg("stalled"), await_msg("stopped"), stop_msg("plain"), await_msg("stopped"),
      stop_msg("quiet"), await_msg("stopped"),
  });
  a.keep_intermediate = true;
  auto o = run_with(a);
  ASSERT_TRUE(o.status) << o.status.error().chain() << o.out;
  // Each resume is sent for 1000 ms, which is frame 30 at 30 fps. The later of that frame and the
  // capture's answer is written: 41 for "stalled", but 30 for "plain", whose capture says 12, and
  // 30 for "quiet", which gives no answer.
  for (const auto& [session, frame] : {std::pair{"stalled", 41}, {"plain", 30}, {"quiet", 30}}) {
    const auto lines = metadata_lines(session);
    // The lines are geometry, pause_start and pause_stop, so the resume is the third.
    ASSERT_EQ(lines.size(), 3u) << session;
    EXPECT_THAT(lines[2], AllOf(HasSubstr(R"("type":"pause_stop")"), HasSubstr(fmt::format(R"("frame":{})", frame))))
        << session;
  }
  EXPECT_THAT(o.warnings, Contains("Session quiet: no new picture of the window after the resume at frame 30"));
}
TEST_F(RecordScript, WithoutKeepIntermediateRenderedSessionDirectoriesGoButTheReusedSessionsDirStays) {
  // The folder of "login" is there before the run and holds a file the run did not make. Cleaning
  // up must take the run's own files out of it and leave the folder, whereas "fresh", made by the
  // run, goes as a whole.
  testing::write_file(tmp / "sessions/login/notes.txt", "earlier run");
  auto o = run({start_msg("login"), await_msg("started"), stop_msg("login"), await_msg("stopped"),
                start_msg("fresh"), await_msg("started"), stop_msg("fresh"), await_msg("stopped")});
  ASSERT_TRUE(o.status) << o.status.error().chain();
  EXPECT_EQ(testing::read_file(tmp / "sessions/login/notes.txt"), "earlier run");
  EXPECT_FALSE(fs::exists(tmp / "sessions/login/intermediate.mov"));
  EXPECT_FALSE(fs::exists(tmp / "sessions/login/metadata.jsonl"));
  EXPECT_FALSE(fs::exists(tmp / "sessions/fresh"));
  EXPECT_TRUE(fs::exists(tmp / "sessions"));
}

// No message for an unknown session may end the run or be answered. A drag is dropped without a
// warning, unlike say, follow_cursor_start, stop and abort. The check for "failed to parse" makes
// sure the drag was understood and then ignored, not rejected as malformed.
TEST_F(RecordScript, MessagesForSessionsThatAreNotOpenAreDroppedWithTheirWarnings) {
  auto o = run({
      R"({"send":{"type":"say","session_id":"ghost","index":0,"text":"hi","audio_path":"/a.wav","duration_ms":5,"timestamp_ms":1}})",
      R"({"send":{"type":"drag","session_id":"ghost","from":{"x":0,"y":0},"to":{"x":1,"y":1},"duration_ms":5,"cursor":"drag","timestamp_ms":1}})",
      R"({"send":{"type":"follow_cursor_start","session_id":"ghost","timestamp_ms":1}})",
      stop_msg("ghost"),
      abort_msg("ghost", "boom"),
      R"({"sleep":100})",
  });
  ASSERT_TRUE(o.status) << o.status.error().chain();
  EXPECT_THAT(o.warnings, Contains("Say for unknown session_id=ghost — ignoring"));
  EXPECT_THAT(o.warnings, Contains("FollowCursorStart for unknown session_id=ghost — ignoring"));
  EXPECT_THAT(o.warnings, Contains("Stop for unknown session_id=ghost — ignoring"));
  EXPECT_THAT(o.warnings, Contains("Abort for unknown session_id=ghost — ignoring"));
  EXPECT_THAT(o.warnings, Not(Contains(HasSubstr("Drag"))));
  EXPECT_THAT(o.warnings, Not(Contains(HasSubstr("failed to parse"))));
  EXPECT_TRUE(o.replies.empty());
}

// A session id stays taken after its stop, since its recording still waits to be rendered. A
// second start would record over those files, so it is refused both while the session is open and
// afterwards, and the capture layer sees one start.
TEST_F(RecordScript, AStartForAnOpenOrAStoppedSessionIdIsRefusedAndKeepsTheFirstSessionsFiles) {
  auto o = run({
      start_msg("login"), await_msg("started"),
      start_msg("login"), await_msg("error"),
      stop_msg("login"), await_msg("stopped"),
      start_msg("login"), await_msg("error"),
  });
  ASSERT_TRUE(o.status) << o.status.error().chain();
  EXPECT_EQ(std::count(o.warnings.begin(), o.warnings.end(), "Duplicate Start for session_id=login — ignoring"), 2);
  EXPECT_THAT(o.replies, Contains(HasSubstr(R"("type":"error","code":"duplicate_session")")));
  EXPECT_EQ(capture->starts.load(), 1);
  EXPECT_EQ(testing::read_file(tmp / "videos/login.mp4"), "mp4data");
}

TEST_F(RecordScript, AbortDropsAnOpenSessionAndOneThatAlreadyStopped) {
  // An abort of an open session is answered with a stopped reply of zero frames, which can be
  // awaited. For "done" the scenario ends with a sleep instead: its stopped reply has already been
  // used up by the step before the abort.
  auto o = run({
      start_msg("open"), await_msg("started"), abort_msg("open", "Timeout 30000ms exceeded"), await_msg("stopped"),
      start_msg("done"), await_msg("started"), stop_msg("done"), await_msg("stopped"), abort_msg("done", "late failure"),
      R"({"sleep":100})",
  });
  // Neither session has a video: the run says so in its status.
  ASSERT_FALSE(o.status);
  EXPECT_EQ(o.status.error().chain(), "2 sessions failed: open, done");
  EXPECT_THAT(o.replies, Contains(R"({"type":"stopped","session_id":"open","frame_count":0,"duration_s":0.0})"));
  EXPECT_THAT(o.out, HasSubstr("✗ open\n  Timeout 30000ms exceeded\n"));
  EXPECT_THAT(o.out, HasSubstr("✗ done\n  late failure\n"));
  EXPECT_THAT(o.infos, Contains("Session done: abort received after Stop — removing from completed"));
  EXPECT_FALSE(fs::exists(tmp / "videos/done.mp4"));
  EXPECT_FALSE(fs::exists(tmp / "sessions/open"));
  EXPECT_FALSE(fs::exists(tmp / "sessions/done"));
}

// Each failure must stay with its session while later ones go on. "blank" and "clamped" fail at
// their stop, yet the runner still gets a stopped reply for "blank", and "denied" is answered with
// an error. "measured" is no failure: without window bounds it records with default sizes and
// delivers its video.
TEST_F(RecordScript, CaptureFailuresAtStopAndStartEndOnlyTheirSession) {
  auto o = run({
      start_msg("blank", "5"), await_msg("started"), stop_msg("blank"), await_msg("stopped"),
      start_msg("clamped", "6"), await_msg("started"), stop_msg("clamped"), await_msg("stopped"),
      start_msg("denied", "4"), await_msg("error"),
      start_msg("measured", "2"), await_msg("started"), stop_msg("measured"), await_msg("stopped"),
  });
  ASSERT_FALSE(o.status);
  EXPECT_EQ(o.status.error().chain(), "Playwright script failed");
  EXPECT_THAT(o.out, HasSubstr("✗ blank\n  No frames captured — screen recording permission may be denied.\n"));
  EXPECT_THAT(o.out, HasSubstr("✗ clamped\n  capture clamped to 1280x800\n"));
  EXPECT_THAT(o.out, HasSubstr("✗ denied\n  Permission denied by the X server\n"));
  EXPECT_THAT(o.replies, Contains(R"({"type":"error","code":"capture_start_failed","message":"Permission denied by the X server"})"));
  EXPECT_THAT(o.replies, Contains(HasSubstr(R"("type":"stopped","session_id":"blank","frame_count":90)")));
  EXPECT_EQ(capture->starts.load(), 4);  // a refusal is not retried
  EXPECT_THAT(o.warnings, Contains("Failed to get window bounds: GetGeometry failed, using defaults"));
  // Its folder has been tidied away after the render, so there are no lines left to read.
  EXPECT_THAT(metadata_lines("measured").empty(), true);
  EXPECT_TRUE(fs::exists(tmp / "videos/measured.mp4"));
  EXPECT_FALSE(fs::exists(tmp / "videos/blank.mp4"));
  EXPECT_FALSE(fs::exists(tmp / "sessions/blank"));
}

// The injected fault strikes before the capture layer is called, so `starts` counts the attempts
// that got through. One fault leaves a single start on the second attempt; three faults use up the
// limit of three attempts, and the session fails with each attempt's error listed.
TEST_F(RecordScript, InjectedCaptureStartFailuresAreRetried) {
  {
    ScopedEnv inject("TAPELOOM_TEST_CAPTURE_START_FAIL", "1");
    auto o = run({start_msg("login"), await_msg("started"), stop_msg("login"), await_msg("stopped")});
    ASSERT_TRUE(o.status) << o.status.error().chain();
    // 1 to just under 3 seconds, shown with one decimal: 2.95 s and above read "3.0s".
    EXPECT_THAT(o.out, ::testing::ContainsRegex("⚠ capture didn't start \\(attempt 1/3\\) — retrying in ([12]\\.[0-9]|3\\.0)s\n"));
    EXPECT_EQ(capture->starts.load(), 1);
  }
  {
    ScopedEnv inject("TAPELOOM_TEST_CAPTURE_START_FAIL", "+3");
    auto o = run({start_msg("second"), await_msg("error")});
    ASSERT_FALSE(o.status);
    const std::string text =
        "capture failed after 3 attempt(s):\n"
        "  [1] macOS API error: startCapture timed out (injected test fault, attempt 1)\n"
        "  [2] macOS API error: startCapture timed out (injected test fault, attempt 2)\n"
        "  [3] macOS API error: startCapture timed out (injected test fault, attempt 3)\n"
        "Is another recording running on this machine?";
    EXPECT_THAT(o.out, HasSubstr("attempt 2/3"));
    std::string block = "✗ second\n";
    // Builds the block as the user sees it, with every line of the text indented by two spaces.
    // The last line has no newline, so `nl` becomes npos there; the line is still added, and the
    // loop ends before the wrapped value of `at` is used.
    for (std::size_t at = 0, nl = 0; nl != std::string::npos; at = nl + 1) {
      nl = text.find('\n', at);
      block += "  " + text.substr(at, nl == std::string::npos ? std::string::npos : nl - at) + "\n";
    }
    EXPECT_THAT(o.out, HasSubstr(block));
    ASSERT_FALSE(o.replies.empty());
    EXPECT_THAT(o.replies.back(), HasSubstr(R"("code":"capture_start_failed")"));
    EXPECT_THAT(o.replies.back(), HasSubstr("Is another recording running on this machine?"));
    EXPECT_EQ(capture->starts.load(), 1);  // never reached the capture
    EXPECT_FALSE(fs::exists(tmp / "sessions/second"));
  }
}

// A crash reaches the user by two ways: plain stderr lines go into the block of a session left
// open, and marked lines are read as messages. "[tapeloom:failed]" carries a session name and its
// error, split by the character 0x1f, and the other two markers become warnings.
TEST_F(RecordScript, ARunnerThatCrashesWithSessionsOpenHasThemDiscardedWithItsLastLines) {
  auto o = run({
      start_msg("checkout"), await_msg("started"),
      R"({"stderr":"line 1"})", R"({"stderr":"line 2"})", R"({"stderr":"line 3"})", R"({"stderr":"line 4"})",
      R"({"stderr":"line 5"})", R"({"stderr":"line 6"})", R"({"stderr":"TypeError: boom"})",
      R"({"stderr":"[tapeloom:failed] checkout\u001fTypeError: boom"})",
      R"({"stderr":"[tapeloom:failed] login\u001fTimeout exceeded"})",
      R"({"stderr":"[tapeloom:notice] Skipping 3 sessions"})",
      R"({"stderr":"[tapeloom] Slow network"})",
      R"({"exit":1})",
  });
  ASSERT_FALSE(o.status);
  EXPECT_TRUE(o.status.error().is_user());
  EXPECT_EQ(o.status.error().chain(), "2 videos failed:\n    checkout: TypeError: boom\n    login: Timeout exceeded");
  EXPECT_THAT(o.warnings, Contains("Session checkout (id=checkout): discarding (script exited or IPC closed before stop)"));
  EXPECT_THAT(o.out, HasSubstr("✗ checkout\n  Script crashed before session.stop() was reached.\n"
                               "  Fix the error below, or wrap your recording in try/finally.\n  \n"
                               "    line 2\n    line 3\n    line 4\n    line 5\n    line 6\n    TypeError: boom\n"));
  // login never reached us: its block comes from the runner's line; checkout
  // has its block from the discard, not a second one.
  EXPECT_THAT(o.out, HasSubstr("✗ login\n  Timeout exceeded\n"));
  EXPECT_THAT(o.out, Not(HasSubstr("✗ checkout\n  TypeError: boom")));
  EXPECT_THAT(o.out, HasSubstr("⚠ Skipping 3 sessions\n"));
  EXPECT_THAT(o.out, HasSubstr("⚠ Slow network\n"));
  EXPECT_FALSE(fs::exists(tmp / "sessions/checkout"));
}

// A run that recorded nothing and failed says Failed: a session the runner
// gave up before its recording started, or a script that failed outside any
// session, gets its error block like every other failure.
TEST_F(RecordScript, FailuresBeforeAnyRecordingAreShownAndCounted) {
  struct Case {
    std::vector<std::string> steps;
    std::string block;
  };
  // In the first case the runner names a session that never sent a start, and the block bears that
  // name. In the second no session is known at all, so the block is titled with the script's file
  // name.
  const Case cases[] = {
      {{R"({"stderr":"[tapeloom:failed] intro\u001fmusic: cannot use /w/theme.mp3: no such file"})", R"({"exit":1})"},
       "✗ intro\n  music: cannot use /w/theme.mp3: no such file\n"},
      {{R"({"stderr":"[tapeloom:notice] demo.mjs: SyntaxError: Unexpected token"})", R"({"exit":1})"},
       "✗ demo.mjs\n  Playwright script failed\n"},
  };
  for (const Case& c : cases) {
    auto o = run(c.steps);
    ASSERT_FALSE(o.status);
    EXPECT_THAT(o.out, HasSubstr(c.block));
    // The newline in front pins the word to the start of a line, so it is the closing status line
    // that is matched and not some text inside an error.
    EXPECT_THAT(o.out, HasSubstr("\nFailed · 1 failed · "));
    EXPECT_THAT(o.out, Not(HasSubstr("Done")));
  }
}

TEST_F(RecordScript, ARunnerThatNeverConnectsEndsTheRun) {
  // With no connection there is no message loop to wait for, so the exit code alone decides: 0 is
  // a success even though nothing was recorded, and 1 is a failure. Neither may wait for the
  // deadline that applies to a runner that closed its connection.
  for (int code : {0, 1}) {
    auto o = run({R"({"stderr":"[tapeloom:notice] No sessions matched --only"})", fmt::format(R"({{"exit":{}}})", code)});
    EXPECT_EQ(bool(o.status), code == 0);
    EXPECT_THAT(o.out, HasSubstr("⚠ No sessions matched --only"));
    EXPECT_THAT(o.out, Not(HasSubstr("did not exit within")));
  }
}

// A script may start a process (a server for its pages) and leave it running
// with the runner's output streams: the run still ends when the script has,
// and the process ends with it, in the runner's group or in a session of its
// own.
TEST_F(RecordScript, ProcessesTheScriptLeftRunningEndWithItsRun) {
  const fs::path pidfile = tmp / "left.pids";
  auto a = args({fmt::format(R"({{"leave":{{"pidfile":"{}"}}}})", pidfile.string()),
                 fmt::format(R"({{"leave":{{"pidfile":"{}","detached":true}}}})", pidfile.string())});
  // The run goes to another thread so that a hang becomes a failed assertion at the deadline
  // instead of stopping the whole test program.
  auto run = std::async(std::launch::async, [&] { return run_with(a); });
  const bool ended = run.wait_for(testing::kHangDeadline) == std::future_status::ready;
  std::vector<pid_t> left;
  for (std::istringstream pids(testing::read_file(pidfile)); pids.good();) {
    pid_t pid = 0;
    if (pids >> pid) left.push_back(pid);
  }
  if (!ended) {
    // This has to come before the assertion: leaving the test destroys the future, and the
    // destructor of one made by std::async waits for its task. Ending the processes lets a stuck
    // run finish.
    for (pid_t pid : left) ::kill(pid, SIGKILL);
  }
  ASSERT_TRUE(ended) << "the run waited for what its script left running";
  Outcome o = run.get();
  ASSERT_TRUE(o.status) << o.status.error().chain() << o.out;
  // Two processes have to be found, one in the runner's group and one detached. With fewer, the
  // check below would pass without having tested one of the two.
  ASSERT_EQ(left.size(), 2u);
  // A process can still be visible for a moment after it was sent its signal, so its end is
  // awaited and not checked once.
  for (pid_t pid : left) EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(pid); })) << pid;
}

// Lines the runner wrote before it exited can reach the reader seconds later
// on a starved machine; a runner that connected is waited for until its
// connection ends, so they still count (here a child writes them late).
TEST_F(RecordScript, LinesThatArriveAfterAConnectedRunnerExitedStillCount) {
  auto o = run({start_msg("login"), await_msg("started"),
                R"({"handover":{"after":3000,"send":[{"type":"stop","session_id":"login"}]}})"});
  ASSERT_TRUE(o.status) << o.status.error().chain() << o.out;
  EXPECT_THAT(o.out, Not(HasSubstr("Script crashed before session.stop() was reached.")));
}

// The runner would stay for ten minutes: the run ends it once the deadline
// for a runner that closed its connection has passed, and says so.
TEST_F(RecordScript, ARunnerThatStaysAfterClosingItsConnectionIsEndedAfter15Seconds) {
  auto o = run({start_msg("login"), await_msg("started"), R"({"close":true})", R"({"sleep":600000})"});
  ASSERT_FALSE(o.status);
  EXPECT_EQ(o.status.error().chain(), "Playwright script failed");
  EXPECT_THAT(o.out, HasSubstr("⚠ runner did not exit within 15s — terminating it\n"));
  EXPECT_THAT(o.out, HasSubstr("✗ login\n  Script crashed before session.stop() was reached."));
}

TEST_F(RecordScript, ABadStartIsAnsweredWithAnErrorAndTheRunGoesOn) {
  // `error` is the start of the expected text, not the whole of it: for the cases that end in a
  // colon, the config parser's own words follow.
  struct Case {
    std::string id;
    std::string start;
    std::string code;
    std::string error;
  };
  // With ".mp4" the name makes 256 bytes, one over the limit of 255. The test after this one uses
  // 251 characters, the longest name that still fits.
  const std::string long_name(252, 'n');
  const Case cases[] = {
      {"a..b", start_msg("a..b"), "capture_start_failed", "invalid session name: must not contain '/', '\\', or '..'"},
      // Its video, <name>.mp4, would be 256 bytes: refused before anything is recorded.
      {long_name, start_msg(long_name), "invalid_config",
       "session name is too long (252 bytes): the file name of its video, 256 bytes with \".mp4\", is over the "
       "255-byte limit for file names in " + (tmp / "sessions" / long_name / "output").string()},
      {"gone", start_msg("gone", "gone"), "capture_start_failed",
       "failed to resolve window handle: no window with _NET_WM_PID gone"},
      {"fast", start_msg("fast", "1", R"(,"fps":1000000)"), "invalid_config", "fps 1000000 is not in 1..=120"},
      {"tiny", start_msg("tiny", "1", R"(,"config":{"output":{"width":1,"height":1}})"), "invalid_config",
       "config validation failed: output dimensions must be even, got 1x1"},
      {"styled", start_msg("styled", "1", R"(,"config":{"chrome":{"style":"gothic"}})"), "invalid_config",
       "failed to apply config overrides: "},
      {"typed", start_msg("typed", "1", R"(,"config":{"output":{"fps":"fast"}})"), "invalid_config",
       "failed to apply config overrides: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    // A start taken by mistake fails the case rather than leaving the runner waiting.
    auto a = args({start_msg("open"), await_msg("started"), c.start, R"({"await":["error","started"]})",
                   stop_msg("open"), await_msg("stopped"), start_msg("later"), await_msg("started"),
                   stop_msg("later"), await_msg("stopped")});
    auto o = run_with(a);
    ASSERT_FALSE(o.status);
    EXPECT_EQ(o.status.error().chain(), "Playwright script failed");
    // The replies are started for "open", the error, stopped for "open", then started and stopped
    // for "later". The error is therefore at index 1.
    ASSERT_EQ(o.replies.size(), 5u);
    std::string message_json;
    // The reply is JSON, so backslashes and quotes in the expected text have to be escaped before
    // comparing: ".mp4" in its quotes becomes \".mp4\". The printed block holds the plain text and
    // is compared with c.error as it is.
    for (char ch : c.error) message_json += ch == '\\' || ch == '"' ? std::string{'\\', ch} : std::string(1, ch);
    // The pattern leaves the message's closing quote out, so it also matches when more text
    // follows.
    EXPECT_THAT(o.replies[1], HasSubstr(fmt::format(R"({{"type":"error","code":"{}","message":"{})", c.code,
                                                    message_json)));
    EXPECT_THAT(o.out, HasSubstr(fmt::format("✗ {}\n  {}", c.id, c.error)));
    // The sessions before and after it are recorded and rendered.
    EXPECT_TRUE(fs::exists(tmp / "videos/open.mp4"));
    EXPECT_TRUE(fs::exists(tmp / "videos/later.mp4"));
    EXPECT_FALSE(fs::exists(a.socket_path));
    fs::remove_all(tmp / "videos");
    // Removed so that the next case counts its own five replies and cannot read those of this one.
    // The videos go for the same reason: left in place, they would satisfy the checks of a later
    // case.
    fs::remove(tmp / "replies.jsonl");
  }
}

// The longest name whose files all fit: <name>.mp4 is 255 bytes, in the
// session's output folder and in the output directory, where the copy's
// partial file must fit as well.
TEST_F(RecordScript, ASessionNameAtTheFileNameLimitIsDelivered) {
  const std::string name(251, 'n');
  auto o = run({start_msg(name), await_msg("started"), stop_msg(name), await_msg("stopped")});
  ASSERT_TRUE(o.status) << o.status.error().chain() << o.out;
  EXPECT_EQ(testing::read_file(tmp / "videos" / (name + ".mp4")), "mp4data");
}

// An exception out of a capture's stop is an error of the loop and not of one session. The run has
// to end the runner itself, take the socket away and return, while the other session's folder is
// left for the user although keep_intermediate is not set.
TEST_F(RecordScript, AnErrorInTheLoopStopsTheRunnerAndRemovesTheSocket) {
  auto a = args({start_msg("open"), await_msg("started"), start_msg("boom", "7"), await_msg("started"),
                 stop_msg("boom"), R"({"sleep":600000})"});
  auto o = run_with(a);
  ASSERT_FALSE(o.status);
  EXPECT_EQ(o.status.error().chain(), "capture stop task failed: stop task lost");
  // Ended at once, not given the deadline of a runner that closed its
  // connection, nor left to its ten-minute sleep.
  EXPECT_THAT(o.out, Not(HasSubstr("did not exit within")));
  EXPECT_FALSE(fs::exists(a.socket_path));
  EXPECT_TRUE(fs::exists(tmp / "sessions/open/metadata.jsonl"));  // what was recorded stays
}

// The display is the captures' only while they run: the layer is told they
// are over once the last has gone, a session the runner left open or an
// error of the loop included, and before any session renders.
TEST_F(RecordScript, TheCaptureLayerGivesBackTheDisplayOnceTheLastCaptureHasGoneBeforeAnyRender) {
  struct Case {
    std::string name;
    std::vector<std::string> steps;
    std::size_t renders;
  };
  const Case cases[] = {
      {"a session left open",
       {start_msg("done"), await_msg("started"), stop_msg("done"), await_msg("stopped"), start_msg("left"),
        await_msg("started"), R"({"exit":1})"},
       1},
      {"an error of the loop",
       {start_msg("open"), await_msg("started"), start_msg("boom", std::to_string(kStopThrows)),
        await_msg("started"), stop_msg("boom"), R"({"sleep":600000})"},
       0},
  };
  for (const Case& c : cases) {
    // A new layer for each case, so that one release and two starts can be expected without
    // subtracting those of the case before.
    capture = std::make_shared<FakeCaptureLayer>();
    std::mutex renders_lock;
    std::vector<int> releases_at_render;  // guarded by renders_lock
    RenderFn render = [&](const SessionDir& s, std::shared_ptr<ProgressBar> line, const RenderShare& share) {
      {
        // Renders may run on several threads, as args() allows two at once.
        std::lock_guard lock(renders_lock);
        releases_at_render.push_back(capture->releases.load());
      }
      return fake_render(s, std::move(line), share);
    };
    auto o = run_with(args(c.steps), render);
    EXPECT_EQ(capture->starts.load(), 2) << c.name << o.out;
    EXPECT_EQ(capture->releases.load(), 1) << c.name;
    EXPECT_EQ(capture->captures_at_release, 0) << c.name;
    // One comparison checks two things: how many renders ran, and that each found the display
    // released exactly once. For one render the vector is {1}, for none it is empty.
    EXPECT_EQ(releases_at_render, std::vector<int>(c.renders, 1)) << c.name;
  }
}

// The failed write is not reported when it happens but as the session's error. Its stop is still
// answered, so the runner is not left waiting, and the session beside it must deliver its video.
TEST_F(RecordScript, AMetadataFileThatCannotBeWrittenFailsItsSessionOnly) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  auto a = args({start_msg("full"), await_msg("started"), start_msg("fine"), await_msg("started"),
                 R"({"sleep":200})",
                 R"({"send":{"type":"pause","session_id":"full","timestamp_ms":10}})",
                 stop_msg("full"), await_msg("stopped"), stop_msg("fine"), await_msg("stopped")});
  // The capture layer's start is the last moment before the metadata file
  // opens: a symbolic link to /dev/full makes every write of it fail as on a
  // full disk.
  capture->on_start = [](const SessionDir& session) {
    if (session.name == "full") fs::create_symlink("/dev/full", session.metadata_path());
  };
  auto o = run_with(a);
  ASSERT_FALSE(o.status);
  EXPECT_EQ(o.status.error().chain(), "1 session failed: full");
  EXPECT_THAT(o.replies, Contains(HasSubstr(R"("type":"stopped","session_id":"full")")));
  EXPECT_THAT(o.out, HasSubstr(fmt::format("✗ full\n  failed to write {}: No space left on device\n",
                                           (tmp / "sessions/full/metadata.jsonl").string())));
  EXPECT_FALSE(fs::exists(tmp / "videos/full.mp4"));
  EXPECT_TRUE(fs::exists(tmp / "videos/fine.mp4"));
}

TEST_F(RecordScript, ASessionThatFailsToRenderKeepsItsDirectoryAndTheErrorNamesIt) {
  auto a = args({start_msg("broken"), await_msg("started"), stop_msg("broken"), await_msg("stopped"),
                 start_msg("fine"), await_msg("started"), stop_msg("fine"), await_msg("stopped")});
  // One render at a time: without a terminal, the title and the body of an
  // error block are two writes, and a render beside it may print between them.
  a.concurrency = 1;
  auto o = run_with(a);
  ASSERT_FALSE(o.status);
  // The folder is kept although keep_intermediate is not set, because it holds the only copy of
  // the recording. The status therefore has to say where it is; the cause of the failure stands in
  // the printed block, with context and cause joined.
  EXPECT_EQ(o.status.error().chain(),
            "1 session(s) failed to render\n  recording kept at " + (tmp / "sessions/broken").string() +
                "\n  each intermediate.mov holds every frame captured, also those the video leaves out: the "
                "script's pauses and the page before a first-line mask hid its element");
  EXPECT_THAT(o.out, HasSubstr("✗ broken\n  ffmpeg encoder failed: exit status: 1\n"));
  EXPECT_TRUE(fs::exists(tmp / "sessions/broken/intermediate.mov"));
  EXPECT_FALSE(fs::exists(tmp / "sessions/fine"));
  EXPECT_TRUE(fs::exists(tmp / "videos/fine.mp4"));
}

TEST_F(RecordScript, SetUpErrorsNameWhatFailed) {
  auto a = args({});
  a.script = "missing/demo.mjs";
  auto o = run_with(a);
  ASSERT_FALSE(o.status);
  EXPECT_EQ(o.status.error().chain(), "script not found: missing/demo.mjs: No such file or directory");

  a = args({});
  testing::write_file(tmp / "file", "");
  // A path below a regular file cannot be created by any user, root included, so this needs no
  // permission bits.
  a.sessions_dir = tmp / "file/sub";
  o = run_with(a);
  ASSERT_FALSE(o.status);
  EXPECT_THAT(o.status.error().chain(), HasSubstr("failed to create intermediate dir: " + (tmp / "file/sub").string()));
}

// A directory no session folder can be made in, whoever runs the test: root
// writes through permission bits, not into an immutable directory. Undone at
// the end of the scope.
class UnwritableDir {
 public:
  explicit UnwritableDir(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    // For an ordinary user, taking the write bit away is enough. Root goes on to the immutable
    // flag below, and the descriptor opened for it stays open because the destructor needs it
    // again.
    if (::geteuid() != 0) {
      fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
      return;
    }
    fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      // The flag is added to those read just before, so the directory's other attributes survive.
      // If the file system has no such flags, immutable_ stays false and holds() reports that the
      // directory can still be written.
      flags |= FS_IMMUTABLE_FL;
      immutable_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }
  }
  ~UnwritableDir() {
    // The flag has to go first: while it is set, the permissions below could not be changed and
    // the test's folder could not be removed. The error code keeps the destructor from throwing.
    if (immutable_) {
      int flags = 0;
      ::ioctl(fd_, FS_IOC_GETFLAGS, &flags);
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) ::close(fd_);
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
  }
  // Whether making a folder in it really fails here.
  bool holds() const {
    std::error_code ec;
    if (fs::create_directory(dir_ / "probe", ec)) {
      fs::remove(dir_ / "probe", ec);
      return false;
    }
    return true;
  }

 private:
  fs::path dir_;
  int fd_ = -1;
  bool immutable_ = false;
};

// An existing sessions directory that cannot be written ends the run before
// the runner (and its browser) starts, naming the directory and why.
TEST_F(RecordScript, AnUnwritableSessionsDirectoryFailsBeforeTheRunnerStarts) {
  auto a = args({start_msg("demo"), await_msg("started"), stop_msg("demo"), await_msg("stopped")});
  a.sessions_dir = tmp / "read-only";
  // As a local it is undone before the fixture's TempDir is destroyed, which could not delete the
  // directory otherwise.
  UnwritableDir read_only(*a.sessions_dir);
  if (!read_only.holds()) GTEST_SKIP() << "no directory here is read-only to this user";
  auto o = run_with(a);
  ASSERT_FALSE(o.status);
  // The kernel answers differently for the two methods: EPERM for an immutable directory, EACCES
  // for missing permission bits.
  const std::string cause = ::geteuid() == 0 ? "Operation not permitted" : "Permission denied";
  EXPECT_EQ(o.status.error().chain(),
            "cannot create session folders in intermediate dir: " + (tmp / "read-only").string() + ": " + cause);
  // The fake runner writes its arguments to this file, so its absence shows that the failure came
  // first.
  EXPECT_FALSE(fs::exists(tmp / "args.json")) << "the runner started";
  EXPECT_EQ(capture->starts.load(), 0);
  EXPECT_TRUE(fs::is_empty(tmp / "read-only"));
}

// Two runs given one sessions directory and one session name: while the first
// records, the second's session is refused naming the folder, and nothing the
// first has there is touched (its picture, its metadata, its clean-up); once
// the first has ended, the name is free again.
TEST_F(RecordScript, ASessionFolderInUseByAnotherRunIsRefusedAndLeftAsItIs) {
  const fs::path release = tmp / "release";
  const std::string pause = R"({"send":{"type":"pause","session_id":"same","timestamp_ms":1000}})";
  testing::write_file(
      tmp / "runs.json",
      fmt::format(R"({{"first.mjs":[{},{},{},{{"until":"{}"}},{},{}],)"
                  R"("second.mjs":[{},{},{},{{"sleep":100}}],)"
                  R"("third.mjs":[{},{},{},{}]}})",
                  start_msg("same"), await_msg("started"), pause, release.string(), stop_msg("same"),
                  await_msg("stopped"), start_msg("same"), R"({"await":["started","error"]})", stop_msg("same"),
                  start_msg("same"), await_msg("started"), stop_msg("same"), await_msg("stopped")));
  // Set once for all three runs and not through run_with, because the runs overlap and the
  // environment and stdout belong to the whole process.
  ScopedEnv runner("TAPELOOM_RUNNER", (testing::source_dir() / "tests/tools/fake_runner.mjs").string());
  ScopedEnv scenario("TAPELOOM_FAKE_SCENARIO", (tmp / "runs.json").string());
  auto run_args = [&](const std::string& label) {
    testing::write_file(tmp / (label + ".mjs"), "");
    RecordScriptArgs a = args({}, label);
    a.script = tmp / (label + ".mjs");
    a.out_dir = tmp / ("videos-" + label);
    return a;
  };
  // The video is the picture its render found, so a render of another run's
  // picture shows.
  std::string first_metadata;
  RenderFn render = [&](const SessionDir& s, std::shared_ptr<ProgressBar>, const RenderShare&) -> Result<RenderOutput> {
    const std::string picture = testing::read_file(s.intermediate_path());
    // The metadata is read during the render because the folder is gone once the first run has
    // finished. The condition keeps the third run from replacing it.
    if (picture == "first's picture") first_metadata = testing::read_file(s.metadata_path());
    testing::write_file(s.output_video_path(), picture);
    return RenderOutput{s.output_video_path(), 7, 1024, 768, 30};
  };
  capture->picture = "first's picture";
  std::atomic<bool> first_recording{false};
  capture->on_start = [&](const SessionDir&) { first_recording = true; };
  auto second_capture = std::make_shared<FakeCaptureLayer>();
  second_capture->picture = "second's picture";

  testing::CaptureFd out(STDOUT_FILENO);
  Status first_status;
  std::thread first([&] { first_status = record_script_with(run_args("first"), RecordingBackend{capture, render}); });
  // The second run may begin only when the first has reached its capture; started earlier, it
  // could take the folder itself.
  ASSERT_TRUE(testing::wait_until([&] { return first_recording.load(); }));
  const Status second_status = record_script_with(run_args("second"), RecordingBackend{second_capture, render});
  // This has to be read before `release` is written. From then on the first run stops, renders and
  // removes the folder.
  const bool intermediate_kept = testing::read_file(tmp / "sessions/same/intermediate.mov") == "first's picture";
  testing::write_file(release, "");
  first.join();
  // It uses the second run's layer, whose count of starts must be 1 at the end: if the refused run
  // had reached its capture, it would be 2.
  const Status third_status = record_script_with(run_args("third"), RecordingBackend{second_capture, render});
  const std::string printed = out.take();

  ASSERT_FALSE(second_status);
  EXPECT_EQ(second_status.error().chain(), "Playwright script failed");
  EXPECT_THAT(printed, HasSubstr("✗ same\n  " + session_dir_in_use_text(tmp / "sessions/same") + "\n"));
  EXPECT_THAT(printed, Not(HasSubstr("recording kept at")));
  EXPECT_FALSE(fs::exists(tmp / "videos-second"));
  EXPECT_TRUE(intermediate_kept);

  ASSERT_TRUE(first_status) << first_status.error().chain() << printed;
  EXPECT_EQ(testing::read_file(tmp / "videos-first/same.mp4"), "first's picture");
  // Both runs sent a pause, so a third line would mean that the refused session had written into
  // this file.
  EXPECT_EQ(std::count(first_metadata.begin(), first_metadata.end(), '\n'), 2) << first_metadata;  // geometry, pause
  EXPECT_THAT(first_metadata, HasSubstr(R"("type":"pause_start")"));
  EXPECT_FALSE(fs::exists(tmp / "sessions/same"));

  ASSERT_TRUE(third_status) << third_status.error().chain() << printed;
  EXPECT_EQ(testing::read_file(tmp / "videos-third/same.mp4"), "second's picture");
  EXPECT_EQ(second_capture->starts.load(), 1);  // the third run's, never the second's
}

// Both scripts share one Ui and one capture layer, and the counts at the end are those of the
// whole run: two starts and two videos.
TEST_F(RecordScript, SeveralScriptsRunSideBySide) {
  testing::write_file(tmp / "one.json", "[" + start_msg("one") + "," + await_msg("started") + "," + stop_msg("one") +
                                            "," + await_msg("stopped") + "]");
  ScopedEnv runner("TAPELOOM_RUNNER", (testing::source_dir() / "tests/tools/fake_runner.mjs").string());
  ScopedEnv scenario("TAPELOOM_FAKE_SCENARIO", (tmp / "one.json").string());
  auto common = args({});
  testing::write_file(tmp / "two.mjs", "");
  std::vector<fs::path> scripts{tmp / "demo.mjs", tmp / "two.mjs"};
  std::vector<fs::path> sockets{tmp / "0.sock", tmp / "1.sock"};
  // Both runners play the same scenario, so each script gets its own
  // sessions directory to keep their sessions apart.
  std::atomic<int> next{0};
  auto record = [&](const RecordScriptArgs& a) {
    RecordScriptArgs own = a;
    own.sessions_dir = tmp / fmt::format("sessions{}", next++);
    own.out_dir = tmp / fmt::format("videos{}", next.load());
    return record_script_with(own, RecordingBackend{capture, fake_render});
  };
  testing::CaptureFd out(STDOUT_FILENO);
  auto status = run_scripts_in_parallel(scripts, sockets, common, 2, record);
  // The output is taken and thrown away; the text of parallel runs is checked by the next test.
  out.take();
  ASSERT_TRUE(status) << status.error().chain();
  EXPECT_EQ(capture->starts.load(), 2);
  EXPECT_EQ(common.ui->video_count.load(), 2u);
}

TEST_F(RecordScript, FourScriptsOfTwoSessionsEachAllRenderAndTheStatusLineComesOnceAtTheEnd) {
  testing::write_file(tmp / "pair.json",
                      "[" + start_msg("first") + "," + await_msg("started") + "," + start_msg("second") + "," +
                          await_msg("started") + "," + R"({"sleep":50})" + "," + stop_msg("first") + "," +
                          await_msg("stopped") + "," + stop_msg("second") + "," + await_msg("stopped") + "]");
  ScopedEnv runner("TAPELOOM_RUNNER", (testing::source_dir() / "tests/tools/fake_runner.mjs").string());
  ScopedEnv scenario("TAPELOOM_FAKE_SCENARIO", (tmp / "pair.json").string());
  ScopedEnv cache("XDG_CACHE_HOME", (tmp / "cache").string());  // the default run directories go here
  auto common = args({});
  // Without a sessions directory each run makes its own below the cache folder, so equal session
  // names in the four scripts do not meet.
  common.sessions_dir.reset();
  std::vector<fs::path> scripts, sockets;
  for (int i = 0; i < 4; ++i) {
    fs::create_directories(tmp / fmt::format("s{}", i));
    testing::write_file(tmp / fmt::format("s{}/demo.mjs", i), "");
    scripts.push_back(tmp / fmt::format("s{}/demo.mjs", i));
    sockets.push_back(tmp / fmt::format("{}.sock", i));
  }
  // Every script plays the same scenario into the directory beside it; the
  // renders take a while, so the scripts finish at different moments.
  auto record = [&](const RecordScriptArgs& a) {
    RecordScriptArgs own = a;
    // With no output directory given, the videos go beside each script. That is why every script
    // has a folder of its own: all four produce first.mp4 and second.mp4.
    own.out_dir.reset();
    auto slow_render = [](const SessionDir& session, std::shared_ptr<ProgressBar> line, const RenderShare& share) {
      // The delay is 20, 50, 80 or 110 ms, depending on the length of the path: 42 characters
      // leave 2 and give 80 ms. "first" and "second" differ by one character, so two sessions in
      // the same folder do not take equally long.
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + 30 * (session.path.string().size() % 4)));
      return fake_render(session, std::move(line), share);
    };
    return record_script_with(own, RecordingBackend{capture, slow_render});
  };
  testing::CaptureFd out(STDOUT_FILENO);
  auto status = run_scripts_in_parallel(scripts, sockets, common, 4, record);
  const std::string printed = out.take();
  ASSERT_TRUE(status) << status.error().chain() << "\n" << printed;
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(fs::exists(tmp / fmt::format("s{}/first.mp4", i))) << i;
    EXPECT_TRUE(fs::exists(tmp / fmt::format("s{}/second.mp4", i))) << i;
  }
  EXPECT_EQ(common.ui->video_count.load(), 8u);
  const auto status_at = printed.find("Done · ");
  ASSERT_NE(status_at, std::string::npos) << printed;
  // The search goes on one byte after the first match, so it finds a second status line if one was
  // printed by a script that finished early.
  EXPECT_EQ(printed.find("Done · ", status_at + 1), std::string::npos) << printed;
  EXPECT_THAT(printed.substr(status_at), HasSubstr("Done · 8 videos · "));
  // No finished video may be announced below the status line, which would mean it was printed
  // before the last render was done.
  EXPECT_EQ(printed.find("✓", status_at), std::string::npos) << printed;
}

}  // namespace
}  // namespace tapeloom
