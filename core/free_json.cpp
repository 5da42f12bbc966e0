/*
 * Writes a JSON value tree as compact text by recursion: arrays keep their element order, each
 * object is first reduced to a name-sorted list of member pointers, and every other value goes to
 * append_json_value.
 */
#include "core/free_json.hpp"

#include <algorithm>

namespace tapeloom {

// The returned pointers refer into `object`, so they hold only while it lives unchanged.
std::vector<const JsonMember*> sorted_unique_members(const JsonObject& object) {
  std::vector<const JsonMember*> members;
  members.reserve(object.size());
  for (const JsonMember& m : object) members.push_back(&m);
  std::stable_sort(members.begin(), members.end(),
                   [](const JsonMember* a, const JsonMember* b) { return a->name < b->name; });
  std::vector<const JsonMember*> unique;
  unique.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    // The stable sort keeps repeats in their original order, so the last of each run is the last
    // value: b=1, a=2, b=3 yields a=2, b=3.
    if (i + 1 < members.size() && members[i + 1]->name == members[i]->name) continue;
    unique.push_back(members[i]);
  }
  return unique;
}

void append_sorted_json(std::string& out, const JsonValue& value) {
  if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const JsonValue& e : value.as_array()) {
      if (!first) out += ',';
      first = false;
      append_sorted_json(out, e);
    }
    out += ']';
    return;
  }
  if (!value.is_object()) {
    append_json_value(out, value);
    return;
  }
  out += '{';
  bool first = true;
  for (const JsonMember* m : sorted_unique_members(value.as_object())) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, m->name);
    out += ':';
    append_sorted_json(out, m->value);
  }
  out += '}';
}

}  // namespace tapeloom
