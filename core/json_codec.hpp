#pragma once
// How one C++ type is read from and written to JSON.
//
// `JsonCodec<T>` is specialised per type and offers three static functions:
//
//   static Status read(const JsonValue& v, T& out, ReadMode mode);
//   static JsonValue to_tree(const T& value);               // configuration value tree
//   static void write_text(std::string& out, const T& value);  // compact line text
//
// This header provides the codecs of the scalar types (bool, unsigned and
// signed integers, double, float, std::string), of `std::optional<U>` (null is
// unset), `std::vector<U>` (a list), `std::array<U, N>` (a fixed-length array,
// the pair or quad of floats, the [r,g,b,a] colour) and of `JsonValue` itself
// (a free JSON value, kept in value-tree form). Records, plain enumerations
// and tagged records get theirs from record.hpp, json_enum.hpp and tagged.hpp.
//
// Entry points: `read_json<T>(value)`, `read_json_text<T>(line)`,
// `to_json_tree(value)`, `append_json(out, value)`; `JsonObjectWriter` builds a
// compact object member by member.
#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_read_error.hpp"
#include "core/json_text.hpp"
#include "core/json_value.hpp"
#include "core/numeric.hpp"

namespace tapeloom {

template <class T>
struct JsonCodec;

template <class T>
concept JsonCodable = requires(const JsonValue& v, T& out, const T& in, ReadMode mode, std::string& text) {
  { JsonCodec<T>::read(v, out, mode) } -> std::same_as<Status>;
  { JsonCodec<T>::to_tree(in) } -> std::same_as<JsonValue>;
  JsonCodec<T>::write_text(text, in);
};

// Reads a `T` from an already parsed value. `mode` is the mode of the
// position where the value stands: `tree` for a whole configuration value or a
// whole line.
template <JsonCodable T>
Result<T> read_json(const JsonValue& value, ReadMode mode = ReadMode::tree) {
  T out{};
  if (Status s = JsonCodec<T>::read(value, out, mode); !s) return std::unexpected(std::move(s.error()));
  return out;
}

// Parses one line of JSON text and reads a `T` from it, members in the order
// written (a repeated member is reported).
template <JsonCodable T>
Result<T> read_json_text(std::string_view text) {
  Result<JsonValue> parsed = parse_json(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return read_json<T>(*parsed);
}

template <JsonCodable T>
JsonValue to_json_tree(const T& value) {
  return JsonCodec<T>::to_tree(value);
}

template <JsonCodable T>
void append_json(std::string& out, const T& value) {
  JsonCodec<T>::write_text(out, value);
}

template <JsonCodable T>
std::string to_json_line(const T& value) {
  std::string out;
  JsonCodec<T>::write_text(out, value);
  return out;
}

// Writes one compact JSON object into `out`: "{", the members as they are
// added, separated by ",", and "}" at `finish`.
class JsonObjectWriter {
 public:
  explicit JsonObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  // The member "type" holding `tag`; the first member of a tagged record.
  void tag(std::string_view tag) {
    key("type");
    append_json_string(out_, tag);
  }
  // Writes the separator and `"name":`; the caller appends the value to the
  // returned text.
  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    append_json_string(out_, name);
    out_ += ':';
    return out_;
  }
  template <JsonCodable V>
  void member(std::string_view name, const V& value) {
    JsonCodec<V>::write_text(key(name), value);
  }
  void finish() { out_ += '}'; }
  std::string& text() { return out_; }

 private:
  std::string& out_;
  bool first_ = true;
};

template <>
struct JsonCodec<bool> {
  static Status read(const JsonValue& v, bool& out, ReadMode) {
    if (!v.is_bool()) return fail(invalid_type(v, "a boolean"));
    out = v.as_bool();
    return {};
  }
  static JsonValue to_tree(bool b) { return JsonValue(b); }
  static void write_text(std::string& out, bool b) { out += b ? "true" : "false"; }
};

template <class T>
  requires std::integral<T> && (!std::same_as<T, bool>) && (!std::same_as<T, char>)
struct JsonCodec<T> {
  static constexpr std::string_view name() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
      case 1: return s ? "i8" : "u8";
      case 2: return s ? "i16" : "u16";
      case 4: return s ? "i32" : "u32";
      default: return s ? "i64" : "u64";
    }
  }
  static Status read(const JsonValue& v, T& out, ReadMode) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    if (v.kind() == JsonValue::Kind::unsigned_int) {
      if (v.as_u64() > max) return fail(invalid_value(describe_integer(v.as_u64()), name()));
      out = static_cast<T>(v.as_u64());
      return {};
    }
    if (v.kind() == JsonValue::Kind::negative_int) {
      if constexpr (std::is_signed_v<T>) {
        if (v.as_i64() >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
          out = static_cast<T>(v.as_i64());
          return {};
        }
      }
      return fail(invalid_value(describe_integer(v.as_i64()), name()));
    }
    return fail(invalid_type(v, name()));
  }
  static JsonValue to_tree(T value) {
    if constexpr (std::is_signed_v<T>) {
      return JsonValue(static_cast<std::int64_t>(value));
    } else {
      return JsonValue(static_cast<std::uint64_t>(value));
    }
  }
  static void write_text(std::string& out, T value) {
    if constexpr (std::is_signed_v<T>) {
      append_i64(out, value);
    } else {
      append_u64(out, value);
    }
  }
};

template <>
struct JsonCodec<double> {
  static Status read(const JsonValue& v, double& out, ReadMode) {
    if (!v.is_number()) return fail(invalid_type(v, "f64"));
    out = v.number();
    return {};
  }
  static JsonValue to_tree(double d) { return JsonValue(d); }
  static void write_text(std::string& out, double d) { append_f64(out, d); }
};

template <>
struct JsonCodec<float> {
  static Status read(const JsonValue& v, float& out, ReadMode) {
    if (!v.is_number()) return fail(invalid_type(v, "f32"));
    // Beyond the single-precision range a value is clamped to its largest
    // float rather than becoming infinite, which could not be written back.
    constexpr double kMax = std::numeric_limits<float>::max();
    out = narrow_to_f32(std::clamp(v.number(), -kMax, kMax));
    return {};
  }
  // Widened to 64 bits: 0.8f becomes 0.800000011920929 in a value tree.
  static JsonValue to_tree(float f) { return JsonValue(static_cast<double>(f)); }
  static void write_text(std::string& out, float f) { append_f32(out, f); }
};

template <>
struct JsonCodec<std::string> {
  static Status read(const JsonValue& v, std::string& out, ReadMode) {
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    out = v.as_string();
    return {};
  }
  static JsonValue to_tree(const std::string& s) { return JsonValue(s); }
  static void write_text(std::string& out, const std::string& s) { append_json_string(out, s); }
};

// A free JSON value: anything, kept with its objects in value-tree form.
template <>
struct JsonCodec<JsonValue> {
  static Status read(const JsonValue& v, JsonValue& out, ReadMode) {
    if (Status s = refuse_out_of_range(v); !s) return s;
    out = to_value_tree(v);
    return {};
  }
  static JsonValue to_tree(const JsonValue& v) { return v; }
  static void write_text(std::string& out, const JsonValue& v) { append_json_value(out, v); }
};

// Absent or null: unset.
template <JsonCodable U>
struct JsonCodec<std::optional<U>> {
  static Status read(const JsonValue& v, std::optional<U>& out, ReadMode mode) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    U value{};
    if (Status s = JsonCodec<U>::read(v, value, mode); !s) return s;
    out = std::move(value);
    return {};
  }
  static JsonValue to_tree(const std::optional<U>& o) { return o ? JsonCodec<U>::to_tree(*o) : JsonValue(); }
  static void write_text(std::string& out, const std::optional<U>& o) {
    if (o) {
      JsonCodec<U>::write_text(out, *o);
    } else {
      out += "null";
    }
  }
};

template <JsonCodable U>
struct JsonCodec<std::vector<U>> {
  static Status read(const JsonValue& v, std::vector<U>& out, ReadMode mode) {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    const JsonArray& a = v.as_array();
    out.clear();
    out.reserve(a.size());
    for (const JsonValue& e : a) {
      U value{};
      if (Status s = JsonCodec<U>::read(e, value, mode); !s) return s;
      out.push_back(std::move(value));
    }
    return {};
  }
  static JsonValue to_tree(const std::vector<U>& list) {
    JsonArray a;
    a.reserve(list.size());
    for (const U& e : list) a.push_back(JsonCodec<U>::to_tree(e));
    return JsonValue(std::move(a));
  }
  static void write_text(std::string& out, const std::vector<U>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out += ',';
      JsonCodec<U>::write_text(out, list[i]);
    }
    out += ']';
  }
};

// A fixed-length array ("an array of length N").
template <JsonCodable U, std::size_t N>
struct JsonCodec<std::array<U, N>> {
  static std::string expected() { return "an array of length " + std::to_string(N); }
  static Status read(const JsonValue& v, std::array<U, N>& out, ReadMode mode) {
    if (!v.is_array()) return fail(invalid_type(v, expected()));
    const JsonArray& a = v.as_array();
    for (std::size_t i = 0; i < N; ++i) {
      if (i >= a.size()) return fail(invalid_length(i, expected()));
      if (Status s = JsonCodec<U>::read(a[i], out[i], mode); !s) return s;
    }
    if (a.size() > N) return fail(too_many_elements(a.size(), N, mode));
    return {};
  }
  static JsonValue to_tree(const std::array<U, N>& arr) {
    JsonArray a;
    a.reserve(N);
    for (const U& e : arr) a.push_back(JsonCodec<U>::to_tree(e));
    return JsonValue(std::move(a));
  }
  static void write_text(std::string& out, const std::array<U, N>& arr) {
    out += '[';
    for (std::size_t i = 0; i < N; ++i) {
      if (i > 0) out += ',';
      JsonCodec<U>::write_text(out, arr[i]);
    }
    out += ']';
  }
};

}  // namespace tapeloom
