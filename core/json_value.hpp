#pragma once
// A parsed JSON document.
//
// Objects keep their members in the order they were read, repeated names
// included, so readers can see the members as written and report a name given
// twice. Numbers keep the kind they were read as: a non-negative integer that
// fits 64 bits, a negative one that fits 64 bits, or a 64-bit float (anything
// with a fraction or exponent, and integers beyond 64 bits).
//
// A number beyond the range of a 64-bit float (1e400) is held as such, so a
// member that nobody reads can hold one; every reader refuses it.
//
// A configuration value tree is a JsonValue in canonical form: every object's
// members sorted by name (byte order) and unique. `to_value_tree` makes that
// form (the last of a repeated name wins); `set` keeps it.
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace tapeloom {

class JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;
using JsonObject = std::vector<JsonMember>;

class JsonValue {
 public:
  enum class Kind : std::uint8_t {
    null, boolean, unsigned_int, negative_int, floating, string, array, object, out_of_range
  };

  // The members that build or copy the variant are defined below JsonMember:
  // some compilers need every alternative complete wherever they are.
  JsonValue();
  JsonValue(const JsonValue&);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(const JsonValue&);
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();
  JsonValue(std::nullptr_t);
  JsonValue(bool b);
  // Any integer type; non-negative values are stored as unsigned.
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  JsonValue(I i);
  JsonValue(double d);  // NaN and infinities become null
  JsonValue(std::string s);
  JsonValue(std::string_view s);
  JsonValue(const char* s);
  JsonValue(JsonArray a);
  JsonValue(JsonObject o);

  static JsonValue array();
  static JsonValue object();
  // A number written in the text that no 64-bit float holds.
  static JsonValue out_of_range();

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_integer() const { return kind() == Kind::unsigned_int || kind() == Kind::negative_int; }
  bool is_number() const { return is_integer() || kind() == Kind::floating; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Accessors; each requires the matching kind.
  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }  // negative_int only
  double as_f64() const { return std::get<double>(v_); }
  // Any number as a 64-bit float.
  double number() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const JsonArray& as_array() const { return std::get<JsonArray>(v_); }
  JsonArray& as_array() { return std::get<JsonArray>(v_); }
  const JsonObject& as_object() const { return std::get<JsonObject>(v_); }
  JsonObject& as_object() { return std::get<JsonObject>(v_); }

  // The last member named `name` of an object; null when absent or not an object.
  const JsonValue* find(std::string_view name) const;
  JsonValue* find(std::string_view name);
  // Sets `name` in an object kept sorted by name, replacing a present value.
  // Turns a null value into an empty object first.
  void set(std::string_view name, JsonValue value);
  // Appends a member at the end (no order kept, no replacement).
  void push_member(std::string name, JsonValue value);
  void push_back(JsonValue value) { as_array().push_back(std::move(value)); }

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  struct OutOfRange {
    friend bool operator==(OutOfRange, OutOfRange) = default;
  };
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, JsonArray, JsonObject,
               OutOfRange>
      v_;
};

struct JsonMember {
  std::string name;
  JsonValue value;
  friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

inline JsonValue::JsonValue() = default;
inline JsonValue::JsonValue(const JsonValue&) = default;
inline JsonValue::JsonValue(JsonValue&&) noexcept = default;
inline JsonValue& JsonValue::operator=(const JsonValue&) = default;
inline JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
inline JsonValue::~JsonValue() = default;
inline JsonValue::JsonValue(std::nullptr_t) {}
inline JsonValue::JsonValue(bool b) : v_(b) {}
template <std::integral I>
  requires(!std::same_as<I, bool>)
JsonValue::JsonValue(I i) {
  if constexpr (std::is_signed_v<I>) {
    if (i < 0) {
      v_ = static_cast<std::int64_t>(i);
      return;
    }
  }
  v_ = static_cast<std::uint64_t>(i);
}
inline JsonValue::JsonValue(std::string s) : v_(std::move(s)) {}
inline JsonValue::JsonValue(std::string_view s) : v_(std::string(s)) {}
inline JsonValue::JsonValue(const char* s) : v_(std::string(s)) {}
inline JsonValue::JsonValue(JsonArray a) : v_(std::move(a)) {}
inline JsonValue::JsonValue(JsonObject o) : v_(std::move(o)) {}
inline JsonValue JsonValue::array() { return JsonValue(JsonArray{}); }
inline JsonValue JsonValue::object() { return JsonValue(JsonObject{}); }
inline JsonValue JsonValue::out_of_range() {
  JsonValue v;
  v.v_ = OutOfRange{};
  return v;
}
inline bool operator==(const JsonValue& a, const JsonValue& b) { return a.v_ == b.v_; }

// Arrays and objects may nest this many levels (the outermost counted); one
// level more is refused.
inline constexpr int kMaxJsonDepth = 127;

// Parses exactly one JSON value (surrounding JSON whitespace allowed; a
// byte-order mark is no whitespace). Members stay in their order, repeated
// names kept. "-0" is the float -0.0.
Result<JsonValue> parse_json(std::string_view text);

// Fails with "number out of range" when `value` holds, at any depth, a number
// no 64-bit float holds: for readers that take any value as it is.
Status refuse_out_of_range(const JsonValue& value);

// Canonical value-tree form: members of every object sorted by name, the last
// of a repeated name kept.
JsonValue to_value_tree(JsonValue value);

// Compact JSON text: members in stored order, floats by the 64-bit float rule
// of json_text.hpp, no white space.
void append_json_value(std::string& out, const JsonValue& value);
std::string to_json_text(const JsonValue& value);

}  // namespace tapeloom
