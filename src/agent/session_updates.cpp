/*
 * Turns an agent's session updates into stage events for the context's sink. handle_session_update
 * picks a handler by "sessionUpdate", and the handlers gather reply text, thought text, tool
 * states and the failure title in the shared AgentEventContext. Text chunks wait in pending_chunks
 * to leave joined; other events go through emit_agent_event, which sends waiting text first, so
 * the sink sees the order of arrival. Chunks still waiting when updates pause need a
 * flush_agent_chunks call from outside, at the time agent_chunks_due gives.
 */
#include "agent/session_updates.h"

#include "support/events.h"

namespace vantory {

namespace {

constexpr std::string_view kSkillWarning = "Warning: Skill descriptions were shortened";
constexpr std::string_view kDefaultToolTitle = "执行工具";
constexpr std::string_view kDefaultToolStatus = "pending";

const Json* text_member(const Json& value, std::string_view key) {
  const Json& member = json_member(value, key);
  return member.is_string() ? &member : nullptr;
}

// The cap is tested before the append and a chunk is never cut, so the text can end past it: with
// a cap of 10, 9 bytes plus a chunk of 5 give 14, and later chunks are ignored.
void append_within_cap(std::string& text, std::string_view chunk, std::size_t cap) {
  if (text.size() < cap)
    text.append(chunk);
}

void deliver(AgentEventContext& context, std::string_view stage, std::string_view message,
             Json extra) {
  // Advances before the call and without a sink too, so the sink sees this event's own number in
  // the context.
  ++context.sequence;
  if (context.sink)
    context.sink(context, stage, message, std::move(extra));
}

// Adds one text chunk to those waiting, sending them when the interval since the last chunk
// event has passed. Chunks of another stage or message go out first: one event never joins texts
// that the log keeps apart.
void add_chunk(AgentEventContext& context, std::string_view stage, std::string_view message,
               const Json& update, const std::string& chunk) {
  // A quiet context queues nothing, though the callers have already added the chunk to the reply
  // or thought text.
  if (context.quiet)
    return;
  std::optional<PendingChunks>& pending = context.pending_chunks;
  if (pending &&
      (pending->stage != stage ||
       !json_equal(json_member(pending->update, "messageId"), json_member(update, "messageId")) ||
       !json_equal(json_member(pending->update, "sessionUpdate"),
                   json_member(update, "sessionUpdate"))))
    flush_agent_chunks(context);
  if (!pending)
    pending = PendingChunks{std::string(stage), std::string(message), Json(), std::string()};
  // The newest update stands for the batch, and flush_agent_chunks puts the joined text into it:
  // "Hel" and "lo" give one event with the delta "Hello" and the second chunk's other members.
  pending->update = update;
  pending->text += chunk;
  // Measured from the last flush, so the first chunk after a long pause goes out at once and only
  // those close behind it wait.
  if (std::chrono::steady_clock::now() - context.last_chunk_event >= kChunkEventInterval)
    flush_agent_chunks(context);
}

void handle_message_chunk(AgentEventContext& context, const Json& update) {
  const Json& content = json_member(update, "content");
  const Json* text = text_member(content, "text");
  if (!text) {
    emit_agent_event(context, "running", "收到媒体内容",
                     Json::object({{"acp", update}, {"content", content}}));
    return;
  }
  const std::string& chunk = text->get_ref<const std::string&>();
  // Tested before reply_text is touched, so the notice reaches neither the collected reply nor the
  // sink.
  if (chunk.starts_with(kSkillWarning))
    return;
  append_within_cap(context.reply_text, chunk, kReplyTextCap);
  add_chunk(context, "reply", "正在接收回复", update, chunk);
}

void handle_thought_chunk(AgentEventContext& context, const Json& update) {
  const Json& content = json_member(update, "content");
  const Json* text = text_member(content, "text");
  if (!text)
    return;
  const std::string& chunk = text->get_ref<const std::string&>();
  append_within_cap(context.thought_text, chunk, kThoughtTextCap);
  add_chunk(context, "thought", "正在思考", update, chunk);
}

// The tool's result object: the structured result, else the first text item that is JSON.
std::optional<Json> tool_result(const Json& tool) {
  const Json& raw_output = json_member(tool, "rawOutput");
  const Json& structured = json_member(raw_output, "structuredContent");
  if (structured.is_object() && structured.contains("result"))
    return structured["result"];
  const Json& content = json_member(raw_output, "content");
  if (!content.is_array())
    return std::nullopt;
  for (const Json& item : content) {
    const Json* text = text_member(item, "text");
    if (!text)
      continue;
    try {
      // The first text that parses wins, even if it describes no job; later items are then not
      // read.
      return parse_json(text->get_ref<const std::string&>());
    } catch (...) {
      // Not JSON: look at the next item.
    }
  }
  return std::nullopt;
}

void handle_tool_update(AgentEventContext& context, const Json& update) {
  const Json* id_member = text_member(update, "toolCallId");
  if (!id_member)
    return;
  const std::string& id = id_member->get_ref<const std::string&>();
  auto [position, created] = context.tool_states.try_emplace(id);
  Json& state = position->second;
  if (created)
    state = Json::object({{"toolCallId", id},
                          {"title", std::string(kDefaultToolTitle)},
                          {"status", std::string(kDefaultToolStatus)}});
  // A null leaves the earlier value in place: after the title "Cut", an update with a null title
  // and the status "completed" keeps "Cut" and changes only the status.
  for (const auto& [key, value] : update.items()) {
    if (!value.is_null())
      state[key] = value;
  }

  // Derived members go into a copy, so toolName and jobId are worked out for each event and not
  // written back to the merged state.
  Json tool = state;
  if (tool.contains("name"))
    tool["toolName"] = tool["name"];
  else if (const Json& meta = json_member(tool, "_meta");
           meta.is_object() && meta.contains("ai.vantory/toolName"))
    tool["toolName"] = meta["ai.vantory/toolName"];
  else
    tool["toolName"] = nullptr;
  if (std::optional<Json> result = tool_result(tool)) {
    // A result counts as a job only with text in all of "id", "kind" and "status"; otherwise no
    // jobId is set here.
    const Json* job_id = text_member(*result, "id");
    if (text_member(*result, "kind") && text_member(*result, "status") && job_id)
      tool["jobId"] = *job_id;
  }

  const Json* title_member = text_member(tool, "title");
  const Json* status_member = text_member(tool, "status");
  // Title and status are copied because their pointers lead into `tool`, which is moved away
  // below.
  std::string title =
      title_member ? title_member->get<std::string>() : std::string(kDefaultToolTitle);
  std::string status =
      status_member ? status_member->get<std::string>() : std::string(kDefaultToolStatus);
  // Goes straight to the interface, so it is sent even when the context is quiet, and for failed
  // tools as well as completed ones.
  if (status == "completed" || status == "failed")
    emit_to_ui("project-changed", Json::object({{"projectId", context.project_id}}));
  Json extra = Json::object({{"toolCallId", id},
                             {"toolStatus", status},
                             {"toolTitle", title},
                             {"content", json_member(tool, "content")},
                             {"rawInput", json_member(tool, "rawInput")},
                             {"rawOutput", json_member(tool, "rawOutput")}});
  extra["tool"] = std::move(tool);
  extra["acp"] = update;
  emit_agent_event(context, "running", title + " · " + status, std::move(extra));
}

// The session failure under "_meta" → "jetbrains" → "air" → "sessionFailure", when present
// (a null value counts as present).
const Json* session_failure(const Json& update) {
  const Json* node = &update;
  for (std::string_view key : {"_meta", "jetbrains", "air"}) {
    node = &json_member(*node, key);
    if (!node->is_object())
      return nullptr;
  }
  auto found = node->find("sessionFailure");
  return found == node->end() ? nullptr : &*found;
}

void handle_session_info(AgentEventContext& context, const Json& update, const Json& failure) {
  const Json* severity = text_member(failure, "severity");
  // An error stores its title, or clears the stored one if it has none. A null failure clears it
  // too; other severities leave it alone.
  if (severity && *severity == "error") {
    const Json* title = text_member(failure, "title");
    context.failure_title =
        title ? std::optional<std::string>(title->get<std::string>()) : std::nullopt;
  } else if (failure.is_null()) {
    context.failure_title.reset();
  }
  emit_agent_event(context, "running", "收到 Agent 诊断",
                   Json::object({{"diagnostic", failure}, {"acp", update}}));
}

} // namespace

void emit_agent_event(AgentEventContext& context, std::string_view stage, std::string_view message,
                      Json extra) {
  if (context.quiet)
    return;
  // Waiting text arrived before this event and must leave first, or a tool event would overtake
  // the reply that preceded it.
  flush_agent_chunks(context);
  deliver(context, stage, message, std::move(extra));
}

void flush_agent_chunks(AgentEventContext& context) {
  if (!context.pending_chunks)
    return;
  PendingChunks pending = std::move(*context.pending_chunks);
  context.pending_chunks.reset();
  context.last_chunk_event = std::chrono::steady_clock::now();
  // Copied before the update is moved from. Its own text is just the last chunk, so the whole
  // batch replaces it.
  Json content = json_member(pending.update, "content");
  content["text"] = pending.text;
  Json update = std::move(pending.update);
  update["content"] = content;
  deliver(context, pending.stage, pending.message,
          Json::object({{"delta", std::move(pending.text)},
                        {"acp", std::move(update)},
                        {"content", std::move(content)}}));
}

std::optional<std::chrono::steady_clock::time_point>
agent_chunks_due(const AgentEventContext& context) {
  if (!context.pending_chunks)
    return std::nullopt;
  // May already lie in the past, which means the chunks are due now.
  return context.last_chunk_event + kChunkEventInterval;
}

void handle_session_update(AgentEventContext& context, const Json& update) {
  // Replayed updates bypass the handlers, so old messages add nothing to the reply text, tool
  // states or failure title.
  if (context.history_replay) {
    emit_agent_event(context, "history", "正在恢复历史消息",
                     Json::object({{"replay", true}, {"acp", update}}));
    return;
  }
  const Json* kind_member = text_member(update, "sessionUpdate");
  const std::string kind = kind_member ? kind_member->get<std::string>() : std::string();
  if (kind == "agent_message_chunk")
    return handle_message_chunk(context, update);
  if (kind == "agent_thought_chunk")
    return handle_thought_chunk(context, update);
  if (kind == "tool_call" || kind == "tool_call_update")
    return handle_tool_update(context, update);
  if (kind == "plan")
    return emit_agent_event(
        context, "running", "更新执行计划",
        Json::object({{"plan", json_member(update, "entries")}, {"acp", update}}));
  if (kind == "config_option_update")
    return emit_agent_event(
        context, "running", "更新 Agent 配置",
        Json::object({{"configOptions", json_member(update, "configOptions")}, {"acp", update}}));
  if (kind == "session_info_update") {
    // Without a sessionFailure member the update falls through to the general status event.
    if (const Json* failure = session_failure(update))
      return handle_session_info(context, update, *failure);
  }
  emit_agent_event(context, "running", "更新 Agent 状态", Json::object({{"acp", update}}));
}

} // namespace vantory
