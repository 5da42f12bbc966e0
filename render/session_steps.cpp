/*
 * Carries out the stages of a render, each handing its result to the next. Events are read and
 * moved onto output frame numbers, the decoder's frame size shapes the compositor, and the
 * compositor's layout in turn sizes the assets. The frame loop then joins them: for a frame, one
 * callback plans the inputs and another composes the picture from them. The encoder's output file
 * is owned by a guard object that deletes it unless it is told to keep it, so an early return on
 * failure needs no cleanup of its own.
 */
#include "render/session_steps.hpp"

#include <sys/stat.h>

#include <chrono>
#include <system_error>
#include <utility>

#include "core/ctrl_c_paths.hpp"
#include "core/log.hpp"
#include "core/metadata_reader.hpp"
#include "core/text.hpp"
#include "render/background/background_frame.hpp"
#include "render/frame_loop.hpp"
#include "render/frame_plan.hpp"
#include "render/remap.hpp"
#include "render/video/video_probe.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kLog = "tapeloom::render";
using Clock = std::chrono::steady_clock;

bool path_exists(const std::filesystem::path& p) {
  struct stat st {};
  // A failed stat of whatever cause, a denied directory included, reads as a missing file.
  return ::stat(p.c_str(), &st) == 0;
}

Status create_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  // A directory that already exists is not an error here, so rendering a session again passes.
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return {};
}

// Every record of metadata.jsonl in file order. A line that does not read as
// a record (not UTF-8, too long, not a record) is skipped with a warning
// naming its line.
Result<std::vector<MetadataEvent>> read_events(const SessionDir& session) {
  std::filesystem::path path = session.metadata_path();
  if (!path_exists(path))
    return fail("metadata.jsonl not found at " + path.string() + ". Run `tapeloom record` first.");
  auto file = read_metadata_file(path);
  if (!file) return fail(std::move(file.error()).context("failed to read metadata.jsonl"));
  for (const SkippedMetadataLine& skipped : file->skipped)
    log_warn(kLog, "Skipping metadata.jsonl line {}: {}", skipped.line_number, skipped.error);
  log_info(kLog, "Loaded {} metadata events", file->events.size());
  // The move is spelled out because a member of a local is not moved implicitly on return; without
  // it the whole vector would be copied.
  return std::move(file->events);
}

}  // namespace

Result<SessionEvents> load_session_events(const SessionDir& session) {
  auto events = read_events(session);
  if (!events) return fail(std::move(events.error()));
  SessionEvents s;
  s.events = std::move(*events);
  // Pauses are found on the captured frame numbers, so this must come before the remapping below
  // replaces them.
  s.pauses = pause_ranges(s.events, last_event_frame(s.events));
  if (!s.pauses.empty()) {
    std::uint64_t paused = 0;
    for (const PauseRange& r : s.pauses) paused += r.length();
    log_info(kLog, "Pause/resume: {} range(s), {} frames paused, remapping events", s.pauses.size(), paused);
    s.events = remap_paused_events(s.events, s.pauses);
  }
  // Measured again because the remapping changes frame numbers; the value used for the pauses
  // would still count paused frames.
  s.last_frame = last_event_frame(s.events);
  return s;
}

Result<VideoDecoder> open_source_video(const SessionDir& session, const GeometryValues& geometry) {
  std::filesystem::path source = session.intermediate_path();
  if (!path_exists(source))
    return fail("intermediate.mov not found at " + source.string() + ". Run `tapeloom record` first.");
  if (!is_valid_utf8(source.native())) return fail("invalid intermediate.mov path");
  // The rate comes from the geometry record, not from the output section, whose rate may differ.
  auto decoder = VideoDecoder::open(source.native(), geometry.capture_fps);
  if (!decoder) return fail(std::move(decoder.error()).context("failed to open intermediate.mov"));
  log_info(kLog, "Source video: {}x{}, {} frames, {:.1f} fps", decoder->width, decoder->height, decoder->frame_count,
           decoder->fps);
  return decoder;
}

Result<Compositor> make_compositor(const SessionDir& session, const RenderConfig& config,
                                   const VideoDecoder& decoder, SessionAssets& assets) {
  // Steps follow their dependencies: the compositor needs the decoder's frame size, and the assets
  // need the layout that the compositor worked out. On failure `assets` is left as the caller
  // passed it.
  if (auto s = create_dir(session.chrome_dir()); !s) return fail(std::move(s.error()));
  if (!is_valid_utf8(session.chrome_dir().native())) return fail("invalid chrome dir path");
  const GeometryValues& geometry = config.geometry;
  const SourceGeometry source = source_geometry(geometry, decoder.width, decoder.height);
  auto compositor = Compositor::create(config.project, source);
  if (!compositor) return fail(std::move(compositor.error()));
  assets = load_session_assets(config.project, compositor->layout());
  log_info(kLog, "Render cache built (background, chrome, cursors pre-computed)");
  return compositor;
}

EncoderSettings encoder_settings(const OutputConfig& out, std::uint32_t threads, std::uint32_t lookahead) {
  return {.codec = out.codec, .preset = out.preset, .width = out.width, .height = out.height, .fps = out.fps,
          .quality = out.quality, .provenance = out.provenance, .threads = threads, .lookahead = lookahead};
}

Result<StartedEncoder> start_encoder(const SessionDir& session, const OutputConfig& out,
                                     std::filesystem::path target, std::uint32_t threads,
                                     std::uint32_t lookahead) {
  // The directory has to exist before the encoder is spawned, as the encoder creates its file in
  // it.
  if (auto s = create_dir(session.output_dir()); !s) return fail(std::move(s.error()));
  if (!is_valid_utf8(target.native())) return fail("invalid output path");
  // The path is only read here; it is moved into the guard further down, so nothing after that
  // move may use `target`.
  auto encoder = FfmpegEncoder::spawn(encoder_settings(out, threads, lookahead), target.native());
  if (!encoder) return fail(std::move(encoder.error()).context("failed to start FFmpeg encoder"));
  log_info(kLog, "Encoding to: {}", target.native());
  return StartedEncoder(std::move(*encoder), std::move(target));
}

StartedEncoder::StartedEncoder(FfmpegEncoder e, std::filesystem::path t)
    : encoder(std::move(e)), target(std::move(t)) {
  // Registers the member, since the parameter has been moved from by now.
  remove_on_ctrl_c(target);
}

// Ownership of the file passes along: the source's flag becomes false, so its destructor neither
// deletes the file nor withdraws the Ctrl-C entry, which stays in force for the new object.
StartedEncoder::StartedEncoder(StartedEncoder&& other) noexcept
    : encoder(std::move(other.encoder)),
      target(std::move(other.target)),
      owns_target_(std::exchange(other.owns_target_, false)) {}

StartedEncoder::~StartedEncoder() {
  if (!owns_target_) return;
  // ffmpeg may still be writing: it ends before its file goes.
  { FfmpegEncoder ending = std::move(encoder); }
  // A file that is missing or cannot be removed is ignored, as a destructor has no way to report
  // it. The Ctrl-C entry is withdrawn last, so an interrupt during the removal still finds the
  // path registered.
  std::error_code ignored;
  std::filesystem::remove(target, ignored);
  forget_on_ctrl_c(target);
}

void StartedEncoder::keep() {
  // The exchange makes a second call do nothing, and the destructor then returns at once.
  if (std::exchange(owns_target_, false)) forget_on_ctrl_c(target);
}

Result<std::uint64_t> render_frames(const SessionFrames& s, VideoDecoder& decoder, FfmpegEncoder& encoder,
                                    const RenderProgress& progress, RenderTimings& timings,
                                    CompositeTimings& composite_timings) {
  const OutputConfig& out = s.config.output;
  Compositor& compositor = s.compositor;
  SessionBackground background =
      SessionBackground::start(s.tracks.background, compositor.canvas_width(), compositor.canvas_height(),
                               compositor.row_bands(), s.gpu);
  // The first keyframe is the session's own background, already drawn.
  if (!s.tracks.background.empty())
    background.reuse_cpu_drawing(s.tracks.background.front().key, compositor.background());

  // `plan` lives across frames and carries planning state from one to the next. `inputs` is shared
  // by the two callbacks below: prepare fills it and compose completes it, so a frame must be
  // prepared before it is composed.
  PlanState plan;
  FrameInputs inputs;
  FrameLoopSetup setup{.pauses = s.events.pauses, .last_event_frame = s.events.last_frame,
                       .output_width = out.width, .output_height = out.height, .progress = &progress,
                       .bands = compositor.row_bands()};
  setup.prepare = [&](std::uint64_t f) {
    // This assignment replaces the whole of `inputs`, so the background fields have to be set
    // after it.
    inputs = plan_frame(s.tracks, f, plan, s.assets);
    inputs.background = background.at(s.tracks.background, f, out.fps);
    inputs.background_version = background.version();
  };
  ComposeFrame compose = [&](const SourceFrame& frame, std::uint64_t, Canvas& canvas) {
    // Only the decoded picture and what describes it are added here; the rest was planned by
    // prepare, which is why the frame number goes unused.
    inputs.frame = frame.image;
    inputs.writable_frame = frame.writable;
    inputs.frame_versions = frame.versions;
    if (auto st = compositor.compose_frame(inputs, s.assets, canvas, composite_timings); !st)
      return Result<Composed>(fail(std::move(st.error())));
    // Tells the loop whether the canvas was drawn anew or repeats the previous picture.
    return Result<Composed>(compositor.repeated_last() ? Composed::repeated : Composed::drawn);
  };
  // The callbacks hold references to locals of this function, so they are valid only until it
  // returns.
  auto frames = run_frame_loop(decoder, encoder, setup, compose, timings);
  // An empty file would pass for a video.
  if (frames && *frames == 0) {
    std::uint64_t paused = 0;
    for (const PauseRange& r : s.events.pauses) paused += r.length();
    // Pauses can reach past the end of the video, so the figure is capped: with 10 frames decoded
    // and 12 paused the text says 10 of them.
    return fail(fmt::format("no frames to render: {} frames decoded, {} of them paused", decoder.frames_read,
                            std::min(paused, decoder.frames_read)));
  }
  return frames;
}

Status finish_video(FfmpegEncoder&& encoder, const std::filesystem::path& target, std::uint64_t frames,
                    RenderTimings& timings) {
  auto flush_start = Clock::now();
  auto finished = std::move(encoder).finish();
  // Taken before the check of the file, so the flush time covers ending the encoder and waiting
  // for it, but not the check.
  timings.encode_flush = Clock::now() - flush_start;
  // The file is checked only when the encoder ended well; otherwise the encoder's own error is the
  // one reported.
  if (finished) finished = check_written_video(target.string(), frames);
  if (!finished) return fail(std::move(finished.error()).context("FFmpeg encoder failed"));
  return {};
}

RenderOutput render_output(const std::filesystem::path& path, const OutputConfig& out) {
  RenderOutput result{.output_path = path, .width = out.width, .height = out.height, .fps = out.fps};
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // On failure file_size returns the largest value of its type, so the result is stored only
  // without an error and the size otherwise stays 0.
  if (!ec) result.size = size;
  return result;
}

}  // namespace tapeloom
