// The built-in agent's shared state in the "acp" role: the connection to the client (frames out),
// the one open session with its lock, and the process-wide state that admits one prompt at a
// time. The handlers (acp_agent.h), the prompt turn and the agent run all work on these.
//
// Lock order: `BuiltinAgentState::mutex` before `BuiltinSession::mutex`, never the reverse; both
// are held only for short work that does not wait.
#pragma once

#include "builtin_agent/project_tool_server.h"
#include "builtin_agent/saved_sessions.h"
#include "support/json.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vantory {

// The agent side of the ACP connection: writes JSON-RPC frames, one compact document and a line
// feed each, through one writer. Every member may be called from any thread; frames never mix.
class AcpAgentConnection {
public:
  // Writes one whole line (the frame and its line feed); throws when it cannot.
  using LineWriter = std::function<void(std::string_view line)>;
  explicit AcpAgentConnection(LineWriter write_line);

  // Sends the notification {"jsonrpc": "2.0", "method", "params"}. Fails when the write does.
  void notify(std::string_view method, const Json& params);
  // Answers request `id` with {"jsonrpc": "2.0", "id", "result"}.
  void respond(const Json& id, const Json& result);
  // Answers request `id` with {"jsonrpc": "2.0", "id", "error"}.
  void respond_error(const Json& id, const Json& error);

private:
  void write(const Json& frame);

  std::mutex m_mutex; // guards m_write_line: one frame at a time
  LineWriter m_write_line;
};

// The open session: its file, its saved fields and its id. Shared by the state, the prompt turn
// and the prompt hook.
struct BuiltinSession {
  // `tool_server` is the process's MCP server; a session on its own gets one of its own.
  BuiltinSession(std::filesystem::path path, std::string session_id, SavedSession saved,
                 std::shared_ptr<ProjectToolServer> tool_server = nullptr)
      : path(std::move(path)), session_id(std::move(session_id)),
        tool_server(tool_server ? std::move(tool_server) : std::make_shared<ProjectToolServer>()),
        saved(std::move(saved)) {}

  // <data>/agent-workspaces/<projectId>/rig/sessions/<sessionId>.json.
  const std::filesystem::path path;
  // A UUID in hyphenated lower-case form.
  const std::string session_id;
  // The MCP server the session's prompts use; it outlives each prompt.
  const std::shared_ptr<ProjectToolServer> tool_server;
  std::mutex mutex; // guards `saved`
  SavedSession saved;
};

// The running prompt: its session id and the cancel request that "session/cancel" makes.
struct RunningPrompt {
  std::string session_id;
  std::stop_source cancel;
};

// One per process.
struct BuiltinAgentState {
  std::mutex mutex; // guards `current` and `running`
  // The open session; empty until a "session/new" or "session/load" succeeds.
  std::shared_ptr<BuiltinSession> current;
  // Set from a prompt's admission until just before its reply.
  std::optional<RunningPrompt> running;
  // The MCP server of every session the process opens: it lives as long as the process.
  const std::shared_ptr<ProjectToolServer> tool_server = std::make_shared<ProjectToolServer>();
};

// Writes the session's file with `write_saved_session`. The caller holds the session's lock.
void write_saved_session(const BuiltinSession& session);

// {"code": -32603, "message": "Internal error", "data": message}.
Json acp_error(std::string_view message);
// `acp_error` of the error's outermost message (the message of any other exception).
Json to_acp_error(const std::exception_ptr& error);

} // namespace vantory
