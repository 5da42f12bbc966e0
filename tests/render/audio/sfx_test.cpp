/*
 * Checks how recorded actions and explicit sound records turn into sound effects. build_sfx_cues
 * matches events against manifest entries and returns two lists: one-shot clips with a gain in
 * decibels and a pitch, and looped segments for typing and scrolling. The companion functions read
 * the manifest from the events, tell whether an action would sound, and word the warnings for
 * sounds that outlast the picture. Most tests use a rate at which frame numbers read directly as
 * milliseconds.
 */
#include "render/audio/sfx.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tapeloom {
namespace {

// Every cue at 1000 fps, so a frame is a millisecond.
constexpr std::uint32_t kFps = 1000;

// The path is built from the verb, so a clip's path shows which verb's entry produced it.
SfxManifestEntry entry(const char* verb, float volume = 1.0f) {
  return {.verb = verb, .path = std::string("/sfx/") + verb + ".wav", .duration_ms = 80, .volume = volume};
}
MetadataEvent action(std::uint64_t frame, const char* verb, std::optional<std::string> value = std::nullopt) {
  return events::Action{.frame = frame, .action = verb, .selector = "#x", .value = std::move(value)};
}
MetadataEvent scroll(std::uint64_t frame) { return events::ScrollGesture{.frame = frame}; }
MetadataEvent sfx(std::uint64_t frame, std::uint64_t duration_ms, const char* path = "/sfx/boom.wav") {
  return events::Sfx{.frame = frame, .path = path, .duration_ms = duration_ms, .volume = 1.0f};
}

// Reduces clips to their start times in list order, so a comparison checks order and count
// together.
std::vector<std::uint64_t> delays(const std::vector<AudioClip>& clips) {
  std::vector<std::uint64_t> out;
  for (const auto& c : clips) out.push_back(c.delay_ms);
  return out;
}

// Variation follows the position in the sequence and uses no random state. The first click sits at
// the centre and is unchanged. The second uses the point (0.25488, 0.06984), with each coordinate
// mapped from 0..1 to -1..1: the gain shifts by 2 * (2 * 0.06984 - 1) = -1.7206 dB and the pitch
// becomes 1 + 0.1 * (2 * 0.25488 - 1) = 0.95098.
TEST(SfxVariation, RepeatedClicksVaryAlongTheSequenceAndRenderAlike) {
  SfxManifestEntry click = entry("click", 0.5f);
  click.variation_gain = 2.0f;
  click.variation_pitch = 0.1f;
  std::vector<MetadataEvent> events{action(100, "click"), action(200, "click"), action(300, "click")};
  SfxCues cues = build_sfx_cues(events, std::span(&click, 1), 10000, kFps);
  ASSERT_EQ(cues.clips.size(), 3u);
  // Half volume is about -6.02 dB; the variation is added on top of it in decibels.
  const double base = 20.0 * std::log10(0.5);
  const double gains[] = {0.0, -1.7206, 0.5587};
  const double pitches[] = {1.0, 0.95098, 0.90195};
  for (std::size_t n = 0; n < 3; ++n) {
    EXPECT_NEAR(cues.clips[n].gain_db, base + gains[n], 1e-3) << n;
    EXPECT_NEAR(cues.clips[n].pitch, pitches[n], 1e-4) << n;
    EXPECT_EQ(cues.clips[n].path, "/sfx/click.wav");
    EXPECT_EQ(cues.clips[n].duration_ms, 80u);
  }
  // A second run must give identical clips, or rendering the same recording twice would sound
  // different.
  EXPECT_EQ(build_sfx_cues(events, std::span(&click, 1), 10000, kFps).clips, cues.clips);
  auto [x1, y1] = r2_point(1);
  EXPECT_DOUBLE_EQ(x1, 0.2548776662466928);
  EXPECT_DOUBLE_EQ(y1, 0.0698402909980533);
}

// The logarithm has no finite value at zero and none for negative or NaN volumes, so these fall to
// a floor of -100 dB.
TEST(SfxVariation, VolumesBecomeDecibels) {
  EXPECT_FLOAT_EQ(volume_db(1.0f), 0.0f);
  EXPECT_FLOAT_EQ(volume_db(10.0f), 20.0f);
  EXPECT_FLOAT_EQ(volume_db(0.0f), -100.0f);
  EXPECT_FLOAT_EQ(volume_db(-2.0f), -100.0f);
  EXPECT_FLOAT_EQ(volume_db(std::numeric_limits<float>::quiet_NaN()), -100.0f);
  SfxManifestEntry silent = entry("navigate", 0.0f);
  MetadataEvent nav = events::Navigated{.frame = 5};
  SfxCues cues = build_sfx_cues(std::span(&nav, 1), std::span(&silent, 1), 10000, kFps);
  // A silent entry still yields a clip; it is not filtered out.
  ASSERT_EQ(cues.clips.size(), 1u);
  EXPECT_EQ(cues.clips[0].gain_db, -100.0f);
  EXPECT_EQ(cues.clips[0].pitch, 1.0f);
}

TEST(SfxCuesFromActions, OneShotsInStepOrder) {
  // The two click entries differ in volume, so the gain reveals which was used: 0 dB for the
  // first, -20 dB for the second. The hover entry yields no sound even though a hover action is
  // present.
  std::vector<SfxManifestEntry> entries{entry("key"), entry("navigate"), entry("click"), entry("click", 0.1f),
                                        entry("hover")};
  std::vector<MetadataEvent> events{
      events::KeyCombo{.frame = 700, .keys = {"Control", "a"}},
      action(300, "click"),
      events::Navigated{.frame = 50},
      action(700, "press"),
      events::KeyCombo{.frame = 700, .keys = {"Enter"}},
      events::KeyCombo{.frame = 400, .keys = {"Tab"}},
      action(100, "click"),
      action(900, "hover"),
      sfx(2000, 100),
  };
  // Three of the four key records fall on frame 700 and come from both key combinations and a
  // press action; they collapse into one sound.
  SfxCues cues = build_sfx_cues(events, entries, 10000, kFps);
  // Clicks in record order, then navigations, then keys sorted with one
  // sound per frame, then explicit sounds; the second click entry is unused.
  EXPECT_EQ(delays(cues.clips), (std::vector<std::uint64_t>{300, 100, 50, 400, 700, 2000}));
  EXPECT_EQ(cues.clips[0].gain_db, 0.0f);
  EXPECT_EQ(cues.clips[4].path, "/sfx/key.wav");
  EXPECT_EQ(cues.clips[5].path, "/sfx/boom.wav");
  EXPECT_TRUE(cues.segments.empty());
}

// The loop lasts the number of characters times the rate, 65 ms unless the entry sets its own:
// five characters give 325 ms. Characters are counted, not bytes, so the two-byte letter counts
// once. The length is then cut at the picture's end: ten characters need 650 ms, but from 9800 ms
// just 200 remain.
TEST(SfxCuesFromActions, TypingLoopsForItsCharacters) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::optional<std::uint64_t> ms_per_char;
    std::uint64_t at, video_ms;
    // Both are empty where no segment is expected. Otherwise the fade-out is 120 ms, or the whole
    // length if that is shorter.
    std::optional<std::uint64_t> len, fade_out;
  } cases[] = {
      {"five characters in six bytes", "h\xc3\xa9llo", std::nullopt, 1000, 10000, 325, 120},
      {"two characters fade over most of their length", "ab", std::nullopt, 1000, 10000, 130, 120},
      {"own rate per character", "abcd", 10, 1000, 10000, 40, 40},
      {"cut at the end of the picture", "abcdefghij", std::nullopt, 9800, 10000, 200, 120},
      {"at the end of the picture", "abc", std::nullopt, 10000, 10000, std::nullopt, std::nullopt},
      {"empty value", "", std::nullopt, 1000, 10000, std::nullopt, std::nullopt},
      {"no value", std::nullopt, std::nullopt, 1000, 10000, std::nullopt, std::nullopt},
      {"absurd rate saturates and is cut", "abc", std::numeric_limits<std::uint64_t>::max(), 0, 5000, 5000, 120},
  };
  for (const Case& c : cases) {
    SfxManifestEntry type = entry("type", 0.4f);
    type.type_ms_per_char = c.ms_per_char;
    // Both verbs share the one "type" entry and must give the same segment.
    for (const char* verb : {"type", "fill"}) {
      MetadataEvent typed = action(c.at, verb, c.value);
      SfxCues cues = build_sfx_cues(std::span(&typed, 1), std::span(&type, 1), c.video_ms, kFps);
      EXPECT_TRUE(cues.clips.empty());
      if (!c.len) {
        EXPECT_TRUE(cues.segments.empty()) << c.name;
        continue;
      }
      ASSERT_EQ(cues.segments.size(), 1u) << c.name;
      // Looped segments carry the entry's volume as a linear level in the envelope, unlike clips,
      // which carry decibels.
      EXPECT_EQ(cues.segments[0], (MusicSegment{.path = "/sfx/type.wav", .envelope = {{0, 0.4f}}, .start_ms = c.at,
                                                .len_ms = *c.len, .offset_ms = 0, .fade_in_ms = 0,
                                                .fade_out_ms = *c.fade_out, .looped = true}))
          << c.name << " " << verb;
    }
  }
}

// Frames are sorted before grouping, as the first case shows. A burst runs from its first gesture
// to its last, 1450 - 1000 = 450 ms, but lasts at least 200 ms so that a lone gesture can be
// heard; the end of the picture may still shorten it.
TEST(SfxCuesFromActions, ScrollGesturesLoopInBursts) {
  using Bursts = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // start, length
  struct Case {
    const char* name;
    std::vector<std::uint64_t> frames;
    std::uint64_t video_ms;
    Bursts bursts;
  } cases[] = {
      {"gaps of at most 250 ms make one burst", {1450, 1000, 1200}, 10000, {{1000, 450}}},
      {"a gap of 251 ms starts another", {1000, 1251}, 10000, {{1000, 200}, {1251, 200}}},
      {"a single gesture lasts 200 ms", {3000}, 10000, {{3000, 200}}},
      {"cut at the end of the picture", {9900}, 10000, {{9900, 100}}},
      {"a burst at the end gives nothing", {10000, 10100}, 10000, {}},
  };
  SfxManifestEntry scroll_entry = entry("scroll", 0.3f);
  for (const Case& c : cases) {
    std::vector<MetadataEvent> events;
    for (auto f : c.frames) events.push_back(scroll(f));
    SfxCues cues = build_sfx_cues(events, std::span(&scroll_entry, 1), c.video_ms, kFps);
    Bursts got;
    for (const auto& s : cues.segments) {
      got.emplace_back(s.start_ms, s.len_ms);
      // The burst cut to 100 ms has to fade over its whole length, as the usual 150 ms would not
      // fit.
      EXPECT_EQ(s.fade_out_ms, std::min<std::uint64_t>(150, s.len_ms)) << c.name;
      EXPECT_TRUE(s.looped);
      EXPECT_EQ(s.envelope, (std::vector<EnvelopePoint>{{0, 0.3f}}));
    }
    EXPECT_EQ(got, c.bursts) << c.name;
  }
}

// A second manifest is neither merged nor used as a replacement.
TEST(SfxManifest, FirstRecordRulesAndDecidesWhetherAnythingSounds) {
  std::vector<MetadataEvent> events{
      events::SfxManifest{.entries = {entry("click")}},
      events::SfxManifest{.entries = {entry("scroll")}},
  };
  EXPECT_EQ(sfx_manifest_entries(events), (std::vector<SfxManifestEntry>{entry("click")}));
  EXPECT_TRUE(sfx_manifest_entries({}).empty());

  // One entry meets one event in each case. A press belongs to "key" and a fill to "type", typing
  // needs a non-empty value, and hover does not sound even with an entry of its own.
  struct Case {
    const char* verb;
    MetadataEvent event;
    bool sounds;
  } cases[] = {
      {"click", action(1, "click"), true},
      {"click", action(1, "press"), false},
      {"key", action(1, "press"), true},
      {"key", events::KeyCombo{.frame = 1, .keys = {"a"}}, true},
      {"key", action(1, "click"), false},
      {"type", action(1, "type", "a"), true},
      {"type", action(1, "fill", "a"), true},
      {"type", action(1, "type", ""), false},
      {"type", action(1, "type"), false},
      {"scroll", scroll(1), true},
      {"navigate", events::Navigated{.frame = 1}, true},
      {"navigate", scroll(1), false},
      {"hover", action(1, "hover"), false},
  };
  for (const Case& c : cases) {
    SfxManifestEntry e = entry(c.verb);
    EXPECT_EQ(has_sfx_actions(std::span(&e, 1), std::span(&c.event, 1)), c.sounds) << c.verb;
  }
  // Without a manifest only sfx records sound.
  std::vector<MetadataEvent> clicks{action(1, "click"), sfx(5, 10)};
  // The click is silent without an entry, while the explicit record brings its own path and needs
  // none.
  SfxCues cues = build_sfx_cues(clicks, {}, 1000, kFps);
  EXPECT_EQ(delays(cues.clips), (std::vector<std::uint64_t>{5}));
}

// The limit itself is allowed: 9000 + 1250 ends exactly 250 ms past 10000 and gives no warning,
// while 1251 does.
TEST(SfxOverrun, WarnsWhenASoundEndsMoreThan250MsPastThePicture) {
  std::vector<MetadataEvent> events{sfx(9000, 1250, "/sfx/ok.wav"), sfx(9000, 1251, "/sfx/late.wav"),
                                    sfx(std::numeric_limits<std::uint64_t>::max(), 5, "/sfx/far.wav")};
  // The far sound's overrun is its start less the picture plus its duration, 18446744073709551615
  // - 10000 + 5. Adding the duration to the start first would exceed 64 bits.
  EXPECT_EQ(sfx_overrun_warnings(events, 10000, kFps),
            (std::vector<std::string>{
                "sfx '/sfx/late.wav' extends 251 ms past the end of the video (10000 ms) and will be cut off — leave "
                "more time before the recording ends (e.g. a longer wait)",
                "sfx '/sfx/far.wav' extends 18446744073709541620 ms past the end of the video (10000 ms) and will be "
                "cut off — leave more time before the recording ends (e.g. a longer wait)"}));
  // At 30 fps the last frame lies beyond 64 bits of milliseconds: the overrun
  // is held at the largest count, not that count less the picture.
  MetadataEvent last = sfx(std::numeric_limits<std::uint64_t>::max(), 5, "/sfx/far.wav");
  EXPECT_EQ(sfx_overrun_warnings(std::span(&last, 1), 3000, 30),
            (std::vector<std::string>{
                "sfx '/sfx/far.wav' extends 18446744073709551615 ms past the end of the video (3000 ms) and will be "
                "cut off — leave more time before the recording ends (e.g. a longer wait)"}));
  // At 30 fps frame 282 is 9400 ms: 300 ms past the end warns.
  MetadataEvent at30 = sfx(282, 900);
  EXPECT_EQ(sfx_overrun_warnings(std::span(&at30, 1), 10000, 30).size(), 1u);
}

}  // namespace
}  // namespace tapeloom
