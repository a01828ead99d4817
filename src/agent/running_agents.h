// The agent turns that run now and the small operations on them: at most one turn per project,
// held in the process-wide running-turn table (project id → `RunningTurn`); the list of agent
// kinds with their availability, stopping one project's turn or every turn, the status of a
// project's agent, the user's answer to a permission request, and the release of a turn when it
// ends.
//
// Threads: every function may be called from any thread. The running-turn table and the
// pending-permission table each have one lock, held only for a look-up or a walk and never both
// at once; nothing here waits for a turn.
#pragma once

#include "agent/cancel_signal.h"
#include "agent/locked_table.h"
#include "support/json.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// The running-turn table's entry of a project.
struct RunningTurn {
  std::string request_id;
  // Setting it asks the turn to stop; the turn holds a receiver. Dropping the entry closes it.
  CancelSender cancel;
};

using RunningTurnTable = LockedTable<std::map<std::string, RunningTurn, std::less<>>>;
// Exclusive use of the running-turn table, project id → turn, while this lives.
using RunningAgents = RunningTurnTable::Access;

// Takes the running-turn table's lock.
RunningAgents lock_running_agents();

// True when the table holds a turn of `project_id`.
bool has_running_turn(const RunningAgents& table, std::string_view project_id);

// Stores the turn of `project_id` and returns the one it replaces, if any.
std::optional<RunningTurn> insert_running_turn(RunningAgents& table, std::string project_id,
                                               RunningTurn turn);

// The end of a project's turn: its entry goes (closing its cancel signal), the file
// "active-request-id" of its workspace is deleted, and its open permission requests are
// dropped, which answers each "cancelled". Missing pieces are no error.
void release_agent_run(std::string_view project_id);

// The run of the project's event log whose "requestId" is `request_id`, if any. Fails with
// "无效 requestId" for an id that is empty or over 128 bytes (before anything is read), or with
// the errors of loading the project and attaching its log.
std::optional<Json> lookup_agent_run(std::string_view project_id, std::string_view request_id);

// "agents": [{"id", "available", "detail"}] for "rig", "codex", "claude" and "kimi", resolved
// anew on each call; the outside agents also carry "install", the commands that install them
// (`agent_install_commands`), and the built-in agent's detail says when it needs a sign-in.
// Never fails.
Json list_agents();

// "cancelAgent": sets the cancel signal of the project's turn when it still has a receiver.
// Never fails.
void cancel_agent(std::string_view project_id);

// "agentStatus": {"running": true, "requestId"} while the project has a turn, else
// {"running": false}.
Json agent_status(std::string_view project_id);

// "respondPermission": hands the chosen option (none: cancelled) to the request of `token`.
// Fails with "授权请求已经结束" when the request is unknown or over, and with "无效授权选项" for an
// option the agent did not offer (the request then stays open).
void respond_permission(std::string_view token, std::optional<std::string> option_id);

// True while any project has a running turn.
bool agent_busy();

// Asks every running turn to stop: sets each cancel signal that still has a receiver. Waits for
// nothing and touches neither agent processes nor cached connections. Never fails.
void stop_all_agents();

} // namespace vantory
