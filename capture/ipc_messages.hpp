#pragma once
// The JSON-lines protocol between the script runner and the tool: one
// `ClientMessage` per line from the runner, one `ServerMessage` per line back.
//
// A client message is a JSON object whose "type" member names its kind (it may
// stand anywhere), or a JSON array of the tag followed by the kind's members
// in declared order. Members a kind does not declare are ignored; a member
// given twice, a missing required member and a value of the wrong type reject
// the whole message.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "capture/ipc_messages_audio.hpp"
#include "capture/ipc_messages_camera.hpp"
#include "capture/ipc_messages_layers.hpp"
#include "capture/ipc_messages_pointer.hpp"
#include "capture/ipc_messages_session.hpp"
#include "core/tagged.hpp"

namespace tapeloom {

// The kinds stand in the order of the tag table, so a kind's index is its
// variant index.
using ClientMessage = std::variant<
    client::Start, client::Action, client::Frame, client::Zoom, client::FollowCursorStart,
    client::FollowCursorStop, client::KeyCombo, client::Pause, client::Resume, client::Navigated,
    client::StatusBarColor, client::MaskCreate, client::MaskKeyframe, client::OverlayCreate,
    client::OverlayKeyframe, client::BackgroundChange, client::CaretMove, client::FollowTypeStart,
    client::FollowTypeStop, client::CursorHidden, client::CursorVisible, client::ScrollGesture, client::Drag,
    client::DropFile, client::Say, client::VoiceoverMeta, client::MusicStart, client::MusicStop,
    client::MusicResume, client::SfxManifest, client::Sfx, client::Stop, client::Abort>;

inline constexpr std::size_t kClientMessageKindCount = std::variant_size_v<ClientMessage>;

// The "type" value of each kind, by kind index.
inline constexpr std::array<std::string_view, kClientMessageKindCount> kClientMessageTags = {
    "start",          "action",          "frame",           "zoom",
    "follow_cursor_start", "follow_cursor_stop", "key_combo", "pause",
    "resume",         "navigated",       "status_bar_color", "mask_create",
    "mask_keyframe",  "overlay_create",  "overlay_keyframe", "background_change",
    "caret_move",     "follow_type_start", "follow_type_stop", "cursor_hidden",
    "cursor_visible", "scroll_gesture",  "drag",            "drop_file",
    "say",            "voiceover_meta",  "music_start",     "music_stop",
    "music_resume",   "sfx_manifest",    "sfx",             "stop",
    "abort",
};

inline std::string_view client_message_tag(const ClientMessage& m) { return kClientMessageTags[m.index()]; }

// Error texts name a kind "struct variant ClientMessage::<Kind>", <Kind> being
// the tag in UpperCamel case ("follow_cursor_start": FollowCursorStart).
template <>
struct TaggedTraits<ClientMessage> {
  static constexpr std::string_view name = "ClientMessage";
  static constexpr const std::array<std::string_view, kClientMessageKindCount>& tags = kClientMessageTags;
};

// Decodes one line (already trimmed) as one message. The error is the reading
// error's text.
std::expected<ClientMessage, std::string> decode_client_message(std::string_view line);

namespace server {

struct Started {
  std::string session_id;
  // The rate the session is recorded at: its own, or the command line's.
  // The runner times what the render draws for a number of frames by it.
  std::uint32_t fps = 0;
  // The wall-clock moment the recording's frame 0 shows, in whole
  // milliseconds since 1970 rounded up: the runner counts its cue times from
  // it. Left out when the capture does not know it.
  std::optional<std::uint64_t> t0_unix_ms;
  bool operator==(const Started&) const = default;
};
struct Stopped {
  std::string session_id;
  std::uint64_t frame_count = 0;
  double duration_s = 0.0;  // written as null when not finite
  bool operator==(const Stopped&) const = default;
};
// Part of the protocol; nothing in the tool sends it.
struct AllStopped {
  bool operator==(const AllStopped&) const = default;
};
struct Error {
  std::string code;  // "capture_start_failed"
  std::string message;
  bool operator==(const Error&) const = default;
};

}  // namespace server

using ServerMessage = std::variant<server::Started, server::Stopped, server::AllStopped, server::Error>;

// The reply as compact JSON, "type" first, without the line feed.
std::string encode_server_message(const ServerMessage& reply);

}  // namespace tapeloom
