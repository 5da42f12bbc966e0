#include "cli/record/render_phase.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "cli/capture_output.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

TEST(RenderResultLine, PlainAndColoured) {
  // The size is shown in units of 1024 * 1024 bytes: 4404019 / 1048576 is just under 4.2 and
  // rounds to "4.2 MB". Decimal megabytes would give 4.4.
  RenderOutput v{"/x.mp4", 4404019, 1920, 1080, 30};
  EXPECT_EQ(render_result_line("checkout", v, false), "✓ checkout.mp4 · 1920x1080 · 30fps · 4.2 MB");
  // Colour changes more than the escapes: the dimensions are joined with "×" here but with a plain
  // "x" above, so stripping the escapes does not yield the plain line.
  EXPECT_EQ(render_result_line("checkout", v, true),
            "\x1b[38;5;45;1m✓\x1b[0m \x1b[1mcheckout.mp4\x1b[0m \x1b[2m· 1920×1080 · 30fps · 4.2 MB\x1b[0m");
}

TEST(RenderPathText, RelativeInsideTheWorkingDirectoryElseAbsolute) {
  TempDir cwd;
  fs::create_directories(cwd / "videos");
  EXPECT_EQ(render_path_text(cwd / "videos/checkout.mp4", cwd.path()), "./videos/checkout.mp4");
  EXPECT_EQ(render_path_text(cwd / "checkout.mp4", cwd.path()), "./checkout.mp4");
  EXPECT_EQ(render_path_text("/srv/out/checkout.mp4", cwd.path()), "/srv/out/checkout.mp4");
  // With an empty working directory there is nothing to be relative to, so the path comes back
  // unchanged.
  EXPECT_EQ(render_path_text("/srv/out/checkout.mp4", ""), "/srv/out/checkout.mp4");
}

struct Phase {
  TempDir tmp;
  std::shared_ptr<Ui> ui = std::make_shared<Ui>(true, UiMode{});
  // Gives each name a session directory under run and a small intermediate file, which lets the
  // tests see whether a recording was kept or tidied away. The shared output directory, videos, is
  // only named here, not created, so its presence later shows that the phase made it.
  std::vector<CompletedSession> sessions(std::initializer_list<const char*> names) {
    std::vector<CompletedSession> out;
    for (const char* name : names) {
      auto dir = create_owned_session_dir(tmp / "run", name);
      testing::write_file(dir->dir.intermediate_path(), "frames");
      out.push_back(CompletedSession{name, *dir, tmp / "videos", 30, 1.0});
    }
    return out;
  }
};

TEST(RenderPhase, RendersAtMostConcurrencyAtOnceAndTidiesOnlyAfterTheLast) {
  Phase p;
  auto completed = p.sessions({"a", "b", "c", "d", "e"});
  // Atomic because the render callback runs on several worker threads at once.
  std::atomic<int> running{0}, peak{0}, dirs_seen{0};
  std::atomic<std::uint32_t> threads{0};
  RenderFn render = [&](const SessionDir& s, std::shared_ptr<ProgressBar>, const RenderShare& share) -> Result<RenderOutput> {
    threads = share.encoder_threads;
    int now = ++running;
    // Raises peak to now unless another thread already stored as much. A failed exchange reloads
    // was with the current peak, so the loop either retries or stops: with peak at 1 and now at 2
    // it stores 2, but if another thread got 2 in first, 2 > 2 is false and it ends.
    for (int was = peak.load(); now > was && !peak.compare_exchange_weak(was, now);) {
    }
    // The first render holds on until a second one runs beside it (a loaded
    // machine may start it late); each then stays a while, time enough for a
    // third to join them if the limit let it.
    testing::wait_until([&] { return peak.load() >= 2; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Every session directory is still there while any render runs.
    for (auto& c : completed) dirs_seen += fs::exists(c.dir.dir.path) ? 1 : 0;
    testing::write_file(s.output_video_path(), "mp4");
    // Counted down before returning, so the next render this worker picks up is not mistaken for
    // one running beside it.
    --running;
    return RenderOutput{s.output_video_path(), 3, 8, 8, 30};
  };
  testing::CaptureFd out(STDOUT_FILENO);
  auto status = render_completed_sessions(completed, 2, false, p.ui, render);
  // The output is taken before the first assertion, so gtest's own failure text cannot end up in
  // the string under test.
  const std::string printed = out.take();
  ASSERT_TRUE(status) << status.error().chain();
  EXPECT_EQ(peak.load(), 2);
  // Calls render_share with the limit, session count and core count of this run, so the expected
  // value holds on machines with different numbers of cores.
  EXPECT_EQ(threads.load(), render_share(2, 5, std::thread::hardware_concurrency()).encoder_threads);
  // Five renders each look for five directories, 5 * 5 = 25. One directory removed before the last
  // render had looked would lower the sum.
  EXPECT_EQ(dirs_seen.load(), 25);
  for (auto& c : completed) EXPECT_FALSE(fs::exists(c.dir.dir.path));
  EXPECT_TRUE(fs::exists(p.tmp / "videos/e.mp4"));
  EXPECT_THAT(printed, HasSubstr("[DEBUG] Rendering 5 session(s) with up to 2 parallel workers\n"));
  EXPECT_THAT(printed, HasSubstr("Done · 5 videos"));
}

// Renders running side by side split the cores between their encoders; one
// render alone, or a single session, leaves ffmpeg its own choice.
TEST(RenderShare, EncodersShareTheCoresOfRendersRunningAtOnce) {
  struct Case {
    std::uint64_t concurrency;
    std::size_t sessions;
    // May be 0, which std::thread::hardware_concurrency returns when it cannot tell; the share
    // must then still be at least one thread.
    unsigned cores;
    std::uint32_t threads;
  } cases[] = {
      {4, 4, 8, 3}, {4, 2, 8, 6}, {8, 1, 8, 0}, {1, 5, 8, 0}, {0, 5, 8, 0}, {3, 10, 8, 4}, {16, 16, 8, 1}, {4, 4, 0, 1},
      {2, 2, 1, 1},
  };
  // The renders running at once are the smaller of concurrency and sessions. Where that is two or
  // more, the rows fit one and a half threads per core divided among them, with a floor of 1: {4,
  // 2, 8} gives 12 / 2 = 6, {3, 10, 8} gives 12 / 3 = 4, and {16, 16, 8} gives 12 / 16, lifted to
  // 1. A concurrency of 0 gives the same result as 1.
  for (const Case& c : cases) {
    const RenderShare share = render_share(c.concurrency, c.sessions, c.cores);
    EXPECT_EQ(share.encoder_threads, c.threads) << c.concurrency << " " << c.sessions << " " << c.cores;
    // Encoders side by side also look less far ahead: their memory is mostly
    // those frames.
    EXPECT_EQ(share.encoder_lookahead, c.threads == 0 ? 0u : kSharedLookahead) << c.concurrency << " " << c.sessions;
  }
}

TEST(RenderPhase, AFailedOrPanickedRenderKeepsItsRecordingAndTheOthersAreDelivered) {
  Phase p;
  auto completed = p.sessions({"good", "bad", "wild"});
  RenderFn render = [](const SessionDir& s, std::shared_ptr<ProgressBar>, const RenderShare&) -> Result<RenderOutput> {
    if (s.name == "bad") return fail(Error::msg("exit status: 1").context("ffmpeg encoder failed"));
    // An exception must not escape the worker; the phase has to turn it into a failure of this one
    // session and carry on with the others.
    if (s.name == "wild") throw std::runtime_error("index out of range");
    testing::write_file(s.output_video_path(), "mp4");
    return RenderOutput{s.output_video_path(), 3, 8, 8, 30};
  };
  testing::CaptureFd out(STDOUT_FILENO);
  auto status = render_completed_sessions(completed, 4, false, p.ui, render);
  const std::string printed = out.take();
  ASSERT_FALSE(status);
  EXPECT_FALSE(status.error().is_user());
  // Both kept recordings are listed in session order, including that of the render that threw, and
  // the note about their contents appears once after them.
  EXPECT_EQ(status.error().chain(), "2 session(s) failed to render\n  recording kept at " +
                                        (p.tmp / "run/bad").string() + "\n  recording kept at " +
                                        (p.tmp / "run/wild").string() +
                                        "\n  each intermediate.mov holds every frame captured, also those the video "
                                        "leaves out: the script's pauses and the page before a first-line mask hid "
                                        "its element");
  // The context added last comes first and the root cause follows it, joined by a colon.
  EXPECT_THAT(printed, HasSubstr("✗ bad\n  ffmpeg encoder failed: exit status: 1\n"));
  // A render that threw is headed "unknown" rather than "wild"; its directory is still named in
  // the returned error above.
  EXPECT_THAT(printed, HasSubstr("✗ unknown\n  Render task panicked: index out of range\n"));
  EXPECT_THAT(printed, HasSubstr("✓ good.mp4 · 8x8 · 30fps · 3 B\n"));
  // A delivered session is tidied even though others in the same run failed.
  EXPECT_FALSE(fs::exists(p.tmp / "run/good"));
  EXPECT_TRUE(fs::exists(p.tmp / "run/bad/intermediate.mov"));
  EXPECT_TRUE(fs::exists(p.tmp / "run/wild/intermediate.mov"));
  // Only delivered videos are counted, so two failures out of three leave 1.
  EXPECT_EQ(p.ui->video_count.load(), 1u);
}

TEST(RenderPhase, KeptIntermediatesAreNamedAndAnEmptyListOnlyPrintsTheStatus) {
  Phase p;
  auto completed = p.sessions({"a"});
  RenderFn render = [](const SessionDir& s, std::shared_ptr<ProgressBar>, const RenderShare&) -> Result<RenderOutput> {
    return RenderOutput{s.output_video_path(), 0, 8, 8, 30};  // nothing written: nothing copied
  };
  {
    // The inner block ends this capture before the second one below takes over the same
    // descriptor.
    testing::CaptureFd out(STDOUT_FILENO);
    // A render that reports success without leaving a file is not an error; there is simply
    // nothing to deliver, hence no ✓ line and no output directory.
    ASSERT_TRUE(render_completed_sessions(completed, 1, true, p.ui, render));
    const std::string printed = out.take();
    EXPECT_THAT(printed, HasSubstr("[DEBUG] Intermediate: " + (p.tmp / "run/a/intermediate.mov").string() +
                                   "\n[DEBUG] each intermediate.mov holds every frame captured, also those the video "
                                   "leaves out: the script's pauses and the page before a first-line mask hid its "
                                   "element\n"));
    EXPECT_THAT(printed, Not(HasSubstr("✓")));
  }
  EXPECT_TRUE(fs::exists(p.tmp / "run/a/intermediate.mov"));
  EXPECT_FALSE(fs::exists(p.tmp / "videos"));

  // A fresh Ui, so nothing counted or printed by the first run carries over into the second.
  auto ui = std::make_shared<Ui>(true, UiMode{});
  testing::CaptureFd out(STDOUT_FILENO);
  ASSERT_TRUE(render_completed_sessions({}, 1, false, ui, render));
  const std::string printed = out.take();
  EXPECT_THAT(printed, HasSubstr("[DEBUG] No sessions to render\n"));
  EXPECT_THAT(printed, HasSubstr("Done · "));
}

TEST(RenderTask, AnOutputDirectoryThatCannotBeMadeIsReported) {
  Phase p;
  // A regular file where a parent directory is needed makes creation fail whatever the user's
  // permissions, so the test also holds when run as root.
  testing::write_file(p.tmp / "blocker", "");
  auto completed = p.sessions({"a"});
  completed[0].out_dir = p.tmp / "blocker/videos";
  RenderFn render = [](const SessionDir& s, std::shared_ptr<ProgressBar>, const RenderShare&) -> Result<RenderOutput> {
    testing::write_file(s.output_video_path(), "mp4");
    return RenderOutput{s.output_video_path(), 3, 8, 8, 30};
  };
  testing::CaptureFd out(STDOUT_FILENO);
  auto status = render_completed_sessions(completed, 1, false, p.ui, render);
  const std::string printed = out.take();
  ASSERT_FALSE(status);
  // The match stops after the colon, leaving the system's own wording of the cause open.
  EXPECT_THAT(printed, HasSubstr("✗ a\n  Failed to create output dir " + (p.tmp / "blocker/videos").string() + ": "));
  // The render itself succeeded, but a video counts only once it has reached its output directory.
  EXPECT_EQ(p.ui->video_count.load(), 0u);
}

TEST(RenderTask, AFailedCopyLeavesTheEarlierVideoAsItWasAndNamesBothPaths) {
  Phase p;
  auto completed = p.sessions({"a", "b"});
  completed[0].out_dir = completed[1].out_dir = p.tmp / "videos";
  testing::write_file(p.tmp / "videos/a.mp4", "earlier good video");
  testing::write_file(p.tmp / "videos/b.mp4", "earlier good video");
  // A render output that cannot be read as a file stands in for any failed
  // copy (a full disk fails the same way, midway).
  RenderFn render = [](const SessionDir& s, std::shared_ptr<ProgressBar>, const RenderShare&) -> Result<RenderOutput> {
    if (s.name == "a") {
      // A directory can be opened for reading, but the read then fails with "Is a directory", the
      // cause expected in the message below.
      fs::create_directories(s.output_video_path());
    } else {
      testing::write_file(s.output_video_path(), "new video");
    }
    return RenderOutput{s.output_video_path(), 9, 8, 8, 30};
  };
  testing::CaptureFd out(STDOUT_FILENO);
  auto status = render_completed_sessions(completed, 1, false, p.ui, render);
  const std::string printed = out.take();
  ASSERT_FALSE(status);
  EXPECT_THAT(printed, HasSubstr("✗ a\n  Failed to copy output " + (p.tmp / "run/a/output/a.mp4").string() +
                                 ": cannot read it: Is a directory\n"));
  EXPECT_EQ(testing::read_file(p.tmp / "videos/a.mp4"), "earlier good video");
  // The failure of a does not stop b, whose finished copy replaces the earlier video.
  EXPECT_EQ(testing::read_file(p.tmp / "videos/b.mp4"), "new video");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(p.tmp / "videos")) left.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before the comparison.
  // Comparing the whole list also catches a leftover temporary file under an unexpected name.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.mp4", "b.mp4"}));  // no partial copy left behind
  EXPECT_TRUE(fs::exists(p.tmp / "run/a/intermediate.mov"));       // the recording is kept
}

// A copy that runs out of room says it is the output directory that is full
// and why, rather than a bare I/O error; the recording stays. A file-size
// limit stands in for a full disk: both end the copy midway with the write's
// own error.
TEST(RenderTask, AnOutputDirectoryWithoutRoomIsNamedWithTheCause) {
  Phase p;
  auto completed = p.sessions({"a"});
  // Written before the limit is lowered, as 256 KiB would not fit under it. The render callback
  // therefore writes nothing, and the copy is the step that hits the limit.
  testing::write_file(completed[0].dir.dir.output_video_path(), std::string(256 * 1024, 'v'));
  RenderFn render = [](const SessionDir& s, std::shared_ptr<ProgressBar>, const RenderShare&) -> Result<RenderOutput> {
    return RenderOutput{s.output_video_path(), 256 * 1024, 8, 8, 30};
  };
  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, the write fails
  // with EFBIG instead, which reads "File too large".
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  // At 64 KiB the copy stops a quarter of the way through the 256 KiB file. Only the soft limit is
  // lowered, so it can be raised again without privileges.
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  testing::CaptureFd out(STDOUT_FILENO);
  auto status = render_completed_sessions(completed, 1, false, p.ui, render);
  const std::string printed = out.take();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The limit and the handler belong to the whole process, so both are put back before the
  // assertions: a failing ASSERT returns at once and would leave them in force for later tests.
  // The limit goes first, while the signal is still ignored.
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(status);
  EXPECT_THAT(printed, HasSubstr("✗ a\n  Failed to copy output " + (p.tmp / "run/a/output/a.mp4").string() +
                                 " into the output directory " + (p.tmp / "videos").string() + ": File too large\n"));
  // fs::is_empty throws on a missing path, so this also shows that the output directory was
  // created before the copy failed.
  EXPECT_TRUE(fs::is_empty(p.tmp / "videos"));  // no partial copy left behind
  EXPECT_TRUE(fs::exists(p.tmp / "run/a/intermediate.mov"));
}

}  // namespace
}  // namespace tapeloom
