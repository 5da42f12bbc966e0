/*
 * Turns the events and the captured video of a session directory into an encoded file. Events are
 * read first, because the pause ranges, the last frame and the whole render configuration derive
 * from them. The opened decoder then supplies the source size for the compositor, and the
 * compositor supplies canvas and bands for the frame loop. Decoder, compositor and encoder meet in
 * that loop, which runs one compose callback. Each step returns its error at once, so the encoder
 * is spawned only after the inputs and the configuration have passed their checks.
 */
#include "cli/render.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

#include "core/log.hpp"
#include "core/metadata_reader.hpp"
#include "render/canvas.hpp"
#include "render/compositor.hpp"
#include "render/decoder.hpp"
#include "render/ffmpeg.hpp"
#include "render/frame_loop.hpp"
#include "render/remap.hpp"
#include "render/render_config.hpp"
#include "render/render_timings.hpp"
#include "render/video_probe.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kLog = "tapeloom::render";
using Clock = std::chrono::steady_clock;

// Follows symbolic links and counts a directory as existing. A failed stat for another reason,
// such as a parent that may not be searched, also reads as absent.
bool path_exists(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Strict check: besides stray or missing continuation bytes it rejects overlong forms, surrogates
// and values above 0x10ffff. Empty text passes.
bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // The mask strips the length marker from the lead byte. For C3 A9, len is 2 and the mask 0x1f,
    // so cp starts as 3 and becomes 3 << 6 | 0x29 = 0xe9.
    std::uint32_t cp = len == 1 ? c : c & (0x7f >> len);
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = cp << 6 | (cc & 0x3f);
    }
    // Indexed by len: the smallest code point that needs that many bytes. C0 80 decodes to 0,
    // below 0x80, and is refused as overlong.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

// A directory that already exists is no error, so a session can be rendered again into the same
// folders.
Status create_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return {};
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Every record of metadata.jsonl in file order. A line that does not read as
// a record is skipped with a warning naming its line; bytes that are not
// UTF-8 fail the whole file.
Result<std::vector<MetadataEvent>> read_events(const SessionDir& session) {
  std::filesystem::path path = session.metadata_path();
  if (!path_exists(path))
    return fail("metadata.jsonl not found at " + path.string() + ". Run `tapeloom record` first.");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(Error::sys("failed to open " + path.string(), errno).context("failed to read metadata.jsonl"));
  std::vector<MetadataEvent> events;
  std::string line;
  // The number advances on blank and skipped lines too, so a warning names the line as an editor
  // counts it.
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (!is_utf8(line))
      return fail(Error::msg("stream did not contain valid UTF-8").context("failed to read metadata.jsonl"));
    // The view points into `line` and is valid only until the next getline. Trimming also removes
    // the carriage return of CRLF files.
    std::string_view text = trim(line);
    if (text.empty()) continue;
    auto event = read_metadata_event(text);
    if (!event) {
      log_warn(kLog, "Skipping metadata.jsonl line {}: {}", number, event.error().chain());
      continue;
    }
    events.push_back(std::move(*event));
  }
  // getline ends the loop alike at end of file and on a read error; only the bad bit tells them
  // apart, and without this test a partial read would pass as the complete list.
  if (in.bad()) return fail(Error::sys("failed to read " + path.string(), errno).context("failed to read metadata.jsonl"));
  log_info(kLog, "Loaded {} metadata events", events.size());
  return events;
}

}  // namespace

Result<RenderOutput> render_session(const SessionDir& session, const RenderProgress& progress) {
  log_info(kLog, "Rendering session: {}", session.name);

  auto events = read_events(session);
  if (!events) return fail(std::move(events.error()));

  // Pauses are found in the recorded frame numbering, so this must come before the events are
  // remapped.
  std::vector<PauseRange> pauses = pause_ranges(*events, last_event_frame(*events));
  if (!pauses.empty()) {
    std::uint64_t paused = 0;
    for (const PauseRange& r : pauses) paused += r.length();
    log_info(kLog, "Pause/resume: {} range(s), {} frames paused, remapping events", pauses.size(), paused);
    *events = remap_paused_events(*events, pauses);
  }
  // Taken again after the remap: the frame loop gets this value in the numbering without pauses,
  // while `pauses` keeps the recorded numbering.
  const std::uint64_t last_frame = last_event_frame(*events);

  auto assembled = assemble_render_config(*events);
  if (!assembled) return fail(std::move(assembled.error()));
  const GeometryValues& geometry = assembled->geometry;
  // `geometry` and `config` refer into `assembled`, which therefore has to live until the render
  // ends.
  ProjectConfig& config = assembled->project;

  std::filesystem::path source = session.intermediate_path();
  if (!path_exists(source))
    return fail("intermediate.mov not found at " + source.string() + ". Run `tapeloom record` first.");
  if (!is_utf8(source.native())) return fail("invalid intermediate.mov path");
  auto decoder = VideoDecoder::open(source.native(), geometry.capture_fps);
  if (!decoder) return fail(std::move(decoder.error()).context("failed to open intermediate.mov"));
  log_info(kLog, "Source video: {}x{}, {} frames, {:.1f} fps", decoder->width, decoder->height, decoder->frame_count,
           decoder->fps);

  if (auto s = create_dir(session.chrome_dir()); !s) return fail(std::move(s.error()));
  if (!is_utf8(session.chrome_dir().native())) return fail("invalid chrome dir path");
  SourceGeometry source_geometry{.width = decoder->width, .height = decoder->height,
                                 .scale_factor = geometry.scale_factor, .crop_insets = geometry.crop_insets};
  // Viewport and inner size are optional in the metadata; when one is absent, its fields keep the
  // defaults of SourceGeometry.
  if (geometry.viewport) {
    source_geometry.viewport_width = geometry.viewport->width;
    source_geometry.viewport_height = geometry.viewport->height;
  }
  if (geometry.inner_size) {
    source_geometry.inner_width = geometry.inner_size->width;
    source_geometry.inner_height = geometry.inner_size->height;
  }
  auto compositor = Compositor::create(config, source_geometry);
  if (!compositor) return fail(std::move(compositor.error()));
  log_info(kLog, "Render cache built (background, chrome, cursors pre-computed)");
  // The canvas size comes from the compositor and may differ from the output size; the frame loop
  // is given the output size separately.
  const std::uint32_t canvas_width = compositor->canvas_width();
  const std::uint32_t canvas_height = compositor->canvas_height();

  if (auto valid = config.validate(); !valid)
    return fail(Error::msg(valid.error().message()).context("config validation failed"));
  const OutputConfig& out = config.output;
  if (canvas_width != out.width || canvas_height != out.height)
    log_info(kLog, "Project: {}x{} virtual display → {}x{} output @ {} fps", canvas_width, canvas_height, out.width,
             out.height, out.fps);
  else
    log_info(kLog, "Project: {}x{} @ {} fps", out.width, out.height, out.fps);
  log_info(kLog, "Scale factor: {}", shortest_decimal(geometry.scale_factor));

  if (auto s = create_dir(session.output_dir()); !s) return fail(std::move(s.error()));
  std::filesystem::path target = session.output_video_path();
  if (!is_utf8(target.native())) return fail("invalid output path");
  EncoderSettings settings{.codec = out.codec, .preset = out.preset, .width = out.width, .height = out.height,
                           .fps = out.fps, .quality = out.quality, .provenance = out.provenance};
  auto encoder = FfmpegEncoder::spawn(settings, target.native());
  if (!encoder) return fail(std::move(encoder.error()).context("failed to start FFmpeg encoder"));
  log_info(kLog, "Encoding to: {}", target.native());
  // The clock starts after the encoder is spawned, so the total covers the frame loop and the
  // flush but not reading metadata, opening the source or building the compositor.
  const auto started = Clock::now();

  RenderTimings timings;
  CompositeTimings composite_timings{};
  // The frame index is ignored. The callback holds references to locals, so it may not be kept
  // beyond this function; composite_timings is the one object handed to every call and is reported
  // after the loop.
  ComposeFrame compose = [&](const Canvas& frame, std::uint64_t, Canvas& canvas) {
    return compositor->compose_frame(FrameInputs{.frame = frame}, canvas, composite_timings);
  };
  FrameLoopSetup setup{.pauses = pauses, .last_event_frame = last_frame, .output_width = out.width,
                       .output_height = out.height, .progress = &progress, .bands = compositor->bands()};
  auto frames = run_frame_loop(*decoder, *encoder, setup, compose, timings);
  if (!frames) return fail(std::move(frames.error()));

  auto flush_start = Clock::now();
  // finish() consumes the encoder, so nothing may use it afterwards. The output counts as complete
  // only once this succeeds; the flush time is taken before the result is looked at.
  auto finished = std::move(*encoder).finish();
  timings.encode_flush = Clock::now() - flush_start;
  if (!finished) return fail(std::move(finished.error()).context("FFmpeg encoder failed"));

  timings.total = Clock::now() - started;
  log_info(kLog, "{}", render_timing_report(timings, *frames));
  log_info(kLog, "{}", composite_breakdown_report(composite_timings, *frames));

  RenderOutput result{.output_path = target, .width = out.width, .height = out.height, .fps = out.fps};
  std::error_code ec;
  // The video is already finished here, so a failed size query leaves size at 0 instead of failing
  // the render.
  auto size = std::filesystem::file_size(target, ec);
  if (!ec) result.size = size;
  return result;
}

}  // namespace tapeloom
