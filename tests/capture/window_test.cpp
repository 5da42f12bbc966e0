/*
 * Checks the way from a process id given as text to a window and its bounds on a real X server.
 * resolve_window_handle parses the text first and only then needs a display; find_window_for_pid
 * picks among the windows of that process, and get_window_bounds reports the inside of the one
 * chosen. Tests that need windows start a private Xvfb and a helper process that draws them, while
 * the others unset DISPLAY or point it at nothing. The scale factor is tested apart, as it depends
 * on environment variables alone.
 */
#include "capture/platform/linux/window.hpp"

#include <gtest/gtest.h>

#include "capture/x_fixture.hpp"

namespace tapeloom {
namespace {

using testing::ScopedEnv;
using testing::TestWindows;
using testing::XDisplay;

TEST(ResolveWindowHandle, RejectsTextThatIsNotAProcessId) {
  ScopedEnv no_display("DISPLAY", std::nullopt);  // parsing comes first
  // Spaces around the number are trimmed and one leading plus is allowed, so " +0 " parses and
  // fails only as PID 0. Digits are taken from the left: 99999999999x overflows 32 bits before the
  // x is reached, so it counts as too large and not as an invalid digit.
  struct Case {
    const char* handle;
    const char* error;
  } cases[] = {
      {"", "invalid window handle (expected PID): cannot parse integer from empty string"},
      {"   ", "invalid window handle (expected PID): cannot parse integer from empty string"},
      {"-1234", "invalid window handle (expected PID): invalid digit found in string"},
      {"+", "invalid window handle (expected PID): invalid digit found in string"},
      {"++12", "invalid window handle (expected PID): invalid digit found in string"},
      {"12 34", "invalid window handle (expected PID): invalid digit found in string"},
      {"0x10", "invalid window handle (expected PID): invalid digit found in string"},
      {"4294967296", "invalid window handle (expected PID): number too large to fit in target type"},
      {"99999999999x", "invalid window handle (expected PID): number too large to fit in target type"},
      {"0", "invalid PID: 0"},
      {" +0 ", "invalid PID: 0"},
  };
  for (const auto& c : cases) {
    auto r = resolve_window_handle(c.handle);
    ASSERT_FALSE(r) << c.handle;
    EXPECT_EQ(r.error().chain(), c.error) << "handle '" << c.handle << "'";
  }
}

TEST(ResolveWindowHandle, NeedsADisplay) {
  ScopedEnv no_display("DISPLAY", std::nullopt);
  // 4294967295 is the largest 32-bit value, so it parses and the call gets as far as the display.
  auto r = resolve_window_handle("4294967295");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(),
            "DISPLAY is not set; Tapeloom on Linux needs an X11 display (Xorg or XWayland). For headless CI, "
            "install `xvfb` and run with CI=true (or TAPELOOM_XVFB=1) so the CLI can start Xvfb.");
  auto b = get_window_bounds(1);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().chain(), "DISPLAY is not set");
}

TEST(ResolveWindowHandle, ReportsADisplayThatCannotBeReached) {
  testing::TempDir dir;
  // With "unix:" and a path, xcb takes the rest as a socket path. Nothing listens there, so
  // connecting fails although DISPLAY is set.
  ScopedEnv display("DISPLAY", "unix:" + (dir / "no-such-socket").string());
  auto r = find_window_for_pid(1234);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().chain().starts_with("cannot connect to X11 server: ")) << r.error().chain();
}

TEST(ResolveWindowHandle, FindsTheLargestWindowOfTheProcess) {
  // The display must come before the helpers: they inherit DISPLAY from it, and reverse
  // destruction ends them before their server.
  XDisplay display;
  ASSERT_TRUE(display.ok());
  // A 1x1 helper window, the main window, and a window of another process.
  TestWindows browser({"--pid", "1234", "--window", "1x1+0+0", "--window", "640x400+10+10"});
  // At 700000 pixels this window is larger than the 256000 of the main one, so choosing by area
  // without matching the process would fail here.
  TestWindows other({"--pid", "999", "--window", "1000x700+0+0"});
  ASSERT_TRUE(browser.ready() && other.ready());

  for (const char* handle : {"1234", "  1234\t", "+1234"}) {
    auto r = resolve_window_handle(handle);
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(*r, browser.id(1)) << handle;
  }
  auto none = resolve_window_handle("4321");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().chain(), "no on-screen window found for PID 4321. Is the app visible on an X11 display?");
}

TEST(ResolveWindowHandle, OnlyOnePixelWindowsMeanNoWindow) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  // Both windows cover 300 pixels, so area alone would accept them; a window one pixel wide or one
  // pixel high is passed over.
  TestWindows thin({"--pid", "77", "--window", "1x300", "--window", "300x1"});
  ASSERT_TRUE(thin.ready());
  auto r = resolve_window_handle("77");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "no on-screen window found for PID 77. Is the app visible on an X11 display?");
}

TEST(ResolveWindowHandle, OnEqualAreasTheWindowReachedFirstWins) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  // Children of the root are walked bottom to top: the window mapped first.
  TestWindows twins({"--pid", "4242", "--window", "200x100+0+0", "--window", "100x200+300+0"});
  ASSERT_TRUE(twins.ready());
  auto r = find_window_for_pid(4242);
  ASSERT_TRUE(r) << r.error().chain();
  // Both areas are 20000, so a later window must be strictly larger to replace the one already
  // found.
  EXPECT_EQ(*r, twins.id(0));
}

TEST(GetWindowBounds, GivesTheInsideOfAFramedWindow) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  // Frame at (100, 50); the window sits at (7, 23) inside it with a 3 pixel
  // border, so its inside starts at (110, 76).
  TestWindows framed({"--pid", "555", "--frame", "--window", "321x123+100+50"});
  ASSERT_TRUE(framed.ready());
  auto id = find_window_for_pid(555);
  ASSERT_TRUE(id) << id.error().chain();
  // The id is that of the inner window, not of the frame around it.
  EXPECT_EQ(*id, framed.id());
  auto b = get_window_bounds(*id);
  ASSERT_TRUE(b) << b.error().chain();
  // 100 + 7 + 3 = 110 across and 50 + 23 + 3 = 76 down; the size below leaves the border out.
  EXPECT_EQ(b->x, 110);
  EXPECT_EQ(b->y, 76);
  EXPECT_EQ(b->width, 321);
  EXPECT_EQ(b->height, 123);

  auto gone = get_window_bounds(0x7fffff);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().chain().starts_with("BadDrawable")) << gone.error().chain();
}

TEST(DisplayScaleFactor, TakesTheFirstUsableVariable) {
  struct Case {
    // nullopt leaves the variable unset, while "" sets it to an empty text; both fall through to
    // the next variable. A value counts only if the whole text is a finite number above zero, so
    // "2 " with its trailing space is passed over. With neither usable the factor is 1.0.
    std::optional<std::string> gdk, qt;
    double want;
  } cases[] = {
      {std::nullopt, std::nullopt, 1.0},
      {"2", std::nullopt, 2.0},
      {"2", "3", 2.0},
      {"1.25", std::nullopt, 1.25},
      {"1e0", std::nullopt, 1.0},
      {"0", "1.5", 1.5},
      {"-2", "1.5", 1.5},
      {"two", "1.5", 1.5},
      {" 2", "1.5", 1.5},
      {"2 ", "1.5", 1.5},
      {"inf", "1.5", 1.5},
      {"nan", "1.5", 1.5},
      {"", "1.5", 1.5},
      {"0", "0", 1.0},
      {std::nullopt, "abc", 1.0},
  };
  for (const auto& c : cases) {
    ScopedEnv gdk("GDK_SCALE", c.gdk);
    ScopedEnv qt("QT_SCALE_FACTOR", c.qt);
    // Exact comparison works here because the wanted factors, such as 1.25 and 1.5, have exact
    // binary forms.
    EXPECT_EQ(display_scale_factor(), c.want) << c.gdk.value_or("<unset>") << " / " << c.qt.value_or("<unset>");
  }
}

}  // namespace
}  // namespace tapeloom
