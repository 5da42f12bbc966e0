#include "render/render_session.hpp"

#include <algorithm>
#include <chrono>
#include <future>

#include "core/log.hpp"
#include "render/audio/audio_output.hpp"
#include "render/background/background_frame.hpp"
#include "render/background/bg_timeline.hpp"
#include "render/render_config.hpp"
#include "render/session_assets.hpp"
#include "render/session_steps.hpp"
#include "render/session_tracks.hpp"

namespace tapeloom {

Result<RenderOutput> render_session(const SessionDir& session, const RenderProgress& progress,
                                    const RenderShare& share) {
  constexpr std::string_view kLog = "tapeloom::render";
  log_info(kLog, "Rendering session: {}", session.name);

  auto events = load_session_events(session);
  if (!events) return fail(std::move(events.error()));
  auto config = assemble_render_config(events->events);
  if (!config) return fail(std::move(config.error()));
  const OutputConfig& out = config->project.output;
  // Whether the background changes is known from the events alone: its GPU
  // renderer opens beside the steps up to the frame loop.
  std::vector<BgKeyframe> background = build_bg_timeline(events->events, config->project.background, out.fps);
  GpuBackgroundOpening gpu =
      GpuBackgroundOpening::start(background, out.effective_width(), out.effective_height());
  // Sound is timed by the rate the picture is written at, so that a sound
  // plays where its frame is shown when that rate differs from the capture's.
  // Its files are probed beside the steps up to the encoder, and nothing
  // reads `audio` until then.
  AudioInputs audio = plan_audio_inputs(events->events, out.fps);
  auto sounds_probed = std::async(std::launch::async, [&audio, &events] {
    return audio.has_audio ? probe_sound_files(audio, events->events) : Status{};
  });
  auto decoder = open_source_video(session, config->geometry);
  if (!decoder) return fail(std::move(decoder.error()));
  SessionAssets assets;
  auto compositor = make_compositor(session, *config, *decoder, assets);
  if (!compositor) return fail(std::move(compositor.error()));
  auto tracks = build_session_tracks(events->events, events->last_frame, compositor->layout(), *config, &assets);
  if (!tracks) return fail(std::move(tracks.error()));
  tracks->background = std::move(background);
  load_overlay_assets(assets, *tracks, compositor->layout());

  if (auto probed = sounds_probed.get(); !probed) return fail(std::move(probed.error()));
  // The picture is at most every captured frame long, the paused ones
  // included: a mix planned for it holds every sound the real one can.
  const std::uint64_t most_frames = std::max(decoder->frame_count, events->last_frame + 1);
  if (auto fits = check_mix_open_files(audio, events->events, most_frames); !fits) return fail(std::move(fits.error()));

  auto encoder = start_encoder(session, out, picture_path(session, audio), share.encoder_threads,
                              share.encoder_lookahead);
  if (!encoder) return fail(std::move(encoder.error()));
  const auto started = std::chrono::steady_clock::now();

  RenderTimings timings;
  CompositeTimings composite_timings{};
  auto frames = render_frames({.events = *events, .config = config->project, .compositor = *compositor,
                               .assets = assets, .tracks = *tracks, .gpu = &gpu},
                              *decoder, encoder->encoder, progress, timings,
                              composite_timings);
  if (!frames) return fail(std::move(frames.error()));
  if (auto finished = finish_video(std::move(encoder->encoder), encoder->target, *frames, timings); !finished)
    return fail(std::move(finished.error()));
  encoder->keep();
  if (auto mixed = mix_audio(session, audio, events->events, *frames, out.provenance); !mixed)
    return fail(std::move(mixed.error()));
  if (auto written = write_subtitles(session, audio); !written) return fail(std::move(written.error()));

  timings.total = std::chrono::steady_clock::now() - started;
  log_info(kLog, "{}", render_timing_report(timings, *frames));
  log_info(kLog, "{}", composite_breakdown_report(composite_timings, *frames));
  return render_output(session.output_video_path(), out);
}

}  // namespace tapeloom
