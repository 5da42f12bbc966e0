/*
 * Sends client messages as JSON text through decode_client_message and cue_record and compares
 * what comes out, either as a metadata.jsonl line or as the event struct. The two table tests
 * follow the whole path from text to message to record to line, so a change in member order or
 * number format fails them as well. A CueSession supplies what a message lacks: the frame rate
 * that turns timestamp_ms into a frame, and the page size that turns pixels into fractions. The
 * remaining tests look at single edges: drag ends, a page without size, and messages that control
 * a session and give no record.
 */
#include "cli/record/cue_records.hpp"

#include <gtest/gtest.h>

#include "core/metadata_reader.hpp"
#include "core/metadata_serializer.hpp"

namespace tapeloom {
namespace {

// The rate belongs to the case because one rate does not show the rounding of a half: 25 ms is
// 0.75 of a frame at 30 fps but exactly 1.5 frames at 60.
struct Case {
  std::string cue;
  std::uint32_t fps;
  std::string record;  // as written to metadata.jsonl
};

// Frames are rounded to the nearest, a half going up: at 30 fps 16 ms is 0.48 and gives frame 0,
// 17 ms is 0.51 and gives 1, and at 60 fps 25 ms is 1.5 and gives 2. Pixel positions are divided
// by the page size and limited to 0..1, so x 1400 on a 1280 page becomes 1.0 and y -5 becomes 0.0.
// A coordinate that was not sent is left out of the line, not written as zero.
TEST(CueRecord, TimesBecomeFramesAndPositionsFractionsOfThePage) {
  const CueSession page{.fps = 30, .page_width = 1280, .page_height = 760};
  // A scroll's deltas become a unit direction and a length: (3, 4) gives 0.6, 0.8 and speed 5.
  // Deltas of zero have no direction of their own, so the record must hold the fixed one (0, 1)
  // with speed 0. A caret_move is sent in fractions already and is limited but not divided. A
  // colour that gives no bytes, "auto" as much as "red", leaves the color member out.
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
    // The rate is set on a copy; the page size stays 1280x760, which the expected fractions rest
    // on: 640 of 1280 and 380 of 760 are both 0.5.
    CueSession session = page;
    session.fps = c.fps;
    auto record = cue_record(*cue, session);
    ASSERT_TRUE(record) << c.cue;
    std::string line;
    ASSERT_TRUE(serialize_metadata_event(*record, line));
    EXPECT_EQ(line, c.record) << c.cue;
    // Equal text alone would not show that the reader accepts the line, for example a speed
    // written as 1.7976931348623157e+308 or a record without its optional members.
    EXPECT_TRUE(read_metadata_event(line)) << "does not read back: " << line;
  }
}

// A cue that carries its record's payload gives that record, members as sent
// and the time turned into the frame, whichever form the message took.
TEST(CueRecord, EveryCueThatCarriesItsRecordBecomesThatRecord) {
  // A message is either an object with named members or an array holding the type, the session id
  // and then the values in a fixed order, with the time last where there is one. In an array, null
  // stands for a value not given: the two nulls of zoom leave transition_ms and easing out of the
  // line. The null props of overlay_keyframe are written as null, though, and its transition of 0
  // is kept as 0.
  const CueSession page{.fps = 30, .page_width = 1280, .page_height = 760};
  // Several times lie just below a whole frame, so that cutting off instead of rounding would
  // show: 133 ms at 30 fps is 3.99 and must give 4, 433 ms is 12.99 and must give 13. In props a
  // repeated key counts with its last value (z 2, then 3), and the target of background_change
  // comes out with its keys in alphabetical order.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"frame","session_id":"s","rect":[0,0.1,0.5,0.5],"framing":"close-up","transition_ms":300,"easing":"ease","timestamp_ms":334})",
       R"j({"type":"frame","frame":10,"rect":{"x":0.0,"y":0.1,"w":0.5,"h":0.5},"framing":"close-up","transition_ms":300,"easing":"cubic-bezier(0.25, 0.1, 0.25, 1)"})j"},
      {R"(["zoom","s",{"x":0,"y":0,"w":1,"h":1},"wide",null,null,367])",
       R"({"type":"zoom","frame":11,"rect":{"x":0.0,"y":0.0,"w":1.0,"h":1.0},"framing":"wide"})"},
      {R"({"type":"follow_cursor_start","session_id":"s","zoom":"medium","transition_ms":250,"timestamp_ms":100})",
       R"({"type":"follow_cursor_start","frame":3,"zoom":"medium","transition_ms":250})"},
      {R"(["follow_cursor_stop","s",133])", R"({"type":"follow_cursor_stop","frame":4})"},
      {R"({"type":"key_combo","session_id":"s","keys":["Control","P"],"timestamp_ms":167})",
       R"({"type":"key_combo","frame":5,"keys":["Control","P"]})"},
      {R"({"type":"follow_type_start","session_id":"s","rect":[0.1,0.1,0.2,0.05],"zoom":"cover","transition_ms":100,"timestamp_ms":300})",
       R"({"type":"follow_type_start","frame":9,"rect":{"x":0.1,"y":0.1,"w":0.2,"h":0.05},"zoom":"cover","transition_ms":100})"},
      {R"(["follow_type_stop","s",433])", R"({"type":"follow_type_stop","frame":13})"},
      {R"(["cursor_hidden","s",467])", R"({"type":"cursor_hidden","frame":14})"},
      {R"(["cursor_visible","s",500])", R"({"type":"cursor_visible","frame":15})"},
      {R"({"type":"mask_create","session_id":"s","id":"m1","rect":[0.1,0.1,0.3,0.2],"border_radius":[0.1,0.1,0,0],"color":[0,0,0,128],"blur":3,"distance":2.5,"feather":0,"inverted":true,"z":1,"timestamp_ms":567})",
       R"({"type":"mask_create","frame":17,"id":"m1","rect":{"x":0.1,"y":0.1,"w":0.3,"h":0.2},"border_radius":[0.1,0.1,0.0,0.0],"color":[0,0,0,128],"blur":3.0,"distance":2.5,"feather":0.0,"inverted":true,"z":1.0})"},
      {R"({"type":"mask_keyframe","session_id":"s","id":"m1","props":{"z":2,"opacity":0.5,"z":3},"transition_ms":4294967295,"timestamp_ms":600})",
       R"({"type":"mask_keyframe","frame":18,"id":"m1","props":{"opacity":0.5,"z":3},"transition_ms":4294967295})"},
      {R"({"type":"overlay_create","session_id":"s","id":"o1","source":{"type":"video","path":"clip.mp4","on_end":"loop"},"anchor":"relative","rect":[0,0,0.25,0.25],"z":3,"fixed_size":true,"anchor_at":[0.5,1],"anchor_margin_norm":[0.01,0.02],"anchor_size":0.2,"timestamp_ms":633})",
       R"({"type":"overlay_create","frame":19,"id":"o1","source":{"type":"video","path":"clip.mp4","on_end":"loop"},"anchor":"relative","rect":{"x":0.0,"y":0.0,"w":0.25,"h":0.25},"z":3.0,"fixed_size":true,"anchor_at":[0.5,1.0],"anchor_margin_norm":[0.01,0.02],"anchor_size":0.2})"},
      {R"(["overlay_keyframe","s","o1",null,0,667])",
       R"({"type":"overlay_keyframe","frame":20,"id":"o1","props":null,"transition_ms":0})"},
      {R"({"type":"background_change","session_id":"s","target":{"type":"linear","colors":["#000","#fff"]},"transition_ms":500,"timestamp_ms":700})",
       R"({"type":"background_change","frame":21,"target":{"colors":["#000","#fff"],"type":"linear"},"transition_ms":500})"},
      {R"({"type":"say","session_id":"s","index":0,"id":"intro","text":"Hello \"world\"","audio_path":"/tmp/vo/0.mp3","duration_ms":1800,"timestamp_ms":733})",
       R"({"type":"say","frame":22,"index":0,"id":"intro","text":"Hello \"world\"","audio_path":"/tmp/vo/0.mp3","duration_ms":1800})"},
      {R"(["voiceover_meta","s",true])", R"({"type":"voiceover_meta","subtitles":true})"},
      {R"({"type":"music_start","session_id":"s","source_path":"m.mp3","source_duration_ms":60000,"start_offset_ms":0,"loop":true,"bpm":120,"volume":0.8,"bed_volume":0.3,"bed_volume_with_voiceover":0.12,"duck_enabled":true,"duck_to":0.05,"duck_ramp_ms":250,"crossfade_ms":1000,"timestamp_ms":767})",
       R"({"type":"music_start","frame":23,"source_path":"m.mp3","source_duration_ms":60000,"start_offset_ms":0,"loop":true,"bpm":120.0,"volume":0.8,"bed_volume":0.3,"bed_volume_with_voiceover":0.12,"duck_enabled":true,"duck_to":0.05,"duck_ramp_ms":250,"crossfade_ms":1000})"},
      {R"(["music_resume","s",300,833])", R"({"type":"music_resume","frame":25,"fade_ms":300})"},
      {R"({"type":"sfx_manifest","session_id":"s","entries":[{"verb":"click","path":"c.wav","duration_ms":80,"volume":1,"variation_pitch":0.05,"variation_gain":1.5}]})",
       R"({"type":"sfx_manifest","entries":[{"verb":"click","path":"c.wav","duration_ms":80,"volume":1.0,"variation_pitch":0.05,"variation_gain":1.5}]})"},
      {R"(["sfx","s","whoosh.wav",400,0.7,0,0,867])",
       R"({"type":"sfx","frame":26,"path":"whoosh.wav","duration_ms":400,"volume":0.7,"variation_pitch":0.0,"variation_gain":0.0})"},
  };
  for (const auto& [message, line] : cases) {
    auto cue = decode_client_message(message);
    ASSERT_TRUE(cue) << message << ": " << cue.error();
    // The page size does not show in these lines: rects are sent as fractions and must come out
    // unchanged.
    auto record = cue_record(*cue, page);
    ASSERT_TRUE(record) << message;
    std::string written;
    ASSERT_TRUE(serialize_metadata_event(*record, written));
    EXPECT_EQ(written, line) << message;
  }
}

// The ends of a drag are sent as fractions. Dividing them by the page as well would turn 0.7 into
// about 0.0005, so only the limit to 0..1 may apply: -0.1 becomes 0.0 and 1.5 becomes 1.0.
TEST(CueRecord, DragEndsAreClampedButNotScaled) {
  auto cue = decode_client_message(
      R"({"type":"drag","session_id":"s","from":{"x":-0.1,"y":0.5},"to":{"x":0.7,"y":1.5},"duration_ms":400,"cursor":"drag","timestamp_ms":50})");
  ASSERT_TRUE(cue) << cue.error();
  auto record = cue_record(*cue, CueSession{.fps = 30, .page_width = 1280, .page_height = 760});
  ASSERT_TRUE(record);
  // std::get throws if the record holds another kind of event, which fails the test. The 50 ms are
  // 1.5 frames at 30 fps and round up to 2, while wall_ms keeps the time as sent.
  const auto& drag = std::get<events::Drag>(*record);
  EXPECT_EQ(drag.from, (Vec2{0.0, 0.5}));
  EXPECT_EQ(drag.to, (Vec2{0.7, 1.0}));
  EXPECT_EQ(drag.frame, 2u);
  EXPECT_EQ(drag.wall_ms, 50u);
}

// With a width and height of 0 a plain division would give NaN for 0 / 0 and infinity for 5 / 0.
// NaN compares unequal to 0.0, so the check of x fails if one gets through; y must end at the
// upper limit.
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
    // Decoding must succeed first, or a line that is merely malformed would pass as one that is
    // not a cue.
    auto m = decode_client_message(line);
    ASSERT_TRUE(m) << m.error();
    EXPECT_FALSE(cue_record(*m, CueSession{.fps = 30, .page_width = 1, .page_height = 1})) << line;
  }
}

}  // namespace
}  // namespace tapeloom
