#pragma once
// A cue whose message carries the same payload as the metadata record it
// becomes: the message is that record in an envelope. On the wire the
// envelope puts the session's id before the record's members and, for a
// record stamped with a frame, the cue's time in milliseconds after them
// (the frame itself is not sent); turning the message into its record is
// setting the frame from that time. A new cue kind of this sort is its
// record's member table and one line in each tag table.
#include <concepts>
#include <cstdint>
#include <string>

#include "core/record.hpp"

namespace tapeloom {

template <class Record>
concept FramedRecord = requires(Record r) {
  { r.frame } -> std::same_as<std::uint64_t&>;
};

namespace client {

template <class Record>
struct Cue;

template <FramedRecord Record>
struct Cue<Record> {
  std::string session_id;
  Record record;  // its frame is not on the wire
  std::uint64_t timestamp_ms = 0;
  bool operator==(const Cue&) const = default;
};

template <class Record>
  requires(!FramedRecord<Record>)
struct Cue<Record> {
  std::string session_id;
  Record record;
  bool operator==(const Cue&) const = default;
};

}  // namespace client

template <class Record>
struct RecordTraits<client::Cue<Record>> {
  static const RecordSpec<client::Cue<Record>>& spec() {
    using C = client::Cue<Record>;
    static const RecordSpec<C> s = [] {
      const RecordSpec<Record>& inner = RecordTraits<Record>::spec();
      RecordSpec<C> envelope{inner.name, {member("session_id", &C::session_id)}};
      for (const Member<Record>& m : inner.members) {
        if (m.name == "frame") continue;
        Member<C> outer = member_of_part(m, &C::record);
        // With the time after it, an optional member can no longer be cut
        // off the end of the array form.
        if constexpr (FramedRecord<Record>) {
          if (outer.sort == Sort::optional_default_unset) outer.sort = Sort::optional;
        }
        envelope.members.push_back(std::move(outer));
      }
      if constexpr (FramedRecord<Record>) envelope.members.push_back(member("timestamp_ms", &C::timestamp_ms));
      return envelope;
    }();
    return s;
  }
};

}  // namespace tapeloom
