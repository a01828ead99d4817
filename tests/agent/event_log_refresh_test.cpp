/*
 * Checks how opening a project's event log copies job files into it, and how a client holding an
 * old cursor catches up. Fixture tests get a data directory and a project of their own, save job
 * records to disk and call open_ui_stream, which is expected to append changed jobs to the log and
 * report them to the UI sink. The sink fills m_events and take_events empties it, so a test can
 * compare one refresh at a time. The log itself is read back through stream_for_project, as a
 * cursor, a jobs map or the records in the ring.
 */
#include "agent/event_log_refresh.h"

#include "agent/event_log_test_support.h"
#include "common/test_support.h"
#include "media/jobs.h"
#include "platform/data_dir.h"
#include "store/project.h"
#include "support/events.h"
#include "support/json_file.h"
#include "support/process.h"
#include "support/time.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <mutex>
#include <unistd.h>

namespace vantory {
namespace {

using testing::agent_record;
using testing::error_of;
using testing::ScopedEnv;
using testing::TempDir;

// The payload is kept as a copy, because the sink gets it by reference and the comparison comes
// later.
struct Event {
  std::string name;
  Json payload;
};

class EventLogRefresh : public ::testing::Test {
protected:
  TempDir home;
  // Must stay below home: members are built in declaration order, and this initializer reads
  // home.path().
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  std::string project_id;

  EventLogRefresh() {
    ensure_data_dirs();
    project_id = new_project("对话").at("id").get<std::string>();
    // Set last, so nothing that new_project may report ends up in the first take_events.
    set_ui_event_sink([this](std::string_view name, const Json& payload) {
      std::lock_guard lock(m_mutex);
      m_events.push_back({std::string(name), payload});
    });
  }
  // The sink captures this, so it has to be replaced before m_mutex and m_events are destroyed,
  // which happens after the destructor body.
  ~EventLogRefresh() override { set_ui_event_sink({}); }

  // The events since the last call, as "name payload" lines.
  std::vector<std::string> take_events() {
    // The sink pushes under the same lock, so no event can slip in between the read and the clear
    // and get lost.
    std::lock_guard lock(m_mutex);
    std::vector<std::string> lines;
    for (const Event& event : m_events)
      lines.push_back(event.name + " " + to_compact_json(event.payload));
    m_events.clear();
    return lines;
  }

  // A job record of the test project (or of `owner`), running in this process unless finished,
  // created `created` seconds after the test started: a record older than this process would
  // make its pid look reused.
  Json job(const std::string& status, int created, const std::string& owner = {}) const {
    Json record = Json::object();
    record["id"] = new_uuid();
    record["projectId"] = owner.empty() ? project_id : owner;
    record["kind"] = "export";
    record["status"] = status;
    record["progress"] = std::uint64_t{0};
    record["pid"] = static_cast<std::uint64_t>(::getpid());
    record["createdAt"] = format_rfc3339(m_started + std::chrono::seconds(created));
    return record;
  }
  static void save(const Json& record) {
    write_json_atomic(job_path(record["id"].get<std::string>()), record);
  }

  // Must not copy jobs itself: one test calls it between a save and the next open_ui_stream, and
  // expects the saved change to come after this cursor.
  std::uint64_t log_cursor() {
    auto stream = stream_for_project(project_id);
    return stream->state.cursor;
  }
  Json log_jobs() {
    auto stream = stream_for_project(project_id);
    return serialize_stream_state(stream->state)["jobs"];
  }
  // The job ids of the "job" records appended since `after`, oldest first, as the ring holds
  // them (valid while no compaction came between).
  std::vector<std::string> appended_job_ids(std::uint64_t after) {
    auto stream = stream_for_project(project_id);
    std::vector<std::string> ids;
    for (const RingRecord& item : stream->ring) {
      // The first record of a log has cursor 1, so an after of 0 takes everything in the ring.
      if (item.record["cursor"].get<std::uint64_t>() > after)
        ids.push_back(item.record["payload"]["id"]);
    }
    return ids;
  }

private:
  std::chrono::system_clock::time_point m_started = std::chrono::system_clock::now();
  std::mutex m_mutex; // guards m_events
  std::vector<Event> m_events;
};

TEST_F(EventLogRefresh, AProjectWithoutJobsGetsItsLogAndNoRecord) {
  open_ui_stream(project_id);
  std::filesystem::path folder = ui_stream_folder(project_id);
  EXPECT_EQ(folder, home.path() / "agent-workspaces" / project_id / "ui-stream");
  EXPECT_EQ(testing::names_in(folder),
            (std::vector<std::string>{"events.jsonl", "owner.lock", "snapshot.json"}));
  EXPECT_EQ(log_cursor(), 0u);
  EXPECT_TRUE(take_events().empty());
}

TEST_F(EventLogRefresh, AJobIsCopiedWhenItChangesAndItsEndAnnouncesAProjectChange) {
  Json running = job("running", 1);
  save(running);
  save(job("done", 2, new_uuid())); // another project's job is never copied
  open_ui_stream(project_id);
  // Events are compared as compact text, so number form counts too: the integer progress prints as
  // 0, not 0.0.
  EXPECT_EQ(take_events(), std::vector<std::string>{"job-progress " + to_compact_json(running)});
  EXPECT_EQ(log_cursor(), 1u);

  open_ui_stream(project_id);
  EXPECT_TRUE(take_events().empty()) << "an unchanged job is not copied again";
  EXPECT_EQ(log_cursor(), 1u);

  running["progress"] = 0.5;
  save(running);
  open_ui_stream(project_id);
  EXPECT_EQ(take_events(), std::vector<std::string>{"job-progress " + to_compact_json(running)});

  // Ending the job gives two events from one refresh, the copied record and then the project
  // change. While the job ran, a refresh gave only the first.
  running["status"] = "done";
  running["progress"] = std::uint64_t{1};
  save(running);
  open_ui_stream(project_id);
  EXPECT_EQ(take_events(),
            (std::vector<std::string>{"job-progress " + to_compact_json(running),
                                      "project-changed {\"projectId\":\"" + project_id + "\"}"}));
  Json jobs = log_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(json_equal(jobs[running["id"].get<std::string>()], running));
}

TEST_F(EventLogRefresh, ARunningJobWhoseProcessIsGoneIsCopiedAsInterrupted) {
  ChildProcess child = ChildProcess::spawn({.program = "/bin/true"});
  Json record = job("running", 1);
  record["pid"] = static_cast<std::uint64_t>(child.pid());
  // Waiting reaps the child, so its pid no longer belongs to it when the log is opened. An
  // unreaped child would still hold the pid.
  child.wait();
  save(record);
  open_ui_stream(project_id);
  Json copy = log_jobs()[record["id"].get<std::string>()];
  EXPECT_EQ(copy["status"], "error");
  EXPECT_EQ(copy["error"], kInterruptedJobMessage);
  // The job's own file is corrected as well, not only the copy in the log.
  EXPECT_EQ(read_json_file(job_path(record["id"].get<std::string>()))["status"], "error");
}

// The newest 256 of 300 are jobs 44 to 299, since 300 - 256 = 44. The running job is copied
// besides them, because running jobs do not count against the limit.
TEST_F(EventLogRefresh, OnlyThe256NewestFinishedJobsAreCopied) {
  std::vector<Json> finished;
  for (int i = 0; i < 300; ++i) {
    finished.push_back(job("done", i));
    save(finished.back());
  }
  // Copied while it ran, then finished among the 44 oldest: its final record still comes.
  Json old_running = job("running", 10);
  save(old_running);
  open_ui_stream(project_id);
  old_running["status"] = "done";
  save(old_running);
  std::uint64_t before = log_cursor();
  open_ui_stream(project_id);
  EXPECT_EQ(appended_job_ids(before), std::vector<std::string>{old_running["id"]});

  // The final record made 257 finished jobs in the log. The one created at second 10 was the
  // oldest of them, so it was dropped again and jobs 44 to 299 remain.
  Json jobs = log_jobs();
  EXPECT_EQ(jobs.size(), 256u);
  for (int i = 44; i < 300; ++i)
    EXPECT_TRUE(jobs.contains(finished[i]["id"].get<std::string>())) << i;
}

TEST_F(EventLogRefresh, TheFirstRefreshCopiesFinishedJobsNewestFirst) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    Json record = job("done", i);
    save(record);
    // Inserting at the front turns the save order 0 to 4 into the expected order 4 to 0.
    ids.insert(ids.begin(), record["id"].get<std::string>());
  }
  open_ui_stream(project_id);
  EXPECT_EQ(appended_job_ids(0), ids);
  EXPECT_EQ(take_events().size(), 10u) << "job-progress and project-changed for each";
}

// With running jobs and more finished ones than the log keeps, a refresh must not drop a
// finished copy that the next refresh copies again.
TEST_F(EventLogRefresh, RepeatedRefreshesWithRunningJobsAppendNothingNew) {
  for (int i = 0; i < 300; ++i)
    save(job("done", i));
  save(job("running", 400));
  save(job("running", 401));
  open_ui_stream(project_id);
  std::uint64_t cursor = log_cursor();
  // One record for each of the 256 finished jobs kept and the 2 running ones.
  EXPECT_EQ(cursor, 258u);
  // Discards the events of the first refresh, so the loop sees only what the repeats cause.
  take_events();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    open_ui_stream(project_id);
    EXPECT_EQ(log_cursor(), cursor);
    EXPECT_TRUE(take_events().empty());
  }
  EXPECT_EQ(log_jobs().size(), 258u);
}

TEST_F(EventLogRefresh, TheCatchUpIsAReplayOnlyWhileTheRingHoldsEveryRecordAfterTheCursor) {
  std::filesystem::path folder = home.path() / "restarted" / "ui-stream";
  testing::write_file(
      folder / "snapshot.json",
      R"({"cursor":40,"runs":[)" +
          to_compact_json(
              Json{{"requestId", "r"}, {"status", "running"}, {"tools", Json::object()}}) +
          "]}");
  auto stream = attach_agent_workspace(folder);
  // The snapshot ends at 40, so 41 is the first record the ring can hold. Attaching marks the run
  // as interrupted without moving the cursor, so a client at 40 needs the snapshot to learn of it.
  ASSERT_EQ(stream->replay_floor, 41u);
  // Expects a snapshot of the present state. resyncRequired is true only when the client sent a
  // cursor that could not be continued from.
  auto snapshot_of = [&](std::optional<std::uint64_t> cursor) {
    Json reply = stream_catch_up(*stream, cursor);
    EXPECT_EQ(reply["type"], "snapshot");
    EXPECT_EQ(testing::keys_of(reply), (std::vector<std::string>{"schemaVersion", "type", "cursor",
                                                                 "resyncRequired", "snapshot"}));
    EXPECT_EQ(reply["resyncRequired"], cursor.has_value());
    EXPECT_TRUE(json_equal(reply["snapshot"], serialize_stream_state(stream->state)));
    return reply;
  };
  Json after_restart = snapshot_of(40);
  EXPECT_EQ(after_restart["cursor"], 40);
  EXPECT_EQ(after_restart["snapshot"]["runs"][0]["status"], "interrupted");
  snapshot_of(std::nullopt);

  // The two appends get cursors 41 and 42, so a client at 41 is replayed record 42 alone and a
  // client at 42 gets an empty list.
  append_stream_event(*stream, "agent", agent_record("r2", "reply")["payload"]);
  Json second = append_stream_event(*stream, "agent", agent_record("r2", "reply")["payload"]);
  snapshot_of(40); // below the floor
  snapshot_of(43); // ahead of the log
  Json replay = stream_catch_up(*stream, 41);
  EXPECT_EQ(to_compact_json(replay),
            R"({"schemaVersion":1,"type":"replay","cursor":42,"events":[)" +
                to_compact_json(second) + "]}");
  EXPECT_EQ(to_compact_json(stream_catch_up(*stream, 42)["events"]), "[]");

  save_stream_snapshot(*stream); // the ring no longer holds 42
  snapshot_of(41);
  EXPECT_EQ(stream_catch_up(*stream, 42)["type"], "replay") << "nothing after 42 is missing";
}

TEST_F(EventLogRefresh, TheSnapshotOperationReadsOnlyNonNegativeIntegerCursors) {
  save(job("running", 1));
  // There is no open_ui_stream before this: the operation refreshes the log itself, so the saved
  // job is already its first record.
  Json replay = agent_snapshot_operation(Json{{"id", project_id}, {"afterCursor", 0}});
  EXPECT_EQ(replay["type"], "replay");
  EXPECT_EQ(replay["events"].size(), 1u);
  // These count as no cursor at all rather than as errors. 1.0 is refused although its value is
  // whole, because the JSON number has to be an integer.
  for (const Json& cursor : {Json(-1), Json(1.0), Json("1"), Json(nullptr)}) {
    SCOPED_TRACE(cursor.dump());
    Json reply = agent_snapshot_operation(Json{{"id", project_id}, {"afterCursor", cursor}});
    EXPECT_EQ(reply["type"], "snapshot");
    EXPECT_EQ(reply["resyncRequired"], false);
  }
  EXPECT_EQ(agent_snapshot_operation(Json{{"id", project_id}})["resyncRequired"], false);
  EXPECT_EQ(error_of([] { agent_snapshot_operation(Json::object()); }), "无效的项目或任务 ID");
}

TEST_F(EventLogRefresh, ProjectsThatCannotBeLoadedHaveNoLog) {
  Json deleted = new_project("旧");
  deleted["deletedAt"] = "2026-01-01T00:00:00.000Z";
  write_json_atomic(project_dir(deleted["id"].get<std::string>()) / "project.json", deleted);
  struct Case {
    std::string id;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"../escape", "无效的项目或任务 ID"},
      {deleted["id"], "项目已删除"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(error_of([&] { open_ui_stream(c.id); }), c.message);
    EXPECT_EQ(error_of([&] { agent_snapshot(c.id, std::nullopt); }), c.message);
  }
  // A refused project must leave no workspace folder behind, so the check has to come before
  // anything is created.
  EXPECT_FALSE(
      std::filesystem::exists(home.path() / "agent-workspaces" / deleted["id"].get<std::string>()));
}

TEST_F(EventLogRefresh, ALogHeldElsewhereFailsEveryUseUntilItIsFreed) {
  auto elsewhere = attach_agent_workspace(ui_stream_folder(project_id));
  EXPECT_EQ(error_of([&] { open_ui_stream(project_id); }), kStreamOwnedElsewhereMessage);
  EXPECT_EQ(error_of([&] { agent_snapshot(project_id, 3); }), kStreamOwnedElsewhereMessage);
  // Dropping the handle frees the log, and the next call succeeds, so the earlier failures were
  // not remembered.
  elsewhere.reset();
  EXPECT_EQ(agent_snapshot(project_id, std::nullopt)["type"], "snapshot");
  // Now this process's table owns it.
  EXPECT_EQ(error_of([&] { attach_agent_workspace(ui_stream_folder(project_id)); }),
            kStreamOwnedElsewhereMessage);
}

} // namespace
} // namespace vantory
