/*
 * Keeps the table of running turns and answers the interface's calls on it. A turn is stored under
 * its project id, can be asked to stop through its cancel signal, and goes when release_agent_run
 * clears it with the project's marker file and open permission requests. The table's mutex is not
 * recursive, so code that holds a RunningAgents guard must not call a function here that takes the
 * lock itself.
 */
#include "agent/running_agents.h"

#include "agent/agent_kinds.h"
#include "agent/event_log.h"
#include "agent/pending_permissions.h"
#include "support/error.h"

#include <algorithm>
#include <array>
#include <vector>

namespace vantory {

namespace {

constexpr std::size_t kMaxRequestIdBytes = 128;

// The detail of a kind whose launch command could not be resolved.
std::string unavailable_detail(std::string_view kind, const std::exception& error) {
  // The outside kinds get a fixed text naming what they need; "rig" falls through to the error's
  // own message.
  if (kind == "codex")
    return "需要 codex-acp 适配器及 Codex 登录";
  if (kind == "claude")
    return "需要 claude-agent-acp 适配器及 Claude 登录";
  if (kind == "kimi")
    return "需要 Kimi CLI，使用 kimi acp";
  return error.what();
}

// The built-in agent runs on the signed-in cloud account: without a sign-in it says where to
// make one.
std::string builtin_agent_detail() {
  try {
    builtin_model_endpoint();
  } catch (const std::exception& error) {
    if (std::string_view(error.what()).starts_with(kCloudLoginRequiredMessage))
      return "内置 Rig · 需要登录 Vantory 账户（在窗口的账户对话框中登录，或设置 "
             "VANTORY_CLOUD_TOKEN）";
    return "内置 Rig · " + std::string(error.what());
  }
  return "内置 Rig · 使用 Vantory 账户额度";
}

} // namespace

RunningAgents lock_running_agents() {
  static RunningTurnTable table;
  return table.lock();
}

// Takes the caller's guard instead of locking, so a check and a following insert can share one
// hold of the lock.
bool has_running_turn(const RunningAgents& table, std::string_view project_id) {
  return table->find(project_id) != table->end();
}

std::optional<RunningTurn> insert_running_turn(RunningAgents& table, std::string project_id,
                                               RunningTurn turn) {
  auto [position, inserted] = table->try_emplace(std::move(project_id), std::move(turn));
  if (inserted)
    return std::nullopt;
  // try_emplace moved nothing from `turn` because the key existed. The old entry goes to the
  // caller, and dropping it closes its cancel signal.
  std::optional<RunningTurn> replaced(std::move(position->second));
  position->second = std::move(turn);
  return replaced;
}

void release_agent_run(std::string_view project_id) {
  // Declared outside the locked block so that the turn's cancel sender is destroyed only after the
  // table is unlocked.
  std::optional<RunningTurn> released;
  {
    RunningAgents table = lock_running_agents();
    if (auto found = table->find(project_id); found != table->end()) {
      released.emplace(std::move(found->second));
      table->erase(found);
    }
  }
  released.reset();
  try {
    // With an error_code a failed deletion is reported there instead of thrown, so the permission
    // requests below are still dropped.
    std::error_code ignored;
    std::filesystem::remove(agent_workspace_folder(project_id) / "active-request-id", ignored);
  } catch (const std::exception&) {
    // An id that names no workspace has no marker.
  }
  // Dropped outside the lock: each drop completes its waiting request with "cancelled".
  std::vector<PendingPermission> dropped;
  {
    PendingPermissionTable::Access permissions = pending_permissions().lock();
    for (auto entry = permissions->begin(); entry != permissions->end();) {
      if (entry->second.project_id == project_id) {
        dropped.push_back(std::move(entry->second));
        entry = permissions->erase(entry);
      } else {
        ++entry;
      }
    }
  }
}

std::optional<Json> lookup_agent_run(std::string_view project_id, std::string_view request_id) {
  // The length counts bytes: 128 pass, 129 fail.
  if (request_id.empty() || request_id.size() > kMaxRequestIdBytes)
    throw Error("无效 requestId");
  UiStreamTable::Access stream = stream_for_project(project_id);
  for (const Json& run : stream->state.runs) {
    const Json& id = json_member(run, "requestId");
    // The match is returned as a copy, since the guard on the log ends with the return.
    if (run.is_object() && id.is_string() && id.get_ref<const std::string&>() == request_id)
      return run;
  }
  return std::nullopt;
}

Json list_agents() {
  Json agents = Json::array();
  for (std::string_view kind : std::array<std::string_view, 4>{"rig", "codex", "claude", "kimi"}) {
    bool available = false;
    std::string detail;
    try {
      AgentCommand command = resolve_agent_command(kind);
      // Set before the detail is built: builtin_agent_detail catches a missing sign-in itself, so
      // "rig" stays available and only its text changes.
      available = true;
      detail = kind == "rig" ? builtin_agent_detail() : "ACP · " + command.program.string();
    } catch (const std::exception& error) {
      detail = unavailable_detail(kind, error);
    }
    Json agent = Json::object();
    agent["id"] = std::string(kind);
    agent["available"] = available;
    agent["detail"] = std::move(detail);
    if (kind != "rig")
      agent["install"] = agent_install_commands(kind);
    agents.push_back(std::move(agent));
  }
  return agents;
}

void cancel_agent(std::string_view project_id) {
  RunningAgents table = lock_running_agents();
  auto found = table->find(project_id);
  // This only signals; the entry stays, and agent_status reports the turn as running until the
  // entry is removed.
  if (found != table->end() && found->second.cancel.has_receivers())
    found->second.cancel.set(true);
}

Json agent_status(std::string_view project_id) {
  RunningAgents table = lock_running_agents();
  Json status = Json::object();
  auto found = table->find(project_id);
  status["running"] = found != table->end();
  if (found != table->end())
    status["requestId"] = found->second.request_id;
  return status;
}

void respond_permission(std::string_view token, std::optional<std::string> option_id) {
  std::optional<PendingPermission> answered;
  {
    PendingPermissionTable::Access permissions = pending_permissions().lock();
    auto found = permissions->find(std::string(token));
    if (found == permissions->end())
      throw Error("授权请求已经结束");
    const std::vector<std::string>& offered = found->second.option_ids;
    // Both throws come before the erase, so a wrong option leaves the request open. With "a" and
    // "b" offered, "c" throws, while no option at all skips the check and cancels.
    if (option_id && std::find(offered.begin(), offered.end(), *option_id) == offered.end())
      throw Error("无效授权选项");
    answered.emplace(std::move(found->second));
    permissions->erase(found);
    answered->answer.send(std::move(option_id));
  }
}

bool agent_busy() {
  return !lock_running_agents()->empty();
}

void stop_all_agents() {
  // One hold of the lock covers the whole walk, so no turn is added or released halfway through.
  RunningAgents table = lock_running_agents();
  for (auto& [project_id, turn] : *table) {
    if (turn.cancel.has_receivers())
      turn.cancel.set(true);
  }
}

} // namespace vantory
