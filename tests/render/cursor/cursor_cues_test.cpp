/*
 * Pins down how timed cues become the cursor state of a single frame. Both lookups take a list of
 * cues and a frame number; the style lookup returns its answer, while the ripple lookup fills a
 * vector that the caller reuses from call to call. The last test covers the rounding and the cap
 * in the progress text.
 */
#include "render/cursor/cursor_cues.hpp"

#include <gtest/gtest.h>

#include "render/render_progress.hpp"

namespace tapeloom {
namespace {

TEST(CursorStyleAt, LatestCueUpToThreeFramesAheadDecides) {
  std::vector<CursorStyleCue> cues{
      {.frame = 13, .action = "TYPE"},
      {.frame = 14, .action = "click", .cursor_style = "pointer"},
  };
  // Frame 9 looks ahead to 12, one short of the first cue, so nothing applies yet.
  EXPECT_EQ(cursor_style_at(cues, 9), kCursorDefault);
  EXPECT_EQ(cursor_style_at(cues, 10), kCursorTyping);  // sees 13, not 14
  EXPECT_EQ(cursor_style_at(cues, 11), kCursorPointer);
  EXPECT_EQ(cursor_style_at({}, 11), kCursorDefault);

  // A typing action wins over the style given with it, and action names match in either letter
  // case but only as whole words.
  struct Case {
    CursorStyleCue cue;
    std::uint8_t style;
  } cases[] = {
      {{.frame = 0, .action = "click", .cursor_style = "text"}, kCursorTyping},
      {{.frame = 0, .action = "type", .cursor_style = "Pointer"}, kCursorTyping},
      {{.frame = 0, .action = "Fill"}, kCursorTyping},
      {{.frame = 0, .action = "hover", .cursor_style = "grab"}, kCursorDefault},
      {{.frame = 0, .action = "typed"}, kCursorDefault},
  };
  for (auto& c : cases) EXPECT_EQ(cursor_style_at(std::span(&c.cue, 1), 0), c.style) << c.cue.action;
}

TEST(CursorStyleAt, EqualFramesTakeTheLaterCue) {
  // The click names no style and so means the default; if the first cue won, the answer would be
  // typing.
  std::vector<CursorStyleCue> cues{{.frame = 5, .action = "type"}, {.frame = 5, .action = "click"}};
  EXPECT_EQ(cursor_style_at(cues, 5), kCursorDefault);
}

TEST(ActiveClickRipples, ProgressRunsFromZeroUntilTheDurationEnds) {
  std::vector<ClickRipple> ripples{{.frame = 10, .x = 0.25, .y = 0.5}, {.frame = 16, .x = 0.75, .y = 0.1}};
  std::vector<ActiveRipple> active;
  active_click_ripples(ripples, 9, 12, active);
  EXPECT_TRUE(active.empty());
  active_click_ripples(ripples, 10, 12, active);
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].progress, 0.0);
  EXPECT_EQ(active[0].x, 0.25);
  // (19 - 10) / 12 = 0.75 and (19 - 16) / 12 = 0.25.
  active_click_ripples(ripples, 19, 12, active);
  ASSERT_EQ(active.size(), 2u);
  EXPECT_DOUBLE_EQ(active[0].progress, 0.75);
  EXPECT_DOUBLE_EQ(active[1].progress, 0.25);
  // The first ripple reaches 12 / 12 and is dropped. A size of 1 also shows that the vector is
  // replaced, not appended to.
  active_click_ripples(ripples, 22, 12, active);
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].y, 0.1);
}

TEST(ProgressPercentMessage, LabelAndWholePercentCappedAt100) {
  std::string message;
  RenderProgress p{.label = "demo", .set_message = [&](const std::string& m) { message = m; }};
  // 1 of 8 is 12.5% and rounds up to 13.
  struct Case {
    std::uint64_t done, total;
    const char* text;
  } cases[] = {{50, 200, "demo · 25%"}, {1, 3, "demo · 33%"}, {2, 3, "demo · 67%"},
               {1, 8, "demo · 13%"},    {300, 200, "demo · 100%"}};
  for (auto& c : cases) {
    progress_percent_message(p, c.done, c.total);
    EXPECT_EQ(message, c.text);
  }
  progress_percent_message(RenderProgress{.label = "x"}, 1, 2);  // no display: nothing to do
}

}  // namespace
}  // namespace tapeloom
