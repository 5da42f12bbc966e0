/*
 * Follows voiceover lines from recorded events to their later uses: the say events are collected,
 * put in order, then turned into clips with delays, intervals and labels. The fit check takes
 * clips and labels side by side and refuses a line that would run into the next one or past the
 * picture. The subtitle switch held in the metadata is tested last.
 */
#include "render/audio/voiceover.hpp"

#include <gtest/gtest.h>

namespace tapeloom {
namespace {

// The audio path carries the index, so an expected clip shows which event it came from.
MetadataEvent say(std::uint64_t frame, std::uint32_t index, std::string text, std::uint64_t duration_ms,
                  std::optional<std::string> id = std::nullopt) {
  return events::Say{.frame = frame, .index = index, .id = std::move(id), .text = std::move(text),
                     .audio_path = "/vo/" + std::to_string(index) + ".wav", .duration_ms = duration_ms};
}

TEST(VoiceoverLines, SortedByFrameThenIndexAsClipsAndIntervals) {
  std::vector<MetadataEvent> events{say(60, 5, "c", 100), say(30, 2, "b", 100), events::Navigated{.frame = 1},
                                    say(30, 1, "a", 200)};
  std::vector<VoiceoverLine> lines = voiceover_lines(events);
  ASSERT_EQ(lines.size(), 3u);
  // Collecting keeps the order of the events. Sorting is a separate call, and the order expected
  // of the clips and intervals below depends on it.
  EXPECT_EQ(lines[0].text, "c");
  sort_voiceover_lines(lines);
  EXPECT_EQ(lines[0].text, "a");
  EXPECT_EQ(lines[1].text, "b");
  EXPECT_EQ(lines[2].text, "c");
  EXPECT_EQ(voiceover_clips(lines, 30),
            (std::vector<AudioClip>{{.path = "/vo/1.wav", .delay_ms = 1000, .duration_ms = 200},
                                    {.path = "/vo/2.wav", .delay_ms = 1000, .duration_ms = 100},
                                    {.path = "/vo/5.wav", .delay_ms = 2000, .duration_ms = 100}}));
  // A frame rate of 0 must not lead to a division by zero: it counts as 1 frame per second, so
  // frame 30 starts at 30000 ms.
  EXPECT_EQ(voiceover_intervals(lines, 0),
            (std::vector<VoiceoverInterval>{{30000, 200}, {30000, 100}, {60000, 100}}));
}

TEST(VoiceoverLines, LabelsNameTheLine) {
  std::vector<VoiceoverLine> lines{
      {.text = "Welcome to the new checkout flow, step one", .id = "intro", .index = 0},
      {.text = "Welcome to the new checkout flow, step three.", .index = 3},
      {.text = "\xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 "
               "\xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9",
       .index = 4},
      {.text = "Short", .index = 7},
  };
  // An id is used as it stands. Otherwise the label is the index and the first 30 characters of
  // the text, not bytes: seven accented words with their spaces take 28, so two letters of the
  // eighth remain.
  EXPECT_EQ(voiceover_labels(lines),
            (std::vector<std::string>{"intro", "#3 \"Welcome to the new checkout fl\"",
                                      "#4 \"\xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 "
                                      "\xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\xc3\xa9 \xc3\xa9t\"",
                                      "#7 \"Short\""}));
}

// A line's room ends where the next one starts, or with the picture for the last line, and may be
// filled exactly. Two lines at 500 ms leave the first 0 ms, which only a silent one fits. A start
// of 3000 in a picture of 2000 also leaves 0, where a plain unsigned subtraction would wrap round
// to a huge number.
TEST(VoiceoverFit, EveryLineEndsBeforeTheNext) {
  using Clips = std::vector<AudioClip>;
  struct Case {
    const char* name;
    Clips clips;
    std::uint64_t video_ms;
    std::string error;  // empty: fits
  } cases[] = {
      {"lines with room", {{.delay_ms = 0, .duration_ms = 900}, {.delay_ms = 1000, .duration_ms = 500}}, 2000, ""},
      {"the last line fills the picture exactly", {{.delay_ms = 1000, .duration_ms = 1000}}, 2000, ""},
      {"the last line one millisecond too long",
       {{.delay_ms = 1000, .duration_ms = 1001}},
       2000,
       "voiceover B doesn't fit: needs 1001 ms but only 1000 ms available before the end of the recording. Leave "
       "more time after this line (e.g. a longer wait)."},
      {"two lines at once",
       {{.delay_ms = 500, .duration_ms = 10}, {.delay_ms = 500, .duration_ms = 10}},
       2000,
       "voiceover A doesn't fit: needs 10 ms but only 0 ms available before the next line. Leave more time after "
       "this line (e.g. a longer wait)."},
      {"two lines at once, the first silent", {{.delay_ms = 500}, {.delay_ms = 500, .duration_ms = 10}}, 2000, ""},
      {"a line starting after the picture", {{.delay_ms = 3000, .duration_ms = 1}}, 2000,
       "voiceover B doesn't fit: needs 1 ms but only 0 ms available before the end of the recording. Leave more "
       "time after this line (e.g. a longer wait)."},
      {"the first of two lines too long for the gap",
       {{.delay_ms = 0, .duration_ms = 1001}, {.delay_ms = 1000, .duration_ms = 10}},
       5000,
       "voiceover A doesn't fit: needs 1001 ms but only 1000 ms available before the next line. Leave more time "
       "after this line (e.g. a longer wait)."},
      {"the last of two lines running past the picture",
       {{.delay_ms = 0, .duration_ms = 500}, {.delay_ms = 1000, .duration_ms = 1033}},
       2000,
       "voiceover B doesn't fit: needs 1033 ms but only 1000 ms available before the end of the recording. Leave "
       "more time after this line (e.g. a longer wait)."},
  };
  for (const Case& c : cases) {
    // Labels pair with clips by position, so both lists have the same length.
    std::vector<std::string> labels = c.clips.size() == 1 ? std::vector<std::string>{"B"}
                                                          : std::vector<std::string>{"A", "B"};
    auto fit = check_voiceover_fit(c.clips, c.video_ms, labels);
    if (c.error.empty()) {
      EXPECT_TRUE(fit) << c.name << ": " << fit.error().chain();
    } else {
      // Leaves the test before error() is read from a result that holds none.
      ASSERT_FALSE(fit) << c.name;
      EXPECT_EQ(fit.error().chain(), c.error) << c.name;
    }
  }
}

// Without any record subtitles are on; of several records the first decides, whichever way the
// later ones point.
TEST(VoiceoverMeta, TheFirstRecordSwitchesSubtitles) {
  EXPECT_TRUE(subtitles_enabled({}));
  std::vector<MetadataEvent> off_then_on{events::VoiceoverMeta{.subtitles = false},
                                         events::VoiceoverMeta{.subtitles = true}};
  EXPECT_FALSE(subtitles_enabled(off_then_on));
  std::vector<MetadataEvent> on_then_off{events::VoiceoverMeta{.subtitles = true},
                                         events::VoiceoverMeta{.subtitles = false}};
  EXPECT_TRUE(subtitles_enabled(on_then_off));
}

}  // namespace
}  // namespace tapeloom
