#pragma once
// Voice-over lines: the spoken lines of a session in speaking order, as clips
// for the mix, as the intervals the music ducks under, and the check that
// every line ends before the next one starts.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/metadata_event.hpp"
#include "render/audio/audio_mix.hpp"

namespace tapeloom {

struct VoiceoverLine {
  std::string text;
  std::string audio_path;
  std::optional<std::string> id;
  std::uint64_t frame = 0;  // where the line starts
  std::uint32_t index = 0;  // the line's number within the script
  std::uint64_t duration_ms = 0;
  bool operator==(const VoiceoverLine&) const = default;
};

// (start_ms, duration_ms) of one line on the output timeline.
struct VoiceoverInterval {
  std::uint64_t start_ms = 0;
  std::uint64_t duration_ms = 0;
  bool operator==(const VoiceoverInterval&) const = default;
};

// Every say record in record order.
std::vector<VoiceoverLine> voiceover_lines(std::span<const MetadataEvent> events);
// Stable sort by frame, then index.
void sort_voiceover_lines(std::vector<VoiceoverLine>& lines);

// One clip per line at its start (frame × 1000 / fps), no fades, 0 dB, pitch 1.
std::vector<AudioClip> voiceover_clips(std::span<const VoiceoverLine> lines, std::uint32_t fps);
std::vector<VoiceoverInterval> voiceover_intervals(std::span<const VoiceoverLine> lines, std::uint32_t fps);
// The id, or `#<index> "<first 30 characters>"`.
std::vector<std::string> voiceover_labels(std::span<const VoiceoverLine> lines);

// Fails for the first clip longer than the time before the next clip (or the
// end of the picture, `video_ms`, for the last; its error then names the end
// of the recording instead of the next line).
Status check_voiceover_fit(std::span<const AudioClip> clips, std::uint64_t video_ms,
                           std::span<const std::string> labels);

// The `subtitles` member of the first voiceover_meta record; on without one.
bool subtitles_enabled(std::span<const MetadataEvent> events);

}  // namespace tapeloom
