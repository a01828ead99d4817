// One accepted MCP tool call: runs the tool through an injected runner while watching the call's
// cancellation, and turns the outcome into the MCP `CallToolResult`. The call runs on a thread
// of its own (the serving loop starts one per call); it shares nothing with other calls and never
// writes to the wire.
#pragma once

#include "support/json.h"
#include "tools/tool_registry.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace vantory {

// What a tool runner gets besides the tool's name and arguments.
struct ToolCallContext {
  // The server's project scope (its "--project" value); none when it serves every project.
  std::optional<std::string> project_id;
  // Requested when the client cancels the call or the server shuts down; the runner abandons its
  // work at the next point where it waits. What it has already written stays.
  std::stop_token stop;
};

// Runs one tool and returns its JSON result, or throws with the message the client is shown.
using ToolRunner =
    std::function<Json(const std::string& name, const Json& arguments, const ToolCallContext&)>;

// The text of a cancelled call's result.
inline constexpr std::string_view kToolCallCancelledText = "工具请求已取消；已完成的操作保留";

// The pair a finished call yields.
struct McpCallOutcome {
  Json request_id;
  Json result;
};

// Runs the tool unless `cancel` is already requested, and builds its `CallToolResult`: a
// cancellation (requested before or while the tool ran, or as it finished) gives the cancelled
// failure; a tool error gives the failure with the error's outermost message; a success gives
// the content of the result kind that the registry's record of `tool_name` declares (text for
// a name it lacks) plus "structuredContent" when `structured_output` is set. Every
// success goes through `strip_project_history` first. Fails only when building the result
// itself fails, or when the runner throws something that is not a `std::exception`.
McpCallOutcome run_mcp_tool_call(Json request_id, const std::string& tool_name,
                                 std::optional<std::string> project_id, Json arguments,
                                 std::stop_token cancel, bool structured_output,
                                 const ToolRunner& runner);

// The success shape of `CallToolResult` for the already stripped tool value `value`.
Json tool_success_result(ToolResultKind kind, Json value, bool structured_output);

// The failure shape: {"isError": true, "content": [one text item]}.
Json tool_failure_result(std::string text);

} // namespace vantory
