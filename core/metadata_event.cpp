/*
 * Gives two cue kinds their own reading or writing: config keeps a free-form object in canonical
 * form instead of fixed fields, and drag filters the members of its text line.
 */
#include "core/metadata_event.hpp"

#include "core/free_json.hpp"

namespace tapeloom {

Status KindBody<events::Config>::read_members(std::span<const JsonMember> members, events::Config& out,
                                              const RecordLabel&) {
  JsonObject object;
  object.reserve(members.size());
  for (const JsonMember& m : members) {
    if (m.name == "type") continue;
    // Checked at every depth before out is assigned, so a failure leaves out untouched.
    if (Status s = refuse_out_of_range(m.value); !s) return s;
    object.push_back(m);
  }
  // Members b=1, a=2, b=3 become a=2, b=3.
  out.value = to_value_tree(JsonValue(std::move(object)));
  return {};
}

Status KindBody<events::Config>::read_elements(std::span<const JsonValue>, events::Config&,
                                               const RecordLabel& label) {
  // Fails even for an empty list; the elements are never looked at.
  return fail(invalid_type(JsonValue::array(), label.text()));
}

void KindBody<events::Config>::write_tree(const events::Config& value, JsonValue& object) {
  if (!value.value.is_object()) return;
  // Each nested value is made canonical too, and set replaces a member of the same name already in
  // object.
  for (const JsonMember& m : value.value.as_object()) object.set(m.name, to_value_tree(m.value));
}

void KindBody<events::Config>::write_text(const events::Config& value, JsonObjectWriter& w) {
  if (!value.value.is_object()) return;
  for (const JsonMember* m : sorted_unique_members(value.value.as_object())) {
    append_sorted_json(w.key(m->name), m->value);
  }
}

void KindBody<events::Drag>::write_text(const events::Drag& value, JsonObjectWriter& w) {
  for (const Member<events::Drag>& m : RecordTraits<events::Drag>::spec().members) {
    // Matched by name, so this must follow the name in the drag table.
    if (m.name == "cursor_stops" && value.cursor_stops.empty()) continue;
    if (m.field->is_set(value)) m.field->write_text(w.key(m.name), value);
  }
}

}  // namespace tapeloom
