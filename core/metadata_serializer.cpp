/*
 * Writes one metadata event as JSON text by handing it to `append_json`, after refusing a config
 * event whose value cannot be flattened. The check runs before anything is appended, so a refused
 * event leaves `out` as it was. The entry writers each put a single member on an object writer
 * that the caller owns.
 */
#include "core/metadata_serializer.hpp"

#include <optional>

namespace tapeloom {

namespace {

// What a config value that is no object is, for the flatten error.
std::optional<std::string_view> unflattenable(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::null:
    case JsonValue::Kind::object: return std::nullopt;
    case JsonValue::Kind::boolean: return "a boolean";
    case JsonValue::Kind::unsigned_int:
    case JsonValue::Kind::negative_int: return "an integer";
    case JsonValue::Kind::floating:
    case JsonValue::Kind::out_of_range: return "a float";
    case JsonValue::Kind::string: return "a string";
    case JsonValue::Kind::array: return "a sequence";
  }
  // Each case above returns, so only a kind not listed there gets here, and it passes as
  // flattenable.
  return std::nullopt;
}

}  // namespace

Status serialize_metadata_event(const MetadataEvent& event, std::string& out) {
  if (const auto* config = std::get_if<events::Config>(&event)) {
    if (auto what = unflattenable(config->value)) {
      return fail("can only flatten structs and maps (got " + std::string(*what) + ")");
    }
  }
  append_json(out, event);
  return {};
}

void write_tag_entry(JsonObjectWriter& object, std::string_view tag) { object.tag(tag); }

void write_u64_entry(JsonObjectWriter& object, std::string_view name, std::uint64_t value) {
  append_u64(object.key(name), value);
}

void write_f64_entry(JsonObjectWriter& object, std::string_view name, double value) {
  append_f64(object.key(name), value);
}

}  // namespace tapeloom
