// The tapeloom entry point with a stand-in for recording one script, chosen
// by the script's file name: "fail" in it gives a plain error with a cause,
// "user" a user error, "panic" an exception; "slow" sleeps 300 ms first;
// "hang" waits 30 s (to be interrupted); "recording" runs the real script run
// against the runner named by TAPELOOM_RUNNER with a capture that records
// nothing (every session captures 30 frames), whose render fails, or, with
// "copying" in the name, whose render gives a pipe that holds a few bytes and
// never ends, so the copy into the output folder stays under way until the
// run is stopped; anything else succeeds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "cli/cli.hpp"
#include "cli/record/record_script.hpp"

namespace {

class StillCapture final : public tapeloom::SessionCapture {
 public:
  std::uint64_t frame_counter() const override { return 30; }
  tapeloom::Result<tapeloom::CaptureStats> stop() override { return tapeloom::CaptureStats{30, 0, 0}; }
};

class StillCaptureLayer final : public tapeloom::CaptureLayer {
 public:
  tapeloom::Result<xcb_window_t> resolve_window_handle(std::string_view) override { return 1; }
  double display_scale_factor() override { return 1.0; }
  tapeloom::Result<tapeloom::WindowBounds> get_window_bounds(xcb_window_t) override {
    return tapeloom::WindowBounds{0, 0, 640, 480};
  }
  tapeloom::Result<std::unique_ptr<tapeloom::SessionCapture>> start_recording(const tapeloom::SessionDir&,
                                                                              xcb_window_t, std::uint32_t,
                                                                              std::uint32_t,
                                                                              std::uint32_t) override {
    return std::unique_ptr<tapeloom::SessionCapture>(new StillCapture);
  }
};

// A video that is a pipe with a few bytes in it and a writer that never
// closes it (this process holds both ends).
tapeloom::Result<tapeloom::RenderOutput> render_endless_video(const tapeloom::SessionDir& session,
                                                              std::shared_ptr<tapeloom::ProgressBar>,
                                                              const tapeloom::RenderShare&) {
  const std::filesystem::path video = session.output_dir() / (session.name + ".mp4");
  std::error_code ec;
  std::filesystem::create_directories(session.output_dir(), ec);
  if (::mkfifo(video.c_str(), 0600) != 0) return tapeloom::fail(tapeloom::Error::sys("mkfifo", errno));
  const int writer = ::open(video.c_str(), O_RDWR | O_CLOEXEC);
  if (writer < 0 || ::write(writer, "frames", 6) != 6) return tapeloom::fail(tapeloom::Error::sys("fifo", errno));
  return tapeloom::RenderOutput{.output_path = video, .size = 6, .width = 640, .height = 480, .fps = 30};
}

}  // namespace

int main(int argc, char** argv) {
  return tapeloom::run_main(argc, argv, [](const tapeloom::RecordScriptArgs& a) -> tapeloom::Status {
    std::string name = a.script.filename().string();
    if (name.find("recording") != std::string::npos) {
      tapeloom::RenderFn render = [](const tapeloom::SessionDir&, std::shared_ptr<tapeloom::ProgressBar>,
                                     const tapeloom::RenderShare&) -> tapeloom::Result<tapeloom::RenderOutput> {
        return tapeloom::fail("no render in this tool");
      };
      if (name.find("copying") != std::string::npos) render = render_endless_video;
      return tapeloom::record_script_with(a, tapeloom::RecordingBackend{std::make_shared<StillCaptureLayer>(), render});
    }
    if (name.find("slow") != std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (name.find("hang") != std::string::npos) std::this_thread::sleep_for(std::chrono::seconds(30));
    if (name.find("panic") != std::string::npos) throw std::logic_error("invariant broken in " + name);
    if (name.find("fail") != std::string::npos) {
      return tapeloom::fail(tapeloom::Error::msg("No such file or directory").context("failed to spawn runner"));
    }
    if (name.find("user") != std::string::npos) return tapeloom::fail(tapeloom::Error::user("Playwright script failed"));
    return {};
  });
}
