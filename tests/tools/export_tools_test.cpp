/*
 * Tests starting, reading and cancelling exports through the tool calls, with real ffmpeg encodes
 * writing real files. A started export works in the background and reports through a job record on
 * disk, so the tests poll that record until its status leaves "running". Records written by hand
 * cover kinds and states of jobs without running them. At the end of a test the fixture waits for
 * background work while the test's folders still exist.
 */
#include "media/export.h"
#include "media/job_runtime.h"
#include "media/jobs.h"
#include "platform/data_dir.h"
#include "support/time.h"
#include "support/uuid.h"
#include "tools_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;

class ExportToolsTest : public ToolsTest {
protected:
  TempDir place;

  void SetUp() override { ensure_data_dirs(); }
  // Work left running here would carry on into the next test, so a job that has not ended within
  // 60 seconds fails this one.
  void TearDown() override { EXPECT_TRUE(wait_for_jobs(std::chrono::milliseconds(60'000))); }

  // A project showing one still picture for `seconds` on a small canvas.
  Json still_project(double seconds) {
    fs::path picture = place / "still.png";
    // The picture is made once per test; further projects of the same test share the file.
    if (!fs::exists(picture)) {
      auto made = run_program(find_program("ffmpeg"),
                              {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48",
                               "-frames:v", "1", picture.string()});
      EXPECT_EQ(made.exit_status, 0) << made.err;
    }
    return project_with([&](Json& project) {
      Json still = asset("a1", "image", "still.png");
      still["path"] = picture.string();
      project["assets"] = Json::array({still});
      Json shown = clip("c1", "a1", "v1", 0);
      // A still has no length of its own, so the clip's out point decides how long the export
      // becomes.
      shown["out"] = seconds;
      project["timeline"]["width"] = std::uint64_t{160};
      project["timeline"]["height"] = std::uint64_t{120};
      project["timeline"]["clips"] = Json::array({shown});
    });
  }

  Json job_record(const Json& job) { return call("get_export", Json{{"jobId", job.at("id")}}); }

  // Returns the last record read even when the wait runs out, so the caller's check of the status
  // then shows "running".
  Json finished(const Json& job) {
    Json record;
    EXPECT_TRUE(wait_until([&] {
      record = job_record(job);
      return record.at("status") != "running";
    }));
    return record;
  }

  // A job record written by hand, as another kind of job leaves it.
  Json stored_job(const std::string& project_id, const std::string& kind,
                  const std::string& status) {
    Json record = Json::object();
    record["analyticsEpoch"] = std::uint64_t{0};
    record["id"] = new_uuid();
    record["projectId"] = project_id;
    record["projectRevision"] = std::uint64_t{1};
    record["renderRevision"] = std::uint64_t{1};
    record["kind"] = kind;
    record["output"] = "";
    record["status"] = status;
    record["progress"] = 0.25;
    // This process's own ID, so that the record names a process that is alive for as long as the
    // test runs.
    record["pid"] = static_cast<std::uint64_t>(::getpid());
    record["createdAt"] = now_rfc3339();
    // These members belong to a download and not to an export; they show whether a reader passes
    // on what it does not use itself.
    record["candidateId"] = "pexels:1";
    record["provider"] = "pexels";
    record["message"] = "正在下载";
    write_json_atomic(job_path(record.at("id").get<std::string>()), record);
    return record;
  }

  bool has_job_records() {
    // Other files in the folder do not count as records.
    for (const auto& entry : fs::directory_iterator(jobs_dir()))
      if (entry.path().extension() == ".json")
        return true;
    return false;
  }
};

TEST_F(ExportToolsTest, StartExportRefusesWhatItMayNotWrite) {
  Json project = still_project(1);
  const std::string id = project.at("id").get<std::string>();
  const std::string p = place.path().string();
  write_file(place / "taken.mp4", "x");
  fs::create_directories(place / "folder.mp4");
  Json empty = project_with([](Json&) {});

  struct Case {
    std::string name;
    Json args;
    std::string message;
  };
  // Each case spoils one thing and leaves the rest usable, so the message names the check that
  // refused. The folder named folder.mp4 shows that whatever exists at the target counts, not just
  // a regular file.
  const std::vector<Case> cases{
      {"no outputPath", Json{{"projectId", id}}, "缺少字段 outputPath"},
      {"outputPath not a text", Json{{"projectId", id}, {"outputPath", 5}}, "缺少字段 outputPath"},
      {"an existing file", Json{{"projectId", id}, {"outputPath", p + "/taken.mp4"}},
       "目标文件已存在，请选择新文件名"},
      {"an existing folder", Json{{"projectId", id}, {"outputPath", p + "/folder.mp4"}},
       "目标文件已存在，请选择新文件名"},
      {"a relative path", Json{{"projectId", id}, {"outputPath", "out.mp4"}},
       "导出位置必须是绝对路径的 MP4 文件"},
      {"upper-case MP4", Json{{"projectId", id}, {"outputPath", p + "/out.MP4"}},
       "导出位置必须是绝对路径的 MP4 文件"},
      {"a missing folder", Json{{"projectId", id}, {"outputPath", p + "/none/out.mp4"}},
       "导出目录不存在"},
      {"an empty timeline", Json{{"projectId", empty.at("id")}, {"outputPath", p + "/out.mp4"}},
       "时间轴为空"},
      {"no project", Json{{"outputPath", p + "/out.mp4"}}, "无效的项目或任务 ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of("start_export", c.args), c.message);
  }
  // A refusal has to come before the job record is written, or a job that never ran would stay
  // behind.
  EXPECT_FALSE(has_job_records());
}

TEST_F(ExportToolsTest, StartExportRefusesEverySpellingOfASourceFile) {
  fs::path video = make_video(place / "talk.mp4", 0.5);
  fs::create_directories(place / "sub");
  // A link from inside the folder to the folder itself gives the same video a second path,
  // here/talk.mp4.
  fs::create_symlink(place.path(), place / "here");
  Json project = project_with([&](Json& document) {
    Json talk = asset("a1", "video", "talk.mp4");
    talk["path"] = video.string();
    talk["duration"] = 0.5;
    document["assets"] = Json::array({talk});
    Json shown = clip("c1", "a1", "v1", 0);
    shown["out"] = 0.5;
    document["timeline"]["clips"] = Json::array({shown});
  });
  // The three texts lead to one file: directly, through "..", and through the link. That file
  // exists, so the expected message also shows that the check against the project's sources comes
  // before the general one for existing targets.
  for (const std::string& spelling : {video.string(), (place / "sub" / ".." / "talk.mp4").string(),
                                      (place / "here" / "talk.mp4").string()}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(
        error_of("start_export", Json{{"projectId", project.at("id")}, {"outputPath", spelling}}),
        "不能覆盖项目中的原始素材");
  }
}

TEST_F(ExportToolsTest, StartExportAnswersWithTheRunningJobAndGetExportFollowsIt) {
  Json project = still_project(0.5);
  fs::path target = place / "out.mp4";
  // Drops the events of creating the project, which would otherwise fail the loop at the end.
  clear_events();
  Json job =
      call("start_export", Json{{"projectId", project.at("id")}, {"outputPath", target.string()}});
  EXPECT_EQ(job.at("kind"), "export");
  EXPECT_EQ(job.at("status"), "running");
  EXPECT_EQ(job.at("output"), target.string());
  EXPECT_EQ(job.at("progress"), 0);
  EXPECT_EQ(job.at("projectId"), project.at("id"));

  Json record = finished(job);
  EXPECT_EQ(record.at("status"), "done") << record.dump();
  EXPECT_EQ(record.at("progress"), 1);
  // get_export answers with the stored record itself, so the file and the reply must agree once
  // the job has ended.
  EXPECT_TRUE(json_equal(record, read_json_file(job_path(job.at("id").get<std::string>()))));
  EXPECT_TRUE(fs::is_regular_file(target));
  // Names starting with ".vantory-" must be gone from the target's folder after a finished export.
  for (const auto& entry : fs::directory_iterator(place.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".vantory-"));

  // A job record has no "revision": the call announces no project change.
  for (const Event& event : events())
    EXPECT_NE(event.name, "project-changed");
}

TEST_F(ExportToolsTest, GetExportReturnsAnyStoredRecord) {
  Json project = still_project(1);
  Json download = stored_job(project.at("id"), "asset-download", "running");
  Json returned = call("get_export", Json{{"jobId", download.at("id")}});
  EXPECT_TRUE(json_equal(returned, download));
  // json_equal compares the content; the lists of keys compare their order as well.
  EXPECT_EQ(keys_of(returned), keys_of(download));

  // Three different failures: a text that is no ID, a well-formed ID without a record, and a value
  // that is no text.
  EXPECT_EQ(error_of("get_export", Json{{"jobId", "not-a-uuid"}}), "无效的项目或任务 ID");
  EXPECT_EQ(error_of("get_export", Json{{"jobId", new_uuid()}}), "任务不存在");
  EXPECT_EQ(error_of("get_export", Json{{"jobId", 7}}), "缺少字段 jobId");
}

TEST_F(ExportToolsTest, CancelExportWritesTheMarkerOfARunningJobOnly) {
  Json project = still_project(1);
  Json running = stored_job(project.at("id"), "transcribe", "running");
  Json done = stored_job(project.at("id"), "export", "done");
  const std::string running_id = running.at("id").get<std::string>();

  // Asking twice gives the same answer. No worker stands behind this record, so its status is
  // still "running" in the second round.
  for (int round = 0; round < 2; ++round) {
    Json answer = call("cancel_export", Json{{"jobId", running_id}});
    EXPECT_TRUE(json_equal(answer, Json{{"cancelRequested", true}}));
  }
  // The marker is an empty file: its existence alone carries the request.
  EXPECT_TRUE(fs::exists(job_cancel_marker_path(running_id)));
  EXPECT_EQ(read_file(job_cancel_marker_path(running_id)), "");

  EXPECT_EQ(error_of("cancel_export", Json{{"jobId", done.at("id")}}), "任务已结束");
  EXPECT_FALSE(fs::exists(job_cancel_marker_path(done.at("id").get<std::string>())));
  EXPECT_EQ(error_of("cancel_export", Json{{"jobId", "nope"}}), "无效的项目或任务 ID");
}

TEST_F(ExportToolsTest, CancelExportStopsARunningExport) {
  // Far more picture than any machine encodes before the cancel arrives.
  Json project = still_project(600);
  // The canvas grows from 160x120 to 1920x1080, 108 times the pixels per frame, over 600 seconds
  // of timeline.
  Json document = stored(project.at("id").get<std::string>());
  document["timeline"]["width"] = std::uint64_t{1920};
  document["timeline"]["height"] = std::uint64_t{1080};
  store(document);
  fs::path target = place / "long.mp4";
  Json job =
      call("start_export", Json{{"projectId", project.at("id")}, {"outputPath", target.string()}});
  // Progress above zero proves that encoding has begun, so the cancel meets a running encode and
  // not a job still starting up.
  ASSERT_TRUE(wait_until([&] {
    Json record = job_record(job);
    return record.at("progress").is_number() && record.at("progress") > 0;
  }));

  EXPECT_TRUE(json_equal(call("cancel_export", Json{{"jobId", job.at("id")}}),
                         Json{{"cancelRequested", true}}));
  // The reply to the cancel only confirms the request; the job ends later, so its record is
  // polled.
  Json record = finished(job);
  EXPECT_EQ(record.at("status"), "cancelled");
  EXPECT_EQ(record.at("error"), "任务已取消");
  EXPECT_FALSE(fs::exists(target));
  // Once the record says "cancelled" the job counts as ended, and a further cancel is refused like
  // that of a finished one.
  EXPECT_EQ(error_of("cancel_export", Json{{"jobId", job.at("id")}}), "任务已结束");
}

} // namespace
} // namespace vantory::testing
