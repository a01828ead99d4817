/*
 * Turns an agent kind into a running process. `resolve_agent_command` picks the program,
 * `describe_agent_process` adds the folder, streams and environment, `find_node_runtime` may put a
 * Node folder at the front of PATH, and `start_agent_process` spawns the result. Two mutex-guarded
 * globals hold state: the process groups of started agents, for the kill at exit, and the
 * installed cloud account, which the built-in agent's endpoint is made from.
 */
#include "agent/agent_kinds.h"

#include "platform/data_dir.h"
#include "platform/program_discovery.h"
#include "platform/settings.h"
#include "store/project.h"
#include "support/error.h"
#include "support/text.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

namespace vantory {

namespace {

// One row of the launch table for agents that are separate programs; `program` is both the file
// name in the adapters folder and the name given to the tool search.
struct ExternalKind {
  std::string_view kind;
  std::string_view program;
  std::string_view settings_key;
  std::vector<std::string> args;
  // kimi's own installer puts it under <home>/.kimi-code/bin, which is tried first.
  bool home_candidate = false;
};

const std::array<ExternalKind, 3>& external_kinds() {
  static const std::array<ExternalKind, 3> kinds{{
      {"codex", "codex-acp", "codexAcpPath", {}},
      {"claude", "claude-agent-acp", "claudeAcpPath", {}},
      {"kimi", "kimi", "kimiPath", {"acp"}, true},
  }};
  return kinds;
}

bool is_builtin_kind(std::string_view kind) {
  return kind == "rig" || kind == "builtin" || kind == "goose";
}

// A path that exists and is not a folder (links followed).
bool is_existing_file(const std::filesystem::path& path) {
  // The error-code overloads report a path that cannot be examined as absent instead of throwing.
  std::error_code error;
  return std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error);
}

std::filesystem::path installed_adapters_folder() {
  return data_dir() / "agents" / "node_modules" / ".bin";
}

// Runs the candidate once with "--version"; only exit code 0 within the timeout accepts it.
bool node_probe_accepts(const std::filesystem::path& candidate, std::chrono::milliseconds timeout) {
  SpawnOptions probe;
  probe.program = candidate;
  probe.args = {"--version"};
  // Both outputs are discarded, so the probe cannot block on a pipe nobody reads.
  probe.output = ChildOutput::Null;
  probe.error = ChildOutput::Null;
  try {
    ChildProcess child = ChildProcess::spawn(probe);
    std::optional<ExitStatus> status = child.wait_for(timeout);
    // A probe still running is killed with its group when `child` goes.
    return status && status->success();
  } catch (const Error&) {
    // A candidate that cannot be started is merely refused, so the search goes on to the next one.
    return false;
  }
}

// `first` followed by the entries of our PATH, joined with ":"; an entry holding ":" cannot be
// joined.
std::string search_path_led_by(const std::filesystem::path& first) {
  std::string joined = first.string();
  // Joined as it is, a folder "/opt/a:b" would be read back as two entries, "/opt/a" and "b".
  if (joined.find(':') != std::string::npos)
    throw Error("path segment contains separator `:`");
  if (const char* inherited = std::getenv("PATH"))
    joined += std::string(":") + inherited;
  return joined;
}

std::mutex g_cloud_mutex; // guards g_cloud

// Taken for short list work only. Handles stay in the list after their agent is reaped and are
// cleared out at the next start.
std::mutex g_agent_groups_mutex;                // guards g_agent_groups
std::vector<ProcessGroupHandle> g_agent_groups; // groups of agents not known to be reaped
CloudAccount g_cloud;

} // namespace

std::string normalize_agent_kind(std::string_view kind) {
  return is_builtin_kind(kind) ? std::string("rig") : std::string(kind);
}

AgentCommand resolve_agent_command(std::string_view kind) {
  if (is_builtin_kind(kind))
    return {current_executable_path(), {"acp"}};
  const ExternalKind* row = nullptr;
  for (const ExternalKind& candidate : external_kinds()) {
    if (candidate.kind == kind)
      row = &candidate;
  }
  if (!row)
    throw Error("不支持的 Agent");
  // A configured path is final: if it names no file the start fails here, and the places below are
  // not tried in its stead.
  if (std::optional<std::string> configured = setting_text(row->settings_key)) {
    if (!is_existing_file(*configured))
      throw Error("配置的 ACP 程序不存在");
    return {*configured, row->args};
  }
  if (row->home_candidate) {
    std::filesystem::path home_kimi = home_dir() / ".kimi-code" / "bin" / "kimi";
    if (is_existing_file(home_kimi))
      return {home_kimi, row->args};
  }
  // The adapters folder comes before the tool search, so a copy installed there wins over one
  // found elsewhere.
  std::filesystem::path installed = installed_adapters_folder() / std::string(row->program);
  if (is_existing_file(installed))
    return {installed, row->args};
  std::optional<std::filesystem::path> found = find_tool_program(row->program);
  if (!found)
    throw Error(missing_agent_message(kind, row->program));
  return {*found, row->args};
}

std::vector<std::string> agent_install_commands(std::string_view kind) {
  // The folder is quoted because the user pastes the command into a shell, where a space in the
  // path would split it.
  const std::string prefix =
      "npm install --prefix " + quote_for_shell((data_dir() / "agents").string()) + " ";
  if (kind == "codex")
    return {prefix + "@zed-industries/codex-acp @openai/codex"};
  if (kind == "claude")
    return {prefix + "@zed-industries/claude-agent-acp"};
  return {};
}

std::string missing_agent_message(std::string_view kind, std::string_view program) {
  if (kind == "kimi")
    return "未找到 Kimi CLI：按 " + std::string(kKimiInstallPage) +
           " 的说明安装 Kimi Code CLI（Vantory 以 kimi acp 启动它），或在设置中选择可执行文件";
  std::vector<std::string> commands = agent_install_commands(kind);
  // Kinds without an install command can only be pointed at a program in the settings.
  if (commands.empty())
    return "未找到 " + std::string(program) + "，请在设置中选择可执行文件";
  return "未找到 " + std::string(program) + "。在终端运行 " + commands.front() +
         " 安装，或在设置中选择可执行文件";
}

void find_node_runtime(std::string_view kind, SpawnOptions& process,
                       std::chrono::milliseconds probe_timeout) {
  // Only the name "rig" is recognised here, so the kind is expected to have passed through
  // `normalize_agent_kind`.
  if (kind == "rig" || kind == "kimi")
    return;
  std::vector<std::filesystem::path> candidates;
  // Order is preference: the user's setting, then the tool search, then the codex runtime. A
  // setting that fails its probe does not stop the search, unlike a configured adapter path.
  if (std::optional<std::string> configured = setting_text("agentNodePath"))
    candidates.emplace_back(*configured);
  if (std::optional<std::filesystem::path> found = find_tool_program("node"))
    candidates.push_back(*found);
  candidates.push_back(home_dir() / ".cache" / "codex-runtimes" / "codex-primary-runtime" /
                       "dependencies" / "node" / "bin" / "node");
  for (const std::filesystem::path& candidate : candidates) {
    if (node_probe_accepts(candidate, probe_timeout)) {
      // Appended last, so it outranks an earlier PATH entry when `agent_environment_holds` reads
      // the list from its end.
      process.env.push_back({"PATH", search_path_led_by(candidate.parent_path())});
      return;
    }
  }
}

std::filesystem::path agent_workspace_folder(std::string_view project_id) {
  return data_dir() / "agent-workspaces" / parse_entity_id(project_id);
}

SpawnOptions describe_agent_process(std::string_view kind, const AgentCommand& command,
                                    const std::filesystem::path& workspace,
                                    std::string_view project_id, std::string_view request_id) {
  SpawnOptions process;
  process.program = command.program;
  process.args = command.args;
  process.working_dir = workspace;
  process.input = ChildInput::Pipe;
  process.output = ChildOutput::Pipe;
  process.error = ChildOutput::Pipe;
  process.env = {{"VANTORY_PROJECT", std::string(project_id)},
                 {"VANTORY_AGENT_REQUEST_ID", std::string(request_id)},
                 {"VANTORY_AGENT_KIND", std::string(kind)}};
  // The built-in agent is this program and signs in as it does; a third-party agent gets none of
  // our secrets.
  process.inherit_own_secrets = is_builtin_kind(kind);
  // With the variable absent from our environment, the call below can only yield the copy in the
  // adapters folder. When it is present, nothing is added here.
  if (kind == "codex" && !std::getenv("CODEX_PATH")) {
    if (std::optional<std::filesystem::path> codex = codex_program_for_adapter())
      process.env.push_back({"CODEX_PATH", codex->string()});
  }
  return process;
}

std::optional<std::filesystem::path> codex_program_for_adapter() {
  if (const char* own = std::getenv("CODEX_PATH"); own && *own)
    return std::filesystem::path(own);
  // npm's Linux shim of the Codex command-line program that the adapter drives.
  std::filesystem::path codex = installed_adapters_folder() / "codex";
  if (is_existing_file(codex))
    return codex;
  return std::nullopt;
}

bool agent_environment_holds(const SpawnOptions& process, std::string_view name) {
  // Walks backwards because the last change to a name decides; for A=1 followed by A="" the answer
  // is false. A change without a value counts as not set too.
  for (auto change = process.env.rbegin(); change != process.env.rend(); ++change) {
    if (change->name == name)
      return change->value && !change->value->empty();
  }
  // Checked before our own environment, so a secret we hold is not reported as present in a
  // process that will not receive it.
  if (!process.inherit_own_secrets && is_own_secret_variable(name))
    return false;
  const char* inherited = std::getenv(std::string(name).c_str());
  return inherited && *inherited;
}

void set_cloud_account(CloudAccount account) {
  std::lock_guard lock(g_cloud_mutex);
  g_cloud = std::move(account);
}

bool has_cloud_account() {
  std::lock_guard lock(g_cloud_mutex);
  return g_cloud.base_url && g_cloud.require_login;
}

ModelEndpoint builtin_model_endpoint() {
  // Copied under the lock and called after it is released: the callbacks are foreign code that may
  // take long, and one that came back to `set_cloud_account` would deadlock on this mutex.
  CloudAccount account;
  {
    std::lock_guard lock(g_cloud_mutex);
    account = g_cloud;
  }
  if (!account.base_url || !account.require_login)
    throw Error(std::string(kCloudLoginRequiredMessage));
  std::string base_url = account.base_url();
  // Throws when nobody is signed in at that same base URL, so no endpoint is returned without a
  // login.
  account.require_login(base_url);
  return {base_url + "/api/agent/v1", "vantory-auto"};
}

ChildProcess start_agent_process(const SpawnOptions& process) {
  ChildProcess child;
  try {
    child = ChildProcess::spawn(process);
  } catch (...) {
    rethrow_with_context("启动 ACP 失败");
  }
  // Locked only after the spawn, so a slow start holds up neither other starts nor the final kill.
  std::lock_guard lock(g_agent_groups_mutex);
  // Reaped groups are dropped at each start, which keeps the list from growing with every agent
  // ever run.
  std::erase_if(g_agent_groups, [](const ProcessGroupHandle& group) { return group.reaped(); });
  g_agent_groups.push_back(child.group());
  return child;
}

void kill_agent_process_groups() {
  std::lock_guard lock(g_agent_groups_mutex);
  // A reaped child's handle refuses the kill, so no group id reused by another process is hit.
  for (const ProcessGroupHandle& group : g_agent_groups)
    group.kill();
}

} // namespace vantory
