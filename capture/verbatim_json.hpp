#pragma once
// The `config` of a start message: a free JSON value carried on to the
// session's config record exactly as the runner sent it (members in their
// order), unlike the value-tree form of the default JsonValue codec. Null is
// absent.
#include <optional>
#include <string>

#include "core/json_codec.hpp"

namespace tapeloom {

struct VerbatimJsonOpt {
  static Status read(const JsonValue& v, std::optional<JsonValue>& out, ReadMode) {
    if (Status s = refuse_out_of_range(v); !s) return s;
    if (v.is_null()) {
      out.reset();
    } else {
      out = v;
    }
    return {};
  }
  static JsonValue to_tree(const std::optional<JsonValue>& v) { return v ? *v : JsonValue(); }
  static void write_text(std::string& out, const std::optional<JsonValue>& v) {
    if (v) {
      append_json_value(out, *v);
    } else {
      out += "null";
    }
  }
};

}  // namespace tapeloom
