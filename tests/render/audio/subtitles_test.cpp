/*
 * Checks the way from voiceover text to subtitles: text is wrapped into display lines and cues,
 * the spoken time is divided among the cues, and the cues are written as SRT. split_sentences does
 * both the wrapping and the timing, so its text and its times are tested apart. The last test
 * covers UTF-8 decoding and character classes, where malformed input must still give a defined
 * result.
 */
#include "render/audio/subtitles.hpp"

#include <gtest/gtest.h>

#include "render/audio/unicode_props.hpp"

namespace tapeloom {
namespace {

using Texts = std::vector<std::string>;

Texts cue_texts(std::string_view text) {
  Texts out;
  for (const auto& c : split_sentences(text, 0, 10000, SubtitleParams{})) out.push_back(c.text);
  return out;
}

TEST(SubtitleWrapping, LinesOfAtMost42CharactersInCuesOfAtMostTwo) {
  struct Case {
    const char* name;
    std::string text;
    Texts cues;
  } cases[] = {
      {"two sentences on one line, the first after Dr.", "Dr. Oz is here. So he sat down.",
       {"Dr. Oz is here. So he sat down."}},
      {"a long line wraps", "The quick brown fox jumps over the lazy dogs",
       {"The quick brown fox jumps over the lazy\ndogs"}},
      {"three display lines make a cue of two and a cue of one",
       "The quick brown fox jumps over the lazy dogs and then runs far away into the deep green forest to hide "
       "there",
       {"The quick brown fox jumps over the lazy\ndogs and then runs far away into the deep",
        "green forest to hide there"}},
      {"white space of any kind separates words and is trimmed",
       " \t Hello\xc2\xa0\xc2\xa0world\xe3\x80\x80" "again\n",
       {"Hello world again"}},
      {"a zero-width space is no white space", "one\xe2\x80\x8btwo", {"one\xe2\x80\x8btwo"}},
      {"a word longer than a line stands alone",
       "see https://example.com/a/very/long/path/that/goes/on/and/on now",
       {"see\nhttps://example.com/a/very/long/path/that/goes/on/and/on", "now"}},
      {"a question ends the cue after one line",
       "Did you know this part works for everyone? Yes, it does work.",
       {"Did you know this part works for everyone?", "Yes, it does work."}},
      {"so does an exclamation", "Hold on to your seats and watch it now go! Now it is fast.",
       {"Hold on to your seats and watch it now go!", "Now it is fast."}},
      {"a full stop after a word ends the cue", "We moved into a new home in the USA. yesterday morning.",
       {"We moved into a new home in the USA.", "yesterday morning."}},
      {"U.S. does not", "We moved into a new home in the U.S. yesterday morning.",
       {"We moved into a new home in the U.S.\nyesterday morning."}},
      {"characters are scalar values, not bytes",
       "\xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 "
       "\xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9",
       {"\xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 "
        "\xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9"}},
      {"only white space", " \t\xe3\x80\x80 ", {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(cue_texts(c.text), c.cues) << c.name;
  EXPECT_EQ(scalar_count("Dr. Oz is here. So he sat down."), 31u);
}

// A question or exclamation mark at the end is enough. A full stop counts only after a word of at
// least two letters that is no known abbreviation, in either case: "ab." ends, "J.", "1234." and
// "ETC." do not. Trailing white space is ignored, but a closing quote hides the stop.
TEST(SubtitleWrapping, SentenceEnds) {
  struct Case {
    std::string line;
    bool ends;
  } cases[] = {
      {"It works.", true},          {"Is it done?", true},         {"Go!", true},
      {"He left,", false},          {"in the U.S.", false},        {"bring snacks, e.g.", false},
      {"say hello to Mr.", false},  {"signed by J.", false},       {"and then...", true},
      {"...", false},               {"see Fig.", false},           {"ETC.", false},
      {"approx.", false},           {"MRS.", false},               {"ab.", true},
      {"1234.", false},             {"\xce\xa9\xce\xbc.", true},   {"\xd0\xaf.", false},
      {"v2.", false},               {"\xe0\xa4\x95\xe0\xa4\xbf.", true},  // a letter and its vowel sign
      {"done.\xc2\xa0", true},      {"\xe2\x80\x9cStop.\xe2\x80\x9d", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ends_sentence(c.line), c.ends) << c.line;
}

// Every cue has a base of 700 ms and the rest goes by weight: 4000 - 1400 = 2600, of which 10 in
// 40 is 650, hence 1350. If the bases do not fit, as with 1000 ms for two cues, the time is shared
// equally. The last cue takes the remainder, so the lengths add up to the duration.
TEST(SubtitleTiming, TimeIsSharedByLength) {
  using L = std::vector<std::uint64_t>;
  struct Case {
    const char* name;
    L weights;
    std::uint64_t duration;
    L lengths;
  } cases[] = {
      {"base 700, the rest by weight", {10, 30}, 4000, {1350, 2650}},
      {"a short line shares equally", {10, 30}, 1000, {500, 500}},
      {"the last cue takes the rounding", {1, 1, 1}, 3100, {1033, 1033, 1034}},
      {"no weight at all", {0, 0}, 3000, {700, 2300}},
      {"one cue lasts the whole line", {12}, 2500, {2500}},
      {"huge durations do not overflow", {3, 1}, 18446744073709551615u,
       {13835058055282163361u, 4611686018427388254u}},
  };
  // In the huge case the time left after the bases, multiplied by 3, no longer fits in 64 bits.
  for (const Case& c : cases) EXPECT_EQ(cue_lengths(c.weights, c.duration, 700), c.lengths) << c.name;

  auto cues = split_sentences("Did you know this part works for everyone? Yes, it does work.", 2000, 4000,
                              SubtitleParams{});
  ASSERT_EQ(cues.size(), 2u);
  // 42 and 18 characters: 700 each, then 2600 shared 42 : 18.
  EXPECT_EQ(cues[0].start_ms, 2000u);
  EXPECT_EQ(cues[0].end_ms, 2000u + 700 + 42 * 2600 / 60);
  // Cues of one line leave no gap: the first lasts 700 + 1820 ms and ends at 4520, where the
  // second begins.
  EXPECT_EQ(cues[1].start_ms, cues[0].end_ms);
  EXPECT_EQ(cues[1].end_ms, 6000u);
}

TEST(SubtitleCues, EveryLineAtItsFrame) {
  // At 30 frames per second frame 30 is 1000 ms. The blank line yields no cue at all.
  std::vector<VoiceoverLine> lines{{.text = "First line.", .frame = 30, .duration_ms = 1500},
                                   {.text = "   ", .frame = 60, .duration_ms = 500},
                                   {.text = "Second line.", .frame = 90, .duration_ms = 800}};
  EXPECT_EQ(subtitle_cues(lines, 30, SubtitleParams{}),
            (std::vector<SubtitleCue>{{"First line.", 1000, 2500}, {"Second line.", 3000, 3800}}));
}

TEST(SrtWriter, NumberedCuesWithTimesAndBlankLines) {
  // 3723004 ms is 1 h 2 min 3 s 4 ms. Hours are padded to two digits but may grow past them, as
  // 100 hours do.
  std::vector<SubtitleCue> cues{{"Hello there.", 0, 1350}, {"Two\nlines", 3723004, 360000000}};
  EXPECT_EQ(write_srt(cues),
            "1\n00:00:00,000 --> 00:00:01,350\nHello there.\n\n"
            "2\n01:02:03,004 --> 100:00:00,000\nTwo\nlines\n\n");
  EXPECT_EQ(write_srt({}), "");
}

TEST(UnicodeProperties, WhiteSpaceAlphabeticAndMalformedText) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680', U'\u2000', U'\u200a',
                     U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'})
    EXPECT_TRUE(is_white_space(c)) << static_cast<std::uint32_t>(c);
  for (char32_t c : {U'a', U'\u200b', U'\u180e', U'\ufeff', U'\u001f', U'\u2060'})
    EXPECT_FALSE(is_white_space(c)) << static_cast<std::uint32_t>(c);
  // Alphabetic is wider than the letter categories: the vowel sign U+093F and the Roman numeral
  // U+2160 belong to it, the combining accent U+0301 does not.
  for (char32_t c : {U'A', U'z', U'\u00e9', U'\u03a9', U'\u042f', U'\u05d0', U'\u0915', U'\u093f', U'\u4e2d',
                     U'\u2160', U'\uac00', U'\U00010400', U'\U00020000'})
    EXPECT_TRUE(is_alphabetic(c)) << static_cast<std::uint32_t>(c);
  for (char32_t c : {U'0', U'.', U' ', U'_', U'\u00d7', U'\u0301', U'\u2014', U'\U0001f600', U'\U0010ffff'})
    EXPECT_FALSE(is_alphabetic(c)) << static_cast<std::uint32_t>(c);

  // Bytes that do not form a character read as one U+FFFD each.
  std::string_view bad = "a\xff\xc3(\xe0\x80\x80\xed\xa0\x80";
  std::vector<char32_t> got;
  // next_scalar moves i itself, so it must consume at least one byte of bad input or this loop
  // never ends.
  for (std::size_t i = 0; i < bad.size();) got.push_back(next_scalar(bad, i));
  // C3 lacks its second byte, and the bracket after it must survive. E0 80 80 is an overlong form
  // and ED A0 80 a surrogate; each gives three replacements, one per byte.
  EXPECT_EQ(got, (std::vector<char32_t>{U'a', 0xFFFD, 0xFFFD, U'(', 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}));
  EXPECT_EQ(scalar_count("\xf0\x9f\x98\x80x"), 2u);
  EXPECT_FALSE(is_well_formed_utf8(bad));
  EXPECT_FALSE(is_well_formed_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_TRUE(is_well_formed_utf8("\xf0\x9f\x98\x80 \xc3\xa9"));
}

}  // namespace
}  // namespace tapeloom
