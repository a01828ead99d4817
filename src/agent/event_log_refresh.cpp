/*
 * Copies changed job records into a project's log and answers catch-up requests from that log. A
 * refresh lists the jobs, locks the stream, appends a record for each copy that differs and then
 * notifies the interface; a catch-up chooses between the ring's records and the whole state. The
 * operation runs both in turn, each taking and releasing the table lock itself, because the mutex
 * is not recursive. Records appended between the two are simply part of the answer.
 */
#include "agent/event_log_refresh.h"

#include "media/jobs.h"
#include "support/error.h"
#include "support/events.h"

#include <limits>
#include <string>

namespace vantory {

namespace {

bool is_running(const Json& job) {
  return json_member(job, "status") == "running";
}

bool belongs_to(const Json& job, std::string_view project_id) {
  return is_text(json_member(job, "projectId"), project_id);
}

// Whether the walk of the job list copies `job`, which belongs to the project. The newest
// finished jobs and every running one take part; an older finished job only when the log
// still shows it running, so that it gets its final record.
bool takes_part(const UiStream& stream, const Json& job, const std::string& id,
                std::size_t& finished_seen) {
  // Running jobs return before the counter, so they use up none of the 256 finished places; the
  // 257th finished job needs a running copy in the log.
  if (is_running(job))
    return true;
  if (++finished_seen <= kRefreshedFinishedJobs)
    return true;
  auto copy = stream.state.jobs.find(id);
  return copy != stream.state.jobs.end() && is_running(copy->second);
}

} // namespace

void open_ui_stream(std::string_view project_id) {
  Json jobs = list_jobs();
  UiStreamTable::Access stream = stream_for_project(project_id);
  if (!jobs.is_array())
    throw Error("任务列表无效");
  std::size_t finished_seen = 0;
  for (Json& job : jobs) {
    if (!belongs_to(job, project_id))
      continue;
    const Json& id_value = json_member(job, "id");
    std::string id = id_value.is_string() ? id_value.get<std::string>() : std::string();
    if (!takes_part(*stream, job, id, finished_seen))
      continue;
    auto copy = stream->state.jobs.find(id);
    if (copy != stream->state.jobs.end() && json_equal(copy->second, job))
      continue;
    // Folding this record in may insert into or erase from the jobs map, so the iterator must not
    // be used afterwards. A failed append throws before either event goes out.
    append_stream_event(*stream, "job", job);
    emit_to_ui("job-progress", job);
    if (!is_running(job))
      emit_to_ui("project-changed", Json{{"projectId", std::string(project_id)}});
  }
}

Json stream_catch_up(const UiStream& stream, std::optional<std::uint64_t> after_cursor) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t cursor = stream.state.cursor;
  std::optional<std::uint64_t> oldest;
  if (!stream.ring.empty())
    oldest = non_negative_integer(json_member(stream.ring.front().record, "cursor"));
  auto saturating_next = [&](std::uint64_t value) {
    return value == kLargest ? kLargest : value + 1;
  };
  // With ring cursors 11 to 15 and a floor of 0, a caller at 10 gets a replay (11 >= 11) and one
  // at 9 a snapshot (10 < 11). With an empty ring and cursor 15, only 15 passes. The floor turns
  // away cursors from before the attach, which may have changed the state without a record.
  if (after_cursor && *after_cursor <= cursor && *after_cursor >= stream.replay_floor &&
      saturating_next(*after_cursor) >= oldest.value_or(saturating_next(cursor))) {
    Json events = Json::array();
    for (const RingRecord& item : stream.ring) {
      auto record_cursor = non_negative_integer(json_member(item.record, "cursor"));
      if (record_cursor && *record_cursor > *after_cursor)
        events.push_back(item.record);
    }
    Json reply = Json::object();
    reply["schemaVersion"] = std::uint64_t{1};
    reply["type"] = "replay";
    reply["cursor"] = cursor;
    reply["events"] = std::move(events);
    return reply;
  }
  Json reply = Json::object();
  reply["schemaVersion"] = std::uint64_t{1};
  reply["type"] = "snapshot";
  reply["cursor"] = cursor;
  reply["resyncRequired"] = after_cursor.has_value();
  reply["snapshot"] = serialize_stream_state(stream.state);
  return reply;
}

Json agent_snapshot(std::string_view project_id, std::optional<std::uint64_t> after_cursor) {
  UiStreamTable::Access stream = stream_for_project(project_id);
  return stream_catch_up(*stream, after_cursor);
}

Json agent_snapshot_operation(const Json& args) {
  const Json& id_value = json_member(args, "id");
  std::string id = id_value.is_string() ? id_value.get<std::string>() : std::string();
  open_ui_stream(id);
  return agent_snapshot(id, non_negative_integer(json_member(args, "afterCursor")));
}

} // namespace vantory
