// The configuration options of the external agents ("codex", "claude" and "kimi") for a project,
// outside any turn: the options the agent offers (its model, reasoning level, mode, fast mode),
// read and changed over ACP on the same cached connection the project's turns use, and the user's
// choices kept in the project's session record ("selectedConfig" of <kind>-session.json), from
// which every later start of the agent restores them. Nothing here shows an agent event.
//
// Threads: each call runs on its caller's thread and holds the session slot of its connection
// key for its whole duration, so it waits for a running turn of the same project and kind, and a
// turn waits for it.
#pragma once

#include "agent/acp_connection.h"
#include "support/json.h"

#include <string_view>

namespace vantory {

// The agent's options, after taking in what it sent while nobody asked and, when it offers a
// model but no reasoning level, choosing its model once more. Starts the agent when no live
// connection is cached and leaves the connection cached. Fails with the start's error or the
// read's ("ACP 进程提前退出：…", "ACP 消息过大", …), after which no connection is kept.
Json agent_config_options(std::string_view project_id, std::string_view kind,
                          const AcpTimeouts& timeouts = {});

// Sets one option with "session/set_config_option", stores the choices of the options the agent
// then reports and returns those options. Fails with "配置项 ID 不能为空" (nothing started), the
// errors of `agent_config_options`, the request's ("ACP: {error}", …), "Agent 未返回更新后的配置项"
// or the record's; the connection stays cached once the request was sent.
Json set_agent_config_option(std::string_view project_id, std::string_view kind,
                             std::string_view config_id, std::string_view value,
                             const AcpTimeouts& timeouts = {});

// Replaces the record's "selectedConfig" with the options' choices: every option with a
// non-empty text "id" whose "category" is "mode", "model" or "thought_level" (and, for "codex",
// the option "fast-mode"), valued by its text "currentValue", or "on"/"off" for a boolean one.
// Fails with the reader's error when the record is missing or not JSON, "Agent 会话记录无效" for a
// record that is neither an object nor null, or the write's error.
void save_config_selection(std::string_view project_id, std::string_view kind, const Json& options);

} // namespace vantory
