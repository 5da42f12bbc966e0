#include "render/audio/audio_output.hpp"

#include <string>
#include <system_error>

#include "core/log.hpp"
#include "render/audio/audio_mix.hpp"
#include "render/audio/subtitles.hpp"
#include "render/video/video_probe.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kLog = "tapeloom::render";

}  // namespace

std::filesystem::path picture_path(const SessionDir& session, const AudioInputs& inputs) {
  return inputs.has_audio ? session.video_only_path() : session.output_video_path();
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
        std::error_code ignored;
        std::filesystem::remove(final_path, ignored);
      }
    }
    if (!mixed) return fail(std::move(mixed.error()).context("failed to mux audio (voiceover + music + sfx)"));
    std::error_code ignored;
    std::filesystem::remove(picture, ignored);
    return {};
  }
  std::error_code ec;
  std::filesystem::rename(picture, final_path, ec);
  if (ec)
    return fail(Error::msg(ec.message()).context("failed to finalize video (no audio clips materialized)"));
  return {};
}

Status write_subtitles(const SessionDir& session, const AudioInputs& inputs) {
  if (inputs.lines.empty() || !inputs.subtitles) return {};
  std::vector<SubtitleCue> cues = subtitle_cues(inputs.lines, inputs.fps, SubtitleParams{});
  if (cues.empty()) return {};
  std::filesystem::path path = session.subtitles_path();
  if (auto written = write_text_file(path, write_srt(cues)); !written)
    return fail(std::move(written.error()).context("failed to write srt"));
  log_info(kLog, "Wrote subtitles: {}", path.string());
  return {};
}

}  // namespace tapeloom
