// One agent turn on one project (`run_agent_turn`): the request is checked, the turn becomes the
// project's only running turn, the agent's ACP connection is taken from the cache or started,
// the turn prompt goes out as one "session/prompt", every session update becomes an agent event,
// and the agent's answer decides how the turn ended. The turn itself never changes the project:
// the agent edits it through the program's own MCP server, which it was given at its start.
//
// A turn's events go to the project's event log and, in the desktop, to every window. A
// successful turn ends with the stage "complete" and then "project-changed"; a failed one with
// "project-changed" and then "error" or "cancelled". The "complete" event carries the turn's
// summary, so that a request id repeated after completion is answered with exactly what the
// turn answered.
//
// Threads: a turn runs on its caller's thread, which it blocks until the agent answers; its
// job-refresh ticker runs on a thread of its own for the turn's duration. Turns of different
// projects may run at once.
#pragma once

#include "agent/acp_connection.h"
#include "agent/session_updates.h"
#include "support/json.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// Longest prompt a turn takes, in bytes.
inline constexpr std::size_t kMaxTurnPromptBytes = 48'000;

// What a turn is asked to do.
struct AgentTurnRequest {
  std::string project_id;
  // "rig", "codex", "claude" or "kimi"; "builtin" and "goose" are the built-in agent too.
  std::string agent_kind;
  std::string prompt;
  // The conversation so far as the interface holds it; only embedded in the prompt.
  Json history;
  std::string request_id;
  std::optional<Json> graphic_context;
  std::optional<std::string> skill_id;
  // For a caller that cannot ask the user (the command line): the agent's permission requests
  // are answered "cancelled" at once and handed here; the turn goes on.
  std::function<void(const Json& params)> on_permission_refused;
};

// Runs the turn to its end. Returns {"kind": "message", "summary"}, or for a request id whose run
// completed earlier {"kind": "message", "summary", "alreadyCompleted": true} without running
// anything. Fails with the project's, the graphic context's or the skill's message,
// "消息为空或过长", "无效 requestId", "该 requestId 已执行或中断；请恢复状态，需要新一轮时使用新的
// requestId", "此项目已有 Agent 正在运行", the event log's ("另一个 Vantory
// 进程正在管理此项目对话"), the start's, the request's ("已停止 Agent。…" for a stop), "已停止
// Agent" (stop reason "cancelled") or the title of a session failure the agent reported. `timeouts`
// apply to a connection this turn starts.
Json run_agent_turn(const AgentTurnRequest& request, const AcpTimeouts& timeouts = {});

// What the turn prompt is made of, all held by the turn.
struct TurnPromptInputs {
  std::string_view project_id;
  // The project as loaded at the start of the turn.
  const Json& project;
  std::string_view mcp_server_name;
  std::string_view skills_text;
  const std::optional<std::string>& skill_id;
  std::string_view agent_kind;
  std::string_view request_id;
  const Json& history;
  const std::optional<Json>& graphic_context;
  std::string_view prompt;
};

// The turn prompt: the project block, the skills text, the stock-media block, the prior
// conversation (only while the connection's session is fresh, which this clears), the graphic
// target (when there is one) and the user's request, with no line feed after it.
std::string turn_prompt_text(const TurnPromptInputs& inputs, bool fresh_session);

// The "session/prompt" parameters {"sessionId", "prompt": [{"type": "text", "text"}]} for the
// connection. With a skill id, reports the selected skill as a finished tool step first. Clears
// the connection's `fresh_session`. Fails with the skill reader's message.
Json compose_turn_prompt(const TurnPromptInputs& inputs, AcpConnection& connection,
                         AgentEventContext& context);

} // namespace vantory
