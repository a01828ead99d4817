// The real motion engine, built by this checkout, run for a job as the frame renders run it.
#include "common/progress_fixture.h"
#include "common/test_support.h"
#include "graphics/graphic_reading.h"
#include "graphics/motion_runtime.h"
#include "media/job_runtime.h"
#include "media/jobs.h"
#include "media/media_runner.h"
#include "media/process_table.h"
#include "platform/data_dir.h"
#include "support/events.h"
#include "support/json_file.h"
#include "support/time.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_until;
using testing::write_file;

constexpr auto kDeadline = std::chrono::seconds(120);

class MotionEngineTest : public testing::ProgressRecordingTest {
protected:
  void TearDown() override {
    ProgressRecordingTest::TearDown();
    set_motion_runtime_candidates_for_testing(std::nullopt);
  }

  std::vector<Json> progress_seen() {
    std::lock_guard lock(mutex);
    return progress_events;
  }

  // A frames request for the title template, written into a render folder of its own.
  fs::path frames_request(int width, int height, double duration) {
    const fs::path folder = home / ("motion-" + new_uuid());
    fs::create_directories(folder);
    Json input = Json::object();
    input["mode"] = "frames";
    input["templateId"] = "title";
    input["params"] = Json::object();
    input["width"] = width;
    input["height"] = height;
    input["fps"] = 30;
    input["duration"] = duration;
    input["outputDir"] = folder.string();
    input["imageUrl"] = nullptr;
    input["imageSources"] = Json::object();
    write_file(folder / "input.json", to_pretty_json(input));
    return folder / "input.json";
  }

  // A running job of this process whose work is one engine run of `request`.
  Json start_engine_job(const fs::path& request, double duration) {
    Json job = Json::object();
    job["id"] = new_uuid();
    job["kind"] = "graphics-cache";
    job["status"] = "running";
    job["progress"] = 0;
    job["pid"] = static_cast<std::uint64_t>(::getpid());
    job["createdAt"] = now_rfc3339();
    write_file(job_path(job["id"].get<std::string>()), to_pretty_json(job));
    const std::vector<std::string> args = motion_engine_args(request);
    start_job(job, [args, duration](JobContext& context) {
      run_media_process(args, "node", context.job(), duration, context.stop_token());
    });
    return job;
  }

  // The record of `job` once it no longer runs, after its thread has ended.
  static Json finished(const Json& job) {
    Json record;
    EXPECT_TRUE(wait_until(
        [&] {
          record = read_json_file(job_path(job.at("id").get<std::string>()));
          return record.at("status") != "running";
        },
        kDeadline))
        << "the job did not end";
    EXPECT_TRUE(wait_for_jobs(kDeadline));
    return record;
  }
};

// Reaps the orphans this process adopted as subreaper, until no process of `pgid` is left.
bool group_gone(pid_t pgid) {
  return wait_until([&] {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return ::kill(-pgid, 0) != 0 && errno == ESRCH;
  });
}

TEST_F(MotionEngineTest, AFramesRunRaisesTheJobsProgressTo099AndWritesEveryFrame) {
  const fs::path request = frames_request(320, 180, 1);
  Json record = finished(start_engine_job(request, 1));
  EXPECT_EQ(record["status"], "done") << record.dump();

  std::vector<Json> seen = progress_seen();
  // The finished record reports 1; the run itself stops short of it.
  while (!seen.empty() && seen.back().is_number() && seen.back().get<double>() == 1.0)
    seen.pop_back();
  ASSERT_FALSE(seen.empty());
  for (std::size_t i = 1; i < seen.size(); ++i)
    EXPECT_LE(seen[i - 1].get<double>(), seen[i].get<double>()) << "progress went back";
  EXPECT_DOUBLE_EQ(seen.back().get<double>(), 0.99);

  const fs::path folder = request.parent_path();
  EXPECT_TRUE(fs::is_regular_file(folder / "frame-000000.png"));
  EXPECT_TRUE(fs::is_regular_file(folder / "frame-000029.png"));
  EXPECT_FALSE(fs::exists(folder / "frame-000030.png"));
  const Json manifest = read_json_file(folder / "manifest.json");
  EXPECT_EQ(manifest["frameCount"], 30);
  EXPECT_EQ(manifest["params"], Json::object());
}

TEST_F(MotionEngineTest, ACancelEndsTheRunAndLeavesNoProcessOfItsGroup) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // A minute of full-size frames: far longer than the test waits.
  Json job = start_engine_job(frames_request(1920, 1080, 60), 60);
  const std::string id = job["id"].get<std::string>();
  ASSERT_TRUE(wait_until([&] { return !progress_seen().empty(); }, kDeadline));
  const pid_t pgid = lock_media_processes().pid_of(id).value_or(0);
  ASSERT_NE(pgid, 0);

  cancel_job(id);
  Json record = finished(job);
  EXPECT_EQ(record["status"], "cancelled");
  EXPECT_EQ(record["error"], "任务已取消");
  EXPECT_TRUE(group_gone(pgid)) << "a process of the engine's group is still there";
}

TEST_F(MotionEngineTest, AHiddenRuntimeFolderAsksForTheBuild) {
  // The checkout's own engine exists, so only the hook hides it.
  ASSERT_TRUE(fs::is_regular_file(find_motion_runtime()));
  set_motion_runtime_candidates_for_testing(std::vector<fs::path>{home / "none" / "render.mjs"});
  EXPECT_EQ(error_of([] { animation_scene_schema(); }),
            "动画运行时未构建，请运行 npm run build:motion");
  EXPECT_EQ(error_of([] { animation_template_with_schema("bar-chart"); }),
            "动画运行时未构建，请运行 npm run build:motion");
}

} // namespace
} // namespace vantory
