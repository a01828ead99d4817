// The built-in agent's tools: each tool of the project's MCP server offered to the model as it
// was listed, each call of the model sent as "tools/call" on the prompt's MCP session, and each
// MCP result converted into the items the model sees. No failure of a call is raised: every one
// becomes an error result for the model.
//
// Threads: a bridged tool is shared read-only; its calls may run on any threads at once, since
// the session multiplexes them.
#pragma once

#include "builtin_agent/mcp_client.h"
#include "builtin_agent/model_request.h"
#include "support/json.h"

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vantory {

// The longest one tool call may take.
inline constexpr std::chrono::seconds kMcpToolCallLimit{300};

// What a tool call gives back to the model loop.
struct ToolOutcome {
  bool ok = true;
  // The failure's text (empty for an output).
  std::string error;
  // The items for the model, never empty: {"type": "text", "text"}, {"type": "image", "data":
  // {"type": "base64", "value"}, "media_type"} or {"type": "json", "value"}.
  Json items = Json::array();
  // The MCP result itself when the server answered.
  std::optional<Json> raw_result{};
};

// The items of an MCP "tools/call" result and whether it reported an error, as the model gets
// them. The structured copy of a result that carries images leaves out their data. Fails with
// "failed to preserve an MCP content block as JSON: …".
ToolOutcome convert_mcp_tool_result(std::string_view tool_name, const Json& result);

class BridgedTool {
public:
  BridgedTool(Json tool, std::shared_ptr<McpClient> session,
              std::chrono::milliseconds limit = kMcpToolCallLimit);

  const std::string& name() const { return m_name; }
  // The tool as the model sees it: its name, its description ("" when none), its input schema.
  ToolDefinition definition() const;
  // Calls the tool with the JSON text the model wrote. A stop request fails the call with a
  // `CancelledError`; everything else ends in an outcome.
  ToolOutcome call(std::string_view arguments, std::stop_token stop = {}) const;

private:
  Json m_tool;
  std::string m_name;
  std::shared_ptr<McpClient> m_session;
  std::chrono::milliseconds m_limit;
};

} // namespace vantory
