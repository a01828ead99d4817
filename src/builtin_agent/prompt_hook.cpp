/*
 * Turns the model loop's events into session updates that are both stored and sent to the client.
 * Text pieces and tool events are built into an update by their own method and leave through
 * `send`, which calls `send_acp_update`; tool events are first recorded in the pending prompt and
 * written out. The session's mutex guards the saved state and is taken anew for each step, so it
 * has to be released before `send` is called. A stop request or an error answers with a halt,
 * which carries the message.
 */
#include "builtin_agent/prompt_hook.h"

#include "support/error.h"

#include <algorithm>
#include <array>

namespace vantory {

namespace {

bool is_agent_text_chunk(const Json& update) {
  return update.is_object() &&
         is_text(json_member(update, "sessionUpdate"), "agent_message_chunk") &&
         is_text(json_member(json_member(update, "content"), "type"), "text");
}

std::string chunk_text(const Json& update) {
  const Json& text = json_member(json_member(update, "content"), "text");
  return text.is_string() ? text.get<std::string>() : std::string();
}

bool one_of(const Json& value, std::initializer_list<std::string_view> names) {
  return value.is_string() && std::any_of(names.begin(), names.end(), [&](std::string_view name) {
           return value.get_ref<const std::string&>() == name;
         });
}

std::optional<std::string> content_block_problem(const Json& block) {
  if (!block.is_object() || !json_member(block, "type").is_string())
    return "content without a type";
  // The check above has shown that the member exists, which indexing a const object requires.
  if (is_text(block["type"], "text") && !json_member(block, "text").is_string())
    return "text content without text";
  return std::nullopt;
}

// Shared by both tool updates. Apart from the id, a member may be absent but must be valid when
// present, so a null "status" is refused.
std::optional<std::string> tool_fields_problem(const Json& update) {
  if (!json_member(update, "toolCallId").is_string())
    return "toolCallId must be a string";
  if (update.contains("status") &&
      !one_of(update["status"], {"pending", "in_progress", "completed", "failed"}))
    return "unknown tool call status";
  if (update.contains("kind") &&
      !one_of(update["kind"], {"read", "edit", "delete", "move", "search", "execute", "think",
                               "fetch", "switch_mode", "other"}))
    return "unknown tool kind";
  if (update.contains("content") && !update["content"].is_array())
    return "tool call content must be a list";
  if (update.contains("title") && !update["title"].is_string())
    return "title must be a string";
  return std::nullopt;
}

} // namespace

std::optional<std::string> session_update_problem(const Json& update) {
  if (!update.is_object())
    return "an update must be an object";
  const Json& kind = json_member(update, "sessionUpdate");
  if (one_of(kind, {"user_message_chunk", "agent_message_chunk", "agent_thought_chunk"}))
    return content_block_problem(json_member(update, "content"));
  if (is_text(kind, "tool_call")) {
    // Only the first announcement must carry a title; a later update may leave it out.
    if (!json_member(update, "title").is_string())
      return "a tool call needs a title";
    return tool_fields_problem(update);
  }
  if (is_text(kind, "tool_call_update"))
    return tool_fields_problem(update);
  if (one_of(kind, {"plan", "available_commands_update", "current_mode_update",
                    "config_option_update", "session_info_update"}))
    return std::nullopt;
  return "unknown sessionUpdate " + to_compact_json(kind);
}

void send_acp_update(AcpAgentConnection& connection, BuiltinSession& session, const Json& update) {
  std::string session_id;
  {
    std::lock_guard lock(session.mutex);
    std::vector<Json>& updates = session.saved.updates;
    // Consecutive text pieces are stored as one chunk: "Hel" and then "lo" are saved as "Hello",
    // while the client still receives "lo" alone. Any other update in between starts a new chunk.
    if (is_agent_text_chunk(update) && !updates.empty() && is_agent_text_chunk(updates.back()))
      updates.back()["content"]["text"] = chunk_text(updates.back()) + chunk_text(update);
    else
      updates.push_back(update);
    // Copied under the lock so that the notification below can go out without holding it.
    session_id = session.session_id;
  }
  Json params = Json::object();
  params["sessionId"] = session_id;
  params["update"] = update;
  // Checked before the notification, so an ill-formed update does not reach the client; `send`
  // turns the error into a halt.
  if (std::optional<std::string> problem = session_update_problem(update))
    throw Error("无效的会话更新：" + *problem);
  connection.notify("session/update", params);
}

// Copies only the named members of the server's reply and leaves absent ones absent. When there is
// no reply, as after a timeout or bad arguments, the given text is wrapped as one text block so
// that readers find "content" either way.
Json tool_raw_output(const ToolOutcome& outcome, const std::string& text) {
  if (outcome.raw_result && outcome.raw_result->is_object()) {
    const Json& result = *outcome.raw_result;
    Json raw = Json::object();
    const Json& content = json_member(result, "content");
    raw["content"] = content.is_array() ? content : Json::array();
    for (const char* name : {"structuredContent", "isError", "_meta"}) {
      if (result.contains(name))
        raw[name] = result[name];
    }
    return raw;
  }
  return Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})}};
}

AgentPromptHook::AgentPromptHook(AcpAgentConnection& connection, BuiltinSession& session,
                                 std::stop_token stop)
    : m_connection(connection), m_session(session), m_stop(std::move(stop)) {}

// The lock is held through the write, so the session cannot change under the same mutex while it
// is saved. The write happens even when no prompt is pending.
void AgentPromptHook::record_tool_update(const Json& update) {
  std::lock_guard lock(m_session.mutex);
  if (m_session.saved.pending)
    m_session.saved.pending->tools.push_back(update);
  write_saved_session(m_session);
}

// Stop is tested again here because the callers may have spent time on a file write since their
// own test.
HookAnswer AgentPromptHook::send(const Json& update) {
  if (m_stop.stop_requested())
    return HookAnswer::halt(kCancelledMessage);
  try {
    send_acp_update(m_connection, m_session, update);
  } catch (const std::exception& error) {
    return HookAnswer::halt(error.what());
  }
  return HookAnswer::proceed();
}

HookAnswer AgentPromptHook::forward_text_delta(const std::string& piece, const std::string&) {
  if (m_stop.stop_requested())
    return HookAnswer::halt(kCancelledMessage);
  {
    // The length is tested before the piece is added, so the text can pass the limit by part of
    // one piece: with a limit of 10, a text of 9 still takes a piece of 5 and ends at 14. Later
    // pieces are no longer stored here but are still sent. The block ends before `send`, which
    // locks the same mutex.
    std::lock_guard lock(m_session.mutex);
    if (m_session.saved.pending && m_session.saved.pending->text.size() < kPendingTextLimit)
      m_session.saved.pending->text += piece;
  }
  Json content = Json::object();
  content["type"] = "text";
  content["text"] = piece;
  Json update = Json::object();
  update["sessionUpdate"] = "agent_message_chunk";
  update["content"] = std::move(content);
  return send(update);
}

HookAnswer AgentPromptHook::announce_tool_call(const std::string& tool, const std::string& call_id,
                                               const std::string& arguments) {
  if (m_stop.stop_requested())
    return HookAnswer::halt(kCancelledMessage);
  Json raw_input = nullptr;
  try {
    raw_input = parse_json(arguments);
  } catch (...) {
    // Arguments that are not JSON are shown as null.
  }
  Json update = Json::object();
  update["sessionUpdate"] = "tool_call";
  update["toolCallId"] = call_id;
  update["title"] = tool;
  update["kind"] = "other";
  update["_meta"] = Json{{"ai.vantory/toolName", tool}};
  update["status"] = "in_progress";
  update["rawInput"] = std::move(raw_input);
  // Recorded and saved before it is sent, so the client does not hear of a call that the saved
  // session lacks. A failed write halts the run with nothing sent.
  try {
    record_tool_update(update);
  } catch (const std::exception& error) {
    return HookAnswer::halt(error.what());
  }
  return send(update);
}

HookAnswer AgentPromptHook::report_tool_result(const std::string& tool, const std::string& call_id,
                                               const ToolOutcome& outcome,
                                               const std::string& text) {
  if (m_stop.stop_requested())
    return HookAnswer::halt(kCancelledMessage);
  Json raw_output = tool_raw_output(outcome, text);
  // Both signs are needed for a full answer: a timeout has `ok` false but no "isError" in its
  // output, whereas "isError" comes from the server's own reply.
  const bool failed = !outcome.ok || is_true(json_member(raw_output, "isError"));
  Json content = Json::array();
  if (const Json& items = json_member(raw_output, "content"); items.is_array()) {
    // Each block is wrapped in the form tool call content takes in an update; the unwrapped blocks
    // remain in "rawOutput".
    for (const Json& item : items)
      content.push_back(Json{{"type", "content"}, {"content", item}});
  }
  Json update = Json::object();
  update["sessionUpdate"] = "tool_call_update";
  update["toolCallId"] = call_id;
  update["title"] = tool;
  update["_meta"] = Json{{"ai.vantory/toolName", tool}};
  update["status"] = failed ? "failed" : "completed";
  // Moved only now, since the status and the content list above were read from it.
  update["rawOutput"] = std::move(raw_output);
  update["content"] = std::move(content);
  try {
    record_tool_update(update);
  } catch (const std::exception& error) {
    return HookAnswer::halt(error.what());
  }
  return send(update);
}

} // namespace vantory
