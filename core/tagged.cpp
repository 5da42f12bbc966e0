/*
 * Holds the parts of tagged-record reading that don't depend on the record type, so the templates
 * share them. The object form finds its "type" member first and passes the value to the tag
 * reader, while the array form passes its first element directly. Either way the resulting index
 * selects the variant alternative.
 */
#include "core/tagged.hpp"

#include <fmt/format.h>

namespace tapeloom {

std::vector<std::string> tagged_detail::derive_kind_names(std::span<const std::string_view> tags) {
  std::vector<std::string> names;
  names.reserve(tags.size());
  for (std::string_view tag : tags) {
    std::string name;
    bool upper = true;
    for (char c : tag) {
      if (c == '_' || c == '-') {
        upper = true;
        continue;
      }
      // Only a to z are raised, and any other character also ends the word start: "a_2d" gives
      // "A2d".
      name += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      upper = false;
    }
    names.push_back(std::move(name));
  }
  return names;
}

Status read_tag(const JsonValue& v, std::span<const std::string_view> tags, ReadMode mode, std::size_t& index) {
  if (v.is_string()) {
    const std::string& name = v.as_string();
    for (std::size_t i = 0; i < tags.size(); ++i) {
      if (tags[i] == name) {
        index = i;
        return {};
      }
    }
    return fail(unknown_variant(name, tags));
  }
  if (mode == ReadMode::collected && v.kind() == JsonValue::Kind::unsigned_int) {
    // Compared at full 64-bit width, before the cast to size_t could shorten it.
    if (v.as_u64() >= tags.size()) {
      return fail(invalid_value(describe_integer(v.as_u64()),
                                fmt::format("variant index 0 <= i < {}", tags.size())));
    }
    index = static_cast<std::size_t>(v.as_u64());
    return {};
  }
  return fail(invalid_type(v, "variant identifier"));
}

Status read_tag_member(std::span<const JsonMember> members, std::span<const std::string_view> tags, ReadMode mode,
                       std::size_t& index) {
  bool seen = false;
  for (const JsonMember& m : members) {
    // The scan goes on after a match so that a second "type" is noticed.
    if (m.name != "type") continue;
    if (seen) return fail(duplicate_field("type"));
    seen = true;
    if (Status s = read_tag(m.value, tags, mode, index); !s) return s;
  }
  if (!seen) return fail(missing_field("type"));
  return {};
}

}  // namespace tapeloom
