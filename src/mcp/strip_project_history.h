// Used by src/mcp (every tool result) and src/builtin_agent (tool output sent to the model).
// Removal of the history of earlier states from project documents inside a tool result, so that
// agents see projects without their (large) history. A pure function; safe from any thread.
#pragma once

#include "support/json.h"

namespace vantory {

// Walks `value` depth-first. Every object with a numeric "revision", an object "timeline" and a
// text "id" loses its "history" member, whose place the object's last member takes; all other
// members keep their order. Everything else is returned unchanged. Never fails.
Json strip_project_history(Json value);

} // namespace vantory
