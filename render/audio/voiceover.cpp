/*
 * Collects the say records of a session and derives from them the clips, ducking intervals and
 * labels, then checks that no line runs into the next. The derived lists run parallel: entry i of
 * each belongs to line i. The lines therefore have to be sorted before any list is built, and not
 * reordered afterwards.
 */
#include "render/audio/voiceover.hpp"

#include <algorithm>

#include "core/numeric.hpp"
#include "core/text.hpp"
#include "render/audio/unicode_props.hpp"

namespace tapeloom {
namespace {

constexpr std::size_t kLabelChars = 30;

// Clips and intervals both go through this, so a line's sound and its ducking start at the same
// millisecond even for a rate of 0.
std::uint32_t at_least_1(std::uint32_t fps) { return fps == 0 ? 1 : fps; }

}  // namespace

std::vector<VoiceoverLine> voiceover_lines(std::span<const MetadataEvent> events) {
  std::vector<VoiceoverLine> lines;
  for (const MetadataEvent& e : events)
    if (const auto* say = std::get_if<events::Say>(&e))
      lines.push_back({say->text, say->audio_path, say->id, say->frame, say->index, say->duration_ms});
  return lines;
}

void sort_voiceover_lines(std::vector<VoiceoverLine>& lines) {
  // Lines equal in both frame and index keep their record order, because the sort is stable.
  std::stable_sort(lines.begin(), lines.end(), [](const VoiceoverLine& a, const VoiceoverLine& b) {
    return a.frame != b.frame ? a.frame < b.frame : a.index < b.index;
  });
}

std::vector<AudioClip> voiceover_clips(std::span<const VoiceoverLine> lines, std::uint32_t fps) {
  std::vector<AudioClip> clips;
  for (const VoiceoverLine& l : lines)
    clips.push_back({.path = l.audio_path, .delay_ms = ms_for_frame(l.frame, at_least_1(fps)),
                     .duration_ms = l.duration_ms});
  return clips;
}

std::vector<VoiceoverInterval> voiceover_intervals(std::span<const VoiceoverLine> lines, std::uint32_t fps) {
  std::vector<VoiceoverInterval> out;
  for (const VoiceoverLine& l : lines) out.push_back({ms_for_frame(l.frame, at_least_1(fps)), l.duration_ms});
  return out;
}

std::vector<std::string> voiceover_labels(std::span<const VoiceoverLine> lines) {
  std::vector<std::string> labels;
  for (const VoiceoverLine& l : lines) {
    if (l.id) {
      labels.push_back(quote_value(*l.id));
      continue;
    }
    std::size_t end = 0;
    // `end` moves by whole characters, so the cut never falls inside a multi-byte one: thirty "é"
    // keep all 60 bytes. Shorter text is quoted whole.
    for (std::size_t n = 0; n < kLabelChars && end < l.text.size(); ++n) next_scalar(l.text, end);
    labels.push_back("#" + std::to_string(l.index) + " \"" + l.text.substr(0, end) + "\"");
  }
  return labels;
}

// Each clip is compared only with its successor, so the clips must be in start order. With starts
// at 1000 and 3000 ms, a first clip of 2500 ms has 2000 available and fails; one of exactly 2000
// fits.
Status check_voiceover_fit(std::span<const AudioClip> clips, std::uint64_t video_ms,
                           std::span<const std::string> labels) {
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const bool last = i + 1 == clips.size();
    std::uint64_t next = last ? video_ms : clips[i + 1].delay_ms;
    // The times are unsigned, so a next start at or before this one has to give 0 here instead of
    // wrapping to a huge gap.
    std::uint64_t available = next > clips[i].delay_ms ? next - clips[i].delay_ms : 0;
    if (available < clips[i].duration_ms) {
      // Without a label the clip's position in the list, counted from 0, stands in; this is not
      // the line's script index.
      std::string label = i < labels.size() ? labels[i] : "#" + std::to_string(i);
      return fail("voiceover " + label + " doesn't fit: needs " + std::to_string(clips[i].duration_ms) +
                  " ms but only " + std::to_string(available) + " ms available before " +
                  (last ? "the end of the recording" : "the next line") +
                  ". Leave more time after this line (e.g. a longer wait).");
    }
  }
  return {};
}

bool subtitles_enabled(std::span<const MetadataEvent> events) {
  for (const MetadataEvent& e : events)
    if (const auto* meta = std::get_if<events::VoiceoverMeta>(&e)) return meta->subtitles;
  return true;
}

}  // namespace tapeloom
