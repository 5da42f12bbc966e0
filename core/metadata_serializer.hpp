#pragma once
// The text of one metadata record: a compact JSON object, "type" first, then
// the kind's members in declared order, unset optional members left out.
// Integers in plain decimal, floats in their shortest round-trip form (".0"
// for integral values, an exponent with explicit sign outside the plain
// range, null when not finite), free JSON values with object members in name
// order.
//
// The member writers below also write the IPC reply lines, by the same rules.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_codec.hpp"
#include "core/metadata_event.hpp"

namespace tapeloom {

// Appends the record text, without the line feed, to `out`. Fails only for a
// config record whose value is neither an object nor null ("can only flatten
// structs and maps (got a boolean)"); then nothing is appended.
Status serialize_metadata_event(const MetadataEvent& event, std::string& out);

// The member "type" holding `tag`: the first member of a record or of a
// tagged value inside one.
void write_tag_entry(JsonObjectWriter& object, std::string_view tag);
void write_u64_entry(JsonObjectWriter& object, std::string_view name, std::uint64_t value);
// 64-bit float rule; null when not finite.
void write_f64_entry(JsonObjectWriter& object, std::string_view name, double value);

}  // namespace tapeloom
