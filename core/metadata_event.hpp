#pragma once
// One recorded cue of a session: one line of its metadata.jsonl, tagged by
// "type". The alternatives stand in the order of the tag table, so a kind's
// index is its variant index.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>

#include "core/metadata_events_audio.hpp"
#include "core/metadata_events_input.hpp"
#include "core/metadata_events_layers.hpp"
#include "core/metadata_events_session.hpp"
#include "core/tagged.hpp"

namespace tapeloom {

using MetadataEvent = std::variant<
    events::Action, events::Geometry, events::Frame, events::Zoom, events::FollowCursorStart,
    events::FollowCursorStop, events::KeyCombo, events::Config, events::PauseStart, events::PauseStop,
    events::Navigated, events::StatusBarColor, events::CaretMove, events::Drag, events::DropFile,
    events::FollowTypeStart, events::FollowTypeStop, events::CursorHidden, events::CursorVisible,
    events::ScrollGesture, events::MaskCreate, events::MaskKeyframe, events::OverlayCreate,
    events::OverlayKeyframe, events::BackgroundChange, events::Say, events::VoiceoverMeta,
    events::MusicStart, events::MusicStop, events::MusicResume, events::SfxManifest, events::Sfx>;

inline constexpr std::size_t kMetadataKindCount = std::variant_size_v<MetadataEvent>;

template <>
struct TaggedTraits<MetadataEvent> {
  static constexpr std::string_view name = "MetadataEvent";
  // The "type" of each kind, in the variant's order.
  static constexpr std::array<std::string_view, kMetadataKindCount> tags{
      "action",           "geometry",         "frame",          "zoom",
      "follow_cursor_start", "follow_cursor_stop", "key_combo", "config",
      "pause_start",      "pause_stop",       "navigated",      "status_bar_color",
      "caret_move",       "drag",             "drop_file",      "follow_type_start",
      "follow_type_stop", "cursor_hidden",    "cursor_visible", "scroll_gesture",
      "mask_create",      "mask_keyframe",    "overlay_create", "overlay_keyframe",
      "background_change", "say",             "voiceover_meta", "music_start",
      "music_stop",       "music_resume",     "sfx_manifest",   "sfx",
  };
};

inline std::string_view metadata_tag(const MetadataEvent& event) {
  return TaggedTraits<MetadataEvent>::tags[event.index()];
}

// The config record: its object's members are the record's own members.
// Reading collects every member but "type" (last of a repeated name wins);
// the kind has no array form. Writing puts the members in name order; the
// writer refuses a value that is neither an object nor null before it gets
// here.
template <>
struct KindBody<events::Config> {
  static Status read_members(std::span<const JsonMember> members, events::Config& out, const RecordLabel&);
  static Status read_elements(std::span<const JsonValue> elements, events::Config& out, const RecordLabel& label);
  static void write_tree(const events::Config& value, JsonValue& object);
  static void write_text(const events::Config& value, JsonObjectWriter& w);
};

// The drag record leaves `cursor_stops` out of its line when the list is
// empty.
template <>
struct KindBody<events::Drag> {
  static Status read_members(std::span<const JsonMember> members, events::Drag& out, const RecordLabel& label) {
    (void)label;
    return read_record_members(RecordTraits<events::Drag>::spec(), members, out, ReadMode::collected);
  }
  static Status read_elements(std::span<const JsonValue> elements, events::Drag& out, const RecordLabel& label) {
    return read_record_elements(RecordTraits<events::Drag>::spec(), label, elements, out, ReadMode::collected);
  }
  static void write_tree(const events::Drag& value, JsonValue& object) {
    write_record_tree(RecordTraits<events::Drag>::spec(), value, object);
  }
  static void write_text(const events::Drag& value, JsonObjectWriter& w);
};

}  // namespace tapeloom
