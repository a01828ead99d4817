/*
 * Copies each registered tool's listing in registry order and adds a wrapped output schema if the
 * version text matches exactly.
 */
#include "mcp/tool_listing.h"

#include "tools/tool_registry.h"

#include <utility>

namespace vantory {

bool supports_structured_output(std::string_view version) {
  return version == "2025-06-18" || version == "2025-11-25";
}

Json agent_tool_catalog(std::string_view version) {
  const bool structured = supports_structured_output(version);
  Json catalog = Json::array();
  for (const RegisteredTool& registered : tool_registry().tools()) {
    Json tool = registered.listing;
    if (structured) {
      Json output = Json::object();
      output["type"] = "object";
      // Nested under "result" because MCP wants an object at the root, while a tool's own result
      // may be an array.
      output["properties"] = Json::object({{"result", registered.output_schema}});
      output["required"] = Json::array({"result"});
      output["additionalProperties"] = false;
      tool["outputSchema"] = std::move(output);
    }
    catalog.push_back(std::move(tool));
  }
  return catalog;
}

} // namespace vantory
