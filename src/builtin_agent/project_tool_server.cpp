/*
 * Starts the MCP child on demand and hands out copies of the same client and tool list while it
 * lives. `connect` reuses or replaces the child under the lock, and `start_server` runs the
 * handshake before the listing.
 */
#include "builtin_agent/project_tool_server.h"

#include "builtin_agent/builtin_run_steps.h"
#include "support/error.h"

namespace vantory {

namespace {

bool has_tool(const Json& tools, std::string_view name) {
  for (const Json& tool : tools) {
    if (is_text(json_member(tool, "name"), name))
      return true;
  }
  return false;
}

bool has_required_mcp_tools(const Json& tools) {
  return has_tool(tools, "search_assets") && has_tool(tools, "get_project");
}

ConnectedTools start_server(const SpawnOptions& child, std::stop_token stop) {
  ConnectedTools started;
  started.client = std::make_shared<McpClient>(child);
  try {
    started.client->initialize(McpClient::Clock::now() + kMcpConnectLimit, stop);
  } catch (const McpTimeoutError&) {
    throw Error(std::string(kMcpConnectTimeout));
  }
  try {
    // The listing gets a fresh deadline, so a slow handshake does not shorten it.
    started.tools = started.client->list_tools(McpClient::Clock::now() + kMcpListingLimit, stop);
  } catch (const McpTimeoutError&) {
    throw Error(std::string(kMcpListingTimeout));
  }
  if (!has_required_mcp_tools(started.tools))
    throw Error(std::string(kToolsIncomplete));
  return started;
}

} // namespace

ConnectedTools ProjectToolServer::connect(const SpawnOptions& child, std::stop_token stop) {
  std::lock_guard lock(m_mutex);
  if (m_current && !m_current->client->closed())
    return *m_current;
  // A server that has ended took its jobs with it; what is left of it is only reaped.
  m_current.reset();
  // If this throws, `m_current` stays empty and the next `connect` tries again.
  m_current = start_server(child, stop);
  return *m_current;
}

void ProjectToolServer::close() {
  // Taken out under the lock but closed after its release, so other callers do not wait for the
  // child to exit.
  std::optional<ConnectedTools> closing;
  {
    std::lock_guard lock(m_mutex);
    closing = std::move(m_current);
    m_current.reset();
  }
  if (closing)
    closing->client->close();
}

} // namespace vantory
