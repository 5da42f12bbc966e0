/*
 * Turns spoken lines into timed subtitle cues and prints them as SRT. subtitle_cues places each
 * voice-over line on the output timeline and hands its text to split_sentences, which wraps the
 * words into display lines, groups those into cues and asks cue_lengths how long each cue stays
 * up. write_srt numbers the finished cues in the order it is given. Nothing is kept between calls.
 */
#include "render/audio/subtitles.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/numeric.hpp"
#include "render/audio/audio_time.hpp"
#include "render/audio/unicode_props.hpp"

namespace tapeloom {
namespace {

// Entries are lower case and without the final dot, because ends_sentence strips and lowers a word
// before looking it up. Forms with a dot inside, such as "e.g.", are turned away earlier and need
// no entry.
constexpr std::array<std::string_view, 16> kAbbreviations{
    "mr", "ms", "dr", "sr", "jr", "st", "vs", "eg", "ie", "mrs", "etc", "vol", "fig", "prof", "dept", "approx",
};

// The words of `text`, split at runs of white space.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0, word_start = std::string_view::npos;
  while (i < text.size()) {
    // next_scalar moves `i` past the character, so its first byte is remembered here; a word
    // starts or ends at that byte.
    std::size_t at = i;
    bool space = is_white_space(next_scalar(text, i));
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

// The last scalar value of `text` that is not white space; 0 when none.
char32_t last_visible(std::string_view text) {
  char32_t last = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = next_scalar(text, i);
    if (!is_white_space(c)) last = c;
  }
  return last;
}

// Each unit is the remainder of the one above: 3723004 ms gives 1 h, then 123004 ms gives 2 min,
// then 3 s and 4 ms, so "01:02:03,004". Two digits are a minimum, so 100 hours print as three.
std::string srt_time(std::uint64_t ms) {
  return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3600000, ms % 3600000 / 60000, ms % 60000 / 1000, ms % 1000);
}

}  // namespace

bool ends_sentence(std::string_view line) {
  char32_t last = last_visible(line);
  if (last == U'!' || last == U'?') return true;
  if (last != U'.') return false;
  std::vector<std::string_view> words = words_of(line);
  // The list can't be empty here: a visible "." was found, so there is at least one word.
  std::string_view word = words.back();
  while (!word.empty() && word.back() == '.') word.remove_suffix(1);
  // A bare "..." leaves nothing, and "e.g." leaves "e.g" with its inner dot; neither counts as a
  // sentence end.
  if (word.empty() || word.find('.') != std::string_view::npos) return false;
  std::size_t letters = 0;
  for (std::size_t i = 0; i < word.size();)
    if (is_alphabetic(next_scalar(word, i))) ++letters;
  // One letter is an initial ("J."), and a number such as "12." has no letters at all.
  if (letters < 2) return false;
  std::string lowered(word);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::find(kAbbreviations.begin(), kAbbreviations.end(), lowered) == kAbbreviations.end();
}

std::vector<SubtitleCue> split_sentences(std::string_view text, std::uint64_t start_ms, std::uint64_t duration_ms,
                                         const SubtitleParams& params) {
  std::vector<std::string_view> words = words_of(text);
  if (words.empty()) return {};

  std::vector<std::string> lines;
  std::size_t line_chars = 0;
  for (std::string_view w : words) {
    std::size_t n = scalar_count(w);
    // The 1 is the joining space. With a limit of 42, a line of 36 takes a word of 5 (36 + 1 + 5)
    // but not one of 6. A single word over the limit is never broken and gets a line to itself.
    if (!lines.empty() && line_chars + 1 + n <= params.max_line_chars) {
      lines.back().append(" ").append(w);
      line_chars += 1 + n;
    } else {
      lines.emplace_back(w);
      line_chars = n;
    }
  }

  std::vector<std::string> texts;
  std::vector<std::uint64_t> weights;
  std::string group;
  std::size_t group_lines = 0;
  std::uint64_t group_weight = 0;
  auto close = [&] {
    texts.push_back(std::move(group));
    weights.push_back(group_weight);
    // A moved-from string has no specified content, so it must be emptied before the next group is
    // appended to it.
    group.clear();
    group_lines = 0;
    group_weight = 0;
  };
  for (const std::string& line : lines) {
    if (group_lines > 0) group += "\n";
    group += line;
    ++group_lines;
    group_weight += scalar_count(line);
    // Only the end of a display line is tested, so a sentence that stops in mid-line doesn't close
    // the cue.
    if (group_lines >= params.max_lines || ends_sentence(line)) close();
  }
  if (group_lines > 0) close();

  std::vector<std::uint64_t> lengths = cue_lengths(weights, duration_ms, params.base_ms);
  std::vector<SubtitleCue> cues;
  std::uint64_t at = start_ms;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    cues.push_back({std::move(texts[i]), at, add_ms(at, lengths[i])});
    at = add_ms(at, lengths[i]);
  }
  return cues;
}

std::vector<std::uint64_t> cue_lengths(std::span<const std::uint64_t> weights, std::uint64_t duration_ms,
                                       std::uint64_t base_ms) {
  const std::uint64_t n = weights.size();
  // No cues give no lengths and a single cue takes everything; this also keeps the division by `n`
  // below away from zero.
  if (n <= 1) return std::vector<std::uint64_t>(n, duration_ms);
  std::uint64_t total = 0;
  for (std::uint64_t w : weights) total = add_ms(total, w);
  if (total == 0) total = 1;
  // With weights 30 and 10, 3000 ms and a base of 700, the base stays 700 and 1600 ms are left;
  // the first cue gets 1200 + 700 = 1900 and the last 1100. With only 1000 ms the base drops to
  // 500 and nothing is left to share.
  const std::uint64_t base = std::min(duration_ms / n, base_ms);
  const std::uint64_t rest = duration_ms - base * n;
  std::vector<std::uint64_t> lengths;
  std::uint64_t used = 0;
  for (std::uint64_t i = 0; i + 1 < n; ++i) {
    // The product may exceed 64 bits, hence the wider type. Rounding down keeps the shares within
    // `rest`, and the last cue picks up the lost fractions.
    auto share = static_cast<std::uint64_t>(static_cast<unsigned __int128>(weights[i]) * rest / total);
    lengths.push_back(share + base);
    used += share + base;
  }
  lengths.push_back(duration_ms - used);
  return lengths;
}

std::vector<SubtitleCue> subtitle_cues(std::span<const VoiceoverLine> lines, std::uint32_t fps,
                                       const SubtitleParams& params) {
  const std::uint32_t rate = fps == 0 ? 1 : fps;
  std::vector<SubtitleCue> cues;
  // Lines are taken as they come, so they must already be in speaking order for the cues to be.
  for (const VoiceoverLine& l : lines)
    for (SubtitleCue& c : split_sentences(l.text, ms_for_frame(l.frame, rate), l.duration_ms, params))
      cues.push_back(std::move(c));
  return cues;
}

// A blank line ends an SRT cue. Text from split_sentences can't contain one, since its words are
// split at all white space and rejoined with single separators.
std::string write_srt(std::span<const SubtitleCue> cues) {
  std::string out;
  for (std::size_t i = 0; i < cues.size(); ++i)
    out += fmt::format("{}\n{} --> {}\n{}\n\n", i + 1, srt_time(cues[i].start_ms), srt_time(cues[i].end_ms),
                       cues[i].text);
  return out;
}

}  // namespace tapeloom
