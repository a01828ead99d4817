/*
 * Edits its own copy of the value in place, taking arrays by element and objects by member, one
 * recursion per nesting level.
 */
#include "mcp/strip_project_history.h"

namespace vantory {

namespace {

bool looks_like_project(const Json& object) {
  return json_member(object, "revision").is_number() &&
         json_member(object, "timeline").is_object() && json_member(object, "id").is_string();
}

void strip_in_place(Json& value) {
  if (value.is_array()) {
    for (Json& element : value)
      strip_in_place(element);
    return;
  }
  if (!value.is_object())
    return;
  // Removing it before the loop spares walking the history and keeps the iteration valid.
  if (looks_like_project(value))
    swap_remove(value, "history");
  for (auto& [name, member] : value.items())
    strip_in_place(member);
}

} // namespace

Json strip_project_history(Json value) {
  strip_in_place(value);
  return value;
}

} // namespace vantory
