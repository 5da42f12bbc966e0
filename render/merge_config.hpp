#pragma once
// Deep merge of a session's configuration overrides over the defaults.
#include "core/json_value.hpp"

namespace tapeloom {

// Merges `overlay` into `base` member by member: an object member meeting an
// object member merges recursively; any other value (null and arrays
// included) replaces or adds the member. Nothing changes unless both are
// objects; members `overlay` does not name stay as they are.
void merge_config_json(JsonValue& base, const JsonValue& overlay);

}  // namespace tapeloom
