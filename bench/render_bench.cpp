// A session's render against its floor, side by side in one run: the floor
// is an ffmpeg decoder delivering RGBA to an encoder with the render's
// settings over plain pipes, with only the copy and the conversion to the
// encoder's planes between them. The encoder's work depends on the pictures it is given, and the
// render's (a dithered backdrop, the window, the layers) are not the captured
// page's; so a second floor hands the encoder the render's own pictures, kept
// from an untimed render, over the socket pairs the render uses: that leaves
// the composition, and the render's own conversion of the decoded frames to
// RGBA, as the only differences. Also the peak memory of a render for
// two video lengths (each render in its own child process), which must not
// grow with the length (the render process itself; the ffmpeg children are
// separate processes).
//
// The sessions (30 fps, default configuration at the capture's size) are
// made once with ffmpeg's lavfi sources and kept under the build directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cli/record/render_phase.hpp"
#include "render/render_session.hpp"
#include "core/log.hpp"
#include "core/project_config.hpp"
#include "core/yuv420_layout.hpp"
#include "render/draw/canvas.hpp"
#include "render/video/decoder.hpp"
#include "render/video/ffmpeg.hpp"
#include "render/frame_loop.hpp"
#include "render/video/video_probe.hpp"

namespace {

using namespace tapeloom;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFps = 30;

// What the captured video shows: a page that holds still but for a small
// moving box (a browser recording: most rows equal from frame to frame), or
// motion everywhere (ffmpeg's moving test picture).
enum class Scene { page, motion };

fs::path fixtures_dir() {
  const char* env = std::getenv("TAPELOOM_BENCH_FIXTURES");
  return env && *env ? fs::path(env) : fs::read_symlink("/proc/self/exe").parent_path() / "render_bench_fixtures";
}

// Layers active from the first frame to the last: none; the camera zoomed in
// (medium framing around the middle) with a blur mask inside its view; the
// same camera with a spotlight around the middle; or every layer at once: the
// zoom and the mask, the cursor gliding between clicks with their ripples,
// keystroke badges and an image overlay on top.
enum class Layers { none, zoom_mask, zoom_spotlight, every_layer };

// The cursor, key badges and image overlay of `every_layer`; the picture is
// made beside the session.
std::string cursor_key_overlay_records(const fs::path& dir, int seconds) {
  const fs::path picture = dir / "overlay.png";
  if (!fs::exists(picture)) {
    std::string cmd = fmt::format("ffmpeg -v error -y -f lavfi -i testsrc=size=480x270 -frames:v 1 '{}'", picture.string());
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make the overlay picture");
  }
  std::string lines = fmt::format(
      "{{\"type\":\"overlay_create\",\"frame\":0,\"id\":\"o\",\"source\":{{\"type\":\"image\",\"path\":\"{}\"}},"
      "\"anchor\":\"sticky\",\"rect\":{{\"x\":0.7,\"y\":0.05,\"w\":0.25,\"h\":0.25}},\"z\":3.0}}\n",
      picture.string());
  for (int f = 15; f < seconds * kFps; f += 30)
    lines += fmt::format(
        "{{\"type\":\"action\",\"frame\":{},\"action\":\"click\",\"selector\":\"#b\",\"x\":{},\"y\":{}}}\n", f,
        0.4 + 0.1 * ((f / 30) % 3), 0.45 + 0.05 * ((f / 30) % 2));
  for (int f = 20; f < seconds * kFps; f += 40)
    lines += fmt::format("{{\"type\":\"key_combo\",\"frame\":{},\"keys\":[\"Control\",\"Shift\",\"P\"]}}\n", f);
  return lines;
}

std::string layer_records(Layers layers, const fs::path& dir, int seconds) {
  if (layers == Layers::none) return "";
  const bool spot = layers == Layers::zoom_spotlight;
  const std::string more = layers == Layers::every_layer ? cursor_key_overlay_records(dir, seconds) : "";
  return more + fmt::format(
      "{{\"type\":\"frame\",\"frame\":0,\"rect\":{{\"x\":0.3,\"y\":0.3,\"w\":0.4,\"h\":0.4}},"
      "\"framing\":\"medium\",\"transition_ms\":0}}\n"
      "{{\"type\":\"mask_create\",\"frame\":0,\"id\":\"m\",\"rect\":{{\"x\":{},\"y\":0.4,\"w\":0.3,\"h\":0.2}},"
      "\"border_radius\":[0.1,0.1,0.1,0.1],\"color\":[0,0,0,{}],\"blur\":{},\"distance\":0,\"feather\":{},"
      "\"inverted\":{},\"z\":0}}\n"
      "{{\"type\":\"mask_keyframe\",\"frame\":0,\"id\":\"m\",\"props\":{{\"opacity\":1}},\"transition_ms\":0}}\n",
      spot ? 0.35 : 0.32, spot ? 140 : 60, spot ? 0.2 : 0.5, spot ? 24 : 6, spot ? "true" : "false");
}

// A session directory holding `seconds` of captured video at width x height
// and a metadata file with its geometry record (and the records of
// `layers`), made on first use.
SessionDir session_of(int seconds, int width = 1920, int height = 1080, Scene scene = Scene::motion,
                      Layers layers = Layers::none) {
  const std::string name =
      fmt::format("bench-{}s-{}x{}{}", seconds, width, height, scene == Scene::page ? "-page" : "");
  SessionDir s{.name = name, .path = fixtures_dir() / name};
  fs::create_directories(s.path);
  if (!fs::exists(s.intermediate_path())) {
    const std::string source =
        scene == Scene::page
            ? fmt::format("smptehdbars=size={}x{}:rate={}:duration={},drawbox=x='mod(t*240,{})':y={}:w=48:h=48:"
                          "color=red:t=fill",
                          width, height, kFps, seconds, width - 48, height / 2)
            : fmt::format("testsrc2=size={}x{}:rate={}:duration={}", width, height, kFps, seconds);
    std::string cmd = fmt::format(
        "ffmpeg -v error -y -f lavfi -i \"{}\" -c:v libx264 -preset ultrafast -pix_fmt yuv420p '{}.tmp.mov' && "
        "mv '{}.tmp.mov' '{}'",
        source, s.intermediate_path().string(), s.intermediate_path().string(), s.intermediate_path().string());
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cannot make the bench video");
  }
  std::ofstream(s.metadata_path()) << fmt::format(
      "{{\"type\":\"geometry\",\"frame\":0,\"width\":{},\"height\":{},\"scale_factor\":1.0,\"fps\":{},"
      "\"wall_ms\":0}}\n{{\"type\":\"config\",\"output\":{{\"width\":{},\"height\":{}}}}}\n{}",
      width, height, kFps, width, height, layer_records(layers, s.path, seconds));
  return s;
}

// Wall and CPU seconds of a piece of work; the CPU time counts this process
// and the children it reaped meanwhile (the ffmpeg decoder and encoder).
// `own` is this process's share of `cpu`.
struct Cost {
  double wall = 0, cpu = 0, own = 0;
};
double rusage_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
template <class F>
Cost measure(F&& work) {
  const auto start = Clock::now();
  const double self = rusage_seconds(RUSAGE_SELF), children = rusage_seconds(RUSAGE_CHILDREN);
  work();
  const double own = rusage_seconds(RUSAGE_SELF) - self;
  return {std::chrono::duration<double>(Clock::now() - start).count(),
          own + rusage_seconds(RUSAGE_CHILDREN) - children, own};
}

// The frames a render handed its encoder, as they went, in a file beside the
// session: the render runs once with an `ffmpeg` first on PATH that keeps
// the encoder's input instead of encoding it and passes every other call to
// the real one.
class RenderedPictures {
 public:
  explicit RenderedPictures(const SessionDir& s) : path_(s.path / "pictures.rgb") {
    const fs::path bin = s.path / "tee-bin";
    fs::create_directories(bin);
    const fs::path real = fs::path(find_ffmpeg().value());
    {
      std::ofstream script(bin / "ffmpeg");
      script << "#!/bin/sh\n"
             << "case \" $* \" in *\" -pix_fmt yuv420p \"*\" -i pipe:0 \"*) exec cat > '" << path_.string() << "' ;; esac\n"
             << "exec '" << real.string() << "' \"$@\"\n";
    }
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    auto out = render_session(s, RenderProgress{});
    ::setenv("PATH", old_path.c_str(), 1);
    if (!out) throw std::runtime_error(out.error().chain());
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) throw std::runtime_error("no rendered pictures");
    size_ = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) throw std::runtime_error("cannot map the rendered pictures");
    data_ = static_cast<const std::uint8_t*>(map);
  }
  ~RenderedPictures() {
    ::munmap(const_cast<std::uint8_t*>(data_), size_);
    std::error_code ec;
    fs::remove(path_, ec);
  }
  RenderedPictures(const RenderedPictures&) = delete;
  RenderedPictures& operator=(const RenderedPictures&) = delete;

  // Frame `i` of `bytes` bytes, or an empty span past the last.
  std::span<const std::uint8_t> frame(std::size_t i, std::size_t bytes) const {
    if ((i + 1) * bytes > size_) return {};
    return {data_ + i * bytes, bytes};
  }

 private:
  fs::path path_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Decode to RGBA in ffmpeg → copy → planar 4:2:0 → encode, with the render's
// encoder settings, over pipes; with `pictures`, over socket pairs, and the
// encoder is handed the render's frame in place of the converted one.
void run_floor(const SessionDir& s, const RenderedPictures* pictures = nullptr) {
  OutputConfig out = ProjectConfig::defaults(kFps).output;
  const Stdio transport = pictures ? Stdio::socket : Stdio::pipe;
  auto decoder = VideoDecoder::open(s.intermediate_path().string(), kFps, transport, RgbaFrom::ffmpeg);
  if (!decoder) throw std::runtime_error(decoder.error().chain());
  EncoderSettings settings{.codec = out.codec, .preset = out.preset, .width = decoder->width,
                           .height = decoder->height, .fps = out.fps, .quality = out.quality,
                           .provenance = out.provenance, .transport = transport};
  auto encoder = FfmpegEncoder::spawn(settings, (s.path / "floor.mp4").string());
  if (!encoder) throw std::runtime_error(encoder.error().chain());
  Canvas frame = *Canvas::create(decoder->width, decoder->height);
  Canvas copy;
  std::vector<std::uint8_t> planes(yuv420_layout(decoder->width, decoder->height).size());
  for (std::size_t i = 0; *decoder->read_frame(frame.pixels); ++i) {
    (void)copy_image(frame, copy);
    rgba_to_yuv420_into(copy, planes);
    std::span<const std::uint8_t> picture = planes;
    if (pictures && !pictures->frame(i, planes.size()).empty()) picture = pictures->frame(i, planes.size());
    if (!encoder->write_frame(picture)) throw std::runtime_error("floor encoder failed");
  }
  if (!std::move(*encoder).finish()) throw std::runtime_error("floor encoder failed");
}

// The render's own report of where its time went, kept from the log.
std::string g_breakdown;

void run_render(const SessionDir& s) {
  g_breakdown.clear();
  set_log_sink({.enabled = [](LogLevel level, std::string_view) { return level <= LogLevel::info; },
                .write =
                    [](LogLevel, std::string_view, std::string_view message) {
                      if (message.starts_with("Composite breakdown") || message.starts_with("Render timing"))
                        g_breakdown += std::string(message) + "\n";
                    }});
  auto out = render_session(s, RenderProgress{.label = s.name});
  set_log_sink({});
  if (!out) throw std::runtime_error(out.error().chain());
}

// Render ÷ floor in wall and CPU time, floor and render interleaved; the
// render's stage breakdown of its last run goes to standard error.
void BM_RenderVsFloor(benchmark::State& state) {
  ::signal(SIGPIPE, SIG_IGN);
  const int height = static_cast<int>(state.range(0));
  const Scene scene = static_cast<Scene>(state.range(1));
  const Layers layers = static_cast<Layers>(state.range(2));
  SessionDir s = session_of(20, height * 16 / 9, height, scene, layers);
  const RenderedPictures pictures(s);
  Cost floor_total, same_total, render_total;
  for (auto _ : state) {
    Cost f = measure([&] { run_floor(s); });
    Cost same = measure([&] { run_floor(s, &pictures); });
    Cost r = measure([&] { run_render(s); });
    same_total.wall += same.wall;
    same_total.cpu += same.cpu;
    same_total.own += same.own;
    floor_total.wall += f.wall;
    floor_total.cpu += f.cpu;
    floor_total.own += f.own;
    render_total.wall += r.wall;
    render_total.cpu += r.cpu;
    render_total.own += r.own;
    state.SetIterationTime(r.wall);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["floor_s"] = floor_total.wall / n;
  state.counters["render_s"] = render_total.wall / n;
  state.counters["ratio"] = render_total.wall / floor_total.wall;
  state.counters["cpu_ratio"] = render_total.cpu / floor_total.cpu;
  // CPU seconds of this process and of the ffmpeg children, floor and render.
  state.counters["floor_own_cpu"] = floor_total.own / n;
  state.counters["floor_ffmpeg_cpu"] = (floor_total.cpu - floor_total.own) / n;
  state.counters["render_own_cpu"] = render_total.own / n;
  state.counters["render_ffmpeg_cpu"] = (render_total.cpu - render_total.own) / n;
  // Against the floor that encodes the render's own pictures.
  state.counters["same_pictures_ffmpeg_cpu"] = (same_total.cpu - same_total.own) / n;
  state.counters["same_pictures_ratio"] = render_total.wall / same_total.wall;
  state.counters["same_pictures_cpu_ratio"] = render_total.cpu / same_total.cpu;
  static constexpr const char* kLayerNames[] = {"", " zoom+mask", " zoom+spotlight", " with every layer"};
  std::fprintf(stderr, "%s %dp%s:\n%s\n", scene == Scene::page ? "page" : "motion", height,
               kLayerNames[static_cast<int>(layers)], g_breakdown.c_str());
}
BENCHMARK(BM_RenderVsFloor)
    ->ArgNames({"height", "motion", "layers"})
    ->Args({1080, 0, 0})
    ->Args({1440, 0, 0})
    ->Args({2160, 0, 0})
    ->Args({1080, 1, 0})
    ->Args({1080, 0, 1})
    ->Args({1080, 0, 2})
    ->Args({1080, 0, 3})
    ->Args({1440, 0, 3})
    ->Args({2160, 0, 3})
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(2);

// The peak resident memory of the render process itself (the ffmpeg
// children not counted), in kB.
long own_peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return 0;
}

// Peak resident memory of one render of a `state.range(0)`-second session,
// measured in a fresh process (this program started again with
// "--render-only") so that nothing else of this run counts.
void BM_RenderPeakMemory(benchmark::State& state) {
  SessionDir s = session_of(static_cast<int>(state.range(0)));
  long peak_kb = 0;
  for (auto _ : state) {
    std::string cmd = fmt::format("'{}' --render-only '{}'", fs::read_symlink("/proc/self/exe").string(), s.path.string());
    FILE* child = ::popen(cmd.c_str(), "r");
    if (!child || std::fscanf(child, "%ld", &peak_kb) != 1) state.SkipWithError("render failed");
    if (child && ::pclose(child) != 0) state.SkipWithError("render failed");
  }
  state.counters["peak_rss_mb"] = static_cast<double>(peak_kb) / 1024.0;
}
BENCHMARK(BM_RenderPeakMemory)->Arg(10)->Arg(20)->Unit(benchmark::kSecond)->Iterations(1);

// Four sessions rendered by four processes of this program ("--render-only"
// with an encoder thread count and lookahead). Gives the wall time and the
// sum over the renders of the largest process in each render's tree (its
// encoder: the kernel reports a child's peak as the larger of its own and
// that of the children it reaped).
struct FourRenders {
  double seconds = 0;
  double peak_mb = 0;
};
FourRenders render_four(const std::vector<SessionDir>& sessions, bool at_once, const RenderShare& share) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string threads = std::to_string(share.encoder_threads);
  const std::string lookahead = std::to_string(share.encoder_lookahead);
  FourRenders r;
  const auto start = Clock::now();
  std::vector<pid_t> running;
  auto reap = [&](pid_t pid) {
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("a render failed");
    r.peak_mb += static_cast<double>(usage.ru_maxrss) / 1024.0;
  };
  for (const SessionDir& s : sessions) {
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::execl(self.c_str(), self.c_str(), "--render-only", s.path.c_str(), threads.c_str(), lookahead.c_str(),
              nullptr);
      ::_exit(127);
    }
    if (at_once) running.push_back(pid);
    else reap(pid);
  }
  for (pid_t pid : running) reap(pid);
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return r;
}

// Four 20 s 1080p page sessions: one after another, all at once as before
// (every encoder taking ffmpeg's own thread count), and all at once with the
// encoders sharing the cores as the render phase gives them.
void BM_FourRendersAtOnce(benchmark::State& state) {
  ::signal(SIGPIPE, SIG_IGN);
  const SessionDir source = session_of(20, 1920, 1080, Scene::page);
  std::vector<SessionDir> sessions;
  for (int i = 0; i < 4; ++i) {
    SessionDir s{.name = fmt::format("four-{}", i), .path = fixtures_dir() / fmt::format("four-{}", i)};
    fs::create_directories(s.path);
    fs::copy_file(source.metadata_path(), s.metadata_path(), fs::copy_options::overwrite_existing);
    if (!fs::exists(s.intermediate_path())) fs::create_hard_link(source.intermediate_path(), s.intermediate_path());
    sessions.push_back(s);
  }
  const RenderShare shared = render_share(4, 4, std::thread::hardware_concurrency());
  FourRenders in_a_row, together, sharing;
  for (auto _ : state) {
    in_a_row = render_four(sessions, false, {});
    together = render_four(sessions, true, {});
    sharing = render_four(sessions, true, shared);
    state.SetIterationTime(sharing.seconds);
  }
  state.counters["in_a_row_s"] = in_a_row.seconds;
  state.counters["at_once_s"] = together.seconds;
  state.counters["sharing_s"] = sharing.seconds;
  state.counters["speedup"] = in_a_row.seconds / sharing.seconds;
  state.counters["at_once_peak_mb"] = together.peak_mb;
  state.counters["sharing_peak_mb"] = sharing.peak_mb;
  state.counters["encoder_threads"] = shared.encoder_threads;
  state.counters["encoder_lookahead"] = shared.encoder_lookahead;
}
BENCHMARK(BM_FourRendersAtOnce)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && argc <= 5 && std::string_view(argv[1]) == "--render-only") {
    ::signal(SIGPIPE, SIG_IGN);
    fs::path dir = argv[2];
    const RenderShare share{.encoder_threads = argc >= 4 ? static_cast<std::uint32_t>(std::atoi(argv[3])) : 0u,
                            .encoder_lookahead = argc == 5 ? static_cast<std::uint32_t>(std::atoi(argv[4])) : 0u};
    auto out = render_session(SessionDir{.name = dir.filename().string(), .path = dir}, RenderProgress{}, share);
    if (!out) {
      std::fprintf(stderr, "%s\n", out.error().chain().c_str());
      return 1;
    }
    std::printf("%ld\n", own_peak_rss_kb());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
