/*
 * Folds overrides into `base` in place, descending only where both sides hold an object: {a: {b:
 * 1}} over {a: {c: 2}} keeps b and c.
 */
#include "render/merge_config.hpp"

namespace tapeloom {

void merge_config_json(JsonValue& base, const JsonValue& overlay) {
  if (!base.is_object() || !overlay.is_object()) return;
  for (const JsonMember& m : overlay.as_object()) {
    JsonValue* present = base.find(m.name);
    if (present && present->is_object() && m.value.is_object()) merge_config_json(*present, m.value);
    else if (present) *present = m.value;
    else base.set(m.name, m.value);
  }
}

}  // namespace tapeloom
