/*
 * Decides where a session's picture is rendered and turns it into the final video, with a subtitle
 * file beside the sound. With audio, the picture goes to a separate picture-only path, and
 * mix_audio either muxes sound onto it or renames it to the output path. Without audio it is
 * rendered straight to the output path and the mixing steps do nothing. The open-file check builds
 * the same plan from the same inputs as the mix, so it can run ahead of it.
 */
#include "render/audio/audio_output.hpp"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "render/audio/audio_mix.hpp"
#include "render/audio/subtitles.hpp"
#include "render/video/video_probe.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kLog = "tapeloom::render";

}  // namespace

// Must agree with mix_audio, which reads video_only_path() when has_audio is set and otherwise
// expects nothing to be left to do.
std::filesystem::path picture_path(const SessionDir& session, const AudioInputs& inputs) {
  return inputs.has_audio ? session.video_only_path() : session.output_video_path();
}

Status check_mix_open_files(const AudioInputs& inputs, std::span<const MetadataEvent> events, std::uint64_t frames) {
  if (!inputs.has_audio) return {};
  auto plan = plan_audio_mix(inputs, events, frames);
  // A plan that fails is not reported here; mix_audio plans again and returns that error.
  if (!plan) return {};
  const std::size_t files = mix_open_files(plan->clips, plan->segments);
  // Needing exactly the limit passes: with a limit of 100, 100 files are accepted and 101 refused.
  if (const std::size_t limit = sound_file_limit(); files > limit)
    return fail(fmt::format("the mix opens {} sound files at once ({} distinct; a mix of more than {} clips reads each "
                            "again in every group of clips that plays it), more than the {} it can open (open-file "
                            "limit {}): use fewer distinct files, or raise the limit (ulimit -n)",
                            files, mix_inputs(plan->clips, plan->segments).size(), kMaxGroupSounds, limit,
                            open_file_limit().value_or(0)));
  return {};
}

Status mix_audio(const SessionDir& session, const AudioInputs& inputs, std::span<const MetadataEvent> events,
                 std::uint64_t frames, bool provenance) {
  if (!inputs.has_audio) return {};
  auto plan = plan_audio_mix(inputs, events, frames);
  if (!plan) return fail(std::move(plan.error()));
  for (const std::string& warning : plan->warnings) log_warn(kLog, "{}", warning);

  const std::filesystem::path picture = session.video_only_path();
  const std::filesystem::path final_path = session.output_video_path();
  if (!plan->clips.empty() || !plan->segments.empty()) {
    auto mixed = mux_tracks(picture, plan->clips, plan->segments, final_path, provenance, plan->video_ms);
    // ffmpeg may end well and still leave a file cut short (a full disk as
    // it writes the index): only a file holding the whole picture counts.
    if (mixed) {
      mixed = check_written_video(final_path.string(), frames);
      if (!mixed) {
        // mux_tracks keeps its output when ffmpeg ends well, so a file failing the probe is
        // removed here. The picture-only file stays.
        std::error_code ignored;
        std::filesystem::remove(final_path, ignored);
      }
    }
    if (!mixed) return fail(std::move(mixed.error()).context("failed to mux audio (voiceover + music + sfx)"));
    std::error_code ignored;
    // Reached only once the output is verified; failing to delete the picture does not fail the
    // mix.
    std::filesystem::remove(picture, ignored);
    return {};
  }
  // Audio was requested but the plan holds no sounds, so the picture itself becomes the output.
  std::error_code ec;
  std::filesystem::rename(picture, final_path, ec);
  if (ec)
    return fail(Error::msg(ec.message()).context("failed to finalize video (no audio clips materialized)"));
  return {};
}

Status write_subtitles(const SessionDir& session, const AudioInputs& inputs) {
  if (inputs.lines.empty() || !inputs.subtitles) return {};
  std::vector<SubtitleCue> cues = subtitle_cues(inputs.lines, inputs.fps, SubtitleParams{});
  // No cues means success with no file written.
  if (cues.empty()) return {};
  std::filesystem::path path = session.subtitles_path();
  if (auto written = write_text_file(path, write_srt(cues)); !written)
    return fail(std::move(written.error()).context("failed to write srt"));
  log_info(kLog, "Wrote subtitles: {}", path.string());
  return {};
}

}  // namespace tapeloom
