// The agent operations: the agent list, configuration options, turns, their stop and status,
// permission answers, the event log's catch-up and the tools agents are offered.
#include "agent/agent_config.h"
#include "agent/agent_turn.h"
#include "agent/event_log_refresh.h"
#include "agent/running_agents.h"
#include "mcp/tool_listing.h"
#include "services/hosted_models.h"
#include "shell/operations.h"
#include "store/project.h"
#include "support/args.h"
#include "support/error.h"
#include "support/uuid.h"

namespace vantory {

namespace {

// The tool list's protocol version for the interface.
constexpr std::string_view kCatalogVersion = "2025-11-25";

// Decides which backend serves the two configuration-option operations. Turns don't consult it:
// they pass their agent id on as it came.
enum class AgentClass { Hosted, Acp };

// "rig" is served by the maker's cloud, the external agents over ACP; every other id, the
// built-in agent's other names included, has settings of its own.
AgentClass agent_class(std::string_view agent_id) {
  if (agent_id == "rig")
    return AgentClass::Hosted;
  if (agent_id == "codex" || agent_id == "claude" || agent_id == "kimi")
    return AgentClass::Acp;
  // Reached by "builtin", an empty id or a different spelling such as "Codex", since the
  // comparisons above are exact.
  throw Error("此 Agent 使用独立的模型设置");
}

// The paragraph in front of the user's prompt that names the interface's language.
std::string with_language_preamble(std::string_view ui_locale, std::string_view prompt) {
  // Only exactly "zh" selects Chinese; "zh-CN" or an empty locale gives English. The blank line at
  // the end keeps the instruction apart from the user's own words.
  std::string text = "Interface reply language: ";
  text += ui_locale == "zh" ? "Simplified Chinese" : "English";
  text += ". Use it for explanations unless the user requests another language. Preserve source "
          "captions, media text, names and user content in their original language.\n\n";
  text += prompt;
  return text;
}

} // namespace

Json agents_operation(const OperationCall&) {
  return list_agents();
}

// The loaded project is not used: the load stands first so that a project that fails to load ends
// the call before the agent id is classified or an option is read.
Json agent_config_options_operation(const OperationCall& call) {
  const std::string& agent_id = required_str_arg(call.args, "agentId");
  load_project(call.id);
  if (agent_class(agent_id) == AgentClass::Hosted)
    return hosted_agent_config_options(call.id, std::nullopt);
  return agent_config_options(call.id, agent_id);
}

Json set_agent_config_option_operation(const OperationCall& call) {
  const std::string& agent_id = required_str_arg(call.args, "agentId");
  const std::string& config_id = required_str_arg(call.args, "configId");
  const std::string& value = required_str_arg(call.args, "value");
  load_project(call.id);
  // The hosted branch uses the same function as the read above; a filled change in place of
  // `nullopt` is what makes it a write.
  if (agent_class(agent_id) == AgentClass::Hosted)
    return hosted_agent_config_options(call.id, HostedConfigChange{config_id, value});
  return set_agent_config_option(call.id, agent_id, config_id, value);
}

// Builds the turn from the page's arguments and answers with the turn's own result. An absent
// "history" is handed on as null, not as an empty array.
Json propose_with_agent_operation(const OperationCall& call) {
  AgentTurnRequest request;
  request.project_id = call.id;
  request.prompt = with_language_preamble(call.ui_locale, required_str_arg(call.args, "prompt"));
  request.agent_kind = required_str_arg(call.args, "agent");
  request.history = call.member("history");
  request.request_id = required_str_arg(call.args, "requestId");
  // An explicit null counts as absent, so the request's field stays unset; any other value passes
  // unchecked.
  if (const Json& context = call.member("graphicContext"); !context.is_null())
    request.graphic_context = context;
  // A value that is not a text is ignored instead of failing the turn.
  if (const Json& skill = call.member("skillId"); skill.is_string())
    request.skill_id = skill.get<std::string>();
  return run_agent_turn(request);
}

// A turn from a bare prompt: always the built-in agent, with no earlier messages and no language
// preamble. The caller sends no request id, so a fresh one is made for each call.
Json propose_operation(const OperationCall& call) {
  AgentTurnRequest request;
  request.project_id = call.id;
  request.prompt = required_str_arg(call.args, "prompt");
  request.agent_kind = "builtin";
  request.history = Json::array();
  request.request_id = new_uuid();
  return run_agent_turn(request);
}

// Names the turn to stop by project id, not by request id.
Json cancel_agent_operation(const OperationCall& call) {
  cancel_agent(call.id);
  return nullptr;
}

Json agent_status_operation(const OperationCall& call) {
  return agent_status(call.id);
}

Json agent_tool_catalog_operation(const OperationCall&) {
  return Json::object({{"tools", agent_tool_catalog(kCatalogVersion)}});
}

Json agent_snapshot_dispatch_operation(const OperationCall& call) {
  return agent_snapshot_operation(call.args);
}

Json respond_permission_operation(const OperationCall& call) {
  const std::string& token = required_str_arg(call.args, "token");
  std::optional<std::string> option_id;
  // Without a text here the answer goes out with no option chosen; an empty text still counts as a
  // choice.
  if (const Json& option = call.member("optionId"); option.is_string())
    option_id = option.get<std::string>();
  respond_permission(token, std::move(option_id));
  return nullptr;
}

} // namespace vantory
