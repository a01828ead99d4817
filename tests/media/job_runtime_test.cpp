/*
 * Checks how work run by start_job becomes a saved record and "job-progress" events when it
 * returns, throws, is cancelled, has committed its result or outlasts a shut-down. The fixture
 * creates jobs in a data folder of its own, and tests poll the record file until its status leaves
 * "running". Work runs beside the test thread, so the two meet through atomics, shared futures and
 * a locked event list. A record can be final before the runtime has let go of its job, so checks
 * on markers and last events come after wait_for_jobs.
 */
#include "media/job_runtime.h"

#include "common/test_support.h"
#include "media/jobs.h"
#include "platform/data_dir.h"
#include "store/project.h"
#include "support/error.h"
#include "support/events.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_until;

// An upper bound for a hung job, not an expected duration: waits return as soon as the jobs are
// through.
constexpr auto kDeadline = std::chrono::seconds(60);

// Blocks the calling job until its stop is requested, then ends it as a cancel.
void wait_for_stop(JobContext& context) {
  // The predicate is constantly false and nothing notifies the variable, so the stop token alone
  // can end the wait. The mutex is local because it protects no data; the wait merely needs a
  // lock.
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  never.wait(lock, context.stop_token(), [] { return false; });
  context.throw_if_stopped();
}

// A data folder of its own with one project, and a sink that records every "job-progress".
class JobRuntimeTest : public ::testing::Test {
protected:
  TempDir home;
  // Declared after home because its initializer reads home.path(). Members are destroyed in
  // reverse, so the variable's scope ends before the folder's.
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  std::mutex mutex; // guards events
  std::vector<Json> events;
  std::string project_id;

  void SetUp() override {
    ensure_data_dirs();
    set_ui_event_sink([this](std::string_view name, const Json& payload) {
      if (name != "job-progress")
        return;
      std::lock_guard lock(mutex);
      events.push_back(payload);
    });
    project_id = new_project("Jobs").at("id").get<std::string>();
  }
  void TearDown() override {
    // The sink captures this, so jobs must be through before it is taken away and the fixture is
    // destroyed.
    EXPECT_TRUE(wait_for_jobs(kDeadline));
    set_ui_event_sink(nullptr);
  }

  // Starts `work` for a new job; its id.
  std::string start(JobWork work, std::string_view kind = "transcribe") {
    Json job = create_job(project_id, kind, "");
    // The id is copied out first, since the record is moved into the runtime on the next line.
    std::string id = job.at("id").get<std::string>();
    start_job(std::move(job), std::move(work));
    return id;
  }

  // The job's record once it no longer runs.
  Json finished(const std::string& id) {
    Json record;
    // Each poll reads the file again, so what is returned is the last state seen on disk. On a
    // timeout the test is marked failed and the still running record is returned.
    EXPECT_TRUE(wait_until([&] {
      record = read_json_file(job_path(id));
      return record.at("status") != "running";
    })) << "the job did not end";
    return record;
  }

  // Returns copies made under the lock, so a test can inspect them while other jobs keep adding
  // events.
  std::vector<Json> events_of(const std::string& id) {
    std::lock_guard lock(mutex);
    std::vector<Json> found;
    for (const Json& event : events)
      if (event.at("id") == id)
        found.push_back(event);
    return found;
  }
};

TEST_F(JobRuntimeTest, EveryWayOutEndsTheRecordOnceByTheErrorsType) {
  struct Case {
    const char* name;
    JobWork work;
    const char* status;
    std::optional<std::string> error;
  } cases[] = {
      {"returns", [](JobContext&) {}, "done", std::nullopt},
      {"fails", [](JobContext&) { throw Error("ffmpeg 执行失败: x"); }, "error",
       "ffmpeg 执行失败: x"},
      {"fails with 取消 in its message", [](JobContext&) { throw Error("取消标记无法读取"); },
       "error", "取消标记无法读取"},
      {"is cancelled", [](JobContext&) { throw CancelledError(); }, "cancelled", "任务已取消"},
      {"throws something odd", [](JobContext&) { throw 42; }, "error", "任务意外中止，请重试"},
      {"finishes by itself",
       [](JobContext& context) { context.frame().finish(CancelledError("素材下载已取消")); },
       "cancelled", "素材下载已取消"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = start(c.work);
    Json record = finished(id);
    ASSERT_TRUE(wait_for_jobs(kDeadline));
    EXPECT_EQ(record.at("status"), c.status);
    if (c.error)
      EXPECT_EQ(record.at("error"), *c.error);
    else
      EXPECT_FALSE(record.contains("error"));
    // One final save, and it is the last event of the job.
    std::vector<Json> seen = events_of(id);
    // Fatal on purpose: back() on an empty vector below would be undefined.
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(json_equal(seen.back(), record));
    // Each comparison adds 0 or 1, so a job that was finished twice would give 2 here.
    std::size_t finals = 0;
    for (const Json& event : seen)
      finals += event.at("status") != "running";
    EXPECT_EQ(finals, 1u);
  }
  EXPECT_EQ(running_job_count(), 0u);
}

TEST_F(JobRuntimeTest, TheProgressReporterSavesEachReport) {
  const std::string id = start([](JobContext& context) {
    context.report_progress(0.25);
    context.report_progress(0.5, "正在转写");
  });
  Json record = finished(id);
  ASSERT_TRUE(wait_for_jobs(kDeadline)); // the last event follows the last write
  EXPECT_EQ(record.at("message"), "正在转写");
  std::vector<double> progress;
  for (const Json& event : events_of(id))
    progress.push_back(event.at("progress").get<double>());
  // The 0 comes from the new record, 0.25 and 0.5 from the two reports, and 1 from the successful
  // end.
  EXPECT_EQ(progress, (std::vector<double>{0, 0.25, 0.5, 1}));
}

TEST_F(JobRuntimeTest, ACancelMarkerStopsAJobWhileItPrepares) {
  std::atomic<bool> preparing = false;
  const std::string id = start([&](JobContext& context) {
    // Long preparation that starts no child process: only the stop token can end it.
    preparing = true;
    wait_for_stop(context);
    ADD_FAILURE() << "the work went on after its stop";
  });
  // Cancelling only after the flag is set makes sure that the marker meets work already under way,
  // not a job that has yet to begin.
  ASSERT_TRUE(wait_until([&] { return preparing.load(); }));
  cancel_job(id);

  Json record = finished(id);
  EXPECT_EQ(record.at("status"), "cancelled");
  EXPECT_EQ(record.at("error"), "任务已取消");
  ASSERT_TRUE(wait_for_jobs(kDeadline));
  EXPECT_FALSE(fs::exists(job_cancel_marker_path(id))) << "the marker outlived its job";
}

TEST_F(JobRuntimeTest, AStopAfterTheResultIsInPlaceIsIgnored) {
  std::atomic<bool> committed = false;
  std::promise<void> go_on;
  std::shared_future<void> resume = go_on.get_future().share();
  const std::string id = start([&, resume](JobContext& context) {
    context.commit();
    committed = true;
    resume.wait();
    // Whatever the work does about a cancel now, the result stands.
    throw CancelledError();
  });
  ASSERT_TRUE(wait_until([&] { return committed.load(); }));
  // After commit() a direct stop request is turned down, and the marker route below must not
  // change the outcome either. The work is held at resume until both have been tried.
  EXPECT_FALSE(request_job_stop(id));
  cancel_job(id); // the record still says "running", so the marker is written
  go_on.set_value();

  Json record = finished(id);
  EXPECT_EQ(record.at("status"), "done");
  EXPECT_FALSE(record.contains("error"));
  ASSERT_TRUE(wait_for_jobs(kDeadline));
  EXPECT_FALSE(fs::exists(job_cancel_marker_path(id)));
}

TEST_F(JobRuntimeTest, ShutDownStopsEveryJobAndJoinsWithADeadline) {
  std::atomic<int> started = 0;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // One job obeys its stop token and the other ignores it, so a single shut-down shows both the
  // clean stop and the missed deadline.
  const std::string stoppable = start([&](JobContext& context) {
    ++started;
    wait_for_stop(context);
  });
  // A job that does not look at its token: it ends only when the test lets it.
  const std::string stubborn = start([&, released](JobContext&) {
    ++started;
    released.wait();
  });
  ASSERT_TRUE(wait_until([&] { return started.load() == 2; }));
  EXPECT_EQ(running_job_count(), 2u);

  // False because the stubborn job is still waiting when the 200 ms are over. The stoppable one
  // has been asked to stop all the same.
  EXPECT_FALSE(shut_down_jobs(std::chrono::milliseconds(200)));
  Json stopped = finished(stoppable);
  EXPECT_EQ(stopped.at("status"), "cancelled");
  EXPECT_EQ(stopped.at("error"), "任务已取消");
  // Polled because the count may drop a little after the final record is written. The one left is
  // the stubborn job.
  EXPECT_TRUE(wait_until([] { return running_job_count() == 1; }));

  release.set_value();
  EXPECT_TRUE(wait_for_jobs(kDeadline));
  // A result may still arrive after a stop.
  EXPECT_EQ(read_json_file(job_path(stubborn)).at("status"), "done");

  // The runtime takes jobs again after a shut-down.
  EXPECT_EQ(finished(start([](JobContext&) {})).at("status"), "done");
  EXPECT_TRUE(shut_down_jobs());
}

TEST_F(JobRuntimeTest, RunningJobsAreCountedByKind) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started = 0;
  // Copied into both jobs. Each copy holds its own shared_future, so one set_value releases the
  // two together.
  auto hold = [&, released](JobContext&) {
    ++started;
    released.wait();
  };
  start(hold, "export");
  start(hold);
  ASSERT_TRUE(wait_until([&] { return started.load() == 2; }));
  EXPECT_EQ(running_job_count("export"), 1u);
  EXPECT_EQ(running_job_count("transcribe"), 1u);
  EXPECT_EQ(running_job_count("graphics"), 0u);
  release.set_value();
  ASSERT_TRUE(wait_for_jobs(kDeadline));
  EXPECT_EQ(running_job_count("export"), 0u);
}

TEST_F(JobRuntimeTest, ARecordWithoutAnIdIsRefused) {
  // The record is refused before anything is started, so the empty work is not run and the count
  // stays at zero.
  EXPECT_EQ(testing::error_of([] { start_job(Json{{"status", "running"}}, {}); }), "缺少字段 id");
  EXPECT_EQ(running_job_count(), 0u);
}

} // namespace
} // namespace vantory
