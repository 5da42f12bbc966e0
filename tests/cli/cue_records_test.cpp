/*
 * Follows recorded cues from client JSON to the records of metadata.jsonl. decode_client_message
 * reads the line, and cue_record turns the message into an event, using the frame rate and page
 * size of a CueSession. The table compares the serialized line and reads it back, while the
 * separate tests look at single fields of the event. Messages that only control the session must
 * decode but give no record.
 */
#include "cli/cue_records.hpp"

#include <gtest/gtest.h>

#include "core/metadata_reader.hpp"
#include "core/metadata_serializer.hpp"

namespace tapeloom {
namespace {

// The frame rate belongs to the case and replaces the one of the shared page, so one page size
// serves for different rates.
struct Case {
  std::string cue;
  std::uint32_t fps;
  std::string record;  // as written to metadata.jsonl
};

// A time becomes the nearest frame: at 30 fps, 16 ms is 0.48 frames and gives 0, while 17 ms is
// 0.51 and gives 1. At 60 fps, 25 ms is exactly 1.5 and gives 2. Records with wall_ms keep the
// original milliseconds next to the frame.
TEST(CueRecord, TimesBecomeFramesAndPositionsFractionsOfThePage) {
  // Positions of actions and scrolls are divided by this size and clamped to 0..1: x 640 gives
  // 0.5, 1400 gives 1.0 and -5 gives 0.0. A caret position already arrives as a fraction, so it is
  // clamped but not divided. A coordinate absent from the cue stays absent from the record.
  const CueSession page{.fps = 30, .page_width = 1280, .page_height = 760};
  // A scroll is split into a unit direction and a speed, the length of its delta: (3, 4) gives
  // (0.6, 0.8) and 5. A delta of zero has no direction of its own and gets (0, 1) with speed 0. A
  // colour keeps its alpha, so the final 80 of #ff000080 becomes 128; "auto" and a colour name
  // leave the field out.
  const Case cases[] = {
      {R"({"type":"navigated","session_id":"s","timestamp_ms":16})", 30, R"({"type":"navigated","frame":0})"},
      {R"({"type":"navigated","session_id":"s","timestamp_ms":17})", 30, R"({"type":"navigated","frame":1})"},
      {R"({"type":"navigated","session_id":"s","timestamp_ms":1000})", 30, R"({"type":"navigated","frame":30})"},
      {R"({"type":"navigated","session_id":"s","timestamp_ms":25})", 60, R"({"type":"navigated","frame":2})"},
      {R"({"type":"action","session_id":"s","action":"click","selector":"#a","x":1400,"y":-5,"timestamp_ms":0})", 30,
       R"({"type":"action","frame":0,"action":"click","selector":"#a","x":1.0,"y":0.0})"},
      {R"({"type":"action","session_id":"s","action":"click","selector":"#a","x":640,"timestamp_ms":0})", 30,
       R"({"type":"action","frame":0,"action":"click","selector":"#a","x":0.5})"},
      {R"({"type":"action","session_id":"s","action":"hover","selector":"","timestamp_ms":0})", 30,
       R"({"type":"action","frame":0,"action":"hover","selector":""})"},
      {R"({"type":"scroll_gesture","session_id":"s","x":640,"y":380,"dx":0,"dy":0,"timestamp_ms":40})", 30,
       R"({"type":"scroll_gesture","frame":1,"x":0.5,"y":0.5,"dir_x":0.0,"dir_y":1.0,"speed":0.0,"wall_ms":40})"},
      {R"({"type":"scroll_gesture","session_id":"s","x":0,"y":0,"dx":3,"dy":4,"timestamp_ms":0})", 30,
       R"({"type":"scroll_gesture","frame":0,"x":0.0,"y":0.0,"dir_x":0.6,"dir_y":0.8,"speed":5.0,"wall_ms":0})"},
      // Deltas whose squares overflow still give a direction, and a speed
      // that saturates at the largest double instead of going infinite.
      {R"({"type":"scroll_gesture","session_id":"s","x":0,"y":0,"dx":1e308,"dy":-1e308,"timestamp_ms":0})", 30,
       R"({"type":"scroll_gesture","frame":0,"x":0.0,"y":0.0,"dir_x":0.7071067811865475,"dir_y":-0.7071067811865475,)"
       R"("speed":1.4142135623730951e+308,"wall_ms":0})"},
      {R"({"type":"scroll_gesture","session_id":"s","x":0,"y":0,"dx":1.7e308,"dy":1.7e308,"timestamp_ms":0})", 30,
       R"({"type":"scroll_gesture","frame":0,"x":0.0,"y":0.0,"dir_x":0.7071067811865475,"dir_y":0.7071067811865475,)"
       R"("speed":1.7976931348623157e+308,"wall_ms":0})"},
      {R"({"type":"caret_move","session_id":"s","x":0.5,"y":1.2,"timestamp_ms":100})", 30,
       R"({"type":"caret_move","frame":3,"x":0.5,"y":1.0,"wall_ms":100})"},
      {R"({"type":"pause","session_id":"s","timestamp_ms":100})", 30, R"({"type":"pause_start","frame":3})"},
      {R"({"type":"resume","session_id":"s","timestamp_ms":100})", 30, R"({"type":"pause_stop","frame":3})"},
      {R"({"type":"status_bar_color","session_id":"s","value":"auto","timestamp_ms":0})", 30,
       R"({"type":"status_bar_color","frame":0})"},
      {R"({"type":"status_bar_color","session_id":"s","value":"#ff000080","timestamp_ms":0})", 30,
       R"({"type":"status_bar_color","frame":0,"color":[255,0,0,128]})"},
      {R"({"type":"status_bar_color","session_id":"s","value":"red","timestamp_ms":0})", 30,
       R"({"type":"status_bar_color","frame":0})"},
      {R"({"type":"voiceover_meta","session_id":"s","subtitles":false})", 30,
       R"({"type":"voiceover_meta","subtitles":false})"},
      {R"({"type":"music_stop","session_id":"s","fade_ms":300,"timestamp_ms":2000})", 30,
       R"({"type":"music_stop","frame":60,"fade_ms":300})"},
  };
  for (const auto& c : cases) {
    auto cue = decode_client_message(c.cue);
    ASSERT_TRUE(cue) << c.cue << ": " << cue.error();
    CueSession session = page;
    session.fps = c.fps;
    auto record = cue_record(*cue, session);
    ASSERT_TRUE(record) << c.cue;
    std::string line;
    ASSERT_TRUE(serialize_metadata_event(*record, line));
    // Comparing text also pins the order of the keys and the form of the numbers, such as 1.0
    // instead of 1.
    EXPECT_EQ(line, c.record) << c.cue;
    // Whatever the serializer writes, the reader has to accept, so a change to one that the other
    // does not follow fails here.
    EXPECT_TRUE(read_metadata_event(line)) << "does not read back: " << line;
  }
}

TEST(CueRecord, DragEndsAreClampedButNotScaled) {
  auto cue = decode_client_message(
      R"({"type":"drag","session_id":"s","from":{"x":-0.1,"y":0.5},"to":{"x":0.7,"y":1.5},"duration_ms":400,"cursor":"drag","timestamp_ms":50})");
  ASSERT_TRUE(cue) << cue.error();
  auto record = cue_record(*cue, CueSession{.fps = 30, .page_width = 1280, .page_height = 760});
  ASSERT_TRUE(record);
  const auto& drag = std::get<events::Drag>(*record);
  EXPECT_EQ(drag.from, (Vec2{0.0, 0.5}));
  EXPECT_EQ(drag.to, (Vec2{0.7, 1.0}));
  EXPECT_EQ(drag.frame, 2u);
  EXPECT_EQ(drag.wall_ms, 50u);
}

// Plain floating-point division by a size of 0 would give NaN for x (0/0) and infinity for y
// (5/0). The record must still hold numbers within 0..1, here 0.0 and 1.0.
TEST(CueRecord, APageOfNoSizeGivesPositionsAtTheEdge) {
  auto cue = decode_client_message(
      R"({"type":"action","session_id":"s","action":"click","selector":"#a","x":0,"y":5,"timestamp_ms":0})");
  ASSERT_TRUE(cue) << cue.error();
  auto record = cue_record(*cue, CueSession{.fps = 30, .page_width = 0, .page_height = 0});
  ASSERT_TRUE(record);
  const auto& action = std::get<events::Action>(*record);
  EXPECT_EQ(action.x, 0.0);
  EXPECT_EQ(action.y, 1.0);
}

TEST(CueRecord, SessionControlMessagesAreNotCues) {
  for (const char* line : {R"({"type":"stop","session_id":"s"})", R"({"type":"abort","session_id":"s","error":"x"})",
                           R"({"type":"start","session_id":"s","window_handle":"1","fps":30})"}) {
    auto m = decode_client_message(line);
    // Makes sure that the empty result below comes from cue_record and not from a message that
    // failed to decode.
    ASSERT_TRUE(m) << m.error();
    EXPECT_FALSE(cue_record(*m, CueSession{.fps = 30, .page_width = 1, .page_height = 1})) << line;
  }
}

}  // namespace
}  // namespace tapeloom
