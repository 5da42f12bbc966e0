#pragma once
// Subtitles from the voice-over lines: each line wrapped into display lines
// of at most 42 characters, grouped into cues of at most two lines that
// prefer to end where a sentence ends, the line's time shared among its cues
// by their length; and the SRT text of the cues.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "render/audio/voiceover.hpp"

namespace tapeloom {

struct SubtitleCue {
  std::string text;  // one or two display lines joined by "\n"
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  bool operator==(const SubtitleCue&) const = default;
};

struct SubtitleParams {
  std::size_t max_lines = 2;
  std::size_t max_line_chars = 42;  // Unicode scalar values
  std::uint64_t base_ms = 700;      // every cue's share before the rest is shared by length
};

// The cues of one spoken line starting at `start_ms` and lasting
// `duration_ms`; none when the text is only white space.
std::vector<SubtitleCue> split_sentences(std::string_view text, std::uint64_t start_ms, std::uint64_t duration_ms,
                                         const SubtitleParams& params);

// Every line's cues in line order, lines starting at frame × 1000 / fps.
std::vector<SubtitleCue> subtitle_cues(std::span<const VoiceoverLine> lines, std::uint32_t fps,
                                       const SubtitleParams& params);

// How `duration_ms` is shared by cues of the given weights (characters
// without line feeds): each gets the smaller of an equal share and `base_ms`,
// the rest goes by weight, and the last cue takes what remains so the lengths
// add up exactly.
std::vector<std::uint64_t> cue_lengths(std::span<const std::uint64_t> weights, std::uint64_t duration_ms,
                                       std::uint64_t base_ms);

// Whether a display line ends a sentence ("!", "?", or a "." that does not
// end an abbreviation or an initial).
bool ends_sentence(std::string_view line);

// The SRT text: numbered cues, "HH:MM:SS,mmm --> HH:MM:SS,mmm", the text and
// a blank line each; line feeds only.
std::string write_srt(std::span<const SubtitleCue> cues);

}  // namespace tapeloom
