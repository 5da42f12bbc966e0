#pragma once
// Plain enumerations: a value name as a JSON string.
//
// Declare the JSON names in the order of the enumerators (enumerator i is
// named names[i]; the enumerators must be 0, 1, 2, ...):
//
//   enum class ChromeTheme { light, dark };
//   template <>
//   struct EnumTraits<ChromeTheme> {
//     static constexpr std::array<std::string_view, 2> names{"light", "dark"};
//   };
//
// Reading accepts the name as a string, or an object with the name as its one
// member and null as its value ({} as well when read from collected members).
// Writing gives the name as a string.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "core/json_codec.hpp"

namespace tapeloom {

template <class E>
struct EnumTraits;

template <class E>
concept DeclaredEnum = std::is_enum_v<E> && requires {
  { std::span<const std::string_view>(EnumTraits<E>::names) };
};

// Reads the index of a value name by the plain-enumeration rules.
Status read_enum_index(const JsonValue& v, std::span<const std::string_view> names, ReadMode mode,
                       std::size_t& index);

template <DeclaredEnum E>
constexpr std::string_view enum_name(E value) {
  return EnumTraits<E>::names[static_cast<std::size_t>(value)];
}

// The enumerator named exactly `name`.
template <DeclaredEnum E>
constexpr std::optional<E> enum_from_name(std::string_view name) {
  const auto& names = EnumTraits<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <DeclaredEnum E>
struct JsonCodec<E> {
  static Status read(const JsonValue& v, E& out, ReadMode mode) {
    std::size_t index = 0;
    if (Status s = read_enum_index(v, EnumTraits<E>::names, mode, index); !s) return s;
    out = static_cast<E>(index);
    return {};
  }
  static JsonValue to_tree(E value) { return JsonValue(enum_name(value)); }
  static void write_text(std::string& out, E value) { append_json_string(out, enum_name(value)); }
};

}  // namespace tapeloom
