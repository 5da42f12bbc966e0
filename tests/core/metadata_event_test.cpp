// Record lines of every kind: exact written text and reading back.
#include "core/metadata_event.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/metadata_reader.hpp"
#include "core/metadata_serializer.hpp"

namespace tapeloom {
namespace {

// A failed write is reported through EXPECT_TRUE, which lets the test go on, so the caller then
// compares against whatever `out` holds. The result has no newline at its end.
std::string line_of(const MetadataEvent& e) {
  std::string out;
  auto st = serialize_metadata_event(e, out);
  EXPECT_TRUE(st) << st.error().chain();
  return out;
}

// Returns a marker when the line is accepted, so a test that expects an error fails with a
// readable difference instead of asking a successful result for its error.
std::string read_error(std::string_view line) {
  auto e = read_metadata_event(line);
  if (e) return "<read>";
  return e.error().chain();
}

// Lines as the writer produces them: each reads back and is written again
// byte for byte. One line per kind, all members set, in tag-table order.
const std::vector<std::string> kCanonicalLines = {
    R"({"type":"action","frame":12,"action":"click","selector":"#go","value":"hi\n","x":0.25,"y":0.5,"cursor_style":"pointer"})",
    R"({"type":"geometry","frame":0,"width":1280,"height":800,"scale_factor":2.0,"fps":60,"wall_ms":0,"viewport_width":1200,"viewport_height":700,"window_crop_insets":{"top":84,"left":0,"bottom":0,"right":0},"playwright_inner_width_px":2400,"playwright_inner_height_px":1400,"pointer_coarse":true,"mobile_ua":false})",
    R"j({"type":"frame","frame":10,"rect":{"x":0.0,"y":0.1,"w":0.5,"h":0.5},"framing":"close-up","transition_ms":300,"easing":"cubic-bezier(0.25, 0.1, 0.25, 1)"})j",
    R"j({"type":"zoom","frame":11,"rect":{"x":0.0,"y":0.0,"w":1.0,"h":1.0},"framing":"super-close-up","transition_ms":0,"easing":"cubic-bezier(0.42, 0, 0.58, 1)"})j",
    R"({"type":"follow_cursor_start","frame":3,"zoom":"medium","transition_ms":250})",
    R"({"type":"follow_cursor_stop","frame":4})",
    R"({"type":"key_combo","frame":5,"keys":["Control","Shift","P"]})",
    R"({"type":"config","output":{"fps":30,"quality":0.8},"zoom":{"initial_zoom":"wide"}})",
    R"({"type":"pause_start","frame":42})",
    R"({"type":"pause_stop","frame":43})",
    R"({"type":"navigated","frame":44})",
    R"({"type":"status_bar_color","frame":120,"color":[255,0,0,255]})",
    R"({"type":"caret_move","frame":6,"x":1.5,"y":0.25,"wall_ms":200})",
    R"j({"type":"drag","frame":7,"from":{"x":0.1,"y":0.2},"to":{"x":0.8,"y":0.9},"duration_ms":600,"easing":"cubic-bezier(0, 0, 1, 1)","cursor":"pan","cursor_stops":[{"at":0.5,"cursor":"move"}],"wall_ms":233})j",
    R"j({"type":"drop_file","frame":8,"start":{"x":-0.1,"y":1.2},"target":{"x":0.2,"y":0.2,"w":0.4,"h":0.3},"style":"lift","files":[{"kind":"image","ext":"png","path":"a.png"},{"kind":"doc","ext":"","path":""}],"duration_ms":900,"easing":"cubic-bezier(0.42, 0, 1, 1)","settle_ms":150,"wall_ms":266})j",
    R"({"type":"follow_type_start","frame":9,"rect":{"x":0.1,"y":0.1,"w":0.2,"h":0.05},"zoom":"cover","transition_ms":100})",
    R"({"type":"follow_type_stop","frame":13})",
    R"({"type":"cursor_hidden","frame":14})",
    R"({"type":"cursor_visible","frame":15})",
    R"({"type":"scroll_gesture","frame":16,"x":0.5,"y":0.5,"dir_x":0.0,"dir_y":1.0,"speed":120.0,"wall_ms":533})",
    R"({"type":"mask_create","frame":17,"id":"m1","rect":{"x":0.1,"y":0.1,"w":0.3,"h":0.2},"border_radius":[0.1,0.1,0.0,0.0],"color":[0,0,0,128],"blur":3.0,"distance":2.5,"feather":0.0,"inverted":true,"z":1.0})",
    R"({"type":"mask_keyframe","frame":18,"id":"m1","props":{"opacity":0.5,"rect":[1,-2,3.5,null],"z":2},"transition_ms":4294967295})",
    R"({"type":"overlay_create","frame":19,"id":"o1","source":{"type":"video","path":"clip.mp4","on_end":"loop"},"anchor":"relative","rect":{"x":0.0,"y":0.0,"w":0.25,"h":0.25},"z":3.0,"fixed_size":true,"anchor_at":[0.5,1.0],"anchor_margin_norm":[0.01,0.02],"anchor_size":0.2})",
    R"({"type":"overlay_keyframe","frame":20,"id":"o1","props":null,"transition_ms":0})",
    R"({"type":"background_change","frame":21,"target":{"colors":["#000","#fff"],"type":"linear"},"transition_ms":500})",
    R"({"type":"say","frame":22,"index":0,"id":"intro","text":"Hello \"world\"","audio_path":"/tmp/vo/0.mp3","duration_ms":1800})",
    R"({"type":"voiceover_meta","subtitles":false})",
    R"({"type":"music_start","frame":23,"source_path":"m.mp3","source_duration_ms":60000,"start_offset_ms":0,"loop":true,"bpm":120.0,"volume":0.8,"bed_volume":0.3,"bed_volume_with_voiceover":0.12,"duck_enabled":true,"duck_to":0.05,"duck_ramp_ms":250,"crossfade_ms":1000})",
    R"({"type":"music_stop","frame":24,"fade_ms":300})",
    R"({"type":"music_resume","frame":25,"fade_ms":300})",
    R"({"type":"sfx_manifest","entries":[{"verb":"click","path":"c.wav","duration_ms":80,"volume":1.0,"variation_pitch":0.05,"variation_gain":1.5},{"verb":"type","path":"t.wav","duration_ms":0,"volume":0.3,"variation_pitch":0.0,"variation_gain":0.0,"type_ms_per_char":40}]})",
    R"({"type":"sfx","frame":26,"path":"whoosh.wav","duration_ms":400,"volume":0.7,"variation_pitch":0.0,"variation_gain":0.0})",
};

// Runs the table through reader and writer in turn. Since the lines are already in written form,
// any change in member order, number text or defaults shows up as a text difference.
TEST(MetadataRecordLines, EveryKindReadsBackAndWritesTheSameLine) {
  // Adding a kind without adding a line to the table fails here. The check stops the test, as the
  // rows could no longer be matched to kinds by position.
  ASSERT_EQ(kCanonicalLines.size(), kMetadataKindCount);
  for (std::size_t i = 0; i < kCanonicalLines.size(); ++i) {
    const std::string& line = kCanonicalLines[i];
    auto event = read_metadata_event(line);
    ASSERT_TRUE(event) << line << "\n" << event.error().chain();
    // The row number must equal the position of the record's type in the variant. Row 0 is action
    // and row 31 is sfx, so table, variant and tags have to be reordered together.
    EXPECT_EQ(event->index(), i) << line;
    // The free-form values in the table, such as props and target, have their names sorted
    // already; otherwise the written line would differ from the one read.
    EXPECT_EQ(line_of(*event), line);
    // And the value itself survives a second trip.
    auto again = read_metadata_event(line_of(*event));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *event) << line;
  }
}

// Starts from records built in code instead of text, which reaches states the full lines above do
// not show: unset optional members, empty lists and characters that need escaping.
TEST(MetadataRecordLines, BuiltRecordsWriteExactLines) {
  struct Case {
    MetadataEvent event;
    std::string line;
  };
  // The viewport and the later optional members are not named here, so they stay unset and must
  // not appear in the line, not even as null.
  events::Geometry geometry{.frame = 0, .width = 1280, .height = 800, .scale_factor = 1.0, .fps = 30, .wall_ms = 0};
  // The insets are written whole once they are set: the three sides not named here come out as 0.
  geometry.window_crop_insets = WindowCropInsets{.top = 42};
  // transition_ms is set and easing is not, which shows that the two are left out independently of
  // each other.
  events::Frame frame{.frame = 10, .rect = {0.0, 0.0, 0.5, 0.5}, .framing = Framing::wide, .transition_ms = 300};
  events::Drag drag{.frame = 1, .from = {0, 0}, .to = {1, 1}, .duration_ms = 10, .cursor = DragCursor::fill, .wall_ms = 33};
  // bpm and volume stay unset and vanish from the line, while the required members are written
  // even when false. The volumes are 32-bit floats, so 0.8f must come out as 0.8.
  events::MusicStart music{.frame = 0, .source_path = "m.mp3", .source_duration_ms = 1000, .start_offset_ms = 5,
                           .loop = false, .bed_volume = 0.8f, .bed_volume_with_voiceover = 0.3f,
                           .duck_enabled = false, .duck_to = 0.1f, .duck_ramp_ms = 1, .crossfade_ms = 2};
  // Empty lists are not treated alike: `keys` and `entries` are written as [], but cursor_stops is
  // dropped. A default Config and one that holds an empty object give the same line. In the Sfx
  // row the expected text leaves the raw string for \xc3\xa9, because escapes are not interpreted
  // inside a raw literal; those two bytes must reach the line unchanged, while the backslash is
  // doubled.
  const Case cases[] = {
      {events::PauseStart{.frame = 42}, R"({"type":"pause_start","frame":42})"},
      {geometry,
       R"({"type":"geometry","frame":0,"width":1280,"height":800,"scale_factor":1.0,"fps":30,"wall_ms":0,"window_crop_insets":{"top":42,"left":0,"bottom":0,"right":0}})"},
      {frame, R"({"type":"frame","frame":10,"rect":{"x":0.0,"y":0.0,"w":0.5,"h":0.5},"framing":"wide","transition_ms":300})"},
      {events::Action{.frame = 1, .action = "hover", .selector = "a", .x = 0.5},
       R"({"type":"action","frame":1,"action":"hover","selector":"a","x":0.5})"},
      // An empty cursor_stops list is left out.
      {drag,
       R"({"type":"drag","frame":1,"from":{"x":0.0,"y":0.0},"to":{"x":1.0,"y":1.0},"duration_ms":10,"cursor":"fill","wall_ms":33})"},
      {events::KeyCombo{.frame = 2}, R"({"type":"key_combo","frame":2,"keys":[]})"},
      {events::StatusBarColor{.frame = 3}, R"({"type":"status_bar_color","frame":3})"},
      {events::Say{.frame = 4, .index = 1, .text = "a", .audio_path = "b", .duration_ms = 5},
       R"({"type":"say","frame":4,"index":1,"text":"a","audio_path":"b","duration_ms":5})"},
      {music,
       R"({"type":"music_start","frame":0,"source_path":"m.mp3","source_duration_ms":1000,"start_offset_ms":5,"loop":false,"bed_volume":0.8,"bed_volume_with_voiceover":0.3,"duck_enabled":false,"duck_to":0.1,"duck_ramp_ms":1,"crossfade_ms":2})"},
      {events::SfxManifest{}, R"({"type":"sfx_manifest","entries":[]})"},
      {events::Config{}, R"({"type":"config"})"},
      {events::Config{.value = JsonValue::object()}, R"({"type":"config"})"},
      // Texts stay on one line; control characters are escaped.
      {events::Navigated{.frame = 0}, R"({"type":"navigated","frame":0})"},
      {events::Sfx{.frame = 1, .path = "a\nb\x01\x1f/\xc3\xa9\\", .duration_ms = 2},
       R"({"type":"sfx","frame":1,"path":"a\nb\u0001\u001f/)" "\xc3\xa9" R"(\\","duration_ms":2,"volume":1.0,"variation_pitch":0.0,"variation_gain":0.0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(line_of(c.event), c.line);
}

// Checks that record members go through the JSON float formatting, first for 64-bit members and
// then for 32-bit ones.
TEST(MetadataRecordLines, FloatsFollowTheNumberRule) {
  struct Case {
    double value;
    std::string text;
  };
  // The pairs 1e15 and 1e16 stand on either side of the upper switch to exponents. Negative zero
  // keeps its sign, and the non-finite values turn into null, which keeps the line valid JSON.
  const Case cases[] = {{3.0, "3.0"}, {0.1, "0.1"}, {1e21, "1e+21"}, {1e-7, "1e-7"}, {-0.0, "-0.0"},
                        {1e15, "1000000000000000.0"}, {1e16, "1e+16"}, {0.00001, "0.00001"},
                        {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& c : cases) {
    // Varies only x; the fixed y and wall_ms show that the rest of the line is not disturbed.
    events::CaretMove e{.frame = 0, .x = c.value, .y = 0.5, .wall_ms = 0};
    EXPECT_EQ(line_of(e), R"({"type":"caret_move","frame":0,"x":)" + c.text + R"(,"y":0.5,"wall_ms":0})");
  }
  // 32-bit members are written from their 32-bit digits.
  events::Sfx sfx{.frame = 0, .path = "", .duration_ms = 0, .volume = 0.8f, .variation_pitch = 3e38f * 10.0f,
                  .variation_gain = 1e-7f};
  // 3e38f * 10.0f exceeds the largest float, about 3.4e38, and becomes infinity, hence null.
  // Formatting 0.8f by way of a double would give extra digits here.
  EXPECT_EQ(line_of(sfx),
            R"({"type":"sfx","frame":0,"path":"","duration_ms":0,"volume":0.8,"variation_pitch":null,"variation_gain":1e-7})");
}

// Writing a NaN or an infinity succeeds, but the null it leaves behind is read differently
// depending on the member: a required float refuses the line, an optional one takes it as unset.
TEST(MetadataRecordLines, NonFiniteFloatsAreWrittenAsNullAndLostOnReading) {
  events::Frame frame{.frame = 1, .rect = {0, 0, std::nan(""), 1}, .framing = Framing::medium};
  std::string line = line_of(frame);
  EXPECT_EQ(line, R"({"type":"frame","frame":1,"rect":{"x":0.0,"y":0.0,"w":null,"h":1.0},"framing":"medium"})");
  // One NaN in a required member makes the whole record unreadable, although writing it reported
  // no error. A caller that needs the record back has to check its floats first.
  EXPECT_EQ(read_error(line), "invalid type: null, expected f64");
  // An optional float comes back unset.
  events::Action action{.frame = 1, .action = "click", .selector = "b", .x = INFINITY, .y = 0.5};
  // Infinity is written as "x":null, which the reader of an optional member treats like a missing
  // one.
  auto back = read_metadata_event(line_of(action));
  ASSERT_TRUE(back);
  EXPECT_FALSE(std::get<events::Action>(*back).x);
}

// The config object is built out of order on purpose, with push_member instead of set, so that
// sorting and dropping repeats are left to the writer.
TEST(ConfigRecord, MembersAreWrittenInNameOrderWithIntegersKept) {
  JsonValue object = JsonValue::object();
  JsonValue zoom = JsonValue::object();
  // Puts z before a, so the nested object needs sorting as well as the outer one.
  zoom.push_member("z", JsonValue(2));
  zoom.push_member("a", JsonValue(0.5));
  object.push_member("zoom", zoom);
  object.push_member("output", JsonValue(-3));
  object.push_member("output", JsonValue(4));  // the last of a repeated name wins
  // The integer 2 stays 2 while 0.5 is a float; writing 2.0 would change its kind on the next
  // read. Of the two outputs, -3 is dropped and 4 is kept.
  EXPECT_EQ(line_of(events::Config{object}), R"({"type":"config","output":4,"zoom":{"a":0.5,"z":2}})");
}

// The members of the config value are written beside "type" in the same object. A scalar or an
// array has no member names to put there, so it cannot be written.
TEST(ConfigRecord, NonObjectValuesFailAndWriteNothing) {
  struct Case {
    JsonValue value;
    std::string what;
  };
  // 3 and -3 are held as different kinds of JsonValue but must give the same wording, so both are
  // listed.
  const Case cases[] = {{JsonValue(true), "a boolean"},  {JsonValue(3), "an integer"},
                        {JsonValue(-3), "an integer"},   {JsonValue(2.5), "a float"},
                        {JsonValue("x"), "a string"},    {JsonValue::array(), "a sequence"}};
  for (const auto& c : cases) {
    // The text put in beforehand shows whether a failed write leaves part of a line behind.
    // Callers that append several records to one string rely on it staying as it was.
    std::string out = "kept";
    auto st = serialize_metadata_event(events::Config{c.value}, out);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().chain(), "can only flatten structs and maps (got " + c.what + ")");
    EXPECT_EQ(out, "kept");
  }
}

// Covers the way back: members other than "type" are gathered into the config value, and the tag
// may come at any place.
TEST(ConfigRecord, Reading) {
  auto empty = read_metadata_event(R"({"type":"config"})");
  ASSERT_TRUE(empty);
  // With nothing to gather, the value is an empty object and not null.
  EXPECT_EQ(std::get<events::Config>(*empty).value, JsonValue::object());
  // "type" may be anything but first; undeclared names are the object itself.
  auto late = read_metadata_event(R"({"zoom":{"b":1,"a":[1.0,2]},"type":"config","output":{"fps":30},"zoom":1})");
  ASSERT_TRUE(late);
  // Of the two "zoom" members the later one, 1, replaces the object before it. The writer puts
  // "type" first again and sorts the rest, so output precedes zoom.
  EXPECT_EQ(line_of(*late), R"({"type":"config","output":{"fps":30},"zoom":1})");
  // An array carries no names for the members, so this kind has no array form, unlike those in the
  // ArrayForms test.
  EXPECT_EQ(read_error(R"(["config",{}])"),
            "invalid type: sequence, expected struct variant MetadataEvent::Config");
  // An object holding "type" is written with two of them, and that line fails.
  JsonValue object = JsonValue::object();
  object.set("type", JsonValue("x"));
  std::string line = line_of(events::Config{object});
  EXPECT_EQ(line, R"({"type":"config","type":"x"})");
  // The writer does not check for this clash. Such a config is written without an error and is
  // refused only when the line is read.
  EXPECT_EQ(read_error(line), "duplicate field `type`");
}

// props and target hold free JSON instead of declared members, so numbers must keep their kind and
// objects are sorted at every level.
TEST(FreeJsonValues, KeepIntegersAndSortMembers) {
  auto e = read_metadata_event(
      R"({"type":"mask_keyframe","frame":1,"id":"m","props":{"z":2,"rect":{"y":1,"x":-5},"big":18446744073709551615,"f":2.50},"transition_ms":1})");
  ASSERT_TRUE(e) << e.error().chain();
  // 18446744073709551615 is 2^64 - 1 and would lose digits as a double. 2.50 is a float and is
  // written in its shortest form, 2.5. Inside rect, x now comes before y.
  EXPECT_EQ(line_of(*e),
            R"({"type":"mask_keyframe","frame":1,"id":"m","props":{"big":18446744073709551615,"f":2.5,"rect":{"x":-5,"y":1},"z":2},"transition_ms":1})");
  // Any JSON value is a target, only the render layers judge it.
  for (std::string target : {R"("solid")", "[1,2]", "null", "true"}) {
    // A null target must survive as null: the member is required, so it is not dropped the way an
    // unset optional member is.
    std::string line = R"({"type":"background_change","frame":1,"target":)" + target + R"(,"transition_ms":5})";
    auto b = read_metadata_event(line);
    ASSERT_TRUE(b) << line;
    EXPECT_EQ(line_of(*b), line);
  }
}

// Members that may be left out, and what reading gives for them.
TEST(MetadataReading, DefaultsAndOmissions) {
  // Each input is read and written again; comparing with the normal written form makes the
  // filled-in defaults visible.
  struct Case {
    std::string in;
    std::string out;  // written back
  };
  // An absent fps becomes 30, an absent speed 0.0 and an absent on_end "hold". The last overlay
  // members default to false and zeros. Points and rects may be arrays, and a plain variant may be
  // an object with one member, as in {"drag":null}. Undeclared members may even repeat or hold
  // 1e400, since their values are never used; this is also why "frame" disappears from
  // voiceover_meta and sfx_manifest. The easing " ease-in " is trimmed and written as its curve.
  const Case cases[] = {
      {R"({"type":"geometry","frame":0,"width":1,"height":2,"scale_factor":1,"wall_ms":0})",
       R"({"type":"geometry","frame":0,"width":1,"height":2,"scale_factor":1.0,"fps":30,"wall_ms":0})"},
      {R"({"type":"status_bar_color","frame":120,"color":null})", R"({"type":"status_bar_color","frame":120})"},
      {R"({"type":"navigated","frame":5,"x":1,"x":{"deep":[[{}]]}})", R"({"type":"navigated","frame":5})"},
      // Undeclared members are skipped whatever they hold.
      {R"({"type":"navigated","frame":5,"x":1e400,"y":[-1e999,{"z":1e400}]})", R"({"type":"navigated","frame":5})"},
      {R"({"type":"action","frame":1,"action":"click","selector":"b","x":null})",
       R"({"type":"action","frame":1,"action":"click","selector":"b"})"},
      {R"({"type":"drag","frame":1,"from":[0,0],"to":{"x":1,"y":1},"duration_ms":10,"cursor":{"drag":null},"cursor_stops":[],"wall_ms":1})",
       R"({"type":"drag","frame":1,"from":{"x":0.0,"y":0.0},"to":{"x":1.0,"y":1.0},"duration_ms":10,"cursor":"drag","wall_ms":1})"},
      {R"({"type":"scroll_gesture","frame":1,"x":1,"y":0,"dir_x":0,"dir_y":1,"wall_ms":2})",
       R"({"type":"scroll_gesture","frame":1,"x":1.0,"y":0.0,"dir_x":0.0,"dir_y":1.0,"speed":0.0,"wall_ms":2})"},
      {R"({"type":"overlay_create","frame":1,"id":"o","source":{"path":"a.png","type":"image"},"anchor":{"sticky":{}},"rect":[0,0,1,1],"z":0})",
       R"({"type":"overlay_create","frame":1,"id":"o","source":{"type":"image","path":"a.png"},"anchor":"sticky","rect":{"x":0.0,"y":0.0,"w":1.0,"h":1.0},"z":0.0,"fixed_size":false,"anchor_at":[0.0,0.0],"anchor_margin_norm":[0.0,0.0],"anchor_size":0.0})"},
      // Inside a record, a nested tag may be the kind's index.
      {R"({"type":"overlay_create","frame":1,"id":"o","source":{"type":1,"path":"c.mp4"},"anchor":"relative","rect":[0,0,1,1],"z":0})",
       R"({"type":"overlay_create","frame":1,"id":"o","source":{"type":"video","path":"c.mp4","on_end":"hold"},"anchor":"relative","rect":{"x":0.0,"y":0.0,"w":1.0,"h":1.0},"z":0.0,"fixed_size":false,"anchor_at":[0.0,0.0],"anchor_margin_norm":[0.0,0.0],"anchor_size":0.0})"},
      {R"({"type":"say","frame":1,"index":2,"id":null,"text":"t","audio_path":"a","duration_ms":3})",
       R"({"type":"say","frame":1,"index":2,"text":"t","audio_path":"a","duration_ms":3})"},
      {R"({"type":"voiceover_meta","frame":9,"subtitles":true})", R"({"type":"voiceover_meta","subtitles":true})"},
      {R"({"type":"sfx_manifest","frame":3,"entries":[["key","k.wav",1,1,0,0],{"verb":"x","path":"p","duration_ms":1,"volume":1,"variation_pitch":0,"variation_gain":0,"type_ms_per_char":null}]})",
       R"({"type":"sfx_manifest","entries":[{"verb":"key","path":"k.wav","duration_ms":1,"volume":1.0,"variation_pitch":0.0,"variation_gain":0.0},{"verb":"x","path":"p","duration_ms":1,"volume":1.0,"variation_pitch":0.0,"variation_gain":0.0}]})"},
      {R"({"type":"frame","frame":10,"rect":{"x":0,"y":0,"w":0.5,"h":0.5},"framing":"wide","easing":" ease-in "})",
       R"j({"type":"frame","frame":10,"rect":{"x":0.0,"y":0.0,"w":0.5,"h":0.5},"framing":"wide","easing":"cubic-bezier(0.42, 0, 1, 1)"})j"},
      {R"({"type":"follow_cursor_start","frame":1,"zoom":{"wide":{}}})", R"({"type":"follow_cursor_start","frame":1,"zoom":"wide"})"},
  };
  for (const auto& c : cases) {
    auto e = read_metadata_event(c.in);
    ASSERT_TRUE(e) << c.in << "\n" << e.error().chain();
    EXPECT_EQ(line_of(*e), c.out);
  }
}

// Pins the exact error text, so a change in wording or in the order of the checks is noticed.
TEST(MetadataReading, RefusedRecordsNameTheFirstProblem) {
  struct Case {
    std::string line;
    std::string error;
  };
  // If several members are missing, the first in declared order is named: an action with neither
  // action nor selector reports `action`. A default helps only when the member is absent: speed,
  // cursor_stops and fixed_size refuse null. 4294967296 is 2^32, one more than a u32 holds. -0 is
  // parsed as a float and so cannot be a frame. 1e400 is refused in declared members and inside
  // free values, although skipped members may hold it. Repeating a declared name is an error, also
  // inside a nested point.
  const Case cases[] = {
      {R"({"type":"geometry","frame":0,"width":1,"height":2,"scale_factor":1})", "missing field `wall_ms`"},
      {R"({"type":"status_bar_color","frame":1,"color":[255,0,0]})",
       "invalid length 3, expected an array of length 4"},
      {R"({"type":"status_bar_color","frame":1,"color":[256,0,0,0]})", "invalid value: integer `256`, expected u8"},
      {R"({"type":"zoom","frame":10,"rect":{"x":0,"y":0,"w":1,"h":1}})", "missing field `framing`"},
      {R"({"type":"zoom","frame":10,"rect":[0,0,1,1],"framing":"Wide"})",
       "unknown variant `Wide`, expected one of `super-close-up`, `close-up`, `medium`, `wide`, `cover`, `contain`"},
      {R"({"type":"frame","frame":1,"rect":[0,0,1,1],"framing":"wide","easing":"bounce"})",
       "invalid easing: unknown easing: bounce"},
      {R"({"type":"action","frame":1,"action":"click"})", "missing field `selector`"},
      {R"({"type":"action","frame":1})", "missing field `action`"},
      {R"({"type":"drag","frame":1,"from":[0,0],"to":[1,1],"duration_ms":1,"wall_ms":1})", "missing field `cursor`"},
      {R"({"type":"drag","frame":1,"from":[0,0],"to":[1,1],"duration_ms":1,"cursor":"drag","cursor_stops":null,"wall_ms":1})",
       "invalid type: null, expected a sequence"},
      {R"({"type":"drag","frame":1,"from":5,"to":[1,1],"duration_ms":1,"cursor":"drag","wall_ms":1})",
       "invalid type: integer `5`, expected struct Vec2"},
      {R"({"type":"drop_file","frame":1,"start":[0,0],"target":[0,0,1,1],"style":"lift","files":[],"duration_ms":1,"wall_ms":1})",
       "missing field `settle_ms`"},
      {R"({"type":"drop_file","frame":1,"start":[0,0],"target":[0,0,1,1],"style":"lift","files":[["doc","pdf","a","x"]],"duration_ms":1,"settle_ms":1,"wall_ms":1})",
       "invalid length 4, expected 3 elements in sequence"},
      {R"({"type":"scroll_gesture","frame":1,"x":0,"y":0,"dir_x":0,"dir_y":1,"speed":null,"wall_ms":1})",
       "invalid type: null, expected f64"},
      {R"({"type":"caret_move","frame":1,"x":0,"y":0,"wall_ms":1000.0})",
       "invalid type: floating point `1000.0`, expected u64"},
      {R"({"type":"key_combo","frame":1,"keys":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"type":"mask_create","frame":1,"id":"m","rect":[0,0,1,1],"border_radius":[0,0,0,0],"blur":0,"distance":0,"inverted":false,"z":0})",
       "missing field `color`"},
      {R"({"type":"mask_create","frame":1,"id":"m","rect":[0,0,1,1],"border_radius":[0,0,0],"color":[0,0,0,0],"blur":0,"distance":0,"feather":0,"inverted":false,"z":0})",
       "invalid length 3, expected an array of length 4"},
      {R"({"type":"mask_keyframe","frame":1,"id":"m","transition_ms":1})", "missing field `props`"},
      {R"({"type":"mask_keyframe","frame":1,"id":"m","props":{},"transition_ms":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"overlay_keyframe","frame":1,"id":"m","props":{},"transition_ms":250.5})",
       "invalid type: floating point `250.5`, expected u32"},
      {R"({"type":"overlay_create","frame":1,"id":"o","source":{"type":"image","path":"a"},"rect":[0,0,1,1],"z":0})",
       "missing field `anchor`"},
      {R"({"type":"overlay_create","frame":1,"id":"o","source":{"type":"image","path":"a"},"anchor":"sticky","rect":[0,0,1,1],"z":0,"fixed_size":null})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"say","frame":1,"index":0,"audio_path":"a"})", "missing field `text`"},
      {R"({"type":"say","frame":1,"index":4294967296,"text":"t","audio_path":"a","duration_ms":1})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"voiceover_meta","subtitles":"false"})", "invalid type: string \"false\", expected a boolean"},
      {R"({"type":"music_start","frame":1,"source_path":"m","source_duration_ms":1,"start_offset_ms":0,"loop":true,"bed_volume":null,"bed_volume_with_voiceover":1,"duck_enabled":true,"duck_to":0,"duck_ramp_ms":1,"crossfade_ms":1})",
       "invalid type: null, expected f32"},
      {R"({"type":"music_stop","frame":1,"fade_ms":300.0})", "invalid type: floating point `300.0`, expected u64"},
      {R"({"type":"music_resume","frame":1})", "missing field `fade_ms`"},
      {R"({"type":"sfx_manifest"})", "missing field `entries`"},
      {R"({"type":"sfx","path":"p","duration_ms":1})", "missing field `frame`"},
      {R"({"type":"sfx","frame":1,"path":"p","duration_ms":-5,"volume":1,"variation_pitch":0,"variation_gain":0})",
       "invalid value: integer `-5`, expected u64"},
      {R"({"type":"sfx","frame":1,"path":"p","duration_ms":5,"variation_pitch":0,"variation_gain":0})",
       "missing field `volume`"},
      {R"({"type":"sfx_manifest","entries":[{"verb":"c","path":"p","duration_ms":1,"variation_pitch":0}]})",
       "missing field `volume`"},
      {R"({"type":"pause_start","frame":1,"frame":2})", "duplicate field `frame`"},
      {R"({"type":"pause_start","frame":-0})", "invalid type: floating point `-0.0`, expected u64"},
      {R"({"type":"pause_start","frame":1e400})", "number out of range"},
      {R"({"type":"mask_keyframe","frame":1,"id":"m","props":{"z":[1e400]},"transition_ms":1})", "number out of range"},
      {R"({"type":"config","output":{"quality":1e400}})", "number out of range"},
      {"\xEF\xBB\xBF{\"type\":\"pause_start\",\"frame\":1}",
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal"},
      {R"({"type":"drag","frame":1,"from":{"x":0,"x":1,"y":0},"to":[1,1],"duration_ms":1,"cursor":"drag","wall_ms":1})",
       "duplicate field `x`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.line), c.error) << c.line;
}

// A record may also be an array with the tag first and the members after it in declared order.
// Reordering members therefore changes how such arrays are read.
TEST(MetadataReading, ArrayForms) {
  struct Case {
    std::string line;
    std::string result;  // the written line, or the error
  };
  // The tag is not counted in the lengths. For a short array, the number is the position of the
  // first absent member without a default, not the count given. music_start gets five members; bpm
  // and volume at positions 5 and 6 may be absent, bed_volume at 7 may not, hence "invalid length
  // 7". Optional members without a default must be present as null: geometry fails with 12 of 13
  // though the last one is null in the accepted row. For a long array, the number is the real
  // count.
  const Case cases[] = {
      {R"(["pause_start", 42])", R"({"type":"pause_start","frame":42})"},
      {R"(["geometry",0,1280,800,1.0,60,0,null,null,null,null,null,null,null])",
       R"({"type":"geometry","frame":0,"width":1280,"height":800,"scale_factor":1.0,"fps":60,"wall_ms":0})"},
      {R"(["geometry",0,1280,800,1.0,60,0,null,null,null,null,null,null])",
       "invalid length 12, expected struct variant MetadataEvent::Geometry with 13 elements"},
      {R"(["geometry",0,1280,800,1.0,60,0,null,null,null,null,null,null,null,null])",
       "invalid length 14, expected 13 elements in sequence"},
      {R"(["geometry",0,1280,800,1.0])",
       "invalid length 5, expected struct variant MetadataEvent::Geometry with 13 elements"},
      {R"(["action",1,"click","b",null,0.5,0.5])",
       R"({"type":"action","frame":1,"action":"click","selector":"b","x":0.5,"y":0.5})"},
      {R"(["action",1,"click","b",null,0.5])",
       "invalid length 5, expected struct variant MetadataEvent::Action with 7 elements"},
      {R"(["drag",1,[0,0],[1,1],5])", "invalid length 5, expected struct variant MetadataEvent::Drag with 8 elements"},
      {R"(["drag",1,[0,0],[1,1],5,null,"move"])",
       "invalid length 7, expected struct variant MetadataEvent::Drag with 8 elements"},
      {R"(["scroll_gesture",1,0,0,0,1])",
       "invalid length 6, expected struct variant MetadataEvent::ScrollGesture with 7 elements"},
      {R"(["overlay_create",1,"o",["image","a.png"],"sticky",[0,0,1,1],2])",
       R"({"type":"overlay_create","frame":1,"id":"o","source":{"type":"image","path":"a.png"},"anchor":"sticky","rect":{"x":0.0,"y":0.0,"w":1.0,"h":1.0},"z":2.0,"fixed_size":false,"anchor_at":[0.0,0.0],"anchor_margin_norm":[0.0,0.0],"anchor_size":0.0})"},
      {R"(["overlay_create",1,"o",["image","a.png"],"sticky",[0,0,1,1]])",
       "invalid length 5, expected struct variant MetadataEvent::OverlayCreate with 10 elements"},
      {R"(["say",1,2])", "invalid length 3, expected struct variant MetadataEvent::Say with 6 elements"},
      {R"(["music_start",1,"m",1,0,true])",
       "invalid length 7, expected struct variant MetadataEvent::MusicStart with 13 elements"},
      {R"(["voiceover_meta"])", "invalid length 0, expected struct variant MetadataEvent::VoiceoverMeta with 1 element"},
      {R"(["cursor_hidden",1,2])", "invalid length 2, expected 1 element in sequence"},
      {R"(["sfx",1,"p",1,1,0])", "invalid length 5, expected struct variant MetadataEvent::Sfx with 6 elements"},
      {R"(["follow_cursor_start",1,null,null])", R"({"type":"follow_cursor_start","frame":1})"},
  };
  for (const auto& c : cases) {
    auto e = read_metadata_event(c.line);
    // One column serves both outcomes: an accepted line is compared in its object form, a refused
    // one by its error text.
    EXPECT_EQ(e ? line_of(*e) : e.error().chain(), c.result) << c.line;
  }
}

// Covers how the tag is found and matched before any member of the record is judged.
TEST(MetadataReading, TagRules) {
  struct Case {
    std::string line;
    std::string result;
  };
  // The list follows the order of the kinds, as kCanonicalLines does, so a new kind has to be
  // added here at the same position.
  const std::string all_tags =
      "one of `action`, `geometry`, `frame`, `zoom`, `follow_cursor_start`, `follow_cursor_stop`, `key_combo`, "
      "`config`, `pause_start`, `pause_stop`, `navigated`, `status_bar_color`, `caret_move`, `drag`, `drop_file`, "
      "`follow_type_start`, `follow_type_stop`, `cursor_hidden`, `cursor_visible`, `scroll_gesture`, "
      "`mask_create`, `mask_keyframe`, `overlay_create`, `overlay_keyframe`, `background_change`, `say`, "
      "`voiceover_meta`, `music_start`, `music_stop`, `music_resume`, `sfx_manifest`, `sfx`";
  const Case cases[] = {
      {R"({"frame":3,"type":"pause_stop"})", R"({"type":"pause_stop","frame":3})"},
      {R"({"type":"\u0070ause_start","frame":1})", R"({"type":"pause_start","frame":1})"},
      {R"({"\u0074ype":"pause_start","frame":1})", R"({"type":"pause_start","frame":1})"},
      {"  {\"type\":\"pause_start\",\"frame\":1}  \t\r", R"({"type":"pause_start","frame":1})"},
      {R"({"type":"Pause_start","frame":1})", "unknown variant `Pause_start`, expected " + all_tags},
      {R"({"type":"pause","frame":1})", "unknown variant `pause`, expected " + all_tags},
      {R"({"type":5,"frame":1})", "invalid type: integer `5`, expected variant identifier"},
      {"[]", "missing field `type`"},
      {R"({"frame":1})", "missing field `type`"},
      {R"([5,1])", "invalid type: integer `5`, expected variant identifier"},
      {R"({"type":"pause_start","type":"pause_stop","frame":1})", "duplicate field `type`"},
      {"null", "invalid type: null, expected internally tagged enum MetadataEvent"},
      {"\"pause_start\"", "invalid type: string \"pause_start\", expected internally tagged enum MetadataEvent"},
      {"7", "invalid type: integer `7`, expected internally tagged enum MetadataEvent"},
      {R"({"type":"pause_start","frame":1.0})", "invalid type: floating point `1.0`, expected u64"},
  };
  for (const auto& c : cases) {
    auto e = read_metadata_event(c.line);
    EXPECT_EQ(e ? line_of(*e) : e.error().chain(), c.result) << c.line;
  }
  // Trailing characters and broken JSON are refused too; the texts are the
  // JSON parser's.
  for (std::string bad : {R"({"type":"pause_start","frame":1} x)", R"({"type":"pause_start","frame":1)", "",
                          R"({"type":"say","text":"\ud800"})"}) {
    // Checks just that the lines are refused: text after the object, a missing brace, an empty
    // line, and a high surrogate with no low one after it.
    EXPECT_FALSE(read_metadata_event(bad)) << bad;
  }
}

// Tests the tag lookup by itself, without a record around it.
TEST(MetadataReading, TagLookup) {
  EXPECT_EQ(deserialize_metadata_event_tag(JsonValue("action")).value(), 0u);
  EXPECT_EQ(deserialize_metadata_event_tag(JsonValue("sfx")).value(), 31u);
  // 3 would be a valid position in the table, but the lookup takes names only.
  EXPECT_FALSE(deserialize_metadata_event_tag(JsonValue(std::uint64_t{3})));
  // The trailing space is not trimmed, unlike the spaces around an easing name.
  EXPECT_FALSE(deserialize_metadata_event_tag(JsonValue("sfx ")));
  for (std::size_t i = 0; i < kMetadataKindCount; ++i) {
    // Each tag must lead back to its own position, which also rules out a repeated tag. Together
    // with the index check in the first record test this ties the tag table to the order of the
    // variant.
    EXPECT_EQ(deserialize_metadata_event_tag(JsonValue(TaggedTraits<MetadataEvent>::tags[i])).value(), i);
  }
}

}  // namespace
}  // namespace tapeloom
