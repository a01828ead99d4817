// The one place where the MCP server meets the tool executor.
#include "mcp/mcp_server.h"

#include "media/jobs.h"
#include "tools/tool_executor.h"

#include <string_view>
#include <utility>

namespace vantory {

ToolRunner executor_tool_runner() {
  return [](const std::string& name, const Json& arguments, const ToolCallContext& context) {
    std::optional<std::string_view> scope;
    if (context.project_id)
      scope = *context.project_id;
    // Tool results reach agents without project histories (`run_mcp_tool_call`).
    return execute_tool(name, arguments, scope, context.stop, ProjectHistories::LeftOut);
  };
}

void run_mcp_server(std::optional<std::string> project_id, int in_fd, int out_fd) {
  // Exports that a killed server left behind are finished, and their half-made files removed,
  // before a client can look at them or start new ones.
  finish_interrupted_jobs_if_readable();
  serve_mcp(std::move(project_id), in_fd, out_fd, executor_tool_runner());
}

} // namespace vantory
