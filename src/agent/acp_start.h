// Starting an agent connection: `start_acp_agent` turns an agent kind and a project into a live,
// ready ACP connection. It launches the agent (agent_kinds.h) in the project's agent workspace,
// runs "initialize", resumes the project's saved session with "session/load" when the agent can
// and the saved record still belongs to this agent, else opens one with "session/new", and
// hands the agent this executable's MCP server ("mcp --project <id>") as its only MCP server. It
// then re-applies the configuration choices the user made earlier, saves the session record and
// reports "starting", "reconnecting" and "ready" through the caller's event context.
//
// The session record <workspace>/<kind>-session.json holds {"sessionId", "identity",
// "selectedConfig"}: the session of the last successful start, the agent it belongs to, and
// the user's choices, config id → value (only text values are re-applied). A record of another
// identity counts as absent. A start always launches a new process; keeping connections between
// uses is agent_connections.h's.
//
// Threads: a start runs on its caller's thread and holds no lock; the agent's standard-error
// reader is the only other thread. Two starts of one project and kind must not overlap (the
// session slot keeps them apart).
#pragma once

#include "agent/acp_connection.h"
#include "agent/cancel_signal.h"
#include "agent/session_updates.h"
#include "support/json.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// The built-in agent's identity (`builtin_agent_identity`): the record of kind "rig" belongs to
// the runtime, endpoint, model and account that made it. The built-in agent installs it; until
// then the built-in kind has the identity of the external kinds.
void set_builtin_agent_identity_source(std::function<Json()> source);
// Whether the built-in agent has installed its identity.
bool has_builtin_agent_identity_source();

// The identity a record of `kind` must carry: the built-in agent's for "rig", else
// {"runtime": kind, "mcpVersion": 2}.
Json agent_identity(std::string_view kind);

// The record's "sessionId" when the record is an object and that member a text.
std::optional<std::string> read_session_id(const std::optional<Json>& record);

// The record itself when its "identity" (missing reads as null) equals `identity` as JSON
// documents do (json_equal), else none.
std::optional<Json> match_session_identity(const std::optional<Json>& record, const Json& identity);

// The first 8 bytes of the project id, the tail of the MCP server's name.
std::string project_short_id(std::string_view project_id);

// The model refresh after a start: when the options hold a "model" option (the first) with a text
// "id" and "currentValue" and no "thought_level" option, sends that value once more with
// "session/set_config_option". Its failure is dropped; a "configOptions" array in its result
// replaces the connection's.
void set_acp_config_option(AcpConnection& connection, AgentEventContext& context,
                           const CancelReceiver& cancel);

// Starts an agent of `kind` for the project and returns the ready connection. `prompt` is the
// request text of a turn (none for configuration operations), shown in "starting". The context's
// session id follows the connection's, and its history-replay flag is on while the saved session
// loads. A saved choice the agent refuses is dropped from the record rather than failing the
// start. Fails with "无效的项目或任务 ID", the launch errors ("不支持的 Agent",
// "配置的 ACP 程序不存在", "未找到 …", "启动 ACP 失败", the cloud sign-in's for "rig"), the errors
// of the requests (an error answer to "session/new" told as `acp_error_text` tells it),
// "Agent 使用的 ACP 协议版本 {version} 不受支持（Vantory 支持版本 1）", "缺少字段
// sessionId", "恢复 Agent 配置 {id} 失败" (a choice that could not be sent for another reason than
// a refusal), or the record's write error; the agent process is then gone and the record untouched.
// A failed load after a stop fails with the load's error.
AcpConnection start_acp_agent(std::string_view project_id, std::string_view kind,
                              std::string_view request_id, std::optional<std::string_view> prompt,
                              AgentEventContext& context, const CancelReceiver& cancel,
                              const AcpTimeouts& timeouts = {});

// One {"id", "name", "type", "duration"} per element of the project's "assets" (none when that is
// not an array), each member copied or null.
Json summarize_project_assets(const Json& project);

} // namespace vantory
