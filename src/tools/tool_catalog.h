// The tool catalog: the name, description, input schema and behaviour hints of every editing
// tool, as agents and the command line read them, in the one catalog order, with each tool's
// output schema and the guidance an MCP server gives agents about the tools as a whole. Built
// once from the tool registry's records; safe from any thread.
#pragma once

#include "support/json.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// The JSON array of all 64 tool records {"name", "description", "inputSchema", "annotations"},
// in catalog order. Every call returns its own copy; it never fails.
Json build_tool_catalog();

// The 64 tool names in catalog order; the registry holds a record for exactly these.
const std::vector<std::string>& tool_names();

// The JSON Schema of what the tool `name` returns, from its record: the empty schema {} for a
// tool that promises none and for every name that is no tool. Never fails.
Json build_tool_output_schema(std::string_view name);

// What agents are told about working with the tools: revision checks, skills, untrusted media
// text, polling of background jobs and cancellation.
std::string_view tool_usage_instructions();

// {"type": "object", "properties": properties, "required": the names in the given order,
// "additionalProperties": false}. Checks nothing: names may repeat or be absent from properties.
Json object_schema(Json properties, const std::vector<std::string>& required);

// Appends a JSON string holding `text` to the end of `array`.
void push_json_string(Json& array, std::string_view text);

} // namespace vantory
