// How the built-in agent reports a prompt to its client: `send_acp_update`, the one way a
// "session/update" goes out (and into the session's replay record), and the prompt hook that
// mirrors streamed text, tool calls and tool results as updates while it keeps the session's
// unfinished-turn record current.
//
// Threads: both take the session's lock only for short work and never hold it while sending.
#pragma once

#include "builtin_agent/agent_loop.h"
#include "builtin_agent/builtin_acp.h"
#include "support/json.h"

#include <cstddef>
#include <stop_token>
#include <string>

namespace vantory {

// Streamed text is collected in the unfinished-turn record while it is shorter than this.
inline constexpr std::size_t kPendingTextLimit = 200'000;

// Records `update` in the session's replay list (a text chunk of the agent right after another
// is merged into it) and sends it as "session/update" for the session. Fails with "无效的会话更新"
// for an update that is not an ACP session update, or with the send's error.
void send_acp_update(AcpAgentConnection& connection, BuiltinSession& session, const Json& update);

// The ACP session update check of `send_acp_update`: none when `update` conforms, else why not.
std::optional<std::string> session_update_problem(const Json& update);

class AgentPromptHook : public AgentHook {
public:
  // A stop request makes every later notification point answer stop without sending.
  AgentPromptHook(AcpAgentConnection& connection, BuiltinSession& session,
                  std::stop_token stop = {});

  HookAnswer announce_tool_call(const std::string& tool, const std::string& call_id,
                                const std::string& arguments) override;
  HookAnswer report_tool_result(const std::string& tool, const std::string& call_id,
                                const ToolOutcome& outcome, const std::string& text) override;
  HookAnswer forward_text_delta(const std::string& piece, const std::string& so_far) override;

private:
  void record_tool_update(const Json& update);
  HookAnswer send(const Json& update);

  AcpAgentConnection& m_connection;
  BuiltinSession& m_session;
  std::stop_token m_stop;
};

// The "rawOutput" of a finished tool call: the MCP result ("content", then "structuredContent",
// "isError" and "_meta" when present) when the server answered, else {"content": [{"type":
// "text", "text": text}]}.
Json tool_raw_output(const ToolOutcome& outcome, const std::string& text);

} // namespace vantory
