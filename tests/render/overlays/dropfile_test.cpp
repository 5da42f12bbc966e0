/*
 * Draws the card pictures for dropped files and follows them along the timeline, from the pixels
 * of one card to a composed output frame. build_dropfile_cards paints a stack from a file list,
 * build_dropfile_track turns recorded events into gestures and cursor waypoints, and
 * build_dropfile_card_pictures prepares one card entry per gesture. dropfile_frame joins the last
 * two: given a frame number, it returns the placed card and the cursor riding on it, or nothing
 * outside a gesture. The gestures and the cards have to come from the same track, because they are
 * matched by index.
 */
#include "render/overlays/dropfile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "render/allocation_counter.hpp"
#include "support/log_capture.hpp"
#include "render/pixel_fixtures.hpp"
#include "render/compositor.hpp"
#include "render/frame_plan.hpp"
#include "render/session_assets.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::pixel_at;

// Exact values the drawn pixels are compared with: off-white is the face of a document card, white
// is the face around a thumbnail, the badge text and the bubble's rim, and the last is the fill of
// the count bubble.
constexpr std::uint32_t kOffWhite = rgba_word(252, 252, 253), kWhite = rgba_word(255, 255, 255),
                        kBubble = rgba_word(0xff, 0x3b, 0x30);

// The embedded font is loaded on the first call and the same object is returned afterwards, so
// cards compared pixel by pixel are drawn with one font.
Font& font() {
  static Font f = *Font::embedded();
  return f;
}

// The vector copies one prototype token n times, so all files in the list are identical; tests
// that need a mix change an entry afterwards.
std::vector<DropFileToken> files(std::size_t n, DropFileKind kind, std::string ext, std::string path = "") {
  return std::vector<DropFileToken>(n, DropFileToken{.kind = kind, .ext = std::move(ext), .path = std::move(path)});
}

Canvas card(const std::vector<DropFileToken>& f) { return build_dropfile_cards(f, font()); }

// Compares two cards of equal size while skipping the square around the bubble's centre at (146,
// 30), that is x from 120 to 172 and y from 4 to 56. Both are indexed by the first card's
// dimensions.
bool same_outside_bubble(const Canvas& a, const Canvas& b) {
  for (std::uint32_t y = 0; y < a.height; ++y)
    for (std::uint32_t x = 0; x < a.width; ++x) {
      // The 26 is added on the left because the coordinates are unsigned: x − 146 would wrap for
      // pixels left of the centre.
      const bool bubble = x + 26 >= 146 && x <= 146 + 26 && y + 26 >= 30 && y <= 30 + 26;
      if (!bubble && pixel_at(a, x, y) != pixel_at(b, x, y)) return false;
    }
  return true;
}

TEST(DropFileCards, BadgeColoursFollowTheExtension) {
  struct Case {
    const char* ext;
    std::uint32_t colour;
  };
  // Letter case is ignored but the match is on the whole text, so "pdf " with its trailing blank
  // gets the same grey as an empty extension. "markdown" is grey as well, although its badge text
  // is cut to the same four letters as "MARK".
  const Case cases[] = {
      {"md", rgba_word(0x2f, 0x56, 0xb0)},      {"DOCX", rgba_word(0x2f, 0x56, 0xb0)},
      {"txt", rgba_word(0x2f, 0x56, 0xb0)},     {"rtf", rgba_word(0x2f, 0x56, 0xb0)},
      {"xls", rgba_word(0x21, 0x86, 0x47)},     {"Numbers", rgba_word(0x21, 0x86, 0x47)},
      {"csv", rgba_word(0x1f, 0x8f, 0x4e)},     {"PDF", rgba_word(0xd4, 0x45, 0x3b)},
      {"zip", rgba_word(0x8a, 0x8f, 0x9c)},     {"markdown", rgba_word(0x8a, 0x8f, 0x9c)},
      {"", rgba_word(0x8a, 0x8f, 0x9c)},        {"pdf ", rgba_word(0x8a, 0x8f, 0x9c)},
  };
  for (const Case& c : cases) EXPECT_EQ(extension_badge_color(c.ext), c.colour) << c.ext;
}

TEST(DropFileCards, ADocumentCardHasAnOffWhiteFaceAColouredBadgeAndNoBubble) {
  const Canvas c = card(files(1, DropFileKind::doc, "PDF"));
  ASSERT_EQ(c.width, 176u);
  ASSERT_EQ(c.height, 210u);
  EXPECT_EQ(pixel_at(c, 88, 100), kOffWhite);
  EXPECT_EQ(pixel_at(c, 44, 166), rgba_word(0xd4, 0x45, 0x3b));  // badge, below its text
  EXPECT_NE(pixel_at(c, 160, 30), kBubble);
  EXPECT_EQ(alpha_of(pixel_at(c, 2, 2)), 0);  // beyond the shadow
  // The badge text is white and drawn on the badge.
  int white = 0;
  // Counts pure white pixels in the badge's area, x 41 to 98 and y 139 to 168. Blended glyph edges
  // are not counted, so the threshold stays low.
  for (std::uint32_t y = 139; y < 169; ++y)
    for (std::uint32_t x = 41; x < 99; ++x) white += pixel_at(c, x, y) == kWhite;
  EXPECT_GT(white, 20);
}

TEST(DropFileCards, SeveralFilesStackUpToTwoCardsAndCountInTheBubble) {
  const Canvas three = card(files(3, DropFileKind::doc, "csv"));
  const Canvas seven = card(files(7, DropFileKind::doc, "csv"));
  const Canvas two = card(files(2, DropFileKind::doc, "csv"));
  EXPECT_EQ(pixel_at(three, 160, 30), kBubble);
  // This point is 22 pixels straight below the bubble's centre, outside the red and inside its
  // rim.
  EXPECT_EQ(pixel_at(three, 146, 30 + 22), kWhite);  // the white rim around the red
  EXPECT_EQ(pixel_at(three, 170, 190), kOffWhite);   // only the second card behind reaches here
  EXPECT_NE(pixel_at(two, 170, 190), kOffWhite);
  EXPECT_EQ(pixel_at(two, 155, 185), kOffWhite);     // the first card behind
  // Seven files draw the same stack as three: only the count differs.
  EXPECT_TRUE(same_outside_bubble(three, seven));
  // Since everything outside the bubble's square is equal, this difference must lie in the count
  // itself.
  EXPECT_NE(three.pixels, seven.pixels);
  EXPECT_LT(alpha_of(pixel_at(seven, 175, 209)), 200);
}

TEST(DropFileCards, BadgeTextIsTheExtensionUpperCasedAndCutToFourCharacters) {
  // Whole pictures are compared, so cutting and upper-casing must give the same result as passing
  // the final text directly.
  EXPECT_EQ(card(files(1, DropFileKind::doc, "markdown")).pixels, card(files(1, DropFileKind::doc, "MARK")).pixels);
  EXPECT_EQ(card(files(1, DropFileKind::doc, "mark")).pixels, card(files(1, DropFileKind::doc, "MARK")).pixels);
  EXPECT_NE(card(files(1, DropFileKind::doc, "mar")).pixels, card(files(1, DropFileKind::doc, "MARK")).pixels);
  // Only the first file shows.
  auto mixed = files(2, DropFileKind::doc, "pdf");
  // The second file's extension changes neither the badge's colour nor its text.
  mixed[1].ext = "zip";
  EXPECT_EQ(card(mixed).pixels, card(files(2, DropFileKind::doc, "pdf")).pixels);
}

TEST(DropFileCards, AnImageShowsAsAThumbnailWithRoundedCornersAndABrokenOneAsADocument) {
  testing::TempDir dir;
  int status = 0;
  // The source is wide, 40 x 20, while the card's picture area is upright. A single exact colour
  // makes each probe below a plain equality.
  const std::string out = testing::run_shell(
      "ffmpeg -v error -y -f lavfi -i \"nullsrc=size=40x20,format=rgb24,geq=r=0:g=0:b=255\" -frames:v 1 'file:" +
          (dir / "blue.png").string() + "' 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  testing::write_file(dir / "broken.png", "not a picture");
  const Canvas image = card(files(1, DropFileKind::image, "png", (dir / "blue.png").string()));
  // Blue is found near both opposite corners of the upright area, at (40, 40) and (130, 165), so
  // the wide picture fills it without bars.
  EXPECT_EQ(pixel_at(image, 88, 100), rgba_word(0, 0, 255));
  EXPECT_EQ(pixel_at(image, 33, 100), kWhite);   // the face around the thumbnail is white
  EXPECT_EQ(pixel_at(image, 37, 37), kWhite);    // the thumbnail's corner is cut
  EXPECT_EQ(pixel_at(image, 40, 40), rgba_word(0, 0, 255));
  EXPECT_EQ(pixel_at(image, 130, 165), rgba_word(0, 0, 255));  // near its far corner, right of the badge
  EXPECT_EQ(pixel_at(image, 138, 172), kWhite);
  // A picture that cannot be read must give exactly the document card, badge included, and not an
  // empty thumbnail.
  EXPECT_EQ(card(files(1, DropFileKind::image, "png", (dir / "broken.png").string())).pixels,
            card(files(1, DropFileKind::doc, "png")).pixels);
  EXPECT_EQ(card(files(1, DropFileKind::image, "png", (dir / "missing.png").string())).pixels,
            card(files(1, DropFileKind::doc, "png")).pixels);
  // A picture under a document token is not shown.
  EXPECT_EQ(card(files(1, DropFileKind::doc, "png", (dir / "blue.png").string())).pixels,
            card(files(1, DropFileKind::doc, "png")).pixels);
}

TEST(DropFileCards, NoFilesGiveATransparentCard) {
  const Canvas c = card({});
  ASSERT_EQ(c.width, 176u);
  // Pixels are four bytes with alpha last, so starting at 3 and stepping by 4 visits the alpha
  // bytes alone.
  for (std::size_t i = 3; i < c.pixels.size(); i += 4) ASSERT_EQ(c.pixels[i], 0);
}

// The target's centre is (0.5 + 0.2 / 2, 0.6 + 0.1 / 2) = (0.6, 0.65), the point where the card
// and the cursor are expected to land. The times are in milliseconds and become frames when the
// track is built.
events::DropFile drop(std::uint64_t frame, DropFileStyle style, std::uint64_t duration_ms = 600,
                      std::uint64_t settle_ms = 300) {
  return {.frame = frame,
          .start = {0.1, 0.2},
          .target = {0.5, 0.6, 0.2, 0.1},
          .style = style,
          .files = files(1, DropFileKind::doc, "pdf"),
          .duration_ms = duration_ms,
          .settle_ms = settle_ms};
}

TEST(DropFileGestures, TheCardTravelsSettlesAndFadesOnTheTimeline) {
  const std::vector<MetadataEvent> events{drop(100, DropFileStyle::lift)};
  DropFileTrack track = build_dropfile_track(events, 60, 1920, 1080);
  auto cards = build_dropfile_card_pictures(track.gestures, font());
  ASSERT_EQ(track.gestures.size(), 1u);
  const DropFileGesture& g = track.gestures[0];
  // At 60 fps the 600 ms travel is 36 frames, from 100 to 136, and the 300 ms settle is 18 more,
  // to 154. The fade then takes 12 frames, which is 200 ms, and ends at 166.
  EXPECT_EQ(g.travel_end, 136u);
  EXPECT_EQ(g.settle_end, 154u);
  EXPECT_EQ(g.arrival, 166u);
  // Sizes are fractions of the content, so the height needs the picture's 210/176 and the
  // content's 1920/1080 to keep its shape. It comes to about 0.180, or roughly 163 x 195 pixels.
  const double w = 0.085, h = 0.085 * 210.0 / 176.0 * 1920.0 / 1080.0;
  EXPECT_DOUBLE_EQ(g.card_h, h);
  // A lifted file leads the cursor to the start point first and then to the target, which it
  // reaches only when the card is gone.
  EXPECT_EQ(track.waypoints, (std::vector<DropFileWaypoint>{{100, {0.1, 0.2}}, {166, {0.6, 0.65}}}));
  EXPECT_EQ(dropfile_cursor_waypoints(track), (std::vector<CursorWaypoint>{{100, 0.1, 0.2}, {166, 0.6, 0.65}}));

  struct Case {
    std::uint64_t frame;
    double p, opacity;
  };
  // p is the eased share of the travel: 18 of 36 frames gives 0.5. The fade starts from full
  // opacity at 154, so 160 has 6 of 12 frames left and 165 has 1 of 12.
  const Case cases[] = {{100, 0, 1}, {118, 0.5, 1}, {136, 1, 1}, {153, 1, 1}, {154, 1, 1}, {160, 1, 0.5}, {165, 1, 1.0 / 12}};
  for (const Case& c : cases) {
    const auto f = dropfile_frame(track.gestures, cards, c.frame);
    ASSERT_TRUE(f) << c.frame;
    const double cx = 0.1 + 0.5 * c.p, cy = 0.2 + 0.45 * c.p;
    // The state holds the top left corner while the path is that of the centre, hence the half
    // width and half height.
    EXPECT_NEAR(f->card.state.x, cx - w / 2, 1e-12) << c.frame;
    EXPECT_NEAR(f->card.state.y, cy - h / 2, 1e-12) << c.frame;
    EXPECT_DOUBLE_EQ(f->card.state.w, w);
    EXPECT_DOUBLE_EQ(f->card.state.h, h);
    EXPECT_NEAR(f->card.state.opacity, c.opacity, 1e-12) << c.frame;
    // The largest z places the card above every overlay layer with a smaller one.
    EXPECT_EQ(f->card.state.z, std::numeric_limits<double>::max());
    EXPECT_EQ(f->card.anchor, OverlayAnchor::relative);
    EXPECT_FALSE(f->card.fixed_size);
    // The frame points into the prepared card instead of copying it, so the cards have to outlive
    // any frame taken from them.
    EXPECT_EQ(f->card.pixels.data, cards[0].picture->pixels.data());
    EXPECT_EQ(f->card.scaler, cards[0].scaler.get());
    EXPECT_NEAR(f->cursor.position.x, cx, 1e-12);
    // The cursor sits above the card's centre by 0.32 of the card's height, not at the centre
    // itself.
    EXPECT_NEAR(f->cursor.position.y, cy - 0.32 * h, 1e-12);
    EXPECT_EQ(f->cursor.style, 3);
  }
  // A gesture covers its first frame but not its arrival: 100 to 165 here.
  EXPECT_FALSE(dropfile_frame(track.gestures, cards, 99));
  EXPECT_FALSE(dropfile_frame(track.gestures, cards, 166));
}

TEST(DropFileGestures, AMaterializingCardFadesInOverTheFirstQuarterOfItsTravel) {
  auto record = drop(0, DropFileStyle::materialize, 1000, 0);
  record.easing = Easing::ease_in();
  const std::vector<MetadataEvent> events{record};
  DropFileTrack track = build_dropfile_track(events, 40, 1280, 720);
  auto cards = build_dropfile_card_pictures(track.gestures, font());
  // A materializing card has a single waypoint, so the cursor is not led to the start point. At 40
  // fps that arrival is 40 frames of travel plus 8 of fading.
  EXPECT_EQ(track.waypoints, (std::vector<DropFileWaypoint>{{48, {0.6, 0.65}}}));
  EXPECT_EQ(dropfile_frame(track.gestures, cards, 0)->card.state.opacity, 0.0);
  // A quarter of 40 travel frames is 10, so frame 5 is halfway through the fade-in.
  EXPECT_DOUBLE_EQ(dropfile_frame(track.gestures, cards, 5)->card.state.opacity, 0.5);
  EXPECT_EQ(dropfile_frame(track.gestures, cards, 10)->card.state.opacity, 1.0);
  // Frame 20 is half the travel in time, but the position follows the easing curve, not the plain
  // fraction.
  const double p = cubic_bezier_eval(Easing::ease_in(), 0.5);
  EXPECT_NEAR(dropfile_frame(track.gestures, cards, 20)->cursor.position.x, 0.1 + 0.5 * p, 1e-12);
  // No settle: the fade starts at the end of the travel.
  EXPECT_NEAR(dropfile_frame(track.gestures, cards, 44)->card.state.opacity, 0.5, 1e-12);
}

TEST(DropFileGestures, OnlyTheEarlierOfTwoOverlappingCardsShows) {
  auto second = drop(110, DropFileStyle::lift);
  second.files = files(4, DropFileKind::doc, "zip");
  const std::vector<MetadataEvent> events{drop(100, DropFileStyle::lift), second};
  DropFileTrack track = build_dropfile_track(events, 60, 1920, 1080);
  auto cards = build_dropfile_card_pictures(track.gestures, font());
  ASSERT_EQ(track.gestures.size(), 2u);
  // The gestures last from 100 to 166 and from 110 to 176. Frame 120 lies in both and belongs to
  // the first; at 170 only the second is left, and it shows although it was covered when it began.
  EXPECT_EQ(dropfile_frame(track.gestures, cards, 120)->card.pixels.data, cards[0].picture->pixels.data());
  EXPECT_EQ(dropfile_frame(track.gestures, cards, 170)->card.pixels.data, cards[1].picture->pixels.data());
}

TEST(DropFileGestures, GesturesDroppingTheSameFilesShareOneCard) {
  auto other = drop(300, DropFileStyle::lift);
  other.files = files(2, DropFileKind::doc, "pdf");
  const std::vector<MetadataEvent> events{drop(100, DropFileStyle::lift), drop(200, DropFileStyle::materialize), other,
                                          drop(400, DropFileStyle::lift)};
  DropFileTrack track = build_dropfile_track(events, 60, 1920, 1080);
  auto cards = build_dropfile_card_pictures(track.gestures, font());
  // There is one entry per gesture even when pictures are shared, so an index into the gestures is
  // valid here too.
  ASSERT_EQ(cards.size(), 4u);
  // Sharing depends on the files alone: the second gesture has another style and still gets the
  // same picture.
  EXPECT_EQ(cards[1].picture, cards[0].picture);
  EXPECT_EQ(cards[3].picture, cards[0].picture);
  EXPECT_EQ(cards[3].scaler, cards[0].scaler);
  EXPECT_NE(cards[2].picture, cards[0].picture);
  EXPECT_EQ(cards[0].picture->pixels, build_dropfile_cards(track.gestures[0].files, font()).pixels);
}

TEST(DropFileGestures, ATravelOfNoTimeStillTakesOneFrameAndBadPointsAreDropped) {
  auto bad = drop(0, DropFileStyle::lift);
  bad.start.x = std::numeric_limits<double>::quiet_NaN();
  auto far = drop(0, DropFileStyle::lift);
  // This width is finite but far outside the content, so a check for finite numbers would not be
  // enough to drop it.
  far.target.w = 1e300;
  testing::LogCapture log;
  const std::vector<MetadataEvent> events{bad, far, drop(10, DropFileStyle::lift, 0, 0)};
  DropFileTrack track = build_dropfile_track(events, 30, 1920, 1080);
  auto cards = build_dropfile_card_pictures(track.gestures, font());
  ASSERT_EQ(track.gestures.size(), 1u);
  // The travel is raised to one frame, 10 to 11, the settle adds none, and the fade of 200 ms at
  // 30 fps adds 6.
  EXPECT_EQ(track.gestures[0].travel_end, 11u);
  EXPECT_EQ(track.gestures[0].arrival, 17u);
  EXPECT_EQ(dropfile_frame(track.gestures, cards, 10)->card.state.opacity, 1.0);
  int warnings = 0;
  for (const auto& l : log.lines()) warnings += l.level == LogLevel::warn;
  EXPECT_EQ(warnings, 2);
}

TEST(DropFileGestures, ThePlanDrawsTheCardOnItsPointAndCarriesTheCursorThere) {
  OutputConfig output;
  output.width = 640;
  output.height = 360;
  ChromeConfig chrome;
  chrome.style = ChromeStyle::none;
  auto comp = Compositor::create(output, BackgroundConfig{.kind = BackgroundConfig::Solid{"#204060"}}, chrome,
                                 CursorConfig{}, KeyboardConfig{}, SourceGeometry{.width = 800, .height = 450});
  ASSERT_TRUE(comp) << comp.error().chain();
  const CanvasLayout& l = comp->layout();
  const Canvas frame = testing::solid_canvas(800, 450, rgba_word(0, 0, 0));
  // At 30 fps the travel is 3 frames and the settle 30, so at frame 4, the last one composed, the
  // card rests on its target at full opacity.
  const std::vector<MetadataEvent> events{drop(0, DropFileStyle::lift, 100, 1000)};
  SessionTracks tracks;
  tracks.fps = 30;
  tracks.placement = content_placement(l);
  tracks.dropfiles = build_dropfile_track(events, 30, 640, 360);
  // The cursor track hides the cursor from the start, so any visible cursor during the gesture
  // comes from the gesture.
  tracks.cursor.motion.visibility = {{.frame = 0, .visible = false}};
  SessionAssets assets;
  assets.font = *Font::embedded();
  load_overlay_assets(assets, tracks, l);
  ASSERT_EQ(assets.drop_cards.size(), 1u);
  PlanState plan;
  Canvas out;
  CompositeTimings timings{};
  FrameInputs in;
  for (std::uint64_t f = 0; f < 5; ++f) {
    std::optional<testing::AllocationCount> count;
    // Only frame 3 is measured: the frames before it have let the plan, the canvas and the scaler
    // reach their working sizes. The counter covers both planning and composing.
    if (f == 3) count.emplace();
    in = plan_frame(tracks, f, plan, assets);
    in.frame = frame;
    ASSERT_TRUE(comp->compose_frame(in, assets, out, timings));
    if (count && kCountsAllocations) {
      EXPECT_EQ(count->count(), 0) << "frame " << f;
    }
  }
  ASSERT_EQ(in.overlays.size(), 1u);
  // Settled on the target's centre (0.6, 0.65 of the content): the face of
  // the card lies there, the black page beside the card.
  const double px = l.content_x + 0.6 * l.content_width, py = l.content_y + 0.65 * l.content_height;
  EXPECT_EQ(pixel_at(out, static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py)), kOffWhite);
  // One card width right of the centre is half a width beyond the card's edge.
  const double card_w = 0.085 * l.content_width;
  EXPECT_EQ(pixel_at(out, static_cast<std::uint32_t>(px + card_w), static_cast<std::uint32_t>(py)),
            rgba_word(0, 0, 0));
  // The cursor rides on the card (content fractions), visible and dragging,
  // although a cue hid it.
  const double card_h = 0.085 * 210.0 / 176.0 * 640.0 / 360.0;
  ASSERT_TRUE(in.cursor.position);
  EXPECT_NEAR(in.cursor.position->x, 0.6, 1e-12);
  EXPECT_NEAR(in.cursor.position->y, 0.65 - 0.32 * card_h, 1e-12);
  EXPECT_EQ(in.cursor.style, 3);
  EXPECT_TRUE(in.cursor.visible);
  // After the arrival the card is gone and the cursor is the cursor track's.
  in = plan_frame(tracks, 100, plan, assets);
  EXPECT_TRUE(in.overlays.empty());
  EXPECT_FALSE(in.cursor.visible);
}

}  // namespace
}  // namespace tapeloom
