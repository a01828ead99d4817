// Keeping a project's event log up to date with its job records, and the catch-up the interface
// and the command line read from it: the records after a cursor, or a snapshot of the state.
//
// Every function holds the table of open logs (event_log.h) for its whole duration, so the
// events "job-progress" and "project-changed" of a refresh go out while it is held, in the order
// of the job list. Callable from any thread; each call blocks on file work.
#pragma once

#include "agent/event_log.h"
#include "support/json.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantory {

// Most finished jobs of a project a refresh looks at, newest first. Older finished jobs are
// copied only while the log still shows them running.
inline constexpr std::size_t kRefreshedFinishedJobs = 256;

// Mirrors the project's job records into its log (attaching the log on first use): appends a
// "job" record for each job whose copy differs, emits "job-progress" with it, and for a finished
// job "project-changed" {"projectId"} too. A running record whose process has gone is finished
// as interrupted first. Fails with the job listing's error, `load_project`'s, the attach's,
// "任务列表无效", or the first failed append (the records before it stay).
void open_ui_stream(std::string_view project_id);

// The catch-up of `stream`: {"schemaVersion": 1, "type": "replay", "cursor", "events"} with the
// ring's records after `after_cursor` when the ring still holds all of them and the cursor lies
// between the replay floor and the log's cursor; otherwise {"schemaVersion": 1, "type":
// "snapshot", "cursor", "resyncRequired" (a cursor was given), "snapshot" (the state)}. Called
// with the table locked.
Json stream_catch_up(const UiStream& stream, std::optional<std::uint64_t> after_cursor);

// The catch-up of the project's log (attached on first use). Fails with `load_project`'s error
// or the attach's.
Json agent_snapshot(std::string_view project_id, std::optional<std::uint64_t> after_cursor);

// The "agentSnapshot" operation: `open_ui_stream` of the text "id" (empty when missing), then
// `agent_snapshot` with "afterCursor" when that is a non-negative JSON integer (no cursor for any
// other value).
Json agent_snapshot_operation(const Json& args);

} // namespace vantory
