// Background frame renders of motion graphics in the desktop application (the process with the
// interface's event sink), drawn by a counting stand-in for the motion engine.
#include "common/motion_standin.h"
#include "dispatcher_fixture.h"
#include "media/ffmpeg.h"

#include "media/job_runtime.h"
#include "media/jobs.h"
#include "media/process_table.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;

// Holding the engine freezes a render halfway, so a test can act on a running job without racing
// it; releasing lets it finish. Tests that depend on a running render hold first, trigger the
// render, then wait for started().
class GraphicsBackgroundTest : public DispatcherTest {
protected:
  MotionStandIn engine;

  // Runs even when an ASSERT left a test early with the engine still held. The release has to come
  // first, since a held render would use up the whole wait. The body runs before `engine` and the
  // base fixture are destroyed, so jobs still find both while they finish.
  ~GraphicsBackgroundTest() override {
    engine.release();
    EXPECT_TRUE(wait_for_jobs(std::chrono::seconds(60)));
  }

  // The expected revision is copied from `project`, so callers must pass the newest state, such as
  // the "project" of the previous save's reply.
  static Json save_args(const Json& project, std::optional<std::string> asset_id = std::nullopt) {
    Json args = {{"projectId", project["id"]},
                 {"expectedRevision", project["revision"]},
                 {"template", "title"},
                 {"params", Json::object()},
                 {"duration", 0.1},
                 {"at", 0},
                 {"deferRender", true}};
    // With an asset id the save replaces that graphic; without one the key is left out and a new
    // graphic is made.
    if (asset_id)
      args["assetId"] = *asset_id;
    return args;
  }

  // A deferred save through the interface's "tool" operation; its result.
  Json save(const Json& project, std::optional<std::string> asset_id = std::nullopt) {
    return run("tool", Json{{"name", "save_graphic"}, {"arguments", save_args(project, asset_id)}});
  }

  // A deferred save through the command line, which leaves its frames for later.
  Json save_on_command_line(const Json& project) {
    RunResult result = run_vantory({"tool", "save_graphic", save_args(project).dump()});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return parse_json(result.out);
  }

  // The background render records, oldest first.
  static std::vector<Json> cache_jobs() {
    // Inserting at the front reverses the order of list_jobs(), so index 0 is the oldest render
    // and a later one is appended behind it. Jobs of other kinds are left out.
    std::vector<Json> found;
    for (const Json& job : list_jobs())
      if (job["kind"] == "graphics-cache")
        found.insert(found.begin(), job);
    return found;
  }

  // The record of `id` once it has ended.
  static Json ended(const std::string& id) {
    // Any status except "running" counts as ended, so "error" and "cancelled" return too and the
    // caller has to check which it got. After a timeout the failure is recorded and the last
    // record read is returned.
    Json record;
    EXPECT_TRUE(wait_until([&] {
      record = read_job(id);
      return record["status"] != "running";
    })) << "the job did not end";
    return record;
  }

  static fs::path folder_of(const Json& saved) {
    return saved["asset"]["graphic"]["framesPath"].get<std::string>();
  }
};

// Reaps the orphans this process adopted as subreaper, until no process of `pgid` is left.
bool group_gone(pid_t pgid) {
  // Signal 0 delivers nothing and only probes the group; ESRCH means that it has no members left.
  // Ended but unreaped processes still count as members, so the inner loop has to reap before each
  // probe. The caller must have set PR_SET_CHILD_SUBREAPER, otherwise orphans go to another parent
  // and cannot be reaped here.
  return wait_until([&] {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return ::kill(-pgid, 0) != 0 && errno == ESRCH;
  });
}

TEST_F(GraphicsBackgroundTest, ADeferredSaveQueuesOneBackgroundJobThatEndsDone) {
  const Json saved = save(new_project("Talk"));
  // Read without waiting: the job record has to exist by the time the save replies.
  std::vector<Json> jobs = cache_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  const Json record = ended(jobs[0]["id"]);
  EXPECT_EQ(record["status"], "done") << record.dump();
  EXPECT_EQ(record["assetId"], saved["asset"]["id"]);
  EXPECT_EQ(record["cachePath"], folder_of(saved).string());
  EXPECT_EQ(record["projectId"], saved["project"]["id"]);
  EXPECT_TRUE(fs::is_regular_file(folder_of(saved) / "frames-ready.json"));
  EXPECT_EQ(engine.runs(), 1);
  // The frames are ready now, so a refresh must not queue a second render.
  run("refresh");
  EXPECT_EQ(cache_jobs().size(), 1u);
}

TEST_F(GraphicsBackgroundTest, ADeferredSaveWhoseFirstFrameTheEngineCannotDrawIsRefused) {
  // The poster is the program's own drawing; only the engine's first frame tells whether every
  // later export of the graphic can work.
  write_file(engine.dir() / "crash-still", "");
  const Json project = new_project("Talk");
  EXPECT_EQ(failure("tool", Json{{"name", "save_graphic"}, {"arguments", save_args(project)}}),
            kMotionEngineCrashMessage);
  // A refused save leaves nothing behind: no job record, no counted engine run and no motion-
  // entry in the project folder.
  EXPECT_TRUE(cache_jobs().empty());
  EXPECT_EQ(engine.runs(), 0);
  for (const auto& entry : fs::directory_iterator(project_dir(project["id"].get<std::string>())))
    EXPECT_FALSE(entry.path().filename().string().starts_with("motion-")) << entry.path();
}

TEST_F(GraphicsBackgroundTest, SavingAgainWhileItRendersCancelsTheOlderFoldersJob) {
  // The graphic lasts only 0.1 seconds; unheld, its render could be done before the second save
  // and leave nothing to cancel.
  engine.hold();
  const Json first = save(new_project("Talk"));
  ASSERT_TRUE(wait_until([&] { return engine.started(); }));
  const std::string asset_id = first["asset"]["id"];
  // Built on the project returned by the first save, whose revision is the current one. The same
  // asset id makes this a replacement, with a frames folder of its own.
  const Json second = save(first["project"], asset_id);
  std::vector<Json> jobs = cache_jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0]["cachePath"], folder_of(first).string());
  EXPECT_EQ(jobs[1]["cachePath"], folder_of(second).string());
  // Awaited while the engine is still held, so the older job can only have ended by being
  // cancelled, not by finishing its frames.
  EXPECT_EQ(ended(jobs[0]["id"])["status"], "cancelled");
  engine.release();
  EXPECT_EQ(ended(jobs[1]["id"])["status"], "done");
  EXPECT_FALSE(fs::exists(folder_of(first) / "frames-ready.json"));
  EXPECT_TRUE(fs::is_regular_file(folder_of(second) / "frames-ready.json"));
}

TEST_F(GraphicsBackgroundTest, RefreshStartsTheJobOfACommandLineSaveOnce) {
  const Json saved = save_on_command_line(new_project("Talk"));
  // The command line queued nothing, so the single job found later comes from a refresh.
  EXPECT_TRUE(cache_jobs().empty());
  // With the engine held, the repeated refreshes and the bootstrap all meet an unfinished render
  // and must leave it alone. The final refresh after the release covers the other case, frames
  // that are already complete.
  engine.hold();
  for (int i = 0; i < 3; ++i)
    run("refresh");
  ASSERT_TRUE(wait_until([&] { return engine.started(); }));
  run("bootstrap");
  run("refresh");
  engine.release();
  std::vector<Json> jobs = cache_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(ended(jobs[0]["id"])["status"], "done");
  run("refresh");
  EXPECT_EQ(cache_jobs().size(), 1u);
  // One record alone would not rule out a second start of the engine; the run count does.
  EXPECT_EQ(engine.runs(), 1);
  EXPECT_TRUE(fs::is_regular_file(folder_of(saved) / "frames-ready.json"));
}

TEST_F(GraphicsBackgroundTest, ARenderThatTheShutDownStoppedRunsAgainOnTheNextRefresh) {
  const Json saved = save_on_command_line(new_project("Talk"));
  engine.hold();
  run("refresh");
  ASSERT_TRUE(wait_until([&] { return engine.started(); }));
  // Called with the engine still held, so the shut-down has to stop the render itself. The record
  // is read straight afterwards and must already say "error", not "running".
  ASSERT_TRUE(shut_down_jobs());
  std::vector<Json> jobs = cache_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["status"], "error");
  EXPECT_EQ(jobs[0]["error"], "上次任务被中断，请重试");

  engine.release();
  run("refresh");
  jobs = cache_jobs();
  // The interrupted record stays in the list, and the new attempt is a second job behind it. An
  // "error" from a shut-down is therefore retried, unlike a "cancelled" job.
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(ended(jobs[1]["id"])["status"], "done");
  EXPECT_TRUE(fs::is_regular_file(folder_of(saved) / "frames-ready.json"));
}

TEST_F(GraphicsBackgroundTest, CancelJobStopsTheRenderLeavesNoEngineAndTheRefreshLetsItBe) {
  // Engine processes that lose their parent are now handed to this process, where group_gone can
  // reap them.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const Json saved = save_on_command_line(new_project("Talk"));
  engine.hold();
  run("refresh");
  ASSERT_TRUE(wait_until([&] { return engine.started(); }));
  std::vector<Json> jobs = cache_jobs();
  ASSERT_EQ(jobs.size(), 1u);
  const std::string id = jobs[0]["id"];
  // Looked up while the render runs, because the number is needed after the job has ended. It
  // serves as the process group id. Zero has to be ruled out: kill(-0, 0) would probe the test's
  // own group, which never disappears.
  const pid_t pgid = lock_media_processes().pid_of(id).value_or(0);
  ASSERT_NE(pgid, 0);

  run("cancelJob", Json{{"id", id}});
  const Json record = ended(id);
  EXPECT_EQ(record["status"], "cancelled");
  EXPECT_EQ(record["error"], "任务已取消");
  EXPECT_TRUE(group_gone(pgid)) << "a process of the engine is still there";

  // The engine is freed before the refreshes, so a wrongly restarted render could really run and
  // would show up as a second job or a second run.
  engine.release();
  run("refresh");
  run("refresh");
  EXPECT_EQ(cache_jobs().size(), 1u);
  EXPECT_EQ(engine.runs(), 1);
  EXPECT_FALSE(fs::exists(folder_of(saved) / "frames-ready.json"));
}

} // namespace
} // namespace vantory::testing
