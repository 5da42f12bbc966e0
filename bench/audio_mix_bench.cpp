// The sound mix of a session with thousands of clicks: a click manifest over
// N clicks spread evenly over 300 s (3000 clicks: one every 100 ms), mixed
// under a 64x48 picture of 301 s by the one ffmpeg run of the render, with
// pitch and level variation of 5 % and 2 dB (BM_ClickMix) or without (BM_PlainClickMix). Two
// clicks, at 0 and 300 s, are the floor: a sound track of 300 s encoded as
// AAC, which any session of that length with sound pays. Each iteration is
// one whole mix; "ffmpeg_MB" is the largest peak resident memory of a child
// so far, so run one benchmark per process for the mix's own figure.
//
//   audio_mix_bench --benchmark_filter='^BM_ClickMix/3000/'
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "render/audio/audio_mix.hpp"
#include "render/audio/sfx.hpp"
#include "render/audio/sound_probe.hpp"

namespace {

using namespace tapeloom;

constexpr std::uint64_t kSpreadMs = 300'000;
constexpr std::uint64_t kVideoMs = kSpreadMs + 1000;
constexpr std::uint32_t kFps = 30;

struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path video, click;
  Fixture() {
    dir = std::filesystem::temp_directory_path() / fmt::format("tapeloom-audio-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    video = dir / "video_only.mp4";
    click = dir / "click.wav";
    const double seconds = static_cast<double>(kVideoMs) / 1000.0;
    std::string cmd = fmt::format(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate={}:duration={} -c:v libx264 -preset ultrafast "
        "-pix_fmt yuv420p '{}' && ffmpeg -v error -y -f lavfi -i 'sine=f=3000:d=0.05' -ac 2 '{}'",
        kFps, seconds, video.string(), click.string());
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

void click_mix(benchmark::State& state, float variation_pitch, float variation_gain_db) {
  const auto clicks = static_cast<std::uint64_t>(state.range(0));
  static Fixture f;
  std::vector<MetadataEvent> events;
  for (std::uint64_t i = 0; i < clicks; ++i)
    events.push_back(
        events::Action{.frame = i * kSpreadMs / std::max<std::uint64_t>(clicks - 1, 1) * kFps / 1000,
                       .action = "click", .selector = "b"});
  std::vector<SfxManifestEntry> entries{
      {.verb = "click", .path = f.click.string(), .duration_ms = 50, .volume = 1.0f,
       .variation_pitch = variation_pitch, .variation_gain = variation_gain_db}};
  SfxCues cues = build_sfx_cues(events, entries, kVideoMs, kFps);
  auto length = probe_sound_file(f.click.string());
  if (!length) std::abort();
  for (AudioClip& c : cues.clips) c.source_seconds = length->seconds;
  for (auto _ : state) {
    auto mixed = mux_tracks(f.video, cues.clips, {}, f.dir / "out.mp4", false, kVideoMs);
    if (!mixed) {
      state.SkipWithError(mixed.error().chain().c_str());
      break;
    }
  }
  state.counters["clicks"] = static_cast<double>(clicks);
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);
  state.counters["ffmpeg_MB"] = static_cast<double>(children.ru_maxrss) / 1024.0;
}

void BM_ClickMix(benchmark::State& state) { click_mix(state, 0.05f, 2.0f); }
void BM_PlainClickMix(benchmark::State& state) { click_mix(state, 0.0f, 0.0f); }
BENCHMARK(BM_ClickMix)
    ->Arg(2)->Arg(300)->Arg(1000)->Arg(3000)->Arg(10000)->Arg(30000)->Arg(100000)
    ->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PlainClickMix)
    ->Arg(1000)->Arg(3000)->Arg(10000)->Arg(30000)->Arg(100000)
    ->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
