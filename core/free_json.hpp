#pragma once
// Free JSON values inside metadata records (a config record's object, the
// `props` of keyframes, the `target` of a background change): held as parsed,
// never looked into, written compactly with every object's members in name
// order (byte order), the last of a repeated name winning, whatever order the
// value holds them in.
#include <string>
#include <vector>

#include "core/json_codec.hpp"
#include "core/json_value.hpp"

namespace tapeloom {

// Appends `value` as compact JSON with objects in value-tree order.
void append_sorted_json(std::string& out, const JsonValue& value);

// The members of `object` in the order they are written: by name, each name
// once, with its last value.
std::vector<const JsonMember*> sorted_unique_members(const JsonObject& object);

// The JSON codec of a free value member: any value reads (null included) and
// is kept as read, members in their order, so a cue carries it on to its
// record as the runner sent it; writing sorts as above.
struct FreeJsonCodec {
  static Status read(const JsonValue& v, JsonValue& out, ReadMode) {
    if (Status s = refuse_out_of_range(v); !s) return s;
    out = v;
    return {};
  }
  static JsonValue to_tree(const JsonValue& v) { return to_value_tree(v); }
  static void write_text(std::string& out, const JsonValue& v) { append_sorted_json(out, v); }
};

}  // namespace tapeloom
