#include "mcp/tool_listing.h"

#include "tools/tool_catalog.h"

#include <string>

namespace vantory {

bool supports_structured_output(std::string_view version) {
  return version == "2025-06-18" || version == "2025-11-25";
}

Json agent_tool_catalog(std::string_view version) {
  Json catalog = build_tool_catalog();
  if (!supports_structured_output(version))
    return catalog;
  for (Json& tool : catalog) {
    const Json& name = json_member(tool, "name");
    const std::string tool_name = name.is_string() ? name.get<std::string>() : std::string();
    Json output = Json::object();
    output["type"] = "object";
    output["properties"] = Json::object({{"result", build_tool_output_schema(tool_name)}});
    output["required"] = Json::array({"result"});
    output["additionalProperties"] = false;
    tool["outputSchema"] = std::move(output);
  }
  return catalog;
}

} // namespace vantory
