/*
 * Metadata events built in memory are folded by build_mask_layers into one layer per usable
 * create, mask_track turns a layer into a track, and the track is then sampled at chosen frames.
 * mask_state_at gives one mask's interpolated state, while mask_frame_states gives the masks to
 * draw at a frame, sorted and scaled. The layers have to be built from the whole event list first,
 * because a later create of the same id ends the earlier mask. Expected values are worked out by
 * hand from the frame rate, the transition length and the smoothstep curve.
 */
#include "render/masks/mask_track.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/log_capture.hpp"

namespace tapeloom {
namespace {

// Gives every field a fixed value that the tests read back later, such as blur 0.5, distance 4 and
// feather 2. No opacity is set, so a mask made here stays undrawn until a keyframe raises it.
MetadataEvent create(std::string id, std::uint64_t frame, double z = 0, bool inverted = false) {
  return events::MaskCreate{.frame = frame, .id = std::move(id), .rect = {0.1, 0.2, 0.3, 0.4},
                            .border_radius = {0.1, 0.1, 0.1, 0.1}, .color = {10, 20, 30, 255}, .blur = 0.5,
                            .distance = 4, .feather = 2, .inverted = inverted, .z = z};
}
// The property text has to parse, since the result is unwrapped at once; bad values inside valid
// JSON are left for build_mask_layers to judge. With ms at 0 the new values hold from the
// keyframe's own frame.
MetadataEvent keyframe(std::string id, std::uint64_t frame, std::string_view props, std::uint32_t ms = 0) {
  return events::MaskKeyframe{.frame = frame, .id = std::move(id), .props = parse_json(props).value(),
                              .transition_ms = ms};
}

TEST(MaskStateAt, AMaskIsInvisibleUntilAKeyframeFadesItInWithSmoothstep) {
  const MetadataEvent events[] = {create("a", 10), keyframe("a", 20, R"({"opacity":1})", 300)};
  const auto layers = build_mask_layers(events);
  ASSERT_EQ(layers.size(), 1u);
  const MaskTrack track = mask_track(layers[0]);
  // T = (30 × 300 + 500) / 1000 = 9 frames.
  for (std::uint64_t f : {0u, 10u, 19u}) EXPECT_EQ(mask_state_at(track, f, 30).opacity, 0) << f;
  for (std::uint64_t f = 20; f < 29; ++f) {
    // The loop starts at 20, so the unsigned subtraction cannot wrap. At frame 23, u is 3/9 and
    // the expected opacity is 1/9 × (3 − 2/3), about 0.259.
    const double u = (f - 20) / 9.0;
    EXPECT_NEAR(mask_state_at(track, f, 30).opacity, u * u * (3 - 2 * u), 1e-12) << f;
  }
  for (std::uint64_t f : {29u, 500u}) EXPECT_EQ(mask_state_at(track, f, 30).opacity, 1) << f;
  // Before its creation a mask has its creation state.
  const MaskState before = mask_state_at(layers[0], 0, 30);
  EXPECT_EQ(before.rect, (NormalizedRect{0.1, 0.2, 0.3, 0.4}));
  EXPECT_EQ(before.colour, rgba_word(10, 20, 30, 255));
  EXPECT_DOUBLE_EQ(before.blur, 0.5);
}

TEST(MaskStateAt, TheLongestTransitionCountsItsFramesIn64Bits) {
  // At 240 fps this is (240 × 4294967295 + 500) / 1000 = 1030792151 frames. The result fits in 32
  // bits but the product, about 1.03 × 10^12, does not, so the multiplication itself has to be
  // done in 64 bits.
  const MetadataEvent events[] = {create("a", 0), keyframe("a", 0, R"({"opacity":1})", 4294967295u)};
  const MaskTrack track = mask_track(build_mask_layers(events)[0]);
  EXPECT_NEAR(mask_state_at(track, 515396075, 240).opacity, 0.5, 1e-6);  // half of 1030792151 frames
  EXPECT_EQ(mask_state_at(track, 1030792151, 240).opacity, 1);
}

TEST(MaskStateAt, PropertiesThatDoNotReadKeepTheirEarlierValues) {
  const MetadataEvent events[] = {
      create("a", 0),
      keyframe("a", 5, R"({"color":[255,0,0],"border_radius":0.1,"opacity":"full","rect":{"x":1}})"),
      keyframe("a", 6, R"({"color":[255,0,0,128],"border_radius":[0.5,0.5,0.5,0.5],"distance":-3,"unknown":1})"),
      keyframe("a", 7, R"([1,2])"),
      keyframe("a", 8, R"({"color":[255,0,0,256],"rect":{"x":0.5,"y":0.5,"w":0.1,"h":0.1},"z":2.5})"),
  };
  const MaskTrack track = mask_track(build_mask_layers(events)[0]);
  // Each property is judged by itself: a colour of three numbers, an opacity given as text and a
  // rect without all its sides each leave the old value in place.
  const MaskState at5 = mask_state_at(track, 5, 30);
  EXPECT_EQ(at5.colour, rgba_word(10, 20, 30, 255));
  EXPECT_EQ(at5.radii[0], 0.1);
  EXPECT_EQ(at5.opacity, 0);
  EXPECT_EQ(at5.rect, (NormalizedRect{0.1, 0.2, 0.3, 0.4}));
  // Frame 7's properties are an array instead of an object, so everything set at frame 6 still
  // holds, including the negative distance. The unknown key at frame 6 did not stop its neighbours
  // from being read.
  const MaskState at7 = mask_state_at(track, 7, 30);
  EXPECT_EQ(at7.colour, rgba_word(255, 0, 0, 128));
  EXPECT_EQ(at7.radii[3], 0.5);
  EXPECT_EQ(at7.distance, -3);
  // 256 does not fit a colour channel, so the colour of frame 6 stays, while the valid rect and z
  // of the same keyframe are taken.
  const MaskState at8 = mask_state_at(track, 8, 30);
  EXPECT_EQ(at8.colour, rgba_word(255, 0, 0, 128));
  EXPECT_EQ(at8.rect, (NormalizedRect{0.5, 0.5, 0.1, 0.1}));
  EXPECT_EQ(at8.z, 2.5);
}

TEST(MaskStateAt, ColoursBlendPerChannelRoundedHalfAway) {
  const MetadataEvent events[] = {create("a", 0), keyframe("a", 0, R"({"color":[11,20,30,0]})"),
                                  keyframe("a", 10, R"({"color":[12,21,31,1]})", 1000)};
  // The second keyframe runs over 30 frames from frame 10. At frame 25 u is 15/30, so red is 11.5
  // and becomes 12, and alpha is 0.5 and becomes 1. At frame 11 the eased fraction is only about
  // 0.003, so each channel rounds back to its starting value.
  const MaskTrack track = mask_track(build_mask_layers(events)[0]);
  EXPECT_EQ(mask_state_at(track, 25, 30).colour, rgba_word(12, 21, 31, 1));  // u = 0.5 rounds up
  EXPECT_EQ(mask_state_at(track, 11, 30).colour, rgba_word(11, 20, 30, 0));
}

TEST(BuildMaskLayers, KeepsCreationOrderAndDropsWhatCannotBeDrawn) {
  testing::LogCapture log;
  // One number that is not finite is enough to drop the whole create. NaN and infinity are tried
  // in different fields, blur and the rect's width.
  events::MaskCreate broken = std::get<events::MaskCreate>(create("c", 0));
  broken.blur = std::numeric_limits<double>::quiet_NaN();
  events::MaskCreate infinite = std::get<events::MaskCreate>(create("d", 0));
  infinite.rect.w = std::numeric_limits<double>::infinity();
  const MetadataEvent events[] = {create("a", 0),      create("b", 5),      keyframe("ghost", 3, R"({"opacity":1})"),
                                  create("a", 7, 3.0), broken,              infinite,
                                  keyframe("a", 9, R"({"opacity":1})"), keyframe("a", 10, R"({"blur":-1e999})")};
  // The last keyframe's -1e999 passes the JSON parser and is refused only here, because no finite
  // double can hold it.
  const auto layers = build_mask_layers(events);
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0].id, "a");  // the first "a", gone from the second one's frame
  EXPECT_EQ(layers[0].keyframes.front().frame, 0u);
  // The first mask has its creation keyframe plus an added one at frame 7 with opacity 0, which
  // ends it where the second create takes over.
  ASSERT_EQ(layers[0].keyframes.size(), 2u);
  EXPECT_EQ(layers[0].keyframes.back().frame, 7u);
  EXPECT_EQ(layers[0].keyframes.back().opacity, 0.0);
  EXPECT_EQ(layers[1].id, "a");  // the later create starts a mask of its own, in the id's place
  EXPECT_EQ(layers[1].keyframes.front().frame, 7u);
  EXPECT_EQ(layers[1].keyframes.front().z, 3.0);
  // Its creation at 7 and the keyframe at 9; the one at 10 was dropped.
  EXPECT_EQ(layers[1].keyframes.size(), 2u);
  // The second "a" comes before "b" although it was created later, since it takes its place next
  // to the first "a".
  EXPECT_EQ(layers[2].id, "b");
  std::vector<std::string> warnings;
  for (const auto& l : log.lines())
    if (l.level == LogLevel::warn) warnings.push_back(l.message);
  // The list is compared whole, so the keyframe for "ghost", an id nobody created, must not add a
  // warning.
  EXPECT_EQ(warnings, (std::vector<std::string>{"mask_create 'c' at frame 0 dropped: a number in it is not finite",
                                                "mask_create 'd' at frame 0 dropped: a number in it is not finite",
                                                "mask_keyframe 'a' at frame 10 dropped: number out of range"}));
}

TEST(BuildMaskLayers, EachCreateOfAnIdHoldsFromItsOwnFrame) {
  // Both creates share the id "m" and differ in frame and colour alone, so a drawn colour tells
  // which of the two masks is active.
  auto coloured = [](std::uint64_t frame, std::array<std::uint8_t, 4> colour) {
    auto c = std::get<events::MaskCreate>(create("m", frame));
    c.color = colour;
    return MetadataEvent{c};
  };
  // Red from 0, blue from 60; a keyframe recorded before any create belongs
  // to the first.
  const MetadataEvent events[] = {keyframe("m", 0, R"({"opacity":1})"), coloured(0, {255, 0, 0, 255}),
                                  coloured(60, {0, 0, 255, 255}), keyframe("m", 60, R"({"opacity":1})", 300)};
  std::vector<MaskTrack> tracks;
  for (const auto& layer : build_mask_layers(events)) tracks.push_back(mask_track(layer));
  // The order and the output list belong to the caller and are passed again for each frame, so
  // every call has to replace what the last one left.
  MaskOrder order;
  std::vector<MaskFrame> out;
  struct Case {
    std::uint64_t frame;
    std::vector<std::uint32_t> colours;  // of the masks drawn
  };
  // At 60 the red mask has ended and the blue one is still at opacity 0, so nothing is drawn. Its
  // fade takes 9 frames at 30 fps, so at 64 it is 4/9 of the way and already counts as drawn.
  const Case cases[] = {{0, {rgba_word(255, 0, 0)}},
                        {30, {rgba_word(255, 0, 0)}},
                        {59, {rgba_word(255, 0, 0)}},
                        {60, {}},  // the blue one fades in from here
                        {64, {rgba_word(0, 0, 255)}},
                        {200, {rgba_word(0, 0, 255)}}};
  for (const Case& c : cases) {
    mask_frame_states(tracks, c.frame, 30, 1.0, order, out);
    std::vector<std::uint32_t> colours;
    for (const MaskFrame& m : out) colours.push_back(m.state.colour);
    EXPECT_EQ(colours, c.colours) << c.frame;
  }
  mask_frame_states(tracks, 200, 30, 1.0, order, out);
  EXPECT_EQ(out[0].state.opacity, 1.0);
}

TEST(MaskFrameStates, SortsByZKeepingCreationOrderAndScalesDistanceAndFeather) {
  const MetadataEvent events[] = {create("a", 0, 1.0), create("b", 0, 0.0, true), create("c", 0, 1.0),
                                  create("d", 0, -1.0), keyframe("a", 0, R"({"opacity":1})"),
                                  keyframe("b", 0, R"({"opacity":1})"), keyframe("c", 0, R"({"opacity":1})"),
                                  keyframe("d", 0, R"({"opacity":1})")};
  std::vector<MaskTrack> tracks;
  for (const auto& layer : build_mask_layers(events)) tracks.push_back(mask_track(layer));
  MaskOrder order;
  std::vector<MaskFrame> out;
  // The expected drawing order is "d" at −1, "b" at 0, then "a" and "c", which tie at 1. Only "b"
  // is inverted, which identifies it at index 1. The scale of 0.5 halves distance from 4 to 2 and
  // feather from 2 to 1, but leaves blur at 0.5.
  mask_frame_states(tracks, 0, 30, 0.5, order, out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].state.z, -1.0);
  EXPECT_TRUE(out[1].inverted);
  EXPECT_EQ(out[2].state.z, 1.0);
  EXPECT_EQ(out[2].state.distance, 2.0);
  EXPECT_EQ(out[2].state.feather, 1.0);
  EXPECT_EQ(out[2].state.blur, 0.5);
}

TEST(MaskFrameStates, LeavesOutMasksThatDrawNothingAndFollowsZAsItMoves) {
  // "hidden" never shows; "b" shows at 5 and moves under "a" at 20 (over a
  // transition); "a" fades out at 40.
  const MetadataEvent events[] = {create("hidden", 0, -5.0),        create("a", 0, 1.0),
                                  create("b", 0, 2.0),              keyframe("a", 0, R"({"opacity":1})"),
                                  keyframe("b", 5, R"({"opacity":0.5})"), keyframe("b", 20, R"({"z":0})", 300),
                                  keyframe("a", 40, R"({"opacity":0})")};
  std::vector<MaskTrack> tracks;
  for (const auto& layer : build_mask_layers(events)) tracks.push_back(mask_track(layer));
  struct Case {
    std::uint64_t frame;
    std::vector<double> z;  // of the masks drawn, in drawing order
  };
  // At frame 22 "b" is 2 of 9 frames into its move from z 2 to 0, which eases to about 0.126 and
  // gives z near 1.748, still above "a". At 29 the move is complete and "b" lies below. From 40
  // "a" has opacity 0 and drops out.
  const Case cases[] = {{0, {1}}, {5, {1, 2}}, {22, {1, 2 - 2 * (4.0 / 81) * (3 - 2 * 2.0 / 9)}}, {29, {0, 1}},
                        {40, {0}}, {100, {0}}};
  MaskOrder order;
  std::vector<MaskFrame> out;
  for (const Case& c : cases) {
    mask_frame_states(tracks, c.frame, 30, 1.0, order, out);
    std::vector<double> z;
    for (const MaskFrame& m : out) z.push_back(m.state.z);
    // The sizes have to agree before the loop below indexes both lists.
    ASSERT_EQ(z.size(), c.z.size()) << c.frame;
    for (std::size_t i = 0; i < z.size(); ++i) EXPECT_NEAR(z[i], c.z[i], 1e-9) << c.frame;
  }
}

}  // namespace
}  // namespace tapeloom
