/*
 * Lists and changes an agent's configuration options outside a turn, and stores the chosen values
 * in the session record from which the next start restores them. Both operations hold the
 * project's session slot throughout, take the cached connection or start one, and hand it back
 * with keep_agent_connection. A change goes to the agent first, and the record is then rewritten
 * from the option list in its answer. It therefore stores what the agent reports, not what the
 * caller asked for.
 */
#include "agent/agent_config.h"

#include "agent/acp_errors.h"
#include "agent/acp_loop.h"
#include "agent/acp_start.h"
#include "agent/agent_connections.h"
#include "agent/agent_events.h"
#include "agent/agent_kinds.h"
#include "support/error.h"
#include "support/json_file.h"

#include <optional>
#include <string>

namespace vantory {

namespace {

// The operation's connection, taken from the cache or started, with what the agent sent meanwhile
// taken in. A failed read drops the connection.
AcpConnection open_config_connection(std::string_view project_id, std::string_view kind,
                                     AgentEventContext& context, const CancelReceiver& cancel,
                                     const AcpTimeouts& timeouts) {
  AcpConnection connection = ensure_acp_connection(project_id, kind, context, cancel, timeouts);
  pump_acp_messages(connection);
  return connection;
}

// Options of other categories last only as long as their session, apart from the codex exception
// in save_config_selection.
bool saved_category(const Json& category) {
  return is_text(category, "mode") || is_text(category, "model") ||
         is_text(category, "thought_level");
}

} // namespace

Json agent_config_options(std::string_view project_id, std::string_view kind,
                          const AcpTimeouts& timeouts) {
  const std::string key = agent_connection_key(project_id, kind);
  // Taken before the cache is touched and declared before the connection, so it is released last,
  // when the connection is already back in the cache or gone.
  AgentSessionGuard slot = lock_agent_session_slot(agent_session_slot(key));
  AgentEventContext context = new_agent_event_context(std::string(project_id));
  CancelReceiver never_cancelled;
  AcpConnection connection =
      open_config_connection(project_id, kind, context, never_cancelled, timeouts);
  set_acp_config_option(connection, context, never_cancelled);
  // Copied before the connection is moved into the cache, after which it must not be read.
  Json options = connection.config_options;
  keep_agent_connection(key, std::move(connection));
  return options;
}

Json set_agent_config_option(std::string_view project_id, std::string_view kind,
                             std::string_view config_id, std::string_view value,
                             const AcpTimeouts& timeouts) {
  // Checked before the slot is taken, so a bad call neither waits nor starts an agent.
  if (config_id.empty())
    throw Error("配置项 ID 不能为空");
  const std::string key = agent_connection_key(project_id, kind);
  AgentSessionGuard slot = lock_agent_session_slot(agent_session_slot(key));
  AgentEventContext context = new_agent_event_context(std::string(project_id));
  CancelReceiver never_cancelled;
  AcpConnection connection =
      open_config_connection(project_id, kind, context, never_cancelled, timeouts);

  // From here on the connection goes back to the cache whatever happens.
  struct KeepConnection {
    // Both members are references, so this guard has to be declared after `key` and `connection`;
    // it is then destroyed before them.
    const std::string& key;
    AcpConnection& connection;
    ~KeepConnection() { keep_agent_connection(key, std::move(connection)); }
  } keep{key, connection};

  Json params = Json::object();
  params["sessionId"] = connection.session_id;
  params["configId"] = std::string(config_id);
  params["value"] = std::string(value);
  Json result;
  try {
    result = send_acp_request(connection, context, never_cancelled, "session/set_config_option",
                              std::move(params));
  } catch (const AcpErrorResponse& refused) {
    throw readable_acp_error(refused, kind, connection);
  }
  const Json& options = json_member(result, "configOptions");
  // Without a list there is nothing reliable to save, so the record stays as it was, even though
  // the agent answered without an error.
  if (!options.is_array())
    throw Error("Agent 未返回更新后的配置项");
  connection.config_options = options;
  save_config_selection(project_id, kind, connection.config_options);
  // The result is copied before the guard's destructor moves the connection away.
  return connection.config_options;
}

void save_config_selection(std::string_view project_id, std::string_view kind,
                           const Json& options) {
  std::filesystem::path path =
      agent_workspace_folder(project_id) / (std::string(kind) + "-session.json");
  // Read first so that the other members, such as the session id and identity, survive the
  // rewrite. A null document starts a new record.
  Json record = read_json_file(path);
  if (!record.is_null() && !record.is_object())
    throw Error("Agent 会话记录无效");

  // Built from nothing on each save, so a choice whose option is no longer listed disappears from
  // the record.
  Json selection = Json::object();
  if (options.is_array()) {
    for (const Json& option : options) {
      if (!option.is_object())
        continue;
      const Json& id = json_member(option, "id");
      if (!id.is_string() || id.get_ref<const std::string&>().empty())
        continue;
      const std::string& id_text = id.get_ref<const std::string&>();
      // For codex, "fast-mode" is saved whatever its category; the same id from another kind needs
      // a saved category.
      if (!saved_category(json_member(option, "category")) &&
          !(kind == "codex" && id_text == "fast-mode"))
        continue;
      const Json& current = json_member(option, "currentValue");
      // A switch at true is stored as "on", the text form option_holds_value compares with at the
      // next start. A value that is neither text nor boolean is left out.
      std::string chosen;
      if (current.is_string())
        chosen = current.get<std::string>();
      else if (current.is_boolean())
        chosen = current.get<bool>() ? "on" : "off";
      else
        continue;
      selection[id_text] = std::move(chosen);
    }
  }
  if (record.is_null())
    record = Json::object();
  record["selectedConfig"] = std::move(selection);
  write_json_atomic(path, record);
}

} // namespace vantory
