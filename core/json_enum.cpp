/*
 * Turns a JSON string, or the name of an object's single member, into an index in a list of names,
 * by exact comparison in both cases.
 */
#include "core/json_enum.hpp"

namespace tapeloom {
namespace {

Status find_name(std::string_view name, std::span<const std::string_view> names, std::size_t& index) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      index = i;
      return {};
    }
  }
  return fail(unknown_variant(name, names));
}

}  // namespace

Status read_enum_index(const JsonValue& v, std::span<const std::string_view> names, ReadMode mode,
                       std::size_t& index) {
  if (v.is_string()) return find_name(v.as_string(), names, index);
  if (!v.is_object()) return fail(invalid_type(v, "string or map"));
  const JsonObject& o = v.as_object();
  if (o.size() != 1) return fail(invalid_value("map", "map with a single key"));
  // The name is looked up first, so an unknown name is reported even if the value is wrong too.
  // `index` may already be set when the value check fails; use it only on success.
  if (Status s = find_name(o.front().name, names, index); !s) return s;
  const JsonValue& unit = o.front().value;
  const bool empty_object = unit.is_object() && unit.as_object().empty();
  if (unit.is_null() || (mode == ReadMode::collected && empty_object)) return {};
  return fail(invalid_type(unit, "unit"));
}

}  // namespace tapeloom
