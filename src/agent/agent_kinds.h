// The agent kinds and how each is launched: which program with which arguments, where that
// program is looked for, how a Node runtime is found for the adapters that run on Node, and
// the working folder and environment of the agent process.
//
// | kind   | program          | arguments | setting       | then tried                     |
// | rig    | this executable  | acp       |               |                                |
// | codex  | codex-acp        |           | codexAcpPath  | <adapters>, the tool search    |
// | claude | claude-agent-acp |           | claudeAcpPath | <adapters>, the tool search    |
// | kimi   | kimi             | acp       | kimiPath      | <home>/.kimi-code/bin, <adapters>, |
// |        |                  |           |               | the tool search                |
//
// <adapters> is <data>/agents/node_modules/.bin, where a user installs adapters for Vantory.
// "builtin" and "goose" launch like "rig". Kind keys are compared byte for byte.
//
// Threads: every function may be called from any thread; nothing is cached, so a changed
// setting applies to the next start.
#pragma once

#include "support/process.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// The other names of the built-in agent, "builtin" and "goose", become "rig"; every other text
// is returned as it is. Every session path (connection keys, records, the "starting" message,
// the identity) works on the result.
std::string normalize_agent_kind(std::string_view kind);

// What a kind launches.
struct AgentCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
};

// The program and arguments of `kind`. Reads the settings at every call and starts nothing.
// Fails with "不支持的 Agent" for a kind not in the table, "配置的 ACP 程序不存在" when the kind's
// setting names a path that is missing or a folder, "未找到 {program}，请在设置中选择可执行文件"
// when no candidate exists, or the system's error when this executable cannot be located.
AgentCommand resolve_agent_command(std::string_view kind);

// How long one Node runtime probe may run.
inline constexpr std::chrono::milliseconds kNodeProbeTimeout{2'000};

// For every kind but "rig" and "kimi": probes the Node candidates ("agentNodePath", the tool
// search for "node", the codex runtime under the home folder) with "--version", each for at
// most `probe_timeout` (a probe still running then is killed with its children), and puts the
// folder of the first that exits with code 0 in front of the agent's PATH. When none does, the
// agent keeps the inherited PATH. Fails only when the new PATH cannot be joined.
void find_node_runtime(std::string_view kind, SpawnOptions& process,
                       std::chrono::milliseconds probe_timeout = kNodeProbeTimeout);

// A project's agent workspace, <data>/agent-workspaces/<projectId>: the agent's working folder,
// home of its session records and of the project's event log. Fails with "无效的项目或任务 ID"
// for an id that is not a UUID, which keeps an outside id from naming another folder.
std::filesystem::path agent_workspace_folder(std::string_view project_id);

// The agent process for a start: the command in the workspace folder, all three streams piped,
// with "VANTORY_PROJECT", "VANTORY_AGENT_REQUEST_ID", "VANTORY_AGENT_KIND" (the kind as the
// caller gave it) and, for "codex", "CODEX_PATH" when our environment has none and
// <data>/agents/node_modules/.bin/codex exists.
SpawnOptions describe_agent_process(std::string_view kind, const AgentCommand& command,
                                    const std::filesystem::path& workspace,
                                    std::string_view project_id, std::string_view request_id);

// The terminal commands that install the adapter of `kind` where Vantory looks for it, the
// data folder's "agents" written out and quoted: for "codex" the adapter with the Codex program it
// drives, for "claude" the adapter; none for other kinds (Kimi brings its own installer).
std::vector<std::string> agent_install_commands(std::string_view kind);

// Where Kimi Code CLI, which speaks the protocol itself as "kimi acp", tells how to install it.
inline constexpr std::string_view kKimiInstallPage = "https://github.com/MoonshotAI/kimi-code";

// What a start of `kind` says when its program is not found: "未找到 {program}。在终端运行
// {command} 安装，或在设置中选择可执行文件" for the adapters, Kimi's way to install and "kimi acp"
// for "kimi".
std::string missing_agent_message(std::string_view kind, std::string_view program);

// The Codex command-line program the Codex adapter is handed as "CODEX_PATH": ours when our
// environment has one, else <data>/agents/node_modules/.bin/codex when it exists; none when the
// adapter finds its own.
std::optional<std::filesystem::path> codex_program_for_adapter();

// Whether the environment of the agent process `process` would hold the variable `name`, not
// empty: set for it, or ours when the process inherits it (Vantory's own secrets reach only the
// built-in agent).
bool agent_environment_holds(const SpawnOptions& process, std::string_view name);

// The built-in agent's model service, an OpenAI-compatible chat-completions endpoint.
struct ModelEndpoint {
  std::string endpoint;
  std::string model;
};

// What the built-in agent's endpoint needs of the cloud account: the validated base URL
// (`cloud_base_url`) and the check that someone is signed in there (`require_cloud_login`,
// whose credential is dropped at once); each throws its own error. The cloud services install
// them. Until they do, nobody can be signed in.
struct CloudAccount {
  std::function<std::string()> base_url;
  std::function<void(const std::string& base_url)> require_login;
};
void set_cloud_account(CloudAccount account);
// Whether a role has installed the cloud account.
bool has_cloud_account();

// The message of a start without a cloud sign-in.
inline constexpr std::string_view kCloudLoginRequiredMessage = "请先登录 Vantory 账户";

// The cloud base URL followed by "/api/agent/v1", and the model "vantory-auto". Fails with the
// cloud account's errors, or `kCloudLoginRequiredMessage` while none is installed.
ModelEndpoint builtin_model_endpoint();

// Starts a described agent process (in a process group of its own), or fails with
// "启动 ACP 失败" over the system's error. The group is remembered for
// `kill_agent_process_groups`.
ChildProcess start_agent_process(const SpawnOptions& process);

// Kills the process group of every agent started so far that has not been reaped: the agents and
// whatever they started, wherever their connections are (in a turn, in the cache, or abandoned
// by a command that did not end). The program's last step on its way out. Never fails.
void kill_agent_process_groups();

} // namespace vantory
