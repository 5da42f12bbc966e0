/*
 * Checks the wire format both ways: client lines decoded into typed messages, and server replies
 * encoded to text. The decode tests are mostly tables of `Case` rows that `check_cases` runs
 * through `decode_client_message`, comparing either the message or the complete error text, so
 * rewording an error breaks rows here. A message may be an object with a `type` member or an array
 * led by the tag, and many tables expect the same value from both. The last test instead measures
 * peak memory and allocations for one huge line, using figures that belong to the whole process.
 */
#include "capture/ipc_messages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "render/allocation_counter.hpp"

namespace tapeloom {
namespace {

using client::Start;

// One line and what it decodes to: a message, or the reading error's text.
struct Case {
  std::string line;
  // A message here means the line must decode to an equal one; a string means it must fail with
  // exactly that text. Rows may give a concrete type such as `client::Stop`, which converts into
  // the message variant.
  std::variant<ClientMessage, std::string> want;
};

// Returns void because the ASSERT macros leave the function they stand in: a failed ASSERT skips
// the remaining rows of this table, while the calling test goes on with whatever follows. The
// EXPECT checks record their failure and let the loop continue. The line is printed each time so
// that a failing row can be found in a long table.
void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto got = decode_client_message(c.line);
    if (const auto* message = std::get_if<ClientMessage>(&c.want)) {
      // Streamed operands are evaluated only when the assertion fails, so `got.error()` is read
      // only when there is an error. The same goes for `*got` in the other branch, which is read
      // only when there is a value.
      ASSERT_TRUE(got.has_value()) << c.line << "\n  error: " << got.error();
      // Compared first because the equality check below reports only true or false; two differing
      // indices show that the wrong kind of message came out.
      EXPECT_EQ(got->index(), message->index()) << c.line;
      EXPECT_TRUE(*got == *message) << c.line;
    } else {
      ASSERT_FALSE(got.has_value()) << c.line << "\n  decoded as kind " << client_message_tag(*got);
      EXPECT_EQ(got.error(), std::get<std::string>(c.want)) << c.line;
    }
  }
}

// Returns its text unchanged; the `std::string` result selects the error alternative of `want`.
std::string err(std::string text) { return text; }

// `what` must occur verbatim in `text`: otherwise `find` returns `npos` and `replace` throws
// `std::out_of_range`, which fails the test instead of letting it run on unchanged input. `text`
// is a copy, so the caller's string stays as it was.
std::string replace_first(std::string text, std::string_view what, std::string_view with) {
  text.replace(text.find(what), what.size(), with);
  return text;
}

// Depth 3 gives `[[[]]]`; depth 0 gives an empty string, which is no JSON value.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// `type` may follow other members, unknown members are skipped, and an array carries the tag as
// its first element. A number too large for a double is tolerated in a skipped member (`1e400` in
// `extra`) but refused in `config`, whose value is kept. Tags match by name and exact case only:
// 31 is the zero-based place of `stop` in the list of names and is still refused. A leading byte
// order mark is a syntax error, and `-0` counts as a floating point number.
TEST(ClientMessageEnvelope, TagRulesAndMessageForms) {
  const client::Stop stop{.session_id = "s"};
  check_cases({
      {R"({"type":"stop","session_id":"s"})", stop},
      {R"({"session_id":"s","type":"stop"})", stop},
      {R"({"session_id":"s","extra":{"deep":[1,{"x":null}]},"type":"stop"})", stop},
      {R"({"session_id":"s","extra":1e400,"more":[-1e999],"type":"stop"})", stop},
      {"\xEF\xBB\xBF{\"type\":\"stop\",\"session_id\":\"s\"}",
       err("parse error at line 1, column 1: syntax error while parsing value - invalid literal")},
      {R"({"type":"start","window_handle":"1","fps":0,"session_id":"s","config":{"zoom":1e400}})",
       err("number out of range")},
      {R"({"type":"start","window_handle":"1","fps":-0,"session_id":"s"})",
       err("invalid type: floating point `-0.0`, expected u32")},
      {R"(["stop","s"])", stop},
      {R"({"type":"Stop","session_id":"s"})",
       err("unknown variant `Stop`, expected one of `start`, `action`, `frame`, `zoom`, `follow_cursor_start`, "
           "`follow_cursor_stop`, `key_combo`, `pause`, `resume`, `navigated`, `status_bar_color`, `mask_create`, "
           "`mask_keyframe`, `overlay_create`, `overlay_keyframe`, `background_change`, `caret_move`, "
           "`follow_type_start`, `follow_type_stop`, `cursor_hidden`, `cursor_visible`, `scroll_gesture`, `drag`, "
           "`drop_file`, `say`, `voiceover_meta`, `music_start`, `music_stop`, `music_resume`, `sfx_manifest`, "
           "`sfx`, `stop`, `abort`")},
      {R"({"type":31,"session_id":"s"})", err("invalid type: integer `31`, expected variant identifier")},
      {R"({"type":null,"session_id":"s"})", err("invalid type: null, expected variant identifier")},
      {R"({"type":"stop","type":"stop","session_id":"s"})", err("duplicate field `type`")},
      {R"({"session_id":"s"})", err("missing field `type`")},
      {R"([])", err("missing field `type`")},
      {R"([31,"s"])", err("invalid type: integer `31`, expected variant identifier")},
      {R"("stop")", err("invalid type: string \"stop\", expected internally tagged enum ClientMessage")},
      {R"(42)", err("invalid type: integer `42`, expected internally tagged enum ClientMessage")},
      {R"(null)", err("invalid type: null, expected internally tagged enum ClientMessage")},
      {R"(true)", err("invalid type: boolean `true`, expected internally tagged enum ClientMessage")},
  });
}

// A line must hold exactly one complete JSON value. The first input is a valid message followed by
// a second one, so accepting it would mean dropping the rest of a line in silence. The others are
// cut short, have a comma before the closing brace, or are no JSON at all. Only the presence of an
// error text is checked here, not its wording.
TEST(ClientMessageEnvelope, LinesThatAreNotOneJsonValueFail) {
  for (std::string line : {R"({"type":"stop","session_id":"s"} {"type":"stop","session_id":"s"})",
                           R"({"type":"stop","session_id":"s")", "not json", R"({"type":"stop",})", "[1,2"}) {
    auto got = decode_client_message(line);
    ASSERT_FALSE(got.has_value()) << line;
    EXPECT_FALSE(got.error().empty());
  }
}

// Parse errors end up in the log: they say where and why, never what the
// script wrote there.
TEST(ClientMessageEnvelope, ParseErrorsGiveThePlaceButNotTheInput) {
  // Columns count from 1. In the first row 38 characters precede the bad word, so it starts at
  // column 39. In the second the string never closes: the line is 51 characters long and the error
  // lands at 52, one past its end. In the third the opening quote is at 22 and six letters follow,
  // which puts the control character at 29. Each row contains `secret`, so an error that quoted
  // its input would differ from the expected text.
  check_cases({
      {R"({"type":"say","session_id":"s","text":secret words})",
       err("parse error at line 1, column 39: syntax error while parsing value - invalid literal")},
      {R"({"type":"say","session_id":"s","text":"secret words)",
       err("parse error at line 1, column 52: syntax error while parsing value - invalid string: missing closing quote")},
      {"{\"type\":\"say\",\"text\":\"secret\x01words\"}",
       err("parse error at line 1, column 29: syntax error while parsing value - invalid string: control "
           "character U+0001 (SOH) must be escaped to \\u0001")},
      {R"({"type":"say","secret words":1 2})",
       err("parse error at line 1, column 32: syntax error while parsing object - unexpected number literal; "
           "expected '}'")},
      {R"({secret:1})",
       err("parse error at line 1, column 2: syntax error while parsing object key - invalid literal; expected "
           "string literal")},
  });
}

// The limit is 127 levels in all: the message plus 126 arrays passes, and one more array makes 128
// and fails. The two depths are neighbours, so a limit shifted by one in either direction breaks
// one of the checks.
TEST(ClientMessageEnvelope, NestingDepthCountsTheMessageItself) {
  // The message object is level 1; `config` may hold 126 more levels.
  auto start_with_config = [](const std::string& config) {
    return R"({"type":"start","window_handle":"1","fps":0,"session_id":"s","config":)" + config + "}";
  };
  auto ok = decode_client_message(start_with_config(nested_arrays(126)));
  ASSERT_TRUE(ok.has_value()) << ok.error();
  // Shows that the nested value was kept; a decoder that dropped a deep `config` would also return
  // a message.
  EXPECT_TRUE(std::get<Start>(*ok).config.has_value());
  EXPECT_FALSE(decode_client_message(start_with_config(nested_arrays(127))).has_value());
}

// `window_handle`, `fps` and `session_id` are required; the other seven members may be absent or
// null, with the same result. The array form must have all 10 elements after the tag, null for the
// unset ones, and 9 and 11 fail with different texts. Missing members are reported in declared
// order, so `{"type":"start"}` names `window_handle`. Names are case-sensitive: `Session_id` is
// skipped as unknown, leaving `session_id` missing. A repeated member is refused even when both
// values are null.
TEST(ClientMessageSession, StartMembers) {
  const Start minimal{.window_handle = "123", .fps = 30, .session_id = "s"};
  Start full = minimal;
  full.name = "Demo";
  full.out_dir = "videos";
  full.config = *parse_json(R"({"b":1,"a":{"z":2,"y":3}})");
  full.playwright_inner_width = 1280;
  full.playwright_inner_height = 720;
  full.pointer_coarse = true;
  full.mobile_ua = false;
  // An array and a plain string are accepted as `config` too. Decoding carries the value along
  // without checking its shape, so code that reads it cannot count on an object.
  Start array_config = minimal;
  array_config.config = *parse_json(R"([1,"two"])");
  Start string_config = minimal;
  string_config.config = JsonValue("not an object");
  // Zero passes, as decoding checks only that `fps` fits 32 bits: 4294967295 is the largest value,
  // and the table's 4294967296 is refused.
  Start no_fps = minimal;
  no_fps.fps = 0;
  check_cases({
      {R"({"type":"start","window_handle":"123","fps":30,"session_id":"s"})", minimal},
      {R"({"type":"start","window_handle":"123","fps":30,"session_id":"s","name":null,"out_dir":null,)"
       R"("config":null,"playwright_inner_width":null,"playwright_inner_height":null,"pointer_coarse":null,)"
       R"("mobile_ua":null})",
       minimal},
      // The configuration is carried exactly as sent, members in their order.
      {R"({"type":"start","window_handle":"123","fps":30,"session_id":"s","name":"Demo","out_dir":"videos",)"
       R"("config":{"b":1,"a":{"z":2,"y":3}},"playwright_inner_width":1280,"playwright_inner_height":720,)"
       R"("pointer_coarse":true,"mobile_ua":false})",
       full},
      {R"(["start","123",30,"s","Demo","videos",{"b":1,"a":{"z":2,"y":3}},1280,720,true,false])", full},
      {R"({"type":"start","window_handle":"123","fps":30,"session_id":"s","config":[1,"two"]})", array_config},
      {R"({"type":"start","window_handle":"123","fps":30,"session_id":"s","config":"not an object"})",
       string_config},
      {R"({"type":"start","window_handle":"123","fps":0,"session_id":"s"})", no_fps},
      {R"({"type":"start","window_handle":"123","fps":4294967296,"session_id":"s"})",
       err("invalid value: integer `4294967296`, expected u32")},
      {R"({"type":"start"})", err("missing field `window_handle`")},
      {R"({"type":"start","session_id":"s"})", err("missing field `window_handle`")},
      {R"({"type":"start","window_handle":"1","session_id":"s"})", err("missing field `fps`")},
      {R"({"type":"start","window_handle":123,"fps":30,"session_id":"s"})",
       err("invalid type: integer `123`, expected a string")},
      {R"({"type":"start","window_handle":"123","fps":30,"session_id":"s","pointer_coarse":"yes"})",
       err("invalid type: string \"yes\", expected a boolean")},
      {R"({"type":"start","window_handle":"123","fps":30,"session_id":"s","name":null,"name":null})",
       err("duplicate field `name`")},
      {R"({"type":"start","window_handle":"123","fps":30,"Session_id":"s"})", err("missing field `session_id`")},
      {R"(["start","123",30,"s",null,null,null,null,null,null])",
       err("invalid length 9, expected struct variant ClientMessage::Start with 10 elements")},
      {R"(["start","123",30,"s",null,null,null,null,null,null,null,null])",
       err("invalid length 11, expected 10 elements in sequence")},
  });
}

// Members are read in the order they arrive and the first bad one ends the decode: with a
// `timestamp_ms` of -1 ahead of a numeric `session_id`, only the -1 is reported. `2.0` and `1e3`
// are whole numbers but still refused, since an integer member wants an integer literal. Array
// lengths in errors leave out the tag, so `["stop","s","extra"]` has length 2 and `["stop"]`
// length 0. An empty `session_id` is accepted.
TEST(ClientMessageSession, StopAbortAndMarkers) {
  // This is 18446744073709551615, which must arrive without rounding. One more no longer fits 64
  // bits, is read as a double and is reported as `18446744073709552000.0`.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  check_cases({
      {R"({"type":"stop","session_id":""})", client::Stop{.session_id = ""}},
      {R"(["stop","s","extra"])", err("invalid length 2, expected 1 element in sequence")},
      {R"(["stop"])", err("invalid length 0, expected struct variant ClientMessage::Stop with 1 element")},
      {R"({"type":"abort","session_id":"s","error":"boom"})", client::Abort{.session_id = "s", .error = "boom"}},
      {R"({"type":"abort"})", err("missing field `session_id`")},
      {R"({"type":"abort","session_id":"s"})", err("missing field `error`")},
      {R"({"type":"pause","session_id":"s","timestamp_ms":5})", client::Pause{.session_id = "s", .timestamp_ms = 5}},
      {R"({"timestamp_ms":5,"session_id":"s","type":"pause"})", client::Pause{.session_id = "s", .timestamp_ms = 5}},
      {R"(["pause","s",5])", client::Pause{.session_id = "s", .timestamp_ms = 5}},
      {R"(["resume","s",0])", client::Resume{.session_id = "s", .timestamp_ms = 0}},
      {R"(["navigated","s",18446744073709551615])", client::Navigated{.session_id = "s", .timestamp_ms = kMax}},
      {R"(["follow_cursor_stop","s",1])", client::FollowCursorStop{.session_id = "s", .timestamp_ms = 1}},
      {R"(["follow_type_stop","s",2])", client::FollowTypeStop{.session_id = "s", .timestamp_ms = 2}},
      {R"(["cursor_hidden","s",3])", client::CursorHidden{.session_id = "s", .timestamp_ms = 3}},
      {R"(["cursor_visible","s",4])", client::CursorVisible{.session_id = "s", .timestamp_ms = 4}},
      {R"({"type":"status_bar_color","session_id":"s","value":"red","timestamp_ms":7})",
       client::StatusBarColor{.session_id = "s", .value = "red", .timestamp_ms = 7}},
      {R"(["status_bar_color","s","#112233",7])",
       client::StatusBarColor{.session_id = "s", .value = "#112233", .timestamp_ms = 7}},
      {R"({"type":"status_bar_color"})", err("missing field `session_id`")},
      {R"({"type":"status_bar_color","session_id":"s","timestamp_ms":1})", err("missing field `value`")},
      {R"({"type":"pause","session_id":"s"})", err("missing field `timestamp_ms`")},
      {R"({"type":"pause","session_id":"s","timestamp_ms":-1})", err("invalid value: integer `-1`, expected u64")},
      {R"({"type":"pause","session_id":"s","timestamp_ms":1.5})",
       err("invalid type: floating point `1.5`, expected u64")},
      {R"({"type":"pause","session_id":"s","timestamp_ms":2.0})",
       err("invalid type: floating point `2.0`, expected u64")},
      {R"({"type":"pause","session_id":"s","timestamp_ms":1e3})",
       err("invalid type: floating point `1000.0`, expected u64")},
      {R"({"type":"pause","session_id":"s","timestamp_ms":"5"})",
       err("invalid type: string \"5\", expected u64")},
      {R"({"type":"pause","session_id":"s","timestamp_ms":null})", err("invalid type: null, expected u64")},
      {R"({"type":"pause","session_id":"s","timestamp_ms":18446744073709551616})",
       err("invalid type: floating point `18446744073709552000.0`, expected u64")},
      {R"({"type":"pause","session_id":null,"timestamp_ms":1})", err("invalid type: null, expected a string")},
      // The first bad member decides, whatever follows it.
      {R"({"type":"pause","timestamp_ms":-1,"session_id":5})", err("invalid value: integer `-1`, expected u64")},
  });
}

// `selector` has to be present even when it is empty. Coordinates are doubles that take integer
// literals, so `10` gives 10.0, but the string `"10"` and `true` are not converted. In the array
// form each optional member keeps its place as null: `minimal` needs four nulls between selector
// and timestamp, and dropping the final 9 leaves 7 elements where 8 are wanted.
TEST(ClientMessageCamera, ActionAndOptionalFloats) {
  const client::Action minimal{.session_id = "s", .action = "click", .selector = "", .timestamp_ms = 9};
  client::Action full = minimal;
  full.value = "v";
  full.x = 10.0;
  full.y = -2.5;
  full.cursor_style = "pointer";
  check_cases({
      {R"({"type":"action","session_id":"s","action":"click","selector":"","timestamp_ms":9})", minimal},
      {R"({"type":"action","session_id":"s","action":"click","selector":"","value":null,"x":null,"y":null,)"
       R"("cursor_style":null,"timestamp_ms":9})",
       minimal},
      {R"({"type":"action","session_id":"s","action":"click","selector":"","value":"v","x":10,"y":-2.5,)"
       R"("cursor_style":"pointer","timestamp_ms":9})",
       full},
      {R"(["action","s","click","","v",10,-2.5,"pointer",9])", full},
      {R"(["action","s","click","",null,null,null,null,9])", minimal},
      {R"(["action","s","click","",null,null,null,null])",
       err("invalid length 7, expected struct variant ClientMessage::Action with 8 elements")},
      {R"(["action","s","click","",null,null,null,null,9,1])",
       err("invalid length 9, expected 8 elements in sequence")},
      {R"({"type":"action","session_id":"s","action":"click","timestamp_ms":9})", err("missing field `selector`")},
      {R"({"type":"action","session_id":"s","action":"click","selector":"","x":"10","timestamp_ms":9})",
       err("invalid type: string \"10\", expected f64")},
      {R"({"type":"action","session_id":"s","action":"click","selector":"","x":true,"timestamp_ms":9})",
       err("invalid type: boolean `true`, expected f64")},
  });
}

// `framing` is a bare name or an object with that one name as its key and null or `{}` as its
// value; two keys or another value are refused. `easing` is text parsed during the decode: blanks
// around it are dropped, case matters (`EASE` fails), and `cubic-bezier` needs four numbers, where
// -2 and 4 show that the second and fourth may leave the range 0 to 1.
TEST(ClientMessageCamera, FrameZoomAndEasing) {
  const NormalizedRect rect{.x = 0.1, .y = 0.2, .w = 0.5, .h = 0.25};
  // On the wire these members lie flat beside `session_id` and `timestamp_ms`; only the struct
  // gathers them in `record`.
  const client::Frame bare{.session_id = "s", .record = {.rect = rect, .framing = Framing::wide}, .timestamp_ms = 3};
  client::Frame eased = bare;
  eased.record.transition_ms = 4294967295u;
  eased.record.easing = Easing::ease_in_out();
  client::Frame bezier = bare;
  bezier.record.easing = Easing{0.1, -2, 0.3, 4};
  // Same content as `bare` under another type, so a decoder that confused the two tags would fail.
  const client::Zoom zoom{.session_id = "s", .record = {.rect = rect, .framing = Framing::wide}, .timestamp_ms = 3};
  // Ends in a comma with the object still open; each row appends its remaining members and the
  // closing brace. Rows with `cubic-bezier(...)` use the raw string delimiter `x`, because the
  // parenthesis and quote after the last number would end a plain raw string.
  const std::string head = R"({"type":"frame","session_id":"s","rect":{"x":0.1,"y":0.2,"w":0.5,"h":0.25},)";
  check_cases({
      {head + R"("framing":"wide","timestamp_ms":3})", bare},
      {head + R"("framing":"wide","transition_ms":null,"easing":null,"timestamp_ms":3})", bare},
      {head + R"("framing":{"wide":null},"timestamp_ms":3})", bare},
      {head + R"("framing":{"wide":{}},"timestamp_ms":3})", bare},
      {R"(["frame","s",[0.1,0.2,0.5,0.25],"wide",null,null,3])", bare},
      {R"({"type":"zoom","session_id":"s","rect":[0.1,0.2,0.5,0.25],"framing":"wide","timestamp_ms":3})", zoom},
      {head + R"("framing":"wide","transition_ms":4294967295,"easing":" ease-in-out ","timestamp_ms":3})", eased},
      {head + R"x("framing":"wide","easing":"cubic-bezier(0.1, -2, 0.3, 4)","timestamp_ms":3})x", bezier},
      {head + R"("timestamp_ms":3})", err("missing field `framing`")},
      {head + R"("framing":null,"timestamp_ms":3})", err("invalid type: null, expected string or map")},
      {head + R"("framing":"Wide","timestamp_ms":3})",
       err("unknown variant `Wide`, expected one of `super-close-up`, `close-up`, `medium`, `wide`, `cover`, "
           "`contain`")},
      {head + R"("framing":{"wide":1},"timestamp_ms":3})", err("invalid type: integer `1`, expected unit")},
      {head + R"("framing":{"wide":null,"cover":null},"timestamp_ms":3})",
       err("invalid value: map, expected map with a single key")},
      {head + R"("framing":"wide","transition_ms":4294967296,"timestamp_ms":3})",
       err("invalid value: integer `4294967296`, expected u32")},
      {head + R"("framing":"wide","transition_ms":-1,"timestamp_ms":3})",
       err("invalid value: integer `-1`, expected u32")},
      {head + R"("framing":"wide","transition_ms":1e2,"timestamp_ms":3})",
       err("invalid type: floating point `100.0`, expected u32")},
      {head + R"("framing":"wide","easing":"EASE","timestamp_ms":3})", err("invalid easing: unknown easing: EASE")},
      {head + R"x("framing":"wide","easing":"cubic-bezier(0.1, 0.2, 0.3)","timestamp_ms":3})x",
       err("invalid easing: expected 4 values, got 3")},
      {head + R"("framing":"wide","easing":1,"timestamp_ms":3})", err("invalid type: integer `1`, expected a string")},
      {R"({"type":"frame","session_id":"s","rect":[0.1,0.2,0.5],"framing":"wide","timestamp_ms":3})",
       err("invalid length 3, expected struct NormalizedRect with 4 elements")},
      {R"({"type":"frame","session_id":"s","rect":{"x":0.1,"y":0.2,"w":0.5},"framing":"wide","timestamp_ms":3})",
       err("missing field `h`")},
      {R"({"type":"frame","session_id":"s","rect":null,"framing":"wide","timestamp_ms":3})",
       err("invalid type: null, expected struct NormalizedRect")},
  });
}

// `keys` may be an empty list, but a single string is not taken as a list of one, and a number
// among the keys refuses the whole message. `caret_move` requires its coordinates, so `"x":null`
// fails here although in an `action` it means no coordinate. In arrays the record's members stand
// between session and timestamp: `"close-up",250,1` is zoom, transition and time.
TEST(ClientMessageCamera, FollowingKeysAndCaret) {
  const NormalizedRect rect{.x = 0, .y = 0, .w = 1, .h = 1};
  check_cases({
      {R"({"type":"follow_cursor_start","session_id":"s","timestamp_ms":1})",
       client::FollowCursorStart{.session_id = "s", .timestamp_ms = 1}},
      {R"({"type":"follow_cursor_start","session_id":"s","zoom":null,"timestamp_ms":1})",
       client::FollowCursorStart{.session_id = "s", .timestamp_ms = 1}},
      {R"(["follow_cursor_start","s","close-up",250,1])",
       client::FollowCursorStart{.session_id = "s", .record = {.zoom = Framing::close_up, .transition_ms = 250}, .timestamp_ms = 1}},
      {R"({"type":"follow_type_start","session_id":"s","rect":[0,0,1,1],"zoom":"super-close-up","timestamp_ms":2})",
       client::FollowTypeStart{.session_id = "s", .record = {.rect = rect, .zoom = Framing::super_close_up}, .timestamp_ms = 2}},
      {R"({"type":"follow_type_start","session_id":"s"})", err("missing field `rect`")},
      {R"({"type":"key_combo","session_id":"s","keys":[],"timestamp_ms":1})",
       client::KeyCombo{.session_id = "s", .record = {.keys = {}}, .timestamp_ms = 1}},
      {R"(["key_combo","s",["Control","Shift","P"],1])",
       client::KeyCombo{.session_id = "s", .record = {.keys = {"Control", "Shift", "P"}}, .timestamp_ms = 1}},
      {R"({"type":"key_combo","session_id":"s","keys":"Control","timestamp_ms":1})",
       err("invalid type: string \"Control\", expected a sequence")},
      {R"({"type":"key_combo","session_id":"s","keys":["a",1],"timestamp_ms":1})",
       err("invalid type: integer `1`, expected a string")},
      {R"({"type":"key_combo","session_id":"s","timestamp_ms":1})", err("missing field `keys`")},
      {R"({"type":"caret_move","session_id":"s","x":1.5,"y":1,"timestamp_ms":1})",
       client::CaretMove{.session_id = "s", .x = 1.5, .y = 1.0, .timestamp_ms = 1}},
      {R"({"type":"caret_move","session_id":"s","x":null,"y":1,"timestamp_ms":1})",
       err("invalid type: null, expected f64")},
  });
}

// An object may hold extra members such as `direction`, but an extra array element is refused.
// Because elements are known only by their place, the `drag` row that leaves out `cursor_stops`
// does not fail for a missing timestamp: its 4 lands where the stops belong and is refused as no
// sequence. `cursor_stops` may be absent or `[]` with the same result, yet null is refused,
// whereas `easing` accepts null.
TEST(ClientMessagePointer, ScrollAndDrag) {
  const client::ScrollGesture scroll{.session_id = "s", .x = 10, .y = 20, .dx = 0, .dy = 0, .timestamp_ms = 5};
  const client::Drag drag{.session_id = "s",
                          .from = {.x = 0.1, .y = 0.2},
                          .to = {.x = 0.8, .y = 0.9},
                          .duration_ms = 600,
                          .cursor = DragCursor::drag,
                          .timestamp_ms = 4};
  // Expected from both an object and an array line, with the second stop written once as
  // `[1,"fill"]` and once as an object with its members swapped.
  client::Drag with_stops = drag;
  with_stops.easing = Easing::linear();
  with_stops.cursor = DragCursor::pan;
  with_stops.cursor_stops = {{.at = 0.5, .cursor = DragCursor::move}, {.at = 1, .cursor = DragCursor::fill}};
  // Mixes the two notations for points, `from` as an object and `to` as an array. The object is
  // left open for the row to close.
  const std::string head = R"({"type":"drag","session_id":"s","from":{"x":0.1,"y":0.2},"to":[0.8,0.9],)"
                           R"("duration_ms":600,)";
  check_cases({
      {R"({"type":"scroll_gesture","session_id":"s","x":10,"y":20,"dx":0,"dy":0,"timestamp_ms":5})", scroll},
      {R"({"type":"scroll_gesture","session_id":"s","x":10,"y":20,"dx":0,"dy":0,"timestamp_ms":5,)"
       R"("direction":"down","speed":3})",
       scroll},
      {R"(["scroll_gesture","s",10,20,0,0,5])", scroll},
      {R"(["scroll_gesture","s",10,20,0,0,5,7])", err("invalid length 7, expected 6 elements in sequence")},
      {R"({"type":"scroll_gesture","session_id":"s","x":10,"y":20,"Dx":0,"dy":0,"timestamp_ms":5})",
       err("missing field `dx`")},
      {R"({"type":"scroll_gesture","session_id":"s","x":10,"x":10,"y":20,"dx":0,"dy":0,"timestamp_ms":5})",
       err("duplicate field `x`")},
      {head + R"("cursor":"drag","timestamp_ms":4})", drag},
      {head + R"("easing":null,"cursor":{"drag":null},"cursor_stops":[],"timestamp_ms":4})", drag},
      {head + R"("cursor":{"drag":{}},"timestamp_ms":4})", drag},
      {head + R"("easing":"linear","cursor":"pan","cursor_stops":[{"at":0.5,"cursor":"move"},[1,"fill"]],)"
              R"("timestamp_ms":4})",
       with_stops},
      {R"(["drag","s",[0.1,0.2],[0.8,0.9],600,"linear","pan",[[0.5,"move"],{"cursor":"fill","at":1}],4])",
       with_stops},
      {R"(["drag","s",[0.1,0.2],[0.8,0.9],600,null,"drag",4])",
       err("invalid type: integer `4`, expected a sequence")},
      {R"(["drag","s",[0.1,0.2],[0.8,0.9],600,null,"drag"])",
       err("invalid length 7, expected struct variant ClientMessage::Drag with 8 elements")},
      {head + R"("timestamp_ms":4})", err("missing field `cursor`")},
      {R"({"type":"drag"})", err("missing field `session_id`")},
      {R"({"type":"drag","session_id":"s","duration_ms":1,"cursor":"drag","timestamp_ms":4})",
       err("missing field `from`")},
      {head + R"("cursor":null,"timestamp_ms":4})", err("invalid type: null, expected string or map")},
      {head + R"("cursor":"Drag","timestamp_ms":4})",
       err("unknown variant `Drag`, expected one of `drag`, `pan`, `move`, `fill`")},
      {head + R"("cursor":{"drag":null,"pan":null},"timestamp_ms":4})",
       err("invalid value: map, expected map with a single key")},
      {head + R"("cursor":{"drag":1},"timestamp_ms":4})", err("invalid type: integer `1`, expected unit")},
      {head + R"("cursor":"drag","cursor_stops":null,"timestamp_ms":4})",
       err("invalid type: null, expected a sequence")},
      {head + R"("cursor":"drag","cursor_stops":["move"],"timestamp_ms":4})",
       err("invalid type: string \"move\", expected struct CursorStop")},
      {head + R"("cursor":"drag","cursor_stops":[[0.5]],"timestamp_ms":4})",
       err("invalid length 1, expected struct CursorStop with 2 elements")},
      {head + R"("easing":"bounce","cursor":"drag","timestamp_ms":4})", err("invalid easing: unknown easing: bounce")},
      {R"({"type":"drag","session_id":"s","from":"here","to":[0.8,0.9],"duration_ms":600,"cursor":"drag",)"
       R"("timestamp_ms":4})",
       err("invalid type: string \"here\", expected struct Vec2")},
      {R"({"type":"drag","session_id":"s","from":[0.1],"to":[0.8,0.9],"duration_ms":600,"cursor":"drag",)"
       R"("timestamp_ms":4})",
       err("invalid length 1, expected struct Vec2 with 2 elements")},
      {head + R"("cursor":"drag","timestamp_ms":1.0})", err("invalid type: floating point `1.0`, expected u64")},
  });
}

// The array form has 9 elements after the tag: session, start, target, style, files, duration,
// easing, settle time, timestamp, with null holding the place of an unset `easing`. Files may be
// objects or three-element arrays, even mixed in one list, and empty `ext` and `path` texts are
// accepted. An empty list is fine but null is not. `settle_ms` may be 0 yet has to be present.
TEST(ClientMessagePointer, DropFile) {
  const client::DropFile drop{
      .session_id = "s",
      .start = {.x = 0, .y = 1},
      .target = {.x = 0.2, .y = 0.2, .w = 0.6, .h = 0.6},
      .style = DropFileStyle::lift,
      .files = {{.kind = DropFileKind::image, .ext = "png", .path = "a.png"},
                {.kind = DropFileKind::doc, .ext = "", .path = ""}},
      .duration_ms = 800,
      .settle_ms = 0,
      .timestamp_ms = 2,
  };
  // The copy keeps start, target and times, so the shared `head` text below serves both messages.
  client::DropFile empty = drop;
  empty.files.clear();
  empty.style = DropFileStyle::materialize;
  empty.easing = Easing::ease();
  const std::string head = R"({"type":"drop_file","session_id":"s","start":[0,1],"target":[0.2,0.2,0.6,0.6],)";
  check_cases({
      {head + R"("style":"lift","files":[{"kind":"image","ext":"png","path":"a.png"},["doc","",""]],)"
              R"("duration_ms":800,"settle_ms":0,"timestamp_ms":2})",
       drop},
      {R"(["drop_file","s",[0,1],[0.2,0.2,0.6,0.6],"lift",[["image","png","a.png"],["doc","",""]],800,null,0,2])",
       drop},
      {head + R"("style":"materialize","files":[],"duration_ms":800,"easing":"ease","settle_ms":0,"timestamp_ms":2})",
       empty},
      {R"(["drop_file","s",[0,1],[0.2,0.2,0.6,0.6],"lift",[],800,null,0])",
       err("invalid length 8, expected struct variant ClientMessage::DropFile with 9 elements")},
      {head + R"("style":"lift","files":[],"duration_ms":800,"timestamp_ms":2})", err("missing field `settle_ms`")},
      {head + R"("style":"lift","files":[{"kind":"image","path":"a.png"}],"duration_ms":800,"settle_ms":0,)"
              R"("timestamp_ms":2})",
       err("missing field `ext`")},
      {head + R"("style":"lift","files":[["image","png","a.png","extra"]],"duration_ms":800,"settle_ms":0,)"
              R"("timestamp_ms":2})",
       err("invalid length 4, expected 3 elements in sequence")},
      {head + R"("style":"lift","files":["a.png"],"duration_ms":800,"settle_ms":0,"timestamp_ms":2})",
       err("invalid type: string \"a.png\", expected struct DropFileToken")},
      {head + R"("style":"lift","files":[["pdf","pdf","a.pdf"]],"duration_ms":800,"settle_ms":0,"timestamp_ms":2})",
       err("unknown variant `pdf`, expected `image` or `doc`")},
      {head + R"("style":"fade","files":[],"duration_ms":800,"settle_ms":0,"timestamp_ms":2})",
       err("unknown variant `fade`, expected `materialize` or `lift`")},
      {head + R"("style":"lift","files":null,"duration_ms":800,"settle_ms":0,"timestamp_ms":2})",
       err("invalid type: null, expected a sequence")},
      {head + R"("style":"lift","files":[],"duration_ms":-1,"settle_ms":0,"timestamp_ms":2})",
       err("invalid value: integer `-1`, expected u64")},
  });
}

// Colour channels are integers from 0 to 255: 256, `255.0` and a text colour all fail. A wrong
// element count has two wordings, one for when elements run out (3 of 4) and one for when some are
// left over (5). `Z` is skipped as unknown, so a message with only `Z` lacks `z`. In a keyframe
// `props` may be null, which is stored as a default value, but the member itself must be there.
TEST(ClientMessageLayers, Masks) {
  const client::MaskCreate mask{.session_id = "s", .record = {.id = "m1", .rect = {.x = 0, .y = 0, .w = 0.5, .h = 0.5}, .border_radius = {1, 2, 3, 4}, .color = {255, 0, 0, 255}, .blur = 2, .distance = 0.5, .feather = 0, .inverted = true, .z = 3}, .timestamp_ms = 1};
  // Every member but `color`, without braces, so that rows can vary the colour or leave it out. It
  // is then appended after `timestamp_ms`, since the order of an object's members is free.
  const std::string body = R"("session_id":"s","id":"m1","rect":[0,0,0.5,0.5],"border_radius":[1,2,3,4],)"
                           R"("blur":2,"distance":0.5,"feather":0,"inverted":true,"z":3,"timestamp_ms":1)";
  auto mask_with_color = [&](const std::string& color) {
    return R"({"type":"mask_create",)" + body + R"(,"color":)" + color + "}";
  };
  check_cases({
      {mask_with_color("[255,0,0,255]"), mask},
      {R"(["mask_create","s","m1",[0,0,0.5,0.5],[1,2,3,4],[255,0,0,255],2,0.5,0,true,3,1])", mask},
      {mask_with_color("[255,0,0]"), err("invalid length 3, expected an array of length 4")},
      {mask_with_color("[255,0,0,255,1]"), err("invalid length 5, expected 4 elements in sequence")},
      {mask_with_color("[256,0,0,255]"), err("invalid value: integer `256`, expected u8")},
      {mask_with_color("[255.0,0,0,255]"), err("invalid type: floating point `255.0`, expected u8")},
      {mask_with_color("\"#ff0000\""), err("invalid type: string \"#ff0000\", expected an array of length 4")},
      {R"({"type":"mask_create",)" + body + "}", err("missing field `color`")},
      {R"({"type":"mask_create","session_id":"s","id":"m1","rect":[0,0,0.5,0.5],"border_radius":[1,2,3,4],)"
       R"("color":[255,0,0,255],"blur":2,"distance":0.5,"feather":0,"Z":3,"z":3,"z":4,"inverted":true,)"
       R"("timestamp_ms":1})",
       err("duplicate field `z`")},
      {R"({"type":"mask_create","session_id":"s","id":"m1","rect":[0,0,0.5,0.5],"border_radius":[1,2,3,4],)"
       R"("color":[255,0,0,255],"blur":2,"distance":0.5,"feather":0,"Z":3,"inverted":true,"timestamp_ms":1})",
       err("missing field `z`")},
      {R"({"type":"mask_keyframe","session_id":"s","id":"m1","props":{"b":1,"a":2},"transition_ms":0,)"
       R"("timestamp_ms":1})",
       client::MaskKeyframe{.session_id = "s", .record = {.id = "m1", .props = *parse_json(R"({"b":1,"a":2})"), .transition_ms = 0}, .timestamp_ms = 1}},
      {R"(["mask_keyframe","s","m1",null,4294967295,1])",
       client::MaskKeyframe{.session_id = "s", .record = {.id = "m1", .props = {}, .transition_ms = 4294967295u}, .timestamp_ms = 1}},
      {R"({"type":"mask_keyframe","session_id":"s","id":"m1","transition_ms":0,"timestamp_ms":1})",
       err("missing field `props`")},
      {R"(["mask_keyframe","s","m1",null,2.5,1])", err("invalid type: floating point `2.5`, expected u32")},
      {R"(["mask_keyframe","s","m1",null,4294967296,1])", err("invalid value: integer `4294967296`, expected u32")},
      {R"(["mask_keyframe","s","m1",null,0])",
       err("invalid length 4, expected struct variant ClientMessage::MaskKeyframe with 5 elements")},
  });
}

// A `source` is tagged in its own right, under looser rules than the message: its `type` may also
// be a number, where 1 selects the video and 2 is out of range. An object source ignores members
// its kind lacks, so an image with `on_end` decodes to the plain image, but
// `["image","a.png","hold"]` has one element too many. `anchor_at` may be absent yet not null,
// while a null `target` counts as present.
TEST(ClientMessageLayers, OverlaysAndBackground) {
  const NormalizedRect rect{.x = 0.1, .y = 0.1, .w = 0.3, .h = 0.2};
  const client::OverlayCreate image{.session_id = "s", .record = {.id = "o1", .source = {.kind = OverlaySource::Image{.path = "logo.png"}}, .anchor = OverlayAnchor::relative, .rect = rect, .z = 3}, .timestamp_ms = 8};
  client::OverlayCreate video = image;
  // The object row for this value has no `on_end`, so `hold` is what an absent member must give.
  video.record.source = {.kind = OverlaySource::Video{.path = "clip.mp4", .on_end = VideoOnEnd::hold}};
  client::OverlayCreate looping = image;
  looping.record.source = {.kind = OverlaySource::Video{.path = "clip.mp4", .on_end = VideoOnEnd::loop}};
  // An object may leave out these members, but an array has to spell them out: it takes 11
  // elements, and the row that stops before the timestamp has 10 and is refused.
  looping.record.fixed_size = true;
  looping.record.anchor_at = {1, 0.5};
  looping.record.anchor_margin_norm = {0.01, 0.02};
  looping.record.anchor_size = 0.25;
  // Builds a message around one source. The arguments are JSON text, so a string brings its own
  // quotes, as in `"relative"`. A non-empty `extra` has to start with a comma, because it is
  // pasted right after `"z":3`.
  auto overlay = [](const std::string& source, const std::string& anchor = R"("relative")",
                    const std::string& extra = "") {
    return R"({"type":"overlay_create","session_id":"s","id":"o1","source":)" + source + R"(,"anchor":)" + anchor +
           R"(,"rect":[0.1,0.1,0.3,0.2],"z":3)" + extra + R"(,"timestamp_ms":8})";
  };
  check_cases({
      {overlay(R"({"type":"image","path":"logo.png"})"), image},
      {overlay(R"({"path":"logo.png","on_end":"loop","type":"image"})"), image},
      {overlay(R"(["image","logo.png"])"), image},
      {overlay(R"({"type":"image","path":"logo.png"})", R"({"relative":null})"), image},
      {overlay(R"({"type":"video","path":"clip.mp4"})"), video},
      {overlay(R"({"type":1,"path":"clip.mp4"})"), video},
      {overlay(R"(["video","clip.mp4","loop"])", R"("relative")",
               R"(,"fixed_size":true,"anchor_at":[1,0.5],"anchor_margin_norm":[0.01,0.02],"anchor_size":0.25)"),
       looping},
      {R"(["overlay_create","s","o1",["video","clip.mp4","loop"],"relative",[0.1,0.1,0.3,0.2],3,true,[1,0.5],)"
       R"([0.01,0.02],0.25,8])",
       looping},
      {R"(["overlay_create","s","o1",["image","logo.png"],"relative",[0.1,0.1,0.3,0.2],3,false,[0,0],[0,0],0])",
       err("invalid length 10, expected struct variant ClientMessage::OverlayCreate with 11 elements")},
      {R"(["overlay_create","s","o1",["image","logo.png"],"relative",[0.1,0.1,0.3,0.2],3,false,[0,0],[0,0],0,8,9])",
       err("invalid length 12, expected 11 elements in sequence")},
      {overlay(R"({"path":"logo.png"})"), err("missing field `type`")},
      {overlay(R"({"type":"gif","path":"a.gif"})"), err("unknown variant `gif`, expected `image` or `video`")},
      {overlay(R"({"type":2,"path":"a.gif"})"), err("invalid value: integer `2`, expected variant index 0 <= i < 2")},
      {overlay(R"(["image"])"), err("invalid length 0, expected struct variant OverlaySource::Image with 1 element")},
      {overlay(R"(["image","a.png","hold"])"), err("invalid length 2, expected 1 element in sequence")},
      {overlay(R"([])"), err("missing field `type`")},
      {overlay(R"("logo.png")"), err("invalid type: string \"logo.png\", expected internally tagged enum OverlaySource")},
      {overlay(R"({"type":"video","path":"c.mp4","on_end":"Loop"})"),
       err("unknown variant `Loop`, expected one of `hold`, `loop`, `hide`")},
      {overlay(R"({"type":"video","path":"c.mp4","on_end":null})"),
       err("invalid type: null, expected string or map")},
      {overlay(R"({"type":"image","path":"logo.png"})", R"("Relative")"),
       err("unknown variant `Relative`, expected `sticky` or `relative`")},
      {overlay(R"({"type":"image","path":"logo.png"})", R"({"sticky":1})"),
       err("invalid type: integer `1`, expected unit")},
      {overlay(R"({"type":"image","path":"logo.png"})", R"("relative")", R"(,"anchor_at":null)"),
       err("invalid type: null, expected an array of length 2")},
      {overlay(R"({"type":"image","path":"logo.png"})", R"("relative")", R"(,"fixed_size":0)"),
       err("invalid type: integer `0`, expected a boolean")},
      {R"({"type":"overlay_keyframe","session_id":"s","id":"o1","props":[1],"transition_ms":5,"timestamp_ms":6})",
       client::OverlayKeyframe{.session_id = "s", .record = {.id = "o1", .props = *parse_json("[1]"), .transition_ms = 5}, .timestamp_ms = 6}},
      {R"({"type":"background_change","session_id":"s","target":null,"transition_ms":5,"timestamp_ms":6})",
       client::BackgroundChange{.session_id = "s", .record = {.target = {}, .transition_ms = 5}, .timestamp_ms = 6}},
      {R"(["background_change","s",{"type":"solid","color":"#fff"},5,6])",
       client::BackgroundChange{.session_id = "s", .record = {.target = *parse_json(R"({"type":"solid","color":"#fff"})"), .transition_ms = 5}, .timestamp_ms = 6}},
      {R"({"type":"background_change","session_id":"s","transition_ms":5,"timestamp_ms":6})",
       err("missing field `target`")},
  });
}

// `voiceover_meta` is decoded without a timestamp, and its flag must be a real boolean: 0 and
// `"false"` fail. Members are not checked against each other, so a start offset of 90000 ms in a
// source of 60000 ms passes. The array form of `music_start` counts 14 elements, with null in
// place of the absent `bpm` and `volume`, while a required number such as `duck_to` refuses null.
TEST(ClientMessageAudio, VoiceOverAndMusic) {
  const client::Say say{.session_id = "s", .record = {.index = 4294967295u, .text = "Hello", .audio_path = "vo/1.wav", .duration_ms = 1200}, .timestamp_ms = 10};
  client::Say say_id = say;
  say_id.record.id = "intro";
  // Volumes are kept in single precision, so the text `0.1` has to come out equal to `0.1f`.
  const client::MusicStart music{.session_id = "s", .record = {.source_path = "bed.mp3", .source_duration_ms = 60000, .start_offset_ms = 90000, .loop = true, .bed_volume = 0.1f, .bed_volume_with_voiceover = 0.05f, .duck_enabled = true, .duck_to = 0.2f, .duck_ramp_ms = 300, .crossfade_ms = 0}, .timestamp_ms = 0};
  client::MusicStart music_full = music;
  music_full.record.bpm = 120.0;
  // Beyond single precision: clamped, so the record written from it reads back.
  music_full.record.volume = std::numeric_limits<float>::max();
  // Members only, without type and braces, so that rows can append to it or swap one value through
  // `replace_first`.
  const std::string music_body =
      R"("session_id":"s","source_path":"bed.mp3","source_duration_ms":60000,"start_offset_ms":90000,"loop":true,)"
      R"("bed_volume":0.1,"bed_volume_with_voiceover":0.05,"duck_enabled":true,"duck_to":0.2,"duck_ramp_ms":300,)"
      R"("crossfade_ms":0,"timestamp_ms":0)";
  check_cases({
      {R"({"type":"say","session_id":"s","index":4294967295,"text":"Hello","audio_path":"vo/1.wav",)"
       R"("duration_ms":1200,"timestamp_ms":10})",
       say},
      {R"({"type":"say","session_id":"s","index":4294967295,"id":null,"text":"Hello","audio_path":"vo/1.wav",)"
       R"("duration_ms":1200,"timestamp_ms":10})",
       say},
      {R"(["say","s",4294967295,"intro","Hello","vo/1.wav",1200,10])", say_id},
      {R"(["say","s",1,null,"Hello","vo/1.wav",1200])",
       err("invalid length 6, expected struct variant ClientMessage::Say with 7 elements")},
      {R"(["say","s",4294967296,null,"Hello","vo/1.wav",1200,10])",
       err("invalid value: integer `4294967296`, expected u32")},
      {R"(["say","s",3.0,null,"Hello","vo/1.wav",1200,10])", err("invalid type: floating point `3.0`, expected u32")},
      {R"({"type":"voiceover_meta","session_id":"s","subtitles":false})",
       client::VoiceoverMeta{.session_id = "s", .record = {.subtitles = false}}},
      {R"({"type":"voiceover_meta","session_id":"s"})", err("missing field `subtitles`")},
      {R"({"type":"voiceover_meta","session_id":"s","subtitles":0})",
       err("invalid type: integer `0`, expected a boolean")},
      {R"({"type":"voiceover_meta","session_id":"s","subtitles":"false"})",
       err("invalid type: string \"false\", expected a boolean")},
      {R"({"type":"voiceover_meta","session_id":"s","subtitles":null})", err("invalid type: null, expected a boolean")},
      {R"({"type":"music_start",)" + music_body + "}", music},
      {R"({"type":"music_start",)" + music_body + R"(,"bpm":120,"volume":1e39})", music_full},
      {R"(["music_start","s","bed.mp3",60000,90000,true,null,null,0.1,0.05,true,0.2,300,0,0])", music},
      {R"(["music_start","s","bed.mp3",60000,90000,true,null,null,0.1,0.05,true,0.2,300,0])",
       err("invalid length 13, expected struct variant ClientMessage::MusicStart with 14 elements")},
      {R"({"type":"music_start","session_id":"s","source_path":"bed.mp3","source_duration_ms":1,)"
       R"("start_offset_ms":0})",
       err("missing field `loop`")},
      {R"({"type":"music_start",)" + replace_first(music_body, R"("duck_to":0.2)", R"("duck_to":null)") + "}",
       err("invalid type: null, expected f32")},
      {R"({"type":"music_start",)" + music_body + R"(,"volume":"0.5"})",
       err("invalid type: string \"0.5\", expected f32")},
      {R"({"type":"music_stop","session_id":"s","fade_ms":0,"timestamp_ms":3})",
       client::MusicStop{.session_id = "s", .record = {.fade_ms = 0}, .timestamp_ms = 3}},
      {R"(["music_resume","s",250,3])", client::MusicResume{.session_id = "s", .record = {.fade_ms = 250}, .timestamp_ms = 3}},
      {R"(["music_stop","s",1.5,3])", err("invalid type: floating point `1.5`, expected u64")},
      {R"(["music_resume","s",-1,3])", err("invalid value: integer `-1`, expected u64")},
  });
}

// A manifest entry written as an array may leave out its last element: `type_ms_per_char` is
// optional, so 6 elements, or 7 ending in null, give the same entry, while 5 and 8 fail. A verb is
// free text, as `whistle` shows, and a negative `variation_gain` is accepted. One bad entry
// refuses the whole manifest, even after a good one. The list may be empty, but neither null nor
// `{}` can replace it.
TEST(ClientMessageAudio, SoundEffects) {
  const SfxManifestEntry click{.verb = "click", .path = "click.wav", .duration_ms = 80, .volume = 0.5f,
                               .variation_pitch = 0.1f, .variation_gain = 0};
  SfxManifestEntry typing{.verb = "whistle", .path = "t.wav", .duration_ms = 40, .volume = 1,
                          .variation_pitch = 0, .variation_gain = -3};
  typing.type_ms_per_char = 55;
  const std::string entries_head = R"({"type":"sfx_manifest","session_id":"s","entries":)";
  check_cases({
      {entries_head + "[]}", client::SfxManifest{.session_id = "s", .record = {.entries = {}}}},
      {entries_head + R"([{"verb":"click","path":"click.wav","duration_ms":80,"volume":0.5,"variation_pitch":0.1,)"
                      R"("variation_gain":0,"other":1},["whistle","t.wav",40,1,0,-3,55]]})",
       client::SfxManifest{.session_id = "s", .record = {.entries = {click, typing}}}},
      {entries_head + R"([["click","click.wav",80,0.5,0.1,0],["click","click.wav",80,0.5,0.1,0,null]]})",
       client::SfxManifest{.session_id = "s", .record = {.entries = {click, click}}}},
      {entries_head + R"([["click","click.wav",80,0.5,0.1]]})",
       err("invalid length 5, expected struct SfxManifestEntry with 7 elements")},
      {entries_head + R"([["click","click.wav",80,0.5,0.1,0,null,1]]})",
       err("invalid length 8, expected 7 elements in sequence")},
      {entries_head + R"([{"duration_ms":80}]})", err("missing field `verb`")},
      {entries_head + R"([["click","click.wav",80,0.5,0.1,0],"click"]})",
       err("invalid type: string \"click\", expected struct SfxManifestEntry")},
      {entries_head + "null}", err("invalid type: null, expected a sequence")},
      {entries_head + "{}}", err("invalid type: map, expected a sequence")},
      {R"({"type":"sfx","session_id":"s","path":"pop.wav","duration_ms":90,"volume":0.1,"variation_pitch":0,)"
       R"("variation_gain":0.5,"timestamp_ms":7})",
       client::Sfx{.session_id = "s", .record = {.path = "pop.wav", .duration_ms = 90, .volume = 0.1f, .variation_pitch = 0, .variation_gain = 0.5f}, .timestamp_ms = 7}},
      {R"({"type":"sfx","session_id":"s","path":"pop.wav","duration_ms":90,"volume":"0.5","variation_pitch":0,)"
       R"("variation_gain":0.5,"timestamp_ms":7})",
       err("invalid type: string \"0.5\", expected f32")},
      {R"({"type":"sfx","session_id":"s","path":"pop.wav","duration_ms":90,"Volume":0.5,"variation_pitch":0,)"
       R"("variation_gain":0.5,"timestamp_ms":7})",
       err("missing field `volume`")},
  });
}

// The whole text is compared, which pins member order and the lack of blanks. An unset
// `t0_unix_ms` is left out, not written as null. `duration_s` keeps a fraction even for whole
// numbers, so 12 gives `12.0`. The expected texts are raw strings: `\n` in them is a backslash and
// a letter, so a real line break in a reply, which would split it into two lines, fails the
// comparison.
TEST(ServerMessageEncoding, EveryReplyIsOneCompactLine) {
  // JSON has no notation for not-a-number or infinity, so the encoder must write null for both to
  // keep the line parseable.
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Reply {
    ServerMessage reply;
    std::string text;
  };
  const std::vector<Reply> replies = {
      {server::Started{.session_id = "demo", .fps = 60}, R"({"type":"started","session_id":"demo","fps":60})"},
      {server::Started{.session_id = "demo", .fps = 30, .t0_unix_ms = 1765807200123},
       R"({"type":"started","session_id":"demo","fps":30,"t0_unix_ms":1765807200123})"},
      {server::Stopped{.session_id = "demo", .frame_count = 360, .duration_s = 12},
       R"({"type":"stopped","session_id":"demo","frame_count":360,"duration_s":12.0})"},
      {server::Stopped{.session_id = "d", .frame_count = 0, .duration_s = 0},
       R"({"type":"stopped","session_id":"d","frame_count":0,"duration_s":0.0})"},
      {server::Stopped{.session_id = "d", .frame_count = 18446744073709551615u, .duration_s = 0.1},
       R"({"type":"stopped","session_id":"d","frame_count":18446744073709551615,"duration_s":0.1})"},
      {server::Stopped{.session_id = "d", .frame_count = 5, .duration_s = kNan},
       R"({"type":"stopped","session_id":"d","frame_count":5,"duration_s":null})"},
      {server::Stopped{.session_id = "d", .frame_count = 5, .duration_s = -kInf},
       R"({"type":"stopped","session_id":"d","frame_count":5,"duration_s":null})"},
      {server::AllStopped{}, R"({"type":"all_stopped"})"},
      {server::Error{.code = "capture_start_failed", .message = "no window\nfor \"pid\" 12\t\x01"},
       R"({"type":"error","code":"capture_start_failed","message":"no window\nfor \"pid\" 12\t\u0001"})"},
  };
  for (const Reply& r : replies) EXPECT_EQ(encode_server_message(r.reply), r.text);
}

}  // namespace
}  // namespace tapeloom

namespace tapeloom {
namespace {

// Resident-set figures of this process in bytes, from /proc/self/status.
std::size_t status_bytes(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // `field` includes the colon, as in `VmRSS:`. `stoull` skips the blanks before the number and
    // stops at the unit after it, so `VmRSS:  2048 kB` gives 2048 * 1024 = 2097152 bytes; the
    // kernel's kB here is 1024 bytes.
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  }
  return 0;
}

// Work is bounded by what the load of the machine does not change: the peak
// memory of the decode and the number of its allocations.
TEST(ClientMessage, AHugeLineOfEmptyContainersDecodesInBoundedMemoryAndAllocations) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's redzones and quarantine are no measure of the decoder's memory";
#endif
  // Resetting the peak makes VmHWM the high-water mark of this decode alone.
  if (!(std::ofstream("/proc/self/clear_refs") << "5")) GTEST_SKIP() << "cannot reset the peak resident size";
  // Both kinds take three bytes of text with their comma, so the same limits serve for both.
  for (std::string_view empty : {"[]", "{}"}) {
    // `x` is no member of a pause message, yet its array has to be parsed to get past it. The line
    // also lacks the `timestamp_ms` that a pause needs.
    std::string line = "{\"type\":\"pause\",\"session_id\":\"s\",\"x\":[";
    // 15 MiB, or 15728640 bytes; at three bytes for each container with its comma, that makes
    // about 5.2 million containers.
    const std::size_t target = std::size_t{15} << 20;
    // The loop overshoots the target by two bytes at most and the tail adds four, so the spare 64
    // keep the line in one allocation.
    line.reserve(target + 64);
    while (line.size() < target) {
      line += empty;
      line += ',';
    }
    // The last container has no comma after it, since one before the closing bracket would be
    // invalid JSON.
    line += "[]]}";
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    // Taken once the line is built and the peak is reset, so the line's own 15 MiB are in the
    // baseline and drop out of `peak - before`.
    const std::size_t before = status_bytes("VmRSS:");
    long allocated = 0;
    // `decltype` names the result type without running the decode. The optional lets the result be
    // built inside the counted block and examined after it.
    std::optional<decltype(decode_client_message(line))> decoded;
    {
      // The block holds the decode alone; reading the status file also allocates and must stay
      // outside.
      testing::AllocationCount count;
      decoded.emplace(decode_client_message(line));
      allocated = count.count();
    }
    // The mark keeps the highest value since the reset, so memory the decoder has already freed
    // still shows. The limit below works out at 48 times 15 MiB, about 720 MiB.
    const std::size_t peak = status_bytes("VmHWM:");
    // Either outcome will do, because cost is what is measured; a refusal still has to carry a
    // text.
    EXPECT_TRUE(decoded->has_value() || !decoded->error().empty());
    // Each container is one 40-byte value in its parent's array: about
    // thirteen times its three bytes of text, doubled while the array grows.
    EXPECT_LT(peak - before, 48 * line.size()) << empty;
    // An empty container allocates nothing: what is left is the growth of the
    // parent's array and a few members, where a container that allocated, or
    // a copy per container, would count in the millions.
    if (kCountsAllocations) {
      // An array that doubles passes 5.2 million elements after about 23 steps, as 2^23 is
      // 8388608, which leaves wide room under 1000.
      EXPECT_LT(allocated, 1000) << empty;
    }
  }
}

}  // namespace
}  // namespace tapeloom
