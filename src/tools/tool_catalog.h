// The tool catalog: the name, description, input schema and behaviour hints of every editing
// tool, as agents and the command line read them. Pure functions over fixed data; safe from any
// thread.
#pragma once

#include "support/json.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// The JSON array of all 64 tool records {"name", "description", "inputSchema", "annotations"},
// in catalog order. Every call returns its own copy; it never fails.
Json build_tool_catalog();

// The 64 tool names in catalog order; the executor's dispatch must cover exactly these.
const std::vector<std::string>& tool_names();

// {"type": "object", "properties": properties, "required": the names in the given order,
// "additionalProperties": false}. Checks nothing: names may repeat or be absent from properties.
Json object_schema(Json properties, const std::vector<std::string>& required);

// Appends a JSON string holding `text` to the end of `array`.
void push_json_string(Json& array, std::string_view text);

} // namespace vantory
