// Helpers of the built-in agent's tests: a project in a temporary data folder, the MCP server
// entry that names this build's executable, and the real executable in the "acp" role driven
// over its standard input and output.
#pragma once

#include "common/test_support.h"
#include "support/json.h"
#include "support/process.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantory::testing {

inline constexpr std::chrono::seconds kAcpTestDeadline{120};

// A data folder with one project, and the environment the agent needs for it: VANTORY_HOME,
// VANTORY_PROJECT and a cloud login (VANTORY_CLOUD_URL on loopback, VANTORY_CLOUD_TOKEN). The
// environment is set in this process too, so that identities computed here match the agent's.
class AgentHome {
public:
  explicit AgentHome(std::string cloud_url = "http://127.0.0.1:9");
  const std::string& project_id() const { return m_project_id; }
  const TempDir& dir() const { return m_dir; }
  std::map<std::string, std::optional<std::string>> env() const;
  // {"name": "vantory", "command", "args": ["mcp", "--project", <id>], "env": []}; the command is
  // the built executable unless another is given (handlers in a test process own its program).
  Json mcp_entry(const std::string& command = VANTORY_EXECUTABLE) const;
  // "session/new" parameters with `mcp_entry`.
  Json new_session_params(const std::string& command = VANTORY_EXECUTABLE) const;
  // The session file of `session_id`.
  std::filesystem::path session_path(const std::string& session_id) const;

private:
  TempDir m_dir;
  std::string m_cloud_url;
  ScopedEnv m_home;
  ScopedEnv m_url;
  ScopedEnv m_token;
  std::string m_project_id;
};

// {"jsonrpc": "2.0", "id", "method", "params"}, or a notification without `id`.
Json acp_request(const Json& id, const std::string& method, const Json& params);
Json acp_notification(const std::string& method, const Json& params);

// The real executable started with "acp", its standard streams piped.
class AcpChild {
public:
  AcpChild(const std::map<std::string, std::optional<std::string>>& env,
           ChildInput input = ChildInput::Pipe);
  bool send(const Json& message);
  bool send_raw(const std::string& bytes);
  // The next frame on standard output, or none at its end or after `deadline`.
  std::optional<Json> next(std::chrono::seconds deadline = kAcpTestDeadline);
  // Frames until the reply to `id` (the reply last).
  std::vector<Json> until_reply(const Json& id, std::chrono::seconds deadline = kAcpTestDeadline);
  void close_input() { m_child.close_stdin(); }
  // Waits for the end of the process and returns its status (-1 when it did not end in time).
  int wait(std::chrono::seconds deadline = kAcpTestDeadline);
  // What the process wrote to standard error, once it has ended.
  std::string error_output();
  // Bytes of standard output not yet returned as frames.
  const std::string& pending_output() const { return m_buffer; }

private:
  ChildProcess m_child;
  std::string m_buffer;
  bool m_out_ended = false;
};

} // namespace vantory::testing
