// A session's render against its reference, side by side in one run: the
// reference is ffmpeg encoding the render's own pictures, written once as raw
// yuv420p, from that file with exactly the render's encoder arguments. The
// render costs that plus the decoding of the captured video, the composition
// and the transport of the frames; a render at the reference's cost has
// nothing of its own left to take away. The render's decoder is also run
// alone, into /dev/null: the reference plus that is the least a render can
// cost. Also the peak memory of a render for
// two video lengths (each render in its own child process), which must not
// grow with the length, and four sessions rendered by the tool's render phase
// at once against one after another.
//
// Every case first checks that each layer it claims is on screen in at least
// one of its frames (a layer that is never drawn costs nothing and would make
// the case measure less than it says); a case that fails the check fails the
// run.
//
// The sessions (30 fps, default configuration at the capture's size) are
// made once with ffmpeg's lavfi sources and kept under the build directory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cli/logging.hpp"
#include "cli/record/render_phase.hpp"
#include "cli/record/render_task.hpp"
#include "cli/ui.hpp"
#include "core/child_process.hpp"
#include "core/log.hpp"
#include "render/audio/audio_plan.hpp"
#include "render/background/bg_timeline.hpp"
#include "render/compositor.hpp"
#include "render/frame_plan.hpp"
#include "render/render_config.hpp"
#include "bench/render_child.hpp"
#include "render/render_session.hpp"
#include "render/session_assets.hpp"
#include "render/session_steps.hpp"
#include "render/session_tracks.hpp"
#include "render/video/decoder.hpp"
#include "render/video/ffmpeg.hpp"
#include "render/video/video_probe.hpp"

namespace {

using namespace tapeloom;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFps = 30;

// Set when a case fails its layer check or its work; the run then exits
// with a failure status, so `make bench` stops.
std::atomic<bool> g_failed{false};

// What the captured video shows: a still page but for a small moving box (a
// browser recording of a page at rest: most rows equal from frame to frame),
// or a page that moves everywhere (scrolling by 12 rows a frame under a
// ticking counter: every row changes every frame).
enum class Scene { still_page, moving_page };

fs::path fixtures_dir() {
  const char* env = std::getenv("TAPELOOM_BENCH_FIXTURES");
  return env && *env ? fs::path(env) : fs::read_symlink("/proc/self/exe").parent_path() / "render_bench_fixtures";
}

void run_shell(const std::string& cmd, const char* what) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error(what);
}

// Layers active over the session: none; the camera zoomed in (medium
// framing around the middle) with a blur mask inside its view; the same
// camera with a spotlight around the middle; or every layer at once: the
// zoom and the mask, the cursor gliding between clicks with their ripples,
// keystroke badges, an image overlay shown from the first frame, a
// background change (a gradient fading into another halfway through) and a
// sound effect every two seconds.
enum class Layers { none, zoom_mask, zoom_spotlight, every_layer };

// What a case claims to show; each must be on screen (the sound: in the
// mix) in at least one frame.
enum class Layer { zoom, mask, spotlight, cursor, ripples, keys, overlay, background_change, sound };
constexpr std::string_view layer_name(Layer l) {
  constexpr std::string_view names[] = {"the zoom",           "the blur mask",  "the spotlight",
                                        "the cursor",         "the click ripples", "the key badges",
                                        "the image overlay",  "the background change", "the sound"};
  return names[static_cast<int>(l)];
}
std::vector<Layer> claimed_layers(Layers layers) {
  switch (layers) {
    case Layers::none: return {};
    case Layers::zoom_mask: return {Layer::zoom, Layer::mask};
    case Layers::zoom_spotlight: return {Layer::zoom, Layer::spotlight};
    case Layers::every_layer:
      return {Layer::zoom, Layer::mask,    Layer::cursor,            Layer::ripples,
              Layer::keys, Layer::overlay, Layer::background_change, Layer::sound};
  }
  return {};
}

// The records of `every_layer` beyond the zoom and the mask; the overlay
// picture and the sound are made beside the session.
std::string every_layer_records(const fs::path& dir, int seconds) {
  const fs::path picture = dir / "overlay.png", sound = dir / "pop.wav";
  if (!fs::exists(picture))
    run_shell(fmt::format("ffmpeg -v error -y -f lavfi -i testsrc=size=480x270 -frames:v 1 '{}'", picture.string()),
              "cannot make the overlay picture");
  if (!fs::exists(sound))
    run_shell(fmt::format("ffmpeg -v error -y -f lavfi -i sine=frequency=880:duration=0.3 '{}'", sound.string()),
              "cannot make the sound effect");
  std::string lines = fmt::format(
      "{{\"type\":\"overlay_create\",\"frame\":0,\"id\":\"o\",\"source\":{{\"type\":\"image\",\"path\":\"{}\"}},"
      "\"anchor\":\"sticky\",\"rect\":{{\"x\":0.7,\"y\":0.05,\"w\":0.25,\"h\":0.25}},\"z\":3.0}}\n"
      "{{\"type\":\"overlay_keyframe\",\"frame\":0,\"id\":\"o\",\"props\":{{\"opacity\":1}},\"transition_ms\":0}}\n"
      "{{\"type\":\"background_change\",\"frame\":{},\"target\":{{\"type\":\"gradient\",\"gradient\":{{\"type\":"
      "\"linear\",\"angle\":135,\"stops\":[{{\"color\":\"#0f172a\",\"position\":0}},{{\"color\":\"#7c3aed\","
      "\"position\":1}}]}}}},\"transition_ms\":1000}}\n"
      // The camera steps back while the background changes, so that it
      // shows, and goes in again after.
      "{{\"type\":\"frame\",\"frame\":{},\"rect\":{{\"x\":0,\"y\":0,\"w\":1,\"h\":1}},\"framing\":\"wide\","
      "\"transition_ms\":300}}\n"
      "{{\"type\":\"frame\",\"frame\":{},\"rect\":{{\"x\":0.3,\"y\":0.3,\"w\":0.4,\"h\":0.4}},"
      "\"framing\":\"medium\",\"transition_ms\":300}}\n",
      picture.string(), seconds * kFps / 2, seconds * kFps / 2 - 12, seconds * kFps / 2 + 2 * kFps);
  for (int f = 15; f < seconds * kFps; f += 30)
    lines += fmt::format(
        "{{\"type\":\"action\",\"frame\":{},\"action\":\"click\",\"selector\":\"#b\",\"x\":{},\"y\":{}}}\n", f,
        0.4 + 0.1 * ((f / 30) % 3), 0.45 + 0.05 * ((f / 30) % 2));
  for (int f = 20; f < seconds * kFps; f += 40)
    lines += fmt::format("{{\"type\":\"key_combo\",\"frame\":{},\"keys\":[\"Control\",\"Shift\",\"P\"]}}\n", f);
  for (int f = 30; f + 15 < seconds * kFps; f += 60)
    lines += fmt::format(
        "{{\"type\":\"sfx\",\"frame\":{},\"path\":\"{}\",\"duration_ms\":300,\"volume\":0.7,\"variation_pitch\":0,"
        "\"variation_gain\":0}}\n",
        f, sound.string());
  return lines;
}

std::string layer_records(Layers layers, const fs::path& dir, int seconds) {
  if (layers == Layers::none) return "";
  const bool spot = layers == Layers::zoom_spotlight;
  const std::string more = layers == Layers::every_layer ? every_layer_records(dir, seconds) : "";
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
SessionDir session_of(int seconds, int width, int height, Scene scene, Layers layers = Layers::none) {
  const std::string name =
      fmt::format("bench-{}s-{}x{}-{}", seconds, width, height, scene == Scene::still_page ? "still" : "moving");
  SessionDir s{.name = name, .path = fixtures_dir() / name};
  fs::create_directories(s.path);
  if (!fs::exists(s.intermediate_path())) {
    const std::string source =
        scene == Scene::still_page
            ? fmt::format("smptehdbars=size={}x{}:rate={}:duration={},drawbox=x='mod(t*240,{})':y={}:w=48:h=48:"
                          "color=red:t=fill",
                          width, height, kFps, seconds, width - 48, height / 2)
            : fmt::format("testsrc=size={}x{}:rate={}:duration={},crop={}:{}:0:'mod(n*12,{})'", width, height * 2,
                          kFps, seconds, width, height, height);
    run_shell(fmt::format("ffmpeg -v error -y -f lavfi -i \"{}\" -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                          "'{}.tmp.mov' && mv '{}.tmp.mov' '{}'",
                          source, s.intermediate_path().string(), s.intermediate_path().string(),
                          s.intermediate_path().string()),
              "cannot make the bench video");
  }
  std::ofstream(s.metadata_path()) << fmt::format(
      "{{\"type\":\"geometry\",\"frame\":0,\"width\":{},\"height\":{},\"scale_factor\":1.0,\"fps\":{},"
      "\"wall_ms\":0}}\n{{\"type\":\"config\",\"output\":{{\"width\":{},\"height\":{}}}}}\n{}",
      width, height, kFps, width, height, layer_records(layers, s.path, seconds));
  return s;
}

// Throws, naming the layer, when one of `claimed` is on screen in none of
// the session's `frames` frames. Plans every frame as the render does,
// without pixels.
void check_layers_visible(const SessionDir& s, std::span<const Layer> claimed, std::uint64_t frames,
                          std::string_view label) {
  if (claimed.empty()) return;
  auto fail_with = [&](const std::string& why) { throw std::runtime_error(fmt::format("{}: {}", label, why)); };
  auto events = load_session_events(s);
  if (!events) fail_with(events.error().chain());
  auto config = assemble_render_config(events->events);
  if (!config) fail_with(config.error().chain());
  auto probe = probe_stream(s.intermediate_path().native());
  if (!probe) fail_with(probe.error().chain());
  if (!probe->width || !probe->height) fail_with("the captured video has no size");
  auto compositor =
      Compositor::create(config->project, source_geometry(config->geometry, *probe->width, *probe->height));
  if (!compositor) fail_with(compositor.error().chain());
  SessionAssets assets = load_session_assets(config->project, compositor->layout());
  auto tracks = build_session_tracks(events->events, events->last_frame, compositor->layout(), *config);
  if (!tracks) fail_with(tracks.error().chain());
  load_overlay_assets(assets, *tracks, compositor->layout());
  tracks->background = build_bg_timeline(events->events, config->project.background, tracks->fps);

  std::vector<bool> seen(static_cast<std::size_t>(Layer::sound) + 1, false);
  auto mark = [&](Layer l, bool on) { if (on) seen[static_cast<std::size_t>(l)] = true; };
  const bool cursor_on = config->project.cursor.visible;
  PlanState plan;
  for (std::uint64_t f = 0; f < frames; ++f) {
    const FrameInputs in = plan_frame(*tracks, f, plan, assets);
    mark(Layer::zoom, is_zoomed(in.zoom));
    for (const MaskFrame& m : in.masks) mark(m.inverted ? Layer::spotlight : Layer::mask, m.state.opacity >= 1e-6);
    mark(Layer::cursor, cursor_on && in.cursor.visible && in.cursor.position.has_value());
    mark(Layer::ripples, cursor_on && !in.cursor.ripples.empty());
    mark(Layer::keys, config->project.keyboard.enabled && !in.keystrokes.empty());
    for (const OverlayDrawRecord& o : in.overlays)
      mark(Layer::overlay, o.state.opacity > 1e-6 && o.state.w > 0 && o.state.h > 0 && o.pixels.data != nullptr);
    // A background change shows once it has begun on a frame whose camera
    // sees past the window.
    if (tracks->background.size() >= 2 && f >= tracks->background[1].frame) {
      const CanvasLayout& l = compositor->layout();
      const ZoomCamera cam = zoom_camera(in.zoom, l.canvas_width, l.canvas_height);
      mark(Layer::background_change, cam.x < l.window_x || cam.y < l.window_y ||
                                         cam.x + cam.width > l.window_x + l.window_width ||
                                         cam.y + cam.height > l.window_y + l.window_height);
    }
  }
  const AudioInputs audio = plan_audio_inputs(events->events, config->geometry.capture_fps);
  if (audio.has_audio) {
    auto mix = plan_audio_mix(audio, events->events, frames);
    if (mix)
      for (const AudioClip& c : mix->clips) mark(Layer::sound, fs::is_regular_file(c.path));
  }
  for (Layer l : claimed)
    if (!seen[static_cast<std::size_t>(l)]) fail_with(fmt::format("{} is never visible", layer_name(l)));
}

// Wall and CPU seconds of a piece of work; the CPU time counts this process
// and the children it reaped meanwhile (the ffmpeg decoder and encoder).
// `own` is this process's share of `cpu`.
struct Cost {
  double wall = 0, cpu = 0, own = 0;
  Cost& operator+=(const Cost& o) {
    wall += o.wall;
    cpu += o.cpu;
    own += o.own;
    return *this;
  }
};
double seconds_of(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double rusage_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return seconds_of(u);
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

// The frames a render hands its encoder, as raw yuv420p in a file beside the
// session: the render runs once with an `ffmpeg` first on PATH that, when it
// is started as the encoder (reading pipe:0), also writes what it encodes to
// that file as a second output; every other call goes to the real one
// unchanged. The render hands its encoder planar yuv420p, which the file
// keeps byte for byte (an encoder input of another layout would be converted
// here as the encoder converts it).
class RenderedPictures {
 public:
  explicit RenderedPictures(const SessionDir& s) : path_(s.path / "pictures.yuv") {
    const fs::path bin = s.path / "tee-bin";
    fs::create_directories(bin);
    const fs::path real = fs::path(find_ffmpeg().value());
    {
      std::ofstream script(bin / "ffmpeg");
      script << "#!/bin/sh\n"
             << "case \" $* \" in *\" -i pipe:0 \"*) exec '" << real.string()
             << "' \"$@\" -f rawvideo -pix_fmt yuv420p -y 'file:" << path_.string() << "' ;; esac\n"
             << "exec '" << real.string() << "' \"$@\"\n";
    }
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
    auto out = render_session(s, RenderProgress{});
    ::setenv("PATH", old_path.c_str(), 1);
    if (!out) throw std::runtime_error(out.error().chain());
    std::error_code ec;
    if (fs::file_size(path_, ec) == 0 || ec) throw std::runtime_error("no rendered pictures");
  }
  ~RenderedPictures() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  RenderedPictures(const RenderedPictures&) = delete;
  RenderedPictures& operator=(const RenderedPictures&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The render's own encoder arguments (one render alone: no core share),
// reading `pictures` instead of the render's pipe.
std::vector<std::string> reference_args(const SessionDir& s, const fs::path& pictures, const fs::path& output) {
  auto events = load_session_events(s);
  if (!events) throw std::runtime_error(events.error().chain());
  auto config = check_render_config(events->events);
  if (!config) throw std::runtime_error(config.error().chain());
  std::vector<std::string> args = encoder_args(encoder_settings(config->project.output), output.string());
  auto input = std::ranges::find(args, std::string("pipe:0"));
  if (input == args.begin() || input == args.end() || *(input - 1) != "-i")
    throw std::runtime_error("the encoder's arguments read no pipe");
  *input = "file:" + fs::absolute(pictures).string();
  // The input's pixel format is the last one named before "-i" (yuv420p
  // already when the render hands over planar frames).
  const auto before = std::make_reverse_iterator(input);
  const auto format = std::find(before, args.rend(), std::string("-pix_fmt"));
  if (format == args.rend() || format == before) throw std::runtime_error("the encoder's input has no pixel format");
  *(format - 1) = "yuv420p";
  return args;
}

// Runs ffmpeg with `args`, its output and errors dropped; `what` names it
// when it fails.
void run_ffmpeg(const std::vector<std::string>& args, const std::string& what) {
  auto child = spawn({.program = find_ffmpeg().value(), .args = args, .out = Stdio::null, .err = Stdio::null});
  if (!child) throw std::runtime_error(child.error().chain());
  auto status = child->wait();
  if (!status || !status->success()) throw std::runtime_error(what + " failed");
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

struct Case {
  int height;
  Scene scene;
  Layers layers;
  int seconds;
};
std::string case_label(const Case& c) {
  static constexpr const char* kLayerNames[] = {"", " zoom+mask", " zoom+spotlight", " every layer"};
  return fmt::format("{} page {}p{}", c.scene == Scene::still_page ? "still" : "moving", c.height,
                     kLayerNames[static_cast<int>(c.layers)]);
}

// Render ÷ reference in wall and CPU time, the two interleaved; the render's
// stage breakdown of its last run goes to standard error.
void BM_RenderVsReference(benchmark::State& state) {
  ::signal(SIGPIPE, SIG_IGN);
  const Case c{.height = static_cast<int>(state.range(0)), .scene = static_cast<Scene>(state.range(1)),
               .layers = static_cast<Layers>(state.range(2)), .seconds = static_cast<int>(state.range(3))};
  const std::string label = case_label(c);
  try {
    const SessionDir s = session_of(c.seconds, c.height * 16 / 9, c.height, c.scene, c.layers);
    check_layers_visible(s, claimed_layers(c.layers), std::uint64_t(c.seconds) * kFps, label);
    const RenderedPictures pictures(s);
    const std::vector<std::string> args = reference_args(s, pictures.path(), s.path / "reference.mp4");
    // The render's decoder alone, its own command decoding the captured video
    // into /dev/null: the render cannot cost less than the reference plus it.
    const std::vector<std::string> decoding = decoder_args(s.intermediate_path().string(), kFps, 0, "yuv420p");
    Cost reference, render, decoder;
    for (auto _ : state) {
      reference += measure([&] { run_ffmpeg(args, "the reference encoder"); });
      decoder += measure([&] { run_ffmpeg(decoding, "the decoder alone"); });
      const Cost r = measure([&] { run_render(s); });
      render += r;
      state.SetIterationTime(r.wall);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["render_s"] = render.wall / n;
    state.counters["reference_s"] = reference.wall / n;
    state.counters["wall_ratio"] = render.wall / reference.wall;
    state.counters["cpu_ratio"] = render.cpu / reference.cpu;
    // CPU seconds: the reference's encoder; the render's own process and its
    // ffmpeg children (decoder, encoder, sound mix).
    state.counters["reference_cpu"] = reference.cpu / n;
    state.counters["render_own_cpu"] = render.own / n;
    state.counters["render_ffmpeg_cpu"] = (render.cpu - render.own) / n;
    // The lowest CPU ratio any render with this decoder can reach.
    state.counters["decoder_cpu"] = decoder.cpu / n;
    state.counters["floor_cpu_ratio"] = (reference.cpu + decoder.cpu) / reference.cpu;
    state.SetLabel(label);
    std::fprintf(stderr, "%s:\n%s\n", label.c_str(), g_breakdown.c_str());
  } catch (const std::exception& e) {
    g_failed = true;
    state.SkipWithError(e.what());
  }
}
// Args: height, scene (0 still page, 1 moving page), layers (0 none, 1
// zoom+mask, 2 zoom+spotlight, 3 every layer), seconds.
BENCHMARK(BM_RenderVsReference)
    ->ArgNames({"height", "moving", "layers", "s"})
    ->Args({1080, 0, 0, 10})
    ->Args({1080, 1, 0, 10})
    ->Args({1080, 0, 1, 10})
    ->Args({1080, 0, 2, 10})
    ->Args({1080, 0, 3, 10})
    ->Args({1440, 0, 0, 10})
    ->Args({1440, 0, 3, 10})
    ->Args({2160, 0, 0, 5})
    ->Args({2160, 0, 3, 5})
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(2);

// Peak resident memory of one render of a `state.range(0)`-second moving
// page, measured in a fresh process (this program started again with
// "--render-only") so that nothing else of this run counts.
void BM_RenderPeakMemory(benchmark::State& state) {
  SessionDir s = session_of(static_cast<int>(state.range(0)), 1920, 1080, Scene::moving_page);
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

// Sessions through the tool's render phase (render tasks, render shares,
// result lines) in a fresh process of this program ("--render-phase"
// <concurrency> <session dir>...), `concurrency` at a time. Wall and CPU
// seconds of that process and its children, and the peak memory of its
// largest process.
struct PhaseRun {
  double wall = 0, cpu = 0, peak_mb = 0;
};
PhaseRun run_render_phase(const std::vector<SessionDir>& sessions, int concurrency) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args{self, "--render-phase", std::to_string(concurrency)};
  for (const SessionDir& s : sessions) args.push_back(s.path.string());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execv(self.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("the render phase failed");
  return {.wall = std::chrono::duration<double>(Clock::now() - start).count(), .cpu = seconds_of(usage),
          .peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// Four 10 s 1080p sessions of one scene and layer set through the tool's
// render phase: one after another (concurrency 1) and all at once
// (concurrency 4), interleaved over the iterations.
void BM_FourSessionsThroughTheTool(benchmark::State& state) {
  ::signal(SIGPIPE, SIG_IGN);
  const Case c{.height = 1080, .scene = static_cast<Scene>(state.range(0)),
               .layers = static_cast<Layers>(state.range(1)), .seconds = 10};
  const std::string label = "four sessions, " + case_label(c);
  try {
    const SessionDir source = session_of(c.seconds, 1920, 1080, c.scene, c.layers);
    check_layers_visible(source, claimed_layers(c.layers), std::uint64_t(c.seconds) * kFps, label);
    std::vector<SessionDir> sessions;
    for (int i = 0; i < 4; ++i) {
      const std::string name = fmt::format("four-{}-{}", i, source.name);
      SessionDir s{.name = name, .path = fixtures_dir() / name};
      fs::create_directories(s.path);
      fs::copy_file(source.metadata_path(), s.metadata_path(), fs::copy_options::overwrite_existing);
      if (!fs::exists(s.intermediate_path())) fs::create_hard_link(source.intermediate_path(), s.intermediate_path());
      sessions.push_back(s);
    }
    PhaseRun in_a_row, at_once;
    for (auto _ : state) {
      const PhaseRun a = run_render_phase(sessions, 1);
      const PhaseRun b = run_render_phase(sessions, 4);
      in_a_row.wall += a.wall;
      in_a_row.cpu += a.cpu;
      in_a_row.peak_mb = std::max(in_a_row.peak_mb, a.peak_mb);
      at_once.wall += b.wall;
      at_once.cpu += b.cpu;
      at_once.peak_mb = std::max(at_once.peak_mb, b.peak_mb);
      state.SetIterationTime(b.wall);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["in_a_row_s"] = in_a_row.wall / n;
    state.counters["at_once_s"] = at_once.wall / n;
    state.counters["speedup"] = in_a_row.wall / at_once.wall;
    state.counters["in_a_row_cpu"] = in_a_row.cpu / n;
    state.counters["at_once_cpu"] = at_once.cpu / n;
    state.counters["at_once_largest_process_mb"] = at_once.peak_mb;
    state.SetLabel(label);
  } catch (const std::exception& e) {
    g_failed = true;
    state.SkipWithError(e.what());
  }
}
// Args: scene (0 still page, 1 moving page), layers (0 none, 3 every layer).
BENCHMARK(BM_FourSessionsThroughTheTool)
    ->ArgNames({"moving", "layers"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 3})
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

// The tool's render phase over the session directories in argv, at most
// `concurrency` at once; the videos are delivered into each session's
// "delivered" directory and the sessions stay in place.
int render_phase_main(int argc, char** argv) {
  const std::uint64_t concurrency = std::strtoull(argv[2], nullptr, 10);
  std::vector<CompletedSession> completed;
  for (int i = 3; i < argc; ++i) {
    const fs::path dir = argv[i];
    completed.push_back({.session_id = dir.filename().string(),
                         .dir = {.dir = SessionDir{.name = dir.filename().string(), .path = dir}},
                         .out_dir = dir / "delivered"});
  }
  auto ui = std::make_shared<Ui>(false, UiMode{});
  auto status = render_completed_sessions(completed, concurrency, true, ui, pipeline_renderer());
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().chain().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "--render-phase") {
    ::signal(SIGPIPE, SIG_IGN);
    // TAPELOOM_LOG=tapeloom=debug shows when each step of each render ran.
    init_log_output(false);
    return render_phase_main(argc, argv);
  }
  if (const int status = bench::render_only_main(argc, argv); status >= 0) return status;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}
