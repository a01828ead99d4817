// Agent events as they leave a turn: each one becomes an `AgentEvent` object, is appended as an
// "agent" record to the project's event log (event_log.h) and is sent to every window as
// "agent-event". `emit_agent_event` (session_updates.h) numbers an event and hands it to its
// context's sink; `publish_agent_event` is the sink of every context whose events are logged and
// shown. In the command line no window listens, so the log alone takes the event.
//
// An `AgentEvent`, keys in this order: "schemaVersion" 1, "projectId", "requestId", "sessionId",
// "sequence", "elapsedMs", "stage", "message", the caller's extra members (a key already present
// keeps its place and takes the new value), and last "cursor" (the record's cursor, or null) or
// "streamError" (why the log did not take the event). The logged payload has neither of the two.
//
// Threads: a context is used by one thread at a time; publishing blocks on the project check,
// the table of open logs and the log's file work.
#pragma once

#include "agent/session_updates.h"
#include "support/json.h"

#include <chrono>
#include <string>
#include <string_view>

namespace vantory {

// The event `context` would send now, before the log gives it a cursor. "elapsedMs" counts whole
// milliseconds from the context's start to `now` (0 when `now` is earlier). An `extra` that is
// not an object adds nothing.
Json agent_event_payload(
    const AgentEventContext& context, std::string_view stage, std::string_view message,
    const Json& extra,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// The sink of logged contexts: checks that the project loads (skipped while its "project.json"
// is the file an earlier event of the context checked), appends a copy of the event to the
// project's log (attached on first use) and sets "cursor"; when the check, the attach or the
// append fails the event carries "streamError" with the error's text instead, and a failed
// append also sends {"schemaVersion": 1, "type": "stream_error", "message"} to the log's live
// subscribers. Then emits "agent-event". Never fails.
void publish_agent_event(AgentEventContext& context, std::string_view stage,
                         std::string_view message, Json extra);

// The context of a turn: events are numbered from 1, timed from now and published.
AgentEventContext agent_turn_event_context(std::string project_id, std::string request_id);

// The context of an operation outside a turn (`new_agent_event_context`): a fresh request id and
// quiet, so that nothing it does appears in the log or the windows.
AgentEventContext new_agent_event_context(std::string project_id);

} // namespace vantory
