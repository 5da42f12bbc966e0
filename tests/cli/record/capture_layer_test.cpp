// The X11 capture layer on a private X display.
#include "cli/record/capture_layer.hpp"

#include <gtest/gtest.h>

#include "capture/x_fixture.hpp"

namespace tapeloom {
namespace {

using testing::is_redirected;
using testing::TestWindows;
using testing::XDisplay;

// While the layer holds the display, every top-level window keeps a picture
// of its own, those made after it included; once it has given the display
// back, windows are drawn to the screen alone again, whoever still holds the
// layer (an abandoned capture start may).
TEST(X11CaptureLayer, TopLevelWindowsAreRedirectedUntilTheDisplayIsGivenBack) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  auto layer = x11_capture_layer();
  TestWindows during({"--window", "64x48+0+0"});
  ASSERT_TRUE(during.ready());
  EXPECT_TRUE(is_redirected(during.id()));

  layer->release_display();
  TestWindows after({"--window", "64x48+0+0"});
  ASSERT_TRUE(after.ready());
  EXPECT_FALSE(is_redirected(after.id()));
  EXPECT_FALSE(is_redirected(during.id()));
}

}  // namespace
}  // namespace tapeloom
