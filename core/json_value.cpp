#include "core/json_value.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "core/json_text.hpp"

namespace tapeloom {

JsonValue::JsonValue(double d) {
  if (std::isfinite(d)) v_ = d;
}

double JsonValue::number() const {
  switch (kind()) {
    case Kind::unsigned_int: return static_cast<double>(as_u64());
    case Kind::negative_int: return static_cast<double>(as_i64());
    case Kind::floating: return as_f64();
    default: return 0;
  }
}

const JsonValue* JsonValue::find(std::string_view name) const {
  if (!is_object()) return nullptr;
  const JsonObject& o = as_object();
  for (auto it = o.rbegin(); it != o.rend(); ++it) {
    if (it->name == name) return &it->value;
  }
  return nullptr;
}

JsonValue* JsonValue::find(std::string_view name) {
  return const_cast<JsonValue*>(static_cast<const JsonValue*>(this)->find(name));
}

void JsonValue::set(std::string_view name, JsonValue value) {
  if (is_null()) v_ = JsonObject{};
  JsonObject& o = as_object();
  auto it = std::lower_bound(o.begin(), o.end(), name,
                             [](const JsonMember& m, std::string_view n) { return m.name < n; });
  if (it != o.end() && it->name == name) {
    it->value = std::move(value);
  } else {
    o.insert(it, JsonMember{std::string(name), std::move(value)});
  }
}

void JsonValue::push_member(std::string name, JsonValue value) {
  if (is_null()) v_ = JsonObject{};
  as_object().push_back(JsonMember{std::move(name), std::move(value)});
}

namespace {

// Builds a JsonValue from nlohmann's SAX events. `stack_` holds the open
// containers; a member's name waits in `key_` until its value arrives.
class TreeBuilder {
 public:
  using number_integer_t = std::int64_t;
  using number_unsigned_t = std::uint64_t;
  using number_float_t = double;
  using string_t = std::string;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return add(JsonValue()); }
  bool boolean(bool b) { return add(JsonValue(b)); }
  bool number_integer(std::int64_t i) { return add(JsonValue(i)); }
  bool number_unsigned(std::uint64_t u) { return add(JsonValue(u)); }
  bool number_float(double d, const std::string&) { return add(JsonValue(d)); }
  bool string(std::string& s) { return add(JsonValue(std::move(s))); }
  bool binary(binary_t&) { return false; }
  // No reservation: an empty container then costs no allocation, so memory
  // stays proportional to the text even for a line of empty containers.
  bool start_object(std::size_t) { return open(JsonValue(JsonObject{})); }
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonValue(JsonArray{})); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) {
    std::string_view what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    if (auto p = what.find("] "); what.starts_with("[json.exception") && p != std::string_view::npos) {
      what.remove_prefix(p + 2);
    }
    error_ = std::string(what);
    return false;
  }

  JsonValue take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  JsonValue* place(JsonValue v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    JsonValue& top = *stack_.back();
    if (top.is_array()) {
      top.as_array().push_back(std::move(v));
      return &top.as_array().back();
    }
    top.as_object().push_back(JsonMember{std::move(key_), std::move(v)});
    return &top.as_object().back().value;
  }
  bool add(JsonValue v) {
    place(std::move(v));
    return true;
  }
  bool open(JsonValue container) {
    if (static_cast<int>(stack_.size()) >= kMaxJsonDepth) {
      error_ = "recursion limit exceeded: arrays and objects nest deeper than 127 levels";
      return false;
    }
    // The pointer stays valid: a container is only appended to while it is
    // the innermost open one.
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  JsonValue root_;
  std::vector<JsonValue*> stack_;
  std::string key_;
  std::string error_;
};

void canonicalise(JsonValue& v) {
  if (v.is_array()) {
    for (JsonValue& e : v.as_array()) canonicalise(e);
  } else if (v.is_object()) {
    JsonObject& o = v.as_object();
    for (JsonMember& m : o) canonicalise(m.value);
    std::stable_sort(o.begin(), o.end(), [](const JsonMember& a, const JsonMember& b) { return a.name < b.name; });
    // Of a run of equal names keep the last one read.
    JsonObject unique;
    unique.reserve(o.size());
    for (std::size_t i = 0; i < o.size(); ++i) {
      if (i + 1 < o.size() && o[i + 1].name == o[i].name) continue;
      unique.push_back(std::move(o[i]));
    }
    o = std::move(unique);
  }
}

}  // namespace

Result<JsonValue> parse_json(std::string_view text) {
  TreeBuilder builder;
  const bool ok = nlohmann::json::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false);
  if (!ok) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return builder.take_root();
}

JsonValue to_value_tree(JsonValue value) {
  canonicalise(value);
  return value;
}

void append_json_value(std::string& out, const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::null: out += "null"; break;
    case JsonValue::Kind::boolean: out += v.as_bool() ? "true" : "false"; break;
    case JsonValue::Kind::unsigned_int: append_u64(out, v.as_u64()); break;
    case JsonValue::Kind::negative_int: append_i64(out, v.as_i64()); break;
    case JsonValue::Kind::floating: append_f64(out, v.as_f64()); break;
    case JsonValue::Kind::string: append_json_string(out, v.as_string()); break;
    case JsonValue::Kind::array: {
      out += '[';
      bool first = true;
      for (const JsonValue& e : v.as_array()) {
        if (!first) out += ',';
        first = false;
        append_json_value(out, e);
      }
      out += ']';
      break;
    }
    case JsonValue::Kind::object: {
      out += '{';
      bool first = true;
      for (const JsonMember& m : v.as_object()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, m.name);
        out += ':';
        append_json_value(out, m.value);
      }
      out += '}';
      break;
    }
  }
}

std::string to_json_text(const JsonValue& value) {
  std::string s;
  append_json_value(s, value);
  return s;
}

}  // namespace tapeloom
