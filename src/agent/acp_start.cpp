/*
 * Brings an agent process to a ready session and keeps the small record that lets a later start
 * resume it. start_acp_agent drives the sequence: launch, initialize, session/load or session/new,
 * saved choices re-applied, record written, model sent once more. The helpers before it build
 * request parameters or search the agent's current option list. An answer that carries a
 * configOptions array replaces that list, so later steps judge by the newest values. The identity
 * source is shared by the whole process and has its own mutex.
 */
#include "agent/acp_start.h"

#include "agent/acp_errors.h"
#include "agent/acp_loop.h"
#include "agent/agent_kinds.h"
#include "platform/data_dir.h"
#include "platform/program_discovery.h"
#include "support/args.h"
#include "support/error.h"
#include "support/json_file.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace vantory {

namespace {

constexpr std::string_view kSetConfigMethod = "session/set_config_option";

std::mutex g_identity_mutex; // guards g_identity_source
std::function<Json()> g_identity_source;

// The first option of `options` whose member `key` is the text `value`.
const Json* find_option_by(const Json& options, std::string_view key, std::string_view value) {
  // The pointer returned points into `options` and dangles once that document is replaced. Null
  // means no match, which includes options that are no array.
  if (!options.is_array())
    return nullptr;
  for (const Json& option : options) {
    if (is_text(json_member(option, key), value))
      return &option;
  }
  return nullptr;
}

const Json* find_option(const Json& options, std::string_view id) {
  return find_option_by(options, "id", id);
}

const Json* find_category(const Json& options, std::string_view category) {
  return find_option_by(options, "category", category);
}

// Sort key for saved_choices_in_order. The model goes first because the answer to it may replace
// the option list in which the following choices are looked up. An id the agent does not offer
// ranks last, with the other categories.
int choice_rank(const Json& options, std::string_view id) {
  const Json* option = find_option(options, id);
  if (!option)
    return 2;
  const Json& category = json_member(*option, "category");
  if (is_text(category, "model"))
    return 0;
  if (is_text(category, "thought_level"))
    return 1;
  return 2;
}

// The (config id, value) pairs of `selected` whose value is a text, stably sorted by the
// category of their option: "model", then "thought_level", then the rest.
std::vector<std::pair<std::string, std::string>> saved_choices_in_order(const Json& selected,
                                                                        const Json& options) {
  std::vector<std::pair<std::string, std::string>> choices;
  for (const auto& [id, value] : selected.items()) {
    // A value that is no text is only left out of the sending; it stays in `selected` and is
    // written back to the record.
    if (value.is_string())
      choices.emplace_back(id, value.get<std::string>());
  }
  // With "fast-mode" (another category), "effort" (thought_level) and "model" saved, the ranks are
  // 2, 1 and 0, so they are sent as model, effort, fast-mode. Equal ranks keep the order they had
  // in the record.
  std::stable_sort(choices.begin(), choices.end(), [&](const auto& left, const auto& right) {
    return choice_rank(options, left.first) < choice_rank(options, right.first);
  });
  return choices;
}

// Whether the option already has the saved value. Switches report a boolean "currentValue" while
// the choice is saved as the text "on" or "off".
bool option_holds_value(const Json& option, std::string_view value) {
  const Json& current = json_member(option, "currentValue");
  // A current value of true matches the saved "on", so nothing is sent; against a saved "off" the
  // choice is sent again.
  if (current.is_boolean())
    return value == (current.get<bool>() ? "on" : "off");
  return is_text(current, value);
}

// An answer without an option array leaves the known list in place, since it says nothing about
// the options.
void take_config_options(AcpConnection& connection, const Json& result) {
  const Json& options = json_member(result, "configOptions");
  if (options.is_array())
    connection.config_options = options;
}

// The session id is read from the connection, so a session must be loaded or opened before this is
// called.
Json set_config_params(const AcpConnection& connection, std::string_view id,
                       std::string_view value) {
  Json params = Json::object();
  params["sessionId"] = connection.session_id;
  params["configId"] = std::string(id);
  params["value"] = std::string(value);
  return params;
}

Json initialize_params() {
  Json air = Json::object();
  air["version"] = std::uint64_t{1};
  air["capabilities"] = Json::array({"sessionFailure"});
  Json capabilities = Json::object();
  // ACP keeps "_meta" for extensions, so an agent that does not know this entry can ignore it.
  capabilities["_meta"] = Json::object({{"jetbrains", Json::object({{"air", std::move(air)}})}});
  Json client_info = Json::object();
  client_info["name"] = "vantory";
  client_info["version"] = VANTORY_VERSION;
  Json params = Json::object();
  params["protocolVersion"] = kAcpProtocolVersion;
  params["clientCapabilities"] = std::move(capabilities);
  params["clientInfo"] = std::move(client_info);
  return params;
}

Json env_entry(std::string_view name, std::string value) {
  Json entry = Json::object();
  entry["name"] = std::string(name);
  entry["value"] = std::move(value);
  return entry;
}

// The one MCP server the agent gets: this executable serving the project's tools.
Json project_mcp_servers(const std::filesystem::path& executable, std::string_view project_id,
                         std::string_view request_id, std::string_view kind) {
  Json server = Json::object();
  // For project "0123456789abcdef" the name is "vantory_project_01234567"; the full id still
  // reaches the server through its arguments.
  server["name"] = "vantory_project_" + project_short_id(project_id);
  server["command"] = executable.string();
  server["args"] = Json::array({"mcp", "--project", std::string(project_id)});
  // The server is started by the agent, not by this process, so the data folder, request and kind
  // are handed over explicitly.
  server["env"] = Json::array({env_entry("VANTORY_HOME", data_dir().string()),
                               env_entry("VANTORY_AGENT_REQUEST_ID", std::string(request_id)),
                               env_entry("VANTORY_AGENT_KIND", std::string(kind))});
  return Json::array({std::move(server)});
}

// Serves both ways to a session: session/load passes the saved id, session/new passes none and
// gets its id from the answer.
Json session_params(std::optional<std::string_view> session_id,
                    const std::filesystem::path& workspace, const Json& mcp_servers) {
  Json params = Json::object();
  if (session_id)
    params["sessionId"] = std::string(*session_id);
  params["cwd"] = workspace.string();
  params["mcpServers"] = mcp_servers;
  return params;
}

// A damaged record thus costs the saved session and choices but not the start, which writes a new
// record at its end.
std::optional<Json> read_session_record(const std::filesystem::path& path) {
  try {
    return read_json_file(path);
  } catch (const std::exception&) {
    // A record that cannot be read is no record.
    return std::nullopt;
  }
}

// Re-sends the saved choices that differ from the agent's values. A choice the agent refuses
// (it answers with an error and is still there) is dropped from `selected`, so that one stale
// choice cannot keep every later start, and the configuration operation that would repair it,
// from working.
void restore_saved_choices(AcpConnection& connection, AgentEventContext& context,
                           const CancelReceiver& cancel, Json& selected) {
  // The loop runs over a copy of the choices, so erasing from `selected` and replacing the
  // connection's options inside it is harmless.
  for (const auto& [id, value] : saved_choices_in_order(selected, connection.config_options)) {
    // Looked up anew for each choice because the previous answer may have replaced the list. A
    // choice the agent does not offer now is skipped but kept in `selected`, so it can apply again
    // later.
    const Json* option = find_option(connection.config_options, id);
    if (!option || option_holds_value(*option, value))
      continue;
    try {
      Json result = send_acp_request(connection, context, cancel, kSetConfigMethod,
                                     set_config_params(connection, id, value));
      take_config_options(connection, result);
    } catch (const AcpErrorResponse&) {
      // An error on an unusable connection or after a stop is no verdict on the value, so the
      // start fails and the choice is not dropped.
      if (!connection.usable() || cancel.has_changed())
        rethrow_with_context("恢复 Agent 配置 " + id + " 失败");
      selected.erase(id);
    } catch (...) {
      rethrow_with_context("恢复 Agent 配置 " + id + " 失败");
    }
  }
}

// "session/new"; an agent that refuses it for want of a sign-in is signed in once with a method
// whose variable its environment holds ("authenticate"), and asked again.
Json open_new_session(AcpConnection& connection, AgentEventContext& context,
                      const CancelReceiver& cancel, std::string_view kind,
                      const SpawnOptions& process, const Json& params) {
  // `params` is only read, because the same parameters may be sent twice. The second attempt
  // stands outside the first handler and has its own, so a repeated refusal is reworded and not
  // retried.
  try {
    return send_acp_request(connection, context, cancel, "session/new", params);
  } catch (const AcpErrorResponse& refused) {
    auto send = [&](std::string_view method, Json sign_in) {
      send_acp_request(connection, context, cancel, method, std::move(sign_in));
    };
    if (!sign_in_from_environment(refused, kind, connection.auth_methods, process, send))
      throw readable_acp_error(refused, kind, connection);
  }
  try {
    return send_acp_request(connection, context, cancel, "session/new", params);
  } catch (const AcpErrorResponse& refused) {
    throw readable_acp_error(refused, kind, connection);
  }
}

} // namespace

void set_builtin_agent_identity_source(std::function<Json()> source) {
  std::lock_guard lock(g_identity_mutex);
  g_identity_source = std::move(source);
}

bool has_builtin_agent_identity_source() {
  std::lock_guard lock(g_identity_mutex);
  return static_cast<bool>(g_identity_source);
}

Json agent_identity(std::string_view kind) {
  if (kind == "rig") {
    std::function<Json()> source;
    {
      // The source is copied under the lock and called after it is released. A slow source then
      // holds up nobody, and one that calls back into these functions does not deadlock on the
      // mutex.
      std::lock_guard lock(g_identity_mutex);
      source = g_identity_source;
    }
    if (source)
      return source();
  }
  Json identity = Json::object();
  identity["runtime"] = std::string(kind);
  // Part of the compared identity: changing this number makes each record saved with the old one
  // count as absent, losing its session and choices.
  identity["mcpVersion"] = std::uint64_t{2};
  return identity;
}

std::optional<std::string> read_session_id(const std::optional<Json>& record) {
  if (!record)
    return std::nullopt;
  const Json& id = json_member(*record, "sessionId");
  if (!id.is_string())
    return std::nullopt;
  return id.get<std::string>();
}

std::optional<Json> match_session_identity(const std::optional<Json>& record,
                                           const Json& identity) {
  if (!record || !json_equal(json_member(*record, "identity"), identity))
    return std::nullopt;
  return record;
}

std::string project_short_id(std::string_view project_id) {
  // substr clips the count, so an id shorter than 8 bytes is used whole.
  return std::string(project_id.substr(0, 8));
}

void set_acp_config_option(AcpConnection& connection, AgentEventContext& context,
                           const CancelReceiver& cancel) {
  const Json& options = connection.config_options;
  // The value sent below is the one the agent already reports, so what the request can bring is a
  // new option list. With a thought_level option already listed it is skipped.
  if (find_category(options, "thought_level"))
    return;
  const Json* model = find_category(options, "model");
  if (!model)
    return;
  const Json& id = json_member(*model, "id");
  const Json& value = json_member(*model, "currentValue");
  if (!id.is_string() || !value.is_string())
    return;
  // Copies the id and value out before sending: `model`, `id` and `value` point into
  // config_options, which the answer may replace.
  Json params = set_config_params(connection, id.get_ref<const std::string&>(),
                                  value.get_ref<const std::string&>());
  try {
    take_config_options(connection,
                        send_acp_request(connection, context, cancel, kSetConfigMethod, params));
  } catch (const std::exception&) {
    // The agent keeps its model as it is.
  }
}

AcpConnection start_acp_agent(std::string_view project_id, std::string_view kind,
                              std::string_view request_id, std::optional<std::string_view> prompt,
                              AgentEventContext& context, const CancelReceiver& cancel,
                              const AcpTimeouts& timeouts) {
  emit_agent_event(context, "starting", kind == "rig" ? "正在启动 Agent" : "正在连接 ACP Agent",
                   Json::object({{"prompt", prompt ? Json(std::string(*prompt)) : Json()}}));
  AgentCommand command = resolve_agent_command(kind);
  std::filesystem::path workspace = agent_workspace_folder(project_id);
  // A folder that already exists is no error here, so repeated starts reuse it.
  std::error_code created;
  std::filesystem::create_directories(workspace, created);
  if (created)
    throw system_error(created.value());
  SpawnOptions process = describe_agent_process(kind, command, workspace, project_id, request_id);
  // The result is dropped; an exception from this call ends the start before any process is
  // launched.
  if (kind == "rig")
    builtin_model_endpoint();
  find_node_runtime(kind, process);
  AcpConnection connection(start_agent_process(process), timeouts);
  connection.program = command.program;

  Json initialized =
      send_acp_request(connection, context, cancel, "initialize", initialize_params());
  // Must pass before any session request, as the messages that follow assume this protocol
  // version.
  check_acp_protocol_version(initialized);
  const Json& auth_methods = json_member(initialized, "authMethods");
  // Kept on the connection because open_new_session needs the methods if session/new is refused.
  if (auth_methods.is_array())
    connection.auth_methods = auth_methods;
  Json mcp_servers = project_mcp_servers(current_executable_path(), project_id, request_id, kind);
  Json identity = agent_identity(kind);
  // One record per kind, such as "codex-session.json", so agents of one project do not overwrite
  // each other's. save_config_selection builds the same name, and the two must stay in step.
  std::filesystem::path record_path = workspace / (std::string(kind) + "-session.json");
  std::optional<Json> record = match_session_identity(read_session_record(record_path), identity);
  // The choices are taken apart from the session id, so they are re-applied even when the old
  // session cannot be loaded. A record of another identity gives neither.
  Json selected = Json::object();
  if (record && json_member(*record, "selectedConfig").is_object())
    selected = (*record)["selectedConfig"];

  bool loaded = false;
  std::optional<std::string> saved_id = read_session_id(record);
  const Json& load_session =
      json_member(json_member(initialized, "agentCapabilities"), "loadSession");
  if (load_session.is_boolean() && load_session.get<bool>() && saved_id) {
    // Set before the request is sent: ACP agents replay the conversation as updates before they
    // answer session/load, and those must already be matched to the session and marked as history.
    connection.session_id = *saved_id;
    context.session_id = *saved_id;
    context.history_replay = true;
    emit_agent_event(context, "reconnecting", "正在恢复项目对话");
    try {
      Json result = send_acp_request(connection, context, cancel, "session/load",
                                     session_params(*saved_id, workspace, mcp_servers));
      take_config_options(connection, result);
      loaded = true;
    } catch (...) {
      // Cleared before the possible rethrow, because the context belongs to the caller and
      // outlives this failure.
      context.history_replay = false;
      if (cancel.has_changed())
        throw;
      // Drops what the failed load left behind, so the session opened below starts without the old
      // id, options or replayed messages. The event then tells the listener to clear history
      // already shown.
      connection.session_id.clear();
      connection.config_options = Json::array();
      connection.load_replay.clear();
      emit_agent_event(context, "reconnecting", "原会话无法恢复，正在创建新会话",
                       Json::object({{"resetHistory", true}}));
    }
    context.history_replay = false;
  }
  if (!loaded) {
    Json result = open_new_session(connection, context, cancel, kind, process,
                                   session_params(std::nullopt, workspace, mcp_servers));
    connection.session_id = required_str_arg(result, "sessionId");
    const Json& options = json_member(result, "configOptions");
    // Unlike take_config_options, a missing array empties the list, because a new session must not
    // inherit earlier options.
    connection.config_options = options.is_array() ? options : Json::array();
    connection.fresh_session = true;
  }

  // Runs before the record is built, since it removes refused choices from `selected`. If it
  // throws, the write below is not reached and the old record stays.
  restore_saved_choices(connection, context, cancel, selected);
  Json saved = Json::object();
  saved["sessionId"] = connection.session_id;
  saved["identity"] = std::move(identity);
  saved["selectedConfig"] = std::move(selected);
  write_json_atomic(record_path, saved);

  // Comes after the write and leaves the record alone, so its outcome cannot affect what the next
  // start restores.
  set_acp_config_option(connection, context, cancel);
  // A newly opened session's id reaches the context here, in time for the "ready" event.
  context.session_id = connection.session_id;
  emit_agent_event(context, "ready", "对话已连接，正在处理请求");
  return connection;
}

Json summarize_project_assets(const Json& project) {
  Json summary = Json::array();
  const Json& assets = json_member(project, "assets");
  if (!assets.is_array())
    return summary;
  for (const Json& asset : assets) {
    Json entry = Json::object();
    // All four keys are written for each asset: {"id": "a"} gives "a" and three nulls, so readers
    // need not test for a missing key.
    for (std::string_view key : {"id", "name", "type", "duration"})
      entry[std::string(key)] = json_member(asset, key);
    summary.push_back(std::move(entry));
  }
  return summary;
}

} // namespace vantory
