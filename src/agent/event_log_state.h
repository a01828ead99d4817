// The state of a project's agent event log: what the assistant panel needs to redraw itself
// after a restart or a lost subscription (the agent runs, the mirrored job records and the open
// permission requests), and the reducer that folds one log record into it.
//
// The reducer is a pure in-memory step: no file, no event, no lock, and it never fails. Its
// callers hold the log exclusively (see event_log.h), so it may run on any thread.
#pragma once

#include "support/json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantory {

// Most runs the state keeps; a record of a new request beyond them drops the oldest run.
inline constexpr std::size_t kMaxStreamRuns = 12;
// A run's `text` takes further deltas only while it is shorter than this many bytes.
inline constexpr std::size_t kMaxRunTextBytes = 512'000;
// Most finished jobs the state keeps; running jobs are never dropped.
inline constexpr std::size_t kMaxFinishedStreamJobs = 256;

// The log's state ("snapshot.json" holds it as of the last compaction).
struct StreamState {
  // Cursor of the last record applied; 0 for a log without records.
  std::uint64_t cursor = 0;
  // One `AgentRun` object per request id, oldest first.
  std::vector<Json> runs;
  // Job id to the latest copy of its job record.
  std::unordered_map<std::string, Json> jobs;
  // Permission token to the open permission request.
  std::unordered_map<std::string, Json> permissions;
};

// Folds one record, normally {"schemaVersion", "cursor", "type" "agent" or "job", "payload"},
// into `state`. Any JSON value is accepted; what does not fit changes at most the cursor.
void apply_stream_record(StreamState& state, const Json& record);

// Ends what a process that has gone left unfinished: runs still "running" become "interrupted",
// with their "pending" and "in_progress" tools, and no permission request stays open.
void interrupt_unfinished_work(StreamState& state);

// {"cursor", "runs", "jobs", "permissions"} in this order; the members of "jobs" and
// "permissions" in no particular order.
Json serialize_stream_state(const StreamState& state);

// The state a "snapshot.json" document describes. "cursor" is required; "runs", "jobs" and
// "permissions" default to empty; other members are ignored. A value of the wrong type fails with
// the reader's message, such as "missing field `cursor`" or "invalid type: sequence, expected
// struct State".
StreamState parse_stream_state(const Json& document);

// The value as an unsigned 64-bit integer when it is a JSON integer that is not negative.
std::optional<std::uint64_t> non_negative_integer(const Json& value);

// True when the text is "complete", "error" or "cancelled", the stages that end an agent turn.
bool is_closing_stage(const Json& stage);

} // namespace vantory
