// The built-in agent's MCP server: one child copy of the program serving the project's tools,
// started by the first prompt that needs it and kept for every later prompt of the process (a
// second prompt, a session loaded or made anew), so that the jobs a prompt starts (exports,
// transcriptions, renders) run on to their end after its reply. It ends with the process, and
// only then does its job runtime stop the jobs still running.
//
// Threads: every member may be called from any thread; one lock guards the child and its tools.
#pragma once

#include "builtin_agent/mcp_client.h"
#include "support/json.h"
#include "support/process.h"

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace vantory {

// The server's client and the tools it listed.
struct ConnectedTools {
  std::shared_ptr<McpClient> client;
  Json tools = Json::array();
};

class ProjectToolServer {
public:
  ProjectToolServer() = default;
  // Drops a child that was not closed: its group is killed.
  ~ProjectToolServer() = default;
  ProjectToolServer(const ProjectToolServer&) = delete;
  ProjectToolServer& operator=(const ProjectToolServer&) = delete;

  // The running server, or a new one from `child` when there is none or the last one has ended:
  // started, initialised and its tools listed (30 s each). Fails with "MCP 连接超时" or "MCP 工具
  // 发现超时" when a limit passes, with the child's or the handshake's error, or with a
  // `CancelledError` once `stop` is requested; a server that failed to get ready is dropped.
  ConnectedTools connect(const SpawnOptions& child, std::stop_token stop);

  // Ends the server as a shut-down does: closes its input, so that it stops its jobs and exits
  // (killed after `kMcpCloseGrace`), and waits for it. A later `connect` starts a new one.
  void close();

private:
  std::mutex m_mutex; // guards m_current; held while a server starts
  std::optional<ConnectedTools> m_current;
};

} // namespace vantory
