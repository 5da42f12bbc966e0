#include "render/keys/keyboard.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/pixel_fixtures.hpp"

namespace tapeloom {
namespace {

using testing::pixel_at;
using testing::solid_canvas;

constexpr std::uint32_t kWhite = rgba_word(255, 255, 255), kBlack = rgba_word(0, 0, 0);

Font& font() {
  static Font f = std::move(*Font::embedded());
  return f;
}

KeyCapPainter& caps() {
  static KeyCapPainter painter;
  return painter;
}

KeyboardConfig config(double scale, KeyboardTheme theme = KeyboardTheme::automatic) {
  KeyboardConfig c;
  c.scale = scale;
  c.theme = theme;
  return c;
}

// Rows of `c` holding a pixel that differs from `background`.
std::vector<std::uint32_t> inked_rows(const Canvas& c, std::uint32_t background) {
  std::vector<std::uint32_t> rows;
  for (std::uint32_t y = 0; y < c.height; ++y) {
    for (std::uint32_t x = 0; x < c.width; ++x) {
      if (pixel_at(c, x, y) != background) {
        rows.push_back(y);
        break;
      }
    }
  }
  return rows;
}

TEST(KeyCombos, AreTakenFromTheKeyRecordsInOrder) {
  const std::vector<MetadataEvent> events{events::KeyCombo{9, {"Meta", "k"}}, events::StatusBarColor{1, {}},
                                          events::KeyCombo{3, {}}};
  const std::vector<KeyCombo> combos = key_combos(events);
  ASSERT_EQ(combos.size(), 2u);
  EXPECT_EQ(combos[0].frame, 9u);
  EXPECT_EQ(combos[0].keys, (std::vector<std::string>{"Meta", "k"}));
  EXPECT_EQ(combos[1].frame, 3u);
}

TEST(KeyCombos, ShowWhileYoungerThanTheFadeAndOnlyTheLastThree) {
  const std::vector<KeyCombo> one{{100, {"a"}}};
  struct Case {
    std::uint64_t frame;
    std::size_t count;
    double age;
  };
  for (const Case& c : {Case{99, 0, 0}, Case{100, 1, 0.0}, Case{115, 1, 0.5}, Case{129, 1, 29.0 / 30}, Case{130, 0, 0}}) {
    const ActiveKeystrokes active = active_keystrokes(one, c.frame, 30);
    ASSERT_EQ(active.count, c.count) << c.frame;
    if (c.count) {
      EXPECT_DOUBLE_EQ(active.slots[0].age, c.age) << c.frame;
    }
  }
  EXPECT_EQ(active_keystrokes(one, 100, 0).count, 0u);

  const std::vector<KeyCombo> five{{10, {"1"}}, {11, {"2"}}, {12, {"3"}}, {13, {"4"}}, {14, {"5"}}};
  const ActiveKeystrokes active = active_keystrokes(five, 14, 30);
  ASSERT_EQ(active.count, 3u);
  EXPECT_EQ(active.slots[0].keys[0], "3");  // the oldest shown, at the top
  EXPECT_EQ(active.slots[2].keys[0], "5");
  EXPECT_EQ(active.slots[2].age, 0.0);
}

TEST(KeystrokeTrack, FollowsTheKeyboardSection) {
  const std::vector<MetadataEvent> events{events::KeyCombo{10, {"a"}}, events::KeyCombo{12, {"b"}}};
  KeyboardConfig keyboard;
  keyboard.fade_duration_frames = 5;
  const KeystrokeTrack track = build_keystroke_track(events, keyboard);
  EXPECT_EQ(keystrokes_at(track, 12).count, 2u);
  EXPECT_EQ(keystrokes_at(track, 15).count, 1u);  // "a" faded out at 10 + 5
  EXPECT_EQ(keystrokes_at(track, 17).count, 0u);
  keyboard.enabled = false;
  EXPECT_EQ(keystrokes_at(build_keystroke_track(events, keyboard), 12).count, 0u);
}

TEST(KeystrokeBadges, OneCapAtScaleOneSitsAboveTheBottomMargin) {
  // 1920 x 1080 at scale 1: a 32-pixel cap with its top at 1008. Over black
  // the caps are light: the fill (255, 255, 255, 210) over black gives 210
  // inside, the rim and shadow being black.
  Canvas c = solid_canvas(1920, 1080, kBlack);
  const std::vector<std::string> keys{"K"};
  const KeystrokeBadge badge{keys, 0.0};
  draw_keyboard_overlay(c, {&badge, 1}, config(1.0), font(), caps());
  const std::vector<std::uint32_t> rows = inked_rows(c, kBlack);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(), 1009u);  // the fill starts one border below the rim at 1008
  EXPECT_EQ(rows.back(), 1038u);

  const float text = font().measure_text("K", 18);
  const auto cap_w = static_cast<std::uint32_t>(text + 24);
  const auto left = static_cast<std::uint32_t>((1920 - (text + 24)) / 2);
  EXPECT_EQ(pixel_at(c, left + 3, 1020), rgba_word(210, 210, 210));
  EXPECT_EQ(pixel_at(c, left + cap_w - 3, 1020), rgba_word(210, 210, 210));
  EXPECT_EQ(pixel_at(c, left - 1, 1020), kBlack);
  EXPECT_EQ(pixel_at(c, left + cap_w + 1, 1020), kBlack);
  // Dark text in the middle of the cap.
  std::uint32_t darkest = 255;
  for (std::uint32_t x = left + 12; x < left + cap_w - 12; ++x)
    for (std::uint32_t y = 1009; y < 1039; ++y) darkest = std::min<std::uint32_t>(darkest, red_of(pixel_at(c, x, y)));
  EXPECT_LT(darkest, 60u);
}

TEST(KeystrokeBadges, ThemeFollowsTheBrightnessOfTheBottomBand) {
  // Over white the auto theme gives dark caps: shadow (0,0,0,45) makes 210,
  // the rim (255,255,255,25) 214, the fill (20,22,28,190) (69, 71, 75).
  // Forced light caps over white: 225, 207, then (255,255,255,210) gives 247;
  // forced dark caps over black: 0, 25, then (21, 23, 27).
  struct Case {
    std::uint32_t page;
    KeyboardTheme theme;
    std::uint32_t cap;
  };
  const std::vector<std::string> keys{"Shift"};
  const KeystrokeBadge badge{keys, 0.0};
  for (const Case& k : {Case{kWhite, KeyboardTheme::automatic, rgba_word(69, 71, 75)},
                        Case{kBlack, KeyboardTheme::automatic, rgba_word(210, 210, 210)},
                        Case{kWhite, KeyboardTheme::light, rgba_word(247, 247, 247)},
                        Case{kBlack, KeyboardTheme::dark, rgba_word(21, 23, 27)}}) {
    Canvas c = solid_canvas(800, 400, k.page);
    draw_keyboard_overlay(c, {&badge, 1}, config(1.0, k.theme), font(), caps());
    const auto left = static_cast<std::uint32_t>((800 - (font().measure_text("Shift", 18) + 24)) / 2);
    EXPECT_EQ(pixel_at(c, left + 3, 400 - 40 - 16), k.cap) << k.page << " " << static_cast<int>(k.theme);
  }
}

TEST(KeystrokeBadges, BrightnessIsReadFromTheMiddleHalfOfTheBottomBand) {
  struct Case {
    std::uint8_t band_grey;  // the middle half of the bottom band
    bool dark;
  };
  // 0.55 of 255 is 140.25: grey 140 is not bright enough, 141 is.
  for (const Case& k : {Case{140, false}, Case{141, true}, Case{255, true}, Case{0, false}}) {
    // 400 x 400 at scale 1: the band is rows 248..399, its middle half
    // columns 100..299. Everything else is the opposite brightness.
    const Canvas c = testing::canvas_from(400, 400, [&](std::uint32_t x, std::uint32_t y) {
      const bool in_band = y >= 248 && x >= 100 && x < 300;
      const std::uint8_t v = in_band ? k.band_grey : static_cast<std::uint8_t>(255 - k.band_grey);
      return rgba_word(v, v, v);
    });
    EXPECT_EQ(badges_want_dark_caps(c, 1.0), k.dark) << int(k.band_grey);
  }
  EXPECT_FALSE(badges_want_dark_caps(solid_canvas(1, 4, kWhite), 1.0));  // no sample column
}

TEST(KeystrokeBadges, FadingBadgesKeepTheirRows) {
  // Two badges at scale 1 on 1080 rows: rows at 968 and 1008. The first is
  // almost faded (alpha below 0.01) and leaves its row empty; the second
  // stays at the bottom. An empty combination takes a row and draws nothing.
  const std::vector<std::string> a{"A"}, b{"B"}, none{};
  for (const KeystrokeBadge first : {KeystrokeBadge{a, 0.995}, KeystrokeBadge{none, 0.0}}) {
    const KeystrokeBadge badges[] = {first, {b, 0.0}};
    Canvas c = solid_canvas(1920, 1080, kBlack);
    draw_keyboard_overlay(c, badges, config(1.0), font(), caps());
    const std::vector<std::uint32_t> rows = inked_rows(c, kBlack);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), 1009u);
  }
  // Half faded: the fill's alpha halves (105 over black).
  const KeystrokeBadge half{a, 0.5};
  Canvas c = solid_canvas(1920, 1080, kBlack);
  draw_keyboard_overlay(c, {&half, 1}, config(1.0), font(), caps());
  const auto left = static_cast<std::uint32_t>((1920 - (font().measure_text("A", 18) + 24)) / 2);
  EXPECT_EQ(pixel_at(c, left + 3, 1020), rgba_word(105, 105, 105));
}

TEST(KeystrokeBadges, ScaleThatIsNotPositiveDrawsNothingAndAHugeOneIsClamped) {
  const std::vector<std::string> keys{"Ctrl", "C"};
  const KeystrokeBadge badge{keys, 0.0};
  const double inf = std::numeric_limits<double>::infinity();
  for (double s : {0.0, -1.0, -inf, std::nan("")}) {
    Canvas c = solid_canvas(300, 200, kWhite);
    draw_keyboard_overlay(c, {&badge, 1}, config(s), font(), caps());
    EXPECT_TRUE(inked_rows(c, kWhite).empty()) << s;
  }
  Canvas limit = solid_canvas(3000, 2000, kWhite);
  draw_keyboard_overlay(limit, {&badge, 1}, config(kMaxKeyboardScale), font(), caps());
  ASSERT_FALSE(inked_rows(limit, kWhite).empty());
  for (double s : {1e9, inf}) {
    Canvas c = solid_canvas(3000, 2000, kWhite);
    draw_keyboard_overlay(c, {&badge, 1}, config(s), font(), caps());
    EXPECT_EQ(c.pixels, limit.pixels) << s;
  }
}

TEST(KeystrokeBadges, ModifierSymbolsDrawAsGlyphs) {
  // Each symbol has a glyph of its own: it draws differently from a
  // character the font lacks (which shows the missing-glyph box).
  Canvas missing = solid_canvas(80, 60, kWhite);
  font().draw_text(missing, "\xee\x80\x80", 40, 10, 10, kBlack);  // U+E000, private use
  for (const char* symbol : {"⌘", "⇧", "⌥", "⌃", "↵", "⌫", "⎋", "⇥", "⇪", "←", "↑", "→", "↓", "⏎"}) {
    Canvas c = solid_canvas(80, 60, kWhite);
    font().draw_text(c, symbol, 40, 10, 10, kBlack);
    EXPECT_FALSE(inked_rows(c, kWhite).empty()) << symbol;
    EXPECT_NE(c.pixels, missing.pixels) << symbol;
  }
}

}  // namespace
}  // namespace tapeloom
