// The tool list that MCP clients and the interface see: the tool catalog, plus each record's
// output schema when the client's protocol version knows structured tool output. Pure functions
// that build every value afresh; safe from any thread.
#pragma once

#include "support/json.h"

#include <string_view>

namespace vantory {

// True for the protocol versions whose clients get "outputSchema" in the list and
// "structuredContent" in tool results: exactly "2025-06-18" and "2025-11-25".
bool supports_structured_output(std::string_view version);

// The catalog for `version`: unchanged without structured output, else every tool with an
// appended "outputSchema" {"type": "object", "properties": {"result": <the record's output
// schema>}, "required": ["result"], "additionalProperties": false}. Never fails.
Json agent_tool_catalog(std::string_view version);

} // namespace vantory
