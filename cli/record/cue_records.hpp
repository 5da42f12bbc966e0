#pragma once
// Cues of an open session become records of its metadata.jsonl: the cue's
// time becomes a frame number at the session's rate, pointer positions become
// fractions of the page, and the record is appended to the session's writer.
#include <optional>
#include <string_view>

#include "capture/ipc_messages.hpp"
#include "cli/record/active_session.hpp"
#include "core/error.hpp"
#include "core/metadata_event.hpp"

namespace tapeloom {

// What the conversion needs of the cue's session.
struct CueSession {
  std::uint32_t fps = 0;
  double page_width = 0;   // runner coordinates of the page area
  double page_height = 0;
};

// The record of one cue; nullopt for `start`, `stop` and `abort`, which are
// not cues.
std::optional<MetadataEvent> cue_record(const ClientMessage& cue, const CueSession& session);

// Looks the cue's session up, logs the conversion's info line where the kind
// has one, and appends the record. A cue of no open session is dropped, with
// a warning for most kinds. A record that cannot be written is kept as the
// session's `metadata_error` (the session fails at its end; the run goes on).
Status handle_cue(SessionMap& sessions, const ClientMessage& cue);

// `cause` in context: "failed to write <session>/metadata.jsonl".
Error metadata_write_error(const ActiveSession& session, Error cause);

}  // namespace tapeloom
