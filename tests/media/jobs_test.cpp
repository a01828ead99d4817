/*
 * Checks job records on disk from creation to their end: the fields and their order, the events
 * and analytics sent, cancel markers, listing, and the clean-up after a process that died. Tests
 * create records with create_job, or write them directly to pose as another process, then compare
 * the file, the in-memory record and the captured events. Children that are forked and killed
 * provide pids in known states. The data folder belongs to one test, while the analytics channel
 * is shared by the process and has to be drained before events are counted.
 */
#include "common/test_support.h"
#include "media/jobs.h"
#include "platform/data_dir.h"
#include "store/project.h"
#include "support/analytics.h"
#include "support/error.h"
#include "support/events.h"
#include "support/json_file.h"
#include "support/time.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <mutex>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

namespace vantory {
namespace {

using testing::error_of;
using testing::keys_of;

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The process's analytics channel, installed on first use and emptied, so tests also run
// together in one process.
std::shared_ptr<AnalyticsChannel> analytics_channel() {
  // The static keeps one channel for the whole process, so later tests reuse it instead of
  // installing another. The loop then throws away messages left by earlier tests; a null channel
  // skips it and is returned for the caller's ASSERT_TRUE.
  static std::shared_ptr<AnalyticsChannel> channel = install_analytics_channel();
  while (channel && channel->receive(std::chrono::milliseconds(0))) {
  }
  return channel;
}

// Every analytics event that reached the channel, without the clear messages.
std::vector<Json> drain_events(AnalyticsChannel& channel) {
  std::vector<Json> events;
  // A zero timeout takes what is already queued and does not wait for more. Calling this also
  // empties the channel, so tests use it to discard start events before they look at an outcome.
  while (auto message = channel.receive(std::chrono::milliseconds(0))) {
    if (!message->contains("control"))
      events.push_back(std::move(*message));
  }
  return events;
}

// A data folder of its own with one project, and a sink that records every event.
class Jobs : public ::testing::Test {
protected:
  TempDir home;
  // Needs home to be constructed first, so keep the order of these members.
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  // Unset for each test, because a value inherited from the shell would add a "requestId" key to
  // new records and break the exact key list expected below.
  ScopedEnv request{"VANTORY_AGENT_REQUEST_ID", std::nullopt};
  std::mutex mutex; // guards events
  std::vector<std::pair<std::string, Json>> events;
  std::string project_id;

  void SetUp() override {
    // Registered before the project is created, so events holds whatever that sends too. Tests
    // about jobs therefore filter by name or compare counts instead of using the raw list.
    set_ui_event_sink([this](std::string_view name, const Json& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(name), payload);
    });
    project_id = new_project("Jobs").at("id").get<std::string>();
  }
  void TearDown() override { set_ui_event_sink(nullptr); }

  std::vector<Json> progress_events() {
    std::lock_guard lock(mutex);
    std::vector<Json> payloads;
    for (const auto& [name, payload] : events)
      if (name == "job-progress")
        payloads.push_back(payload);
    return payloads;
  }

  // Takes only the id from the given record and reads the rest from disk, so a test can set the
  // file against the copy in memory.
  Json stored(const Json& job) { return read_json_file(job_path(job.at("id").get<std::string>())); }

  // A running record as another process would have left it.
  Json write_running_record(std::uint64_t pid, const std::string& created_at) {
    Json record = Json::object();
    record["analyticsEpoch"] = analytics_epoch();
    record["id"] = new_uuid_for_test();
    record["projectId"] = project_id;
    record["projectRevision"] = 1;
    record["renderRevision"] = 1;
    record["kind"] = "export";
    record["output"] = "/tmp/out.mp4";
    record["status"] = "running";
    record["progress"] = 0.5;
    record["pid"] = pid;
    record["createdAt"] = created_at;
    write_json_atomic(job_path(record["id"].get<std::string>()), record);
    return record;
  }

  static std::string new_uuid_for_test() {
    // Static, so ids stay distinct across all the tests of one process. The first call gives
    // 00000000-0000-4000-8000-000000000001: 36 characters, plus the terminator that makes text 37
    // long.
    static int counter = 0;
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", ++counter);
    return text;
  }
};

TEST_F(Jobs, CreatedRecordKeysInOrderAndProgressEvent) {
  Json job = create_job(project_id, "export", "/tmp/out.mp4");
  EXPECT_EQ(keys_of(job),
            (std::vector<std::string>{"analyticsEpoch", "id", "projectId", "projectRevision",
                                      "renderRevision", "kind", "output", "status", "progress",
                                      "pid", "createdAt"}));
  EXPECT_TRUE(job["analyticsEpoch"].is_number_unsigned());
  // The shape of a random UUID in lower case: version digit 4, and a variant digit of 8, 9, a or
  // b.
  EXPECT_TRUE(std::regex_match(job["id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")));
  EXPECT_EQ(job["projectId"], project_id);
  EXPECT_TRUE(json_equal(job["projectRevision"], 1));
  EXPECT_TRUE(json_equal(job["renderRevision"], 1));
  EXPECT_EQ(job["output"], "/tmp/out.mp4");
  EXPECT_EQ(job["status"], "running");
  // The process id ties the record to its creator, which is what later tells an interrupted job
  // from a running one.
  EXPECT_TRUE(json_equal(job["pid"], static_cast<std::uint64_t>(::getpid())));
  EXPECT_TRUE(std::regex_match(job["createdAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));

  std::string text = read_file(job_path(job["id"].get<std::string>()));
  // Looks at the raw text, since the file must hold the integer: 0.0 would not match "0," here.
  EXPECT_NE(text.find("\"progress\": 0,"), std::string::npos) << text;
  EXPECT_TRUE(json_equal(parse_json(text), job));
  // Compared apart from the values because the order of the keys is part of what is being checked.
  EXPECT_EQ(keys_of(parse_json(text)), keys_of(job));

  auto progress = progress_events();
  // Exactly one event, sent by the creation itself and carrying the whole record.
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_TRUE(json_equal(progress[0], job));

  Json other = create_job(project_id, "graphics", "");
  EXPECT_EQ(other["output"], "");
}

TEST_F(Jobs, CreateFailsWithTheStoresMessageAndWritesNothing) {
  Json deleted = new_project("Deleted");
  std::string deleted_id = deleted["id"].get<std::string>();
  deleted["deletedAt"] = now_rfc3339();
  // Overwrites the stored project with a deleted one, so its folder and file still exist. This
  // separates "deleted" from "does not exist" in the cases below.
  write_json_atomic(project_dir(deleted_id) / "project.json", deleted);
  struct Case {
    std::string id;
    std::string message;
  } cases[] = {
      {"../x", "无效的项目或任务 ID"},
      {deleted_id, "项目已删除"},
      {"00000000-0000-4000-8000-00000000abcd", "项目不存在"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(error_of([&] { create_job(c.id, "export", "/x.mp4"); }), c.message);
  }
  // The project is looked up before anything is written, so a refused creation leaves neither a
  // record nor an event.
  EXPECT_TRUE(std::filesystem::is_empty(jobs_dir()));
  EXPECT_TRUE(progress_events().empty());
}

TEST_F(Jobs, RequestIdFromTheAgentTurn) {
  std::filesystem::path file = home / "agent-workspaces" / project_id / "active-request-id";
  // The variable marks a process as working for an agent, and the file then overrides its value.
  // So a file without the variable gives no request, and a blank file gives none even when the
  // variable is set.
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    std::optional<std::string> file_content;
    std::optional<std::string> expected;
  } cases[] = {
      {"variable alone", "req-env", std::nullopt, "req-env"},
      {"file wins and is trimmed", "req-env", "  req-file \n", "req-file"},
      {"blank file gives none", "req-env", " \n\t", std::nullopt},
      {"ideographic space is white space", "req-env", "\u3000req-wide\u3000", "req-wide"},
      {"no variable, no request", std::nullopt, "req-file", std::nullopt},
      {"variable blank", "  ", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is the same for all cases, so the file of the previous case has to go first.
    std::filesystem::remove(file);
    if (c.file_content)
      write_file(file, *c.file_content);
    // Lives for one pass of the loop, so the variable does not leak into the next case.
    ScopedEnv variable("VANTORY_AGENT_REQUEST_ID", c.variable);
    Json job = create_job(project_id, "transcribe", "");
    if (c.expected) {
      // The optional key is appended after the fixed ones, leaving their order unchanged.
      EXPECT_EQ(keys_of(job).back(), "requestId");
      EXPECT_EQ(job["requestId"], *c.expected);
    } else {
      EXPECT_FALSE(job.contains("requestId"));
    }
  }
}

TEST_F(Jobs, FinishSetsStatusFromTheErrorTypeNeverTheMessage) {
  struct Case {
    const char* name;
    std::function<void(Json&)> finish;
    const char* status;
    std::optional<std::string> error;
  } cases[] = {
      {"success", [](Json& job) { finish_job(job, JobEnd::Done); }, "done", std::nullopt},
      {"a cancel", [](Json& job) { finish_job(job, CancelledError()); }, "cancelled", "任务已取消"},
      {"a cancel in its own words",
       [](Json& job) { finish_job(job, CancelledError("素材下载已取消")); }, "cancelled",
       "素材下载已取消"},
      {"a failure", [](Json& job) { finish_job(job, Error("ffmpeg 执行失败: broken pipe")); },
       "error", "ffmpeg 执行失败: broken pipe"},
      {"a failure whose message holds 取消",
       [](Json& job) { finish_job(job, Error("取消标记无法读取")); }, "error", "取消标记无法读取"},
      {"an explicit cancel", [](Json& job) { finish_job(job, JobEnd::Cancelled, "已取消"); },
       "cancelled", "已取消"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json job = create_job(project_id, "export", "/x.mp4");
    // A value that is neither 0 nor 1 shows both rules: an unsuccessful end keeps 0.25, while
    // success replaces it with 1.
    job["progress"] = 0.25;
    job["message"] = "added by the runner";
    save_job(job);
    // Creation and save_job have already sent events, so the end is measured as one more than this
    // count.
    std::size_t before = progress_events().size();
    c.finish(job);
    Json record = stored(job);
    EXPECT_EQ(record["status"], c.status);
    if (c.error) {
      // The error text is added at the end of the record, after keys that were there before, such
      // as the runner's "message".
      EXPECT_EQ(keys_of(record).back(), "error");
      EXPECT_EQ(record["error"], *c.error);
      EXPECT_TRUE(json_equal(record["progress"], 0.25));
    } else {
      EXPECT_FALSE(record.contains("error"));
      EXPECT_TRUE(json_equal(record["progress"], 1)); // the integer, not 1.0
      EXPECT_NE(read_file(job_path(job["id"].get<std::string>())).find("\"progress\": 1,"),
                std::string::npos);
    }
    // finish_job changes the caller's record as well as the file, and the two must agree.
    EXPECT_TRUE(json_equal(record, job));
    auto progress = progress_events();
    ASSERT_EQ(progress.size(), before + 1);
    EXPECT_TRUE(json_equal(progress.back(), job));
  }
}

TEST_F(Jobs, FailedFinalSaveIsIgnoredAndSendsNoEvent) {
  Json job = create_job(project_id, "graphics", "");
  std::size_t before = progress_events().size();
  // An id that is no UUID makes the final save fail. The failure is swallowed, yet the record in
  // memory still gets its end status; with nothing saved, no event may announce it.
  job["id"] = "not-a-uuid";
  EXPECT_NO_THROW(finish_job(job, JobEnd::Done));
  EXPECT_EQ(job["status"], "done");
  EXPECT_EQ(progress_events().size(), before);
}

// A missing id and one that is not text count as the same error. A text id is then checked for its
// form, so "../../settings" cannot lead a write out of the jobs folder.
TEST_F(Jobs, SaveRefusesRecordsWithoutAUsableId) {
  EXPECT_EQ(error_of([] { save_job(Json{{"status", "running"}}); }), "缺少字段 id");
  EXPECT_EQ(error_of([] { save_job(Json{{"id", 5}}); }), "缺少字段 id");
  EXPECT_EQ(error_of([] { save_job(Json{{"id", "../../settings"}}); }), "无效的项目或任务 ID");
  EXPECT_TRUE(progress_events().empty());
}

TEST_F(Jobs, JobPathKeepsTheIdAsGiven) {
  EXPECT_EQ(error_of([] { job_path("../x"); }), "无效的项目或任务 ID");
  EXPECT_EQ(error_of([] { job_cancel_marker_path("x/../y"); }), "无效的项目或任务 ID");
  // Capitals and braces are accepted and go into the file name unchanged. Folding them to one form
  // would make the path miss a record stored under the id as given.
  const std::string upper = "ABCDEF01-2345-4678-9ABC-DEF012345678";
  EXPECT_EQ(job_path(upper), home / "jobs" / (upper + ".json"));
  EXPECT_EQ(job_path("{" + upper + "}").filename(), "{" + upper + "}.json");
  EXPECT_EQ(job_cancel_marker_path(upper), home / "jobs" / (upper + ".cancel"));
}

TEST_F(Jobs, AnalyticsOfJobStartAndOutcome) {
  auto channel = analytics_channel();
  ASSERT_TRUE(channel);

  Json exported = create_job(project_id, "export", "/x.mp4");
  Json transcribed = create_job(project_id, "transcribe", "");
  Json graphics = create_job(project_id, "graphics", "");
  auto started = drain_events(*channel);
  // Three jobs but two events: the graphics job reports neither its start nor, further down, its
  // end.
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0]["name"], "export_started");
  // Comparing the dumped text pins the keys, their order and the absence of further ones. Exports
  // have an event name of their own, so their start needs no "status".
  EXPECT_EQ(started[0]["params"].dump(), R"({"feature":"export"})");
  EXPECT_EQ(started[1]["name"], "feature_used");
  EXPECT_EQ(started[1]["params"].dump(), R"({"feature":"transcribe","status":"started"})");

  finish_job(exported, JobEnd::Done);
  finish_job(transcribed, CancelledError());
  finish_job(graphics, Error("boom"));
  auto ended = drain_events(*channel);
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(ended[0]["name"], "export_completed");
  // The duration depends on the clock, so the keys are compared here and just its type is checked
  // below.
  EXPECT_EQ(keys_of(ended[0]["params"]),
            (std::vector<std::string>{"feature", "status", "duration_ms"}));
  EXPECT_EQ(ended[0]["params"]["feature"], "export");
  EXPECT_EQ(ended[0]["params"]["status"], "success");
  EXPECT_TRUE(ended[0]["params"]["duration_ms"].is_number_integer());
  EXPECT_EQ(ended[1]["name"], "feature_used");
  EXPECT_EQ(ended[1]["params"]["feature"], "transcribe");
  EXPECT_EQ(ended[1]["params"]["status"], "cancelled");

  struct Case {
    JobEnd end;
    const char* event;
    const char* status;
  } outcomes[] = {
      {JobEnd::Cancelled, "export_cancelled", "cancelled"},
      {JobEnd::Error, "export_failed", "failed"},
  };
  for (const auto& c : outcomes) {
    SCOPED_TRACE(c.event);
    Json job = create_job(project_id, "export", "/x.mp4");
    // Removes the job's own start event, so the single event counted below is its outcome.
    drain_events(*channel);
    finish_job(job, c.end, "x");
    auto events = drain_events(*channel);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["name"], c.event);
    EXPECT_EQ(events[0]["params"]["status"], c.status);
  }
}

TEST_F(Jobs, OutcomeDurationFromCreatedAt) {
  auto channel = analytics_channel();
  ASSERT_TRUE(channel);
  auto hours_ago = [](int hours) {
    return format_rfc3339(std::chrono::system_clock::now() - std::chrono::hours(hours));
  };
  // A case states either an exact duration or a lower bound, where the clock decides the rest. A
  // null created_at means that the key is taken out of the record.
  struct Case {
    const char* name;
    Json created_at;
    std::optional<std::int64_t> exact;
    std::int64_t at_least;
  } cases[] = {
      {"not RFC 3339", "yesterday", 0, 0},
      {"missing", nullptr, 0, 0},
      {"in the future", "2999-01-01T00:00:00.000Z", 0, 0},
      {"older than 72 hours", hours_ago(80), 259200000, 0},
      {"two hours ago", hours_ago(2), std::nullopt, 7200000},
      {"with an offset", "2000-01-01T08:00:00.5+08:00", 259200000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json job = create_job(project_id, "export", "/x.mp4");
    if (c.created_at.is_null())
      job.erase("createdAt");
    else
      job["createdAt"] = c.created_at;
    drain_events(*channel);
    finish_job(job, JobEnd::Done);
    auto events = drain_events(*channel);
    ASSERT_EQ(events.size(), 1u);
    std::int64_t duration = events[0]["params"]["duration_ms"].get<std::int64_t>();
    if (c.exact)
      EXPECT_EQ(duration, *c.exact);
    else
      EXPECT_GE(duration, c.at_least);
  }
}

TEST_F(Jobs, JobsFromAnEarlierEpochReportNoOutcome) {
  auto channel = analytics_channel();
  ASSERT_TRUE(channel);
  Json job = create_job(project_id, "export", "/x.mp4");
  // Opted out and in again while the export ran: the flag is on, but the epoch moved on.
  set_analytics_enabled(false);
  set_analytics_enabled(true);
  // Discards the export's start event and whatever the two switches sent, so any event found
  // afterwards would come from finish_job.
  drain_events(*channel);
  finish_job(job, JobEnd::Done);
  EXPECT_TRUE(drain_events(*channel).empty());
  EXPECT_EQ(stored(job)["status"], "done");

  Json text_epoch = create_job(project_id, "export", "/x.mp4");
  // The number is the current epoch but stored as text. It must not count as a match, so no
  // outcome is reported for this record either.
  text_epoch["analyticsEpoch"] = std::to_string(analytics_epoch());
  drain_events(*channel);
  finish_job(text_epoch, JobEnd::Done);
  EXPECT_TRUE(drain_events(*channel).empty());
}

TEST_F(Jobs, ListNewestFirstSkippingWhatIsNotARecord) {
  // Asked before any job exists: an empty list, not an error.
  EXPECT_TRUE(json_equal(list_jobs(), Json::array()));
  std::filesystem::path jobs = jobs_dir();
  write_file(jobs / "a.json", R"({"tag":"old","createdAt":"2025-01-01T00:00:00.000Z"})");
  write_file(jobs / "b.json", R"({"tag":"new","createdAt":"2025-06-01T00:00:00.000Z"})");
  write_file(jobs / "c.json", R"({"tag":"none"})");
  write_file(jobs / "d.json", R"([1,2])");
  write_file(jobs / "e.json", R"({"broken":)");
  // The suffix is matched by case. If this record were accepted it would come first, since its
  // creation time is the latest of all.
  write_file(jobs / "f.JSON", R"({"tag":"capitals","createdAt":"2026-01-01T00:00:00.000Z"})");
  write_file(jobs / "a.cancel", "");
  write_file(jobs / "g.0a1b.tmp", R"({"tag":"temp","createdAt":"2026-01-01T00:00:00.000Z"})");
  std::filesystem::create_directories(jobs / "h.json"); // a folder cannot be read: skipped
  Json listed = list_jobs();
  // Leaves a.json, b.json and c.json. The array, the broken text, the marker, the temporary file
  // and the folder are passed over without making the whole listing fail.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["tag"], "new");
  EXPECT_EQ(listed[1]["tag"], "old");
  // The record without a text "createdAt" comes last; a value that is no object is no record.
  EXPECT_EQ(listed[2].dump(), R"({"tag":"none"})");
}

// A job id that names no record, and a record that cannot be taken for one (cut short, not an
// object, a folder), are each refused in one sentence by every reader of one record, the
// reader's or the system's text kept behind it.
TEST_F(Jobs, UnknownAndUnreadableRecordsAreRefusedInOneSentence) {
  const std::string truncated = new_uuid_for_test();
  write_file(job_path(truncated), R"({"id":"x","kind":"exp)");
  // Taken from the parser itself with the same cut-short text, so the test does not depend on how
  // the library words its message.
  const std::string parser_message = error_of([] { parse_json(R"({"id":"x","kind":"exp)"); });
  // The chain runs from the outer message to its cause. Broken JSON has the parser's text as a
  // cause, while valid JSON of the wrong type has no cause to add.
  struct Case {
    const char* label;
    std::string id;
    std::vector<std::string> chain;
  };
  // Stores any text under a fresh id and returns that id, so a bad record can be made right inside
  // the table.
  auto stored_as = [&](const std::string& text) {
    const std::string id = new_uuid_for_test();
    write_file(job_path(id), text);
    return id;
  };
  const std::string folder = new_uuid_for_test();
  std::filesystem::create_directories(job_path(folder));
  const Case cases[] = {
      {"no record",
       "00000000-0000-4000-8000-0000000000ff",
       {"任务不存在", "No such file or directory (os error 2)"}},
      {"a record cut short", truncated, {"任务记录已损坏，无法读取", parser_message}},
      {"an empty list", stored_as("[]"), {"任务记录已损坏，无法读取"}},
      {"a number", stored_as("7"), {"任务记录已损坏，无法读取"}},
      {"a folder", folder, {"Is a directory (os error 21)"}},
  };
  // Collects the whole chain rather than only the outer message. The marker text for no error
  // keeps a call that succeeds from matching any case.
  auto chain_of = [](const std::function<void()>& work) {
    try {
      work();
    } catch (const std::exception& error) {
      return error_chain(error);
    }
    return std::vector<std::string>{"<no error>"};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(chain_of([&] { read_job(c.id); }), c.chain);
    EXPECT_EQ(chain_of([&] { cancel_job(c.id); }), c.chain);
    // A refused cancel must not leave a marker behind for an id that has no usable record.
    EXPECT_FALSE(job_cancel_requested(c.id));
  }
  EXPECT_TRUE(json_equal(list_jobs(), Json::array()));
}

TEST_F(Jobs, ListCreatesTheDataFolderAndReportsAnUnlistableOne) {
  // Points to a folder that does not exist yet, so listing has to create it together with its
  // subfolders.
  ScopedEnv fresh("VANTORY_HOME", (home / "fresh").string());
  EXPECT_TRUE(json_equal(list_jobs(), Json::array()));
  EXPECT_TRUE(std::filesystem::is_directory(home / "fresh" / "projects"));

  write_file(home / "blocked", "a file where the data folder should be");
  // A regular file cannot hold subfolders, so preparing the data folder fails. Only the fact of an
  // error is checked, not its text. The scopes end in reverse order, this one before "fresh".
  ScopedEnv blocked("VANTORY_HOME", (home / "blocked").string());
  EXPECT_NE(error_of([] { list_jobs(); }), "<no error>");
}

TEST_F(Jobs, CancelWritesTheMarkerOfARunningJobOnly) {
  Json job = create_job(project_id, "export", "/x.mp4");
  std::string id = job["id"].get<std::string>();
  EXPECT_FALSE(job_cancel_requested(id));
  cancel_job(id);
  cancel_job(id); // twice in a row: still one empty marker
  EXPECT_TRUE(job_cancel_requested(id));
  EXPECT_EQ(read_file(job_cancel_marker_path(id)), "");
  EXPECT_EQ(stored(job)["status"], "running"); // the record itself is not touched
  // The marker is what carries the request, so removing it withdraws the cancel while the record
  // goes on as running.
  remove_job_cancel_marker(id);
  EXPECT_FALSE(job_cancel_requested(id));

  finish_job(job, JobEnd::Done);
  EXPECT_EQ(error_of([&] { cancel_job(id); }), "任务已结束");
  // A refusal for an ended job also leaves no marker, which would otherwise stay with no runner to
  // consume it.
  EXPECT_FALSE(std::filesystem::exists(job_cancel_marker_path(id)));

  EXPECT_EQ(error_of([] { cancel_job("../x"); }), "无效的项目或任务 ID");
  EXPECT_EQ(error_of([] { cancel_job("00000000-0000-4000-8000-0000000000ff"); }), "任务不存在");
  // An id of the wrong form is answered with false here, whereas cancel_job throws for it.
  EXPECT_FALSE(job_cancel_requested("../x"));
}

// A child process that only waits to be killed.
pid_t start_sleeper() {
  pid_t pid = ::fork();
  // The child must not return into the test runner, or the tests would go on in two processes.
  // pause() comes back after a handled signal, hence the loop. The caller has to kill the child
  // and reap it.
  if (pid == 0) {
    for (;;)
      ::pause();
  }
  return pid;
}

TEST_F(Jobs, RecordsOfDeadProcessesAreFinishedAsInterrupted) {
  auto channel = analytics_channel();
  ASSERT_TRUE(channel);
  // Taken before the children are forked. A record is judged by its pid and by whether that
  // process started early enough to have created it.
  const std::string now = now_rfc3339();
  const std::string long_ago = "2000-01-01T00:00:00.000Z";

  // Once killed and reaped, the pid names no process at all.
  pid_t dead = start_sleeper();
  ::kill(dead, SIGKILL);
  ::waitpid(dead, nullptr, 0);

  // An exited child keeps its pid until it is reaped, and a plain kill(pid, 0) would still find
  // it. Its job is over nevertheless, so it has to count as gone.
  pid_t zombie = start_sleeper();
  ::kill(zombie, SIGKILL);
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT); // exited, not reaped

  // Shared by two cases that differ only in creation time. It started after the record from 2000,
  // so that pid must have been reused, and before the one from 2999, so that record may be its
  // own.
  pid_t live = start_sleeper();

  struct Case {
    const char* name;
    std::uint64_t pid;
    std::string created_at;
    bool interrupted;
  } cases[] = {
      {"process killed and reaped", static_cast<std::uint64_t>(dead), now, true},
      {"process exited but not reaped", static_cast<std::uint64_t>(zombie), now, true},
      {"pid reused by a later process", static_cast<std::uint64_t>(live), long_ago, true},
      {"live process that created it", static_cast<std::uint64_t>(live), "2999-01-01T00:00:00.000Z",
       false},
      {"this very process", static_cast<std::uint64_t>(::getpid()), now, false},
      {"no usable pid", 0, now, false},
  };
  std::vector<Json> records;
  for (const auto& c : cases)
    records.push_back(write_running_record(c.pid, c.created_at));
  // Has a dead pid but is already done: the status is looked at first, and an ended record must
  // stay as it is.
  Json finished_record = write_running_record(static_cast<std::uint64_t>(dead), now);
  finished_record["status"] = "done";
  write_json_atomic(job_path(finished_record["id"].get<std::string>()), finished_record);
  // Empties the channel so that the check after the pass sees only what the pass itself reports.
  drain_events(*channel);

  // The reaped process, the unreaped one and the reused pid. Pid 0 proves nothing about a process,
  // so that record is left alone.
  EXPECT_EQ(finish_interrupted_jobs(), 3u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    Json record = stored(records[i]);
    if (cases[i].interrupted) {
      EXPECT_EQ(record["status"], "error");
      EXPECT_EQ(record["error"], "上次任务被中断，请重试");
      EXPECT_TRUE(json_equal(record["progress"], 0.5));
    } else {
      // The whole record is compared, as a job that may still be running must not be rewritten by
      // someone else.
      EXPECT_TRUE(json_equal(record, records[i]));
    }
  }
  EXPECT_TRUE(json_equal(stored(finished_record), finished_record));
  // One event for each job that was ended; writing the records by hand sent none.
  EXPECT_EQ(progress_events().size(), 3u);
  // The epoch of a dead process's record is not ours: nothing is reported.
  EXPECT_TRUE(drain_events(*channel).empty());
  // A second pass finds nothing left to do.
  EXPECT_EQ(finish_interrupted_jobs(), 0u);

  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);
  ::waitpid(zombie, nullptr, 0);
}

TEST_F(Jobs, EveryReaderEndsAnInterruptedJobAndRemovesWhatItLeft) {
  pid_t dead = start_sleeper();
  ::kill(dead, SIGKILL);
  ::waitpid(dead, nullptr, 0);
  // Stands for the user's chosen output folder, which lies outside the data folder, so clean-up
  // has to find it through the record's "output".
  TempDir place;
  // Each of these calls must itself notice the dead process. The two that take no id are reached
  // through the same signature and ignore it.
  struct Case {
    const char* reader;
    std::function<void(const std::string& id)> read;
  } cases[] = {
      {"read_job", [](const std::string& id) { read_job(id); }},
      {"list_jobs", [](const std::string&) { list_jobs(); }},
      {"cancel_job",
       [](const std::string& id) { EXPECT_EQ(error_of([&] { cancel_job(id); }), "任务已结束"); }},
      {"finish_interrupted_jobs", [](const std::string&) { finish_interrupted_jobs(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    // A new record for each reader, because the previous one was ended and would no longer trigger
    // the clean-up.
    Json record = write_running_record(static_cast<std::uint64_t>(dead), now_rfc3339());
    const std::string id = record["id"].get<std::string>();
    record["output"] = (place / "movie.mp4").string();
    write_json_atomic(job_path(id), record);
    // What the killed export left: ffmpeg's unfinished output, its caption frames and span
    // parts in the project's folder, and a cancel that came too late.
    write_file(place / (".vantory-" + id + ".mp4"), "half a movie");
    // Both folders follow from the project and job ids alone, so they can be found again without
    // being stored in the record.
    const ExportWorkFolders folders = export_work_folders(project_id, id);
    for (const std::filesystem::path& folder : {folders.captions, folders.spans})
      write_file(folder / "inner" / "part.mov", "part");
    write_file(job_cancel_marker_path(id), "");
    // Someone else's file of the same pattern is not the job's.
    write_file(place / ".vantory-other.mp4", "theirs");
    // Same "export-" prefix in the same project, but another job's id. Matching by prefix alone
    // would delete the work of an export that may still run.
    const std::filesystem::path others =
        project_dir(project_id) / ("export-" + new_uuid_for_test());
    write_file(others / "span-0.mov", "theirs");

    c.read(id);

    Json stored_record = read_json_file(job_path(id));
    // Ending the record and removing the leftovers belong together: after this a reader sees an
    // ended job and has no reason to clean up again.
    EXPECT_EQ(stored_record["status"], "error");
    EXPECT_EQ(stored_record["error"], "上次任务被中断，请重试");
    EXPECT_FALSE(std::filesystem::exists(place / (".vantory-" + id + ".mp4")));
    EXPECT_FALSE(job_cancel_requested(id));
    EXPECT_FALSE(std::filesystem::exists(folders.captions));
    EXPECT_FALSE(std::filesystem::exists(folders.spans));
    EXPECT_EQ(read_file(place / ".vantory-other.mp4"), "theirs");
    EXPECT_EQ(read_file(others / "span-0.mov"), "theirs");
  }

  // A job whose process lives keeps its files.
  Json mine = create_job(project_id, "export", (place / "mine.mp4").string());
  const std::string mine_id = mine["id"].get<std::string>();
  write_file(place / (".vantory-" + mine_id + ".mp4"), "being written");
  const ExportWorkFolders my_folders = export_work_folders(project_id, mine_id);
  write_file(my_folders.spans / "span-0.mov", "being written");
  EXPECT_EQ(read_job(mine_id)["status"], "running");
  EXPECT_TRUE(std::filesystem::exists(place / (".vantory-" + mine_id + ".mp4")));
  EXPECT_TRUE(std::filesystem::exists(my_folders.spans / "span-0.mov"));
}

TEST_F(Jobs, AnInterruptedJobsWorkFilesOfEveryKindAreRemoved) {
  pid_t dead = start_sleeper();
  ::kill(dead, SIGKILL);
  ::waitpid(dead, nullptr, 0);
  const std::filesystem::path project = project_dir(project_id);
  // The name follows the pattern of a removable render folder, so only the asset's reference can
  // protect it.
  const std::string named_folder = "motion-" + new_uuid();
  // A render whose change was saved before the kill: its folder is the asset's now.
  Json document = read_json_file(project / "project.json");
  // The folder is named by an asset's graphic.framesPath. Deleting it would take the frames away
  // from a finished graphic.
  document["assets"] =
      Json::array({{{"id", "g1"},
                    {"kind", "image"},
                    {"graphic", {{"framesPath", (project / named_folder).string()}}}}});
  write_json_atomic(project / "project.json", document);
  // The work path comes from the record, so it is deleted only if it fits the job's kind: a
  // ".download-" entry directly in the project's media folder, or a "motion-" folder in the
  // project that no asset uses. Anything else stays, even though the record names it.
  struct Case {
    const char* name;
    std::string kind;
    std::filesystem::path work;
    bool removed;
  };
  const Case cases[] = {
      {"a stock download's half file", "asset-download",
       project / "media" / (".download-" + new_uuid()), true},
      {"a motion render no asset names", "graphics", project / ("motion-" + new_uuid()), true},
      {"a motion render an asset names", "graphics", project / named_folder, false},
      {"a download folder outside the project's media", "asset-download",
       project / (".download-" + new_uuid()), false},
      {"a folder of another pattern", "graphics", project / ("captions-" + new_uuid()), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json record = write_running_record(static_cast<std::uint64_t>(dead), now_rfc3339());
    const std::string id = record["id"].get<std::string>();
    record["kind"] = c.kind;
    // With no output, the clean-up has just "workPath" to go by for these kinds.
    record["output"] = "";
    record["workPath"] = c.work.string();
    write_json_atomic(job_path(id), record);
    // Putting a file inside makes the work path a folder with content, so removal has to take the
    // whole tree.
    write_file(c.work / "frame-000000.png", "half a file");
    // A copy of the record the killed process was writing, and another job's.
    write_file(jobs_dir() / (id + "." + new_uuid() + ".tmp"), "{");
    // The id in front of the first dot decides whose copy it is. This one belongs to another job,
    // which may be in the middle of a save.
    const std::filesystem::path other =
        jobs_dir() / ("11111111-2222-4333-8444-555555555555." + new_uuid() + ".tmp");
    write_file(other, "{");

    finish_interrupted_jobs();

    // The record is ended in all five cases, including those where the work folder is kept.
    EXPECT_EQ(read_json_file(job_path(id))["status"], "error");
    EXPECT_EQ(std::filesystem::exists(c.work), !c.removed);
    // Scans the folder for any temporary copy that starts with this job's id, since such names
    // have a random middle part.
    for (const auto& entry : std::filesystem::directory_iterator(jobs_dir()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(id + ".") &&
                   entry.path().extension() == ".tmp")
          << entry.path();
    EXPECT_TRUE(std::filesystem::exists(other));
  }
}

TEST_F(Jobs, PerRecordCheckAndCancelOfAnInterruptedJob) {
  pid_t dead = start_sleeper();
  ::kill(dead, SIGKILL);
  ::waitpid(dead, nullptr, 0);
  Json record = write_running_record(static_cast<std::uint64_t>(dead), now_rfc3339());
  // Asking whether the process is gone only reads; the record stays "running" until the cancel
  // below ends it.
  EXPECT_TRUE(job_process_gone(record));
  // Cancelling such a job would write a marker that nobody reads; it is ended instead.
  std::string id = record["id"].get<std::string>();
  EXPECT_EQ(error_of([&] { cancel_job(id); }), "任务已结束");
  EXPECT_FALSE(job_cancel_requested(id));
  // The refusal is not the only effect: the record on disk has been ended as well, so the job can
  // be started afresh.
  EXPECT_EQ(stored(record)["status"], "error");

  Json again = write_running_record(static_cast<std::uint64_t>(dead), now_rfc3339());
  // Returns true just for the call that ends the job, and updates the record passed in, so the
  // caller need not read it again.
  EXPECT_TRUE(finish_if_interrupted(again));
  EXPECT_EQ(again["status"], "error");
  EXPECT_FALSE(finish_if_interrupted(again)); // no longer running
  // The pid is still dead, but the question applies to running records only, so an ended one gives
  // false.
  EXPECT_FALSE(job_process_gone(again));

  Json mine = create_job(project_id, "export", "/x.mp4");
  EXPECT_FALSE(job_process_gone(mine));
}

TEST_F(Jobs, FrameFinishesAJobThatItsWorkDidNotFinish) {
  std::string id;
  {
    // The frame takes over the record and is responsible for its end: leaving the block without
    // finish() makes its destructor write an error.
    JobFrame frame(create_job(project_id, "export", "/x.mp4"));
    // Copied while the frame lives, because the file is looked up after it is gone.
    id = frame.id();
    // job() gives access to the frame's own record, so the change is part of what save() writes
    // and of the final record too.
    frame.job()["progress"] = 0.3;
    frame.save();
  } // dropped without an outcome
  Json record = read_json_file(job_path(id));
  EXPECT_EQ(record["status"], "error");
  EXPECT_EQ(record["error"], "任务意外中止，请重试");
  // An abandoned job keeps its last progress, as other unsuccessful ends do.
  EXPECT_TRUE(json_equal(record["progress"], 0.3));
}

} // namespace
} // namespace vantory
