/*
 * Builds an agent event, logs it and shows it. `publish_agent_event` makes the payload, has
 * `log_event` check the project and append to its log, and then emits the event whether or not
 * logging worked. The context carries the state between events: ids, sequence, start time, and the
 * identity of the project file last seen to load.
 */
#include "agent/agent_events.h"

#include "agent/event_log.h"
#include "store/project.h"
#include "support/error.h"
#include "support/events.h"
#include "support/uuid.h"

namespace vantory {

namespace {

// Every event of a turn loads the project only to learn that it still exists; while its file is
// the one an earlier event saw load, the answer is the same.
void check_project(AgentEventContext& context) {
  // Read before the project is loaded: if the file is replaced meanwhile, the older identity is
  // remembered and the next event checks again.
  std::optional<FileIdentity> identity =
      regular_file_identity(project_dir(context.project_id) / kProjectFileName);
  if (identity && context.checked_project_file == identity)
    return;
  // Cleared first, so a failed load leaves no identity behind that would let a later event skip
  // the check.
  context.checked_project_file.reset();
  read_project(context.project_id);
  context.checked_project_file = identity;
}

// Appends the event to the project's log and returns the record's cursor (null without one).
Json log_event(AgentEventContext& context, const Json& payload) {
  check_project(context);
  UiStreamTable::Access stream = ui_stream_table().open(ui_stream_folder(context.project_id));
  try {
    Json record = append_stream_event(*stream, "agent", payload);
    return json_member(record, "cursor");
  } catch (const std::exception& error) {
    stream->sender.send(stream_error_message(error.what()));
    throw;
  }
}

} // namespace

Json agent_event_payload(const AgentEventContext& context, std::string_view stage,
                         std::string_view message, const Json& extra,
                         std::chrono::steady_clock::time_point now) {
  // Stays 0 when `now` is not after the start, since a negative count would turn into a huge
  // unsigned number. A span of 1500.9 ms gives 1500.
  std::uint64_t elapsed_ms = 0;
  if (now > context.started)
    elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - context.started).count());
  Json event = Json::object();
  event["schemaVersion"] = std::uint64_t{1};
  event["projectId"] = context.project_id;
  event["requestId"] = context.request_id;
  event["sessionId"] = context.session_id;
  event["sequence"] = context.sequence;
  event["elapsedMs"] = elapsed_ms;
  event["stage"] = std::string(stage);
  event["message"] = std::string(message);
  if (extra.is_object()) {
    for (const auto& [key, value] : extra.items())
      event[key] = value;
  }
  return event;
}

void publish_agent_event(AgentEventContext& context, std::string_view stage,
                         std::string_view message, Json extra) {
  Json event = agent_event_payload(context, stage, message, extra);
  try {
    // The right side is evaluated first, so the logged payload has no "cursor" yet, and a throw
    // leaves the key out of the event altogether.
    event["cursor"] = log_event(context, event);
  } catch (const std::exception& error) {
    event["streamError"] = error.what();
  }
  emit_to_ui("agent-event", event);
}

AgentEventContext agent_turn_event_context(std::string project_id, std::string request_id) {
  AgentEventContext context;
  context.project_id = std::move(project_id);
  context.request_id = std::move(request_id);
  context.sink = publish_agent_event;
  return context;
}

AgentEventContext new_agent_event_context(std::string project_id) {
  AgentEventContext context = agent_turn_event_context(std::move(project_id), new_uuid());
  context.quiet = true;
  return context;
}

} // namespace vantory
