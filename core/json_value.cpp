#include "core/json_value.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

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
  // The library reads "-0" as the integer 0; it is the float -0.0.
  bool number_integer(std::int64_t i) { return number(i == 0 ? JsonValue(-0.0) : JsonValue(i)); }
  bool number_unsigned(std::uint64_t u) { return number(JsonValue(u)); }
  bool number_float(double d, const std::string&) { return number(JsonValue(d)); }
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
  bool parse_error(std::size_t, const std::string& last_read, const nlohmann::json::exception& ex) {
    std::string_view what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    if (auto p = what.find("] "); what.starts_with("[json.exception") && p != std::string_view::npos) {
      what.remove_prefix(p + 2);
    }
    error_ = std::string(what);
    if (ex.id == 406) {  // a number beyond a 64-bit float
      number_overflowed_ = true;
      error_ = "number out of range";
      return false;
    }
    // The library quotes the input it read last; error texts end up in logs,
    // and the input is the script's (typed values, voice-over text), so only
    // the position and the reason stay.
    const std::string quoted = "; last read: '" + last_read + "'";
    if (auto p = error_.find(quoted); p != std::string::npos) error_.erase(p, quoted.size());
    return false;
  }

  JsonValue take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }
  bool number_overflowed() const { return number_overflowed_; }
  // The numbers, counted from 0 in the order of the text, that stand for
  // numbers beyond a 64-bit float; ascending.
  void set_out_of_range(std::vector<std::size_t> ordinals) { out_of_range_ = std::move(ordinals); }

 private:
  bool number(JsonValue v) {
    const std::size_t ordinal = numbers_++;
    if (next_out_of_range_ < out_of_range_.size() && out_of_range_[next_out_of_range_] == ordinal) {
      ++next_out_of_range_;
      return add(JsonValue::out_of_range());
    }
    return add(std::move(v));
  }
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
  bool number_overflowed_ = false;
  std::size_t numbers_ = 0;
  std::vector<std::size_t> out_of_range_;
  std::size_t next_out_of_range_ = 0;
};

// The library refuses a whole text that holds a number beyond a 64-bit float,
// even where nobody reads it. `text` with each such number replaced by a zero
// of the same length ("0e000"), so positions in error texts stay, and which
// numbers they were, counted in the order of the text. Strings are skipped;
// anything else is left for the parser to judge.
std::pair<std::string, std::vector<std::size_t>> zero_overflowing_numbers(std::string_view text) {
  std::string patched(text);
  std::vector<std::size_t> ordinals;
  std::size_t numbers = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos) ++end;
    const std::string token(text.substr(i, end - i));
    if (token.size() >= 3 && std::isinf(std::strtod(token.c_str(), nullptr))) {
      patched.replace(i, token.size(), "0e" + std::string(token.size() - 2, '0'));
      ordinals.push_back(numbers);
    }
    ++numbers;
    i = end;
  }
  return {std::move(patched), std::move(ordinals)};
}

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
  // The library would skip a leading byte-order mark; the text is read as it is.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail("parse error at line 1, column 1: syntax error while parsing value - invalid literal");
  }
  auto parse = [](std::string_view json, TreeBuilder& builder) {
    return nlohmann::json::sax_parse(json, &builder, nlohmann::json::input_format_t::json, true, false);
  };
  auto error_of = [](const TreeBuilder& builder) {
    return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  };
  TreeBuilder builder;
  if (parse(text, builder)) return builder.take_root();
  if (!builder.number_overflowed()) return error_of(builder);
  auto [patched, ordinals] = zero_overflowing_numbers(text);
  TreeBuilder again;
  again.set_out_of_range(std::move(ordinals));
  if (parse(patched, again)) return again.take_root();
  return error_of(again);
}

Status refuse_out_of_range(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::out_of_range: return fail("number out of range");
    case JsonValue::Kind::array:
      for (const JsonValue& e : value.as_array()) {
        if (Status s = refuse_out_of_range(e); !s) return s;
      }
      return {};
    case JsonValue::Kind::object:
      for (const JsonMember& m : value.as_object()) {
        if (Status s = refuse_out_of_range(m.value); !s) return s;
      }
      return {};
    default: return {};
  }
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
    case JsonValue::Kind::out_of_range: out += "null"; break;  // readers refuse it before it is written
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
