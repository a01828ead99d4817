// The frame cache of a motion graphic, rendered by a counting stand-in for the motion engine.
#include "common/motion_standin.h"
#include "common/test_support.h"
#include "graphics/motion_frames.h"
#include "media/jobs.h"
#include "platform/data_dir.h"
#include "store/project.h"
#include "support/error.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::read_file;
using testing::TempDir;
using testing::wait_until;
using testing::write_file;

// Gives each test its own data directory and its own engine. `home` is declared ahead of
// `vantory_home` because members are initialized in declaration order and the environment
// variable's value is read from `home.path()`.
class FrameCacheTest : public ::testing::Test {
protected:
  TempDir home;
  testing::ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  testing::MotionStandIn engine;
  std::string project_id;

  // The project has to be on disk, not just in memory: `create_job` and `load_project` are handed
  // nothing of it but the id.
  void SetUp() override {
    ensure_data_dirs();
    Json project = new_project("P");
    project_id = project["id"].get<std::string>();
    write_json_atomic(project_dir(project_id) / "project.json", project);
  }

  // A pending folder of three frames (0.1 s at 30 frames a second) and its asset record.
  Json pending_asset(const std::string& name = "motion-a") {
    const fs::path folder = project_dir(project_id) / name;
    fs::create_directories(folder);
    const Json params = {{"text", "标题"}, {"accent", "#ff0000"}};
    Json request = {{"mode", "frames"}, {"templateId", "title"},
                    {"params", params}, {"width", 16},
                    {"height", 16},     {"fps", 30},
                    {"duration", 0.1},  {"outputDir", folder.string()}};
    // The presence of this request is what makes the folder pending. A test further down deletes
    // it, and the engine then never runs for the folder.
    write_json_atomic(folder / "render-request.json", request);
    // The record repeats the template, parameters, rate and duration of the request, so an
    // untouched asset agrees with the manifest of its render. The failure cases change the record
    // or the engine's output afterwards to break that agreement.
    Json graphic = {{"version", 2},     {"engine", "remotion"}, {"templateId", "title"},
                    {"params", params}, {"duration", 0.1},      {"framesPath", folder.string()},
                    {"fps", 30},        {"frameCount", 3},      {"renderVersion", 1},
                    {"revision", 1}};
    return Json{{"id", "g1"}, {"kind", "image"}, {"graphic", graphic}};
  }

  static fs::path folder_of(const Json& asset) {
    return asset["graphic"]["framesPath"].get<std::string>();
  }

  Json new_job() { return create_job(project_id, "export", ""); }
};

TEST_F(FrameCacheTest, APendingFolderIsRenderedOnceVerifiedAndThenReused) {
  const Json asset = pending_asset();
  Json job = new_job();
  // The empty last argument is a default stop token, which has no stop state and so can never ask
  // for cancellation.
  render_graphic_frames(asset, job, false, {});
  EXPECT_EQ(engine.runs(), 1);
  const fs::path folder = folder_of(asset);
  // The marker is the manifest document itself: same members, same order, same values.
  EXPECT_EQ(to_pretty_json(read_json_file(folder / "frames-ready.json")),
            to_pretty_json(read_json_file(folder / "manifest.json")));
  // Frame names count from zero, so number 2 is the last of the three frames.
  EXPECT_TRUE(fs::is_regular_file(folder / "frame-000002.png"));
  // The message is read back through the job's id, which shows that it reached the stored record
  // and not only the local `job`.
  EXPECT_EQ(read_job(job["id"].get<std::string>())["message"], "正在准备 MG 动画导出帧");

  // A ready folder: nothing runs and the job record is left alone.
  Json second = new_job();
  // The raw bytes are kept, so even a rewrite of the job file with the same members in another
  // layout would show.
  const std::string before = read_file(job_path(second["id"].get<std::string>()));
  render_graphic_frames(asset, second, false, {});
  EXPECT_EQ(engine.runs(), 1);
  EXPECT_EQ(read_file(job_path(second["id"].get<std::string>())), before);
}

// Each case lets a render fail at a different check and expects that check's own message. Whatever
// the reason, the ready marker must not appear, since a later call would take the folder as
// finished and reuse its frames.
TEST_F(FrameCacheTest, FramesThatDoNotMatchOrAreMissingFailTheRender) {
  struct Case {
    const char* name;
    std::function<void(Json& graphic)> edit;
    // What the engine is told to do: the manifest's render version, a frame it leaves out.
    const char* version;
    const char* skip;
    const char* message;
  };
  // The first case sets 2.0 in the record against 2 in the manifest: numerically equal, but a
  // different JSON number type, and that counts as a mismatch. A count of 4 disagrees with the
  // three frames rendered. Leaving out frame 1 keeps the first and the last in place, so a check
  // of the two ends alone would miss the gap.
  const Case cases[] = {
      {"a fractional render version against an integer one",
       [](Json& graphic) { graphic["renderVersion"] = 2.0; }, "2", nullptr,
       "动画帧缓存与当前参数不一致"},
      {"other parameters", [](Json& graphic) { graphic["params"]["text"] = "别的"; }, nullptr,
       nullptr, "动画帧缓存与当前参数不一致"},
      {"another frame count", [](Json& graphic) { graphic["frameCount"] = 4; }, nullptr, nullptr,
       "动画帧缓存与当前参数不一致"},
      {"a missing middle frame", [](Json&) {}, nullptr, "1", "动画帧缓存不完整"},
      {"no frame count", [](Json& graphic) { graphic.erase("frameCount"); }, nullptr, nullptr,
       "缺少动画帧数"},
  };
  int folder = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // The engine is shared by all cases and its settings are files in its directory, so those of
    // the previous case must go first. Removing a file that does not exist is not an error.
    fs::remove(engine.dir() / "skip");
    fs::remove(engine.dir() / "version");
    if (test.version)
      engine.set("version", test.version);
    if (test.skip)
      engine.set("skip", test.skip);
    // A folder of its own for each case, "motion-1", "motion-2" and so on, keeps frames of an
    // earlier render from satisfying a later check.
    Json asset = pending_asset("motion-" + std::to_string(++folder));
    // The edit comes after the request was written, so it changes the record alone and the engine
    // still renders the original values.
    test.edit(asset["graphic"]);
    Json job = new_job();
    EXPECT_EQ(error_of([&] { render_graphic_frames(asset, job, false, {}); }), test.message);
    EXPECT_FALSE(fs::exists(folder_of(asset) / "frames-ready.json"));
  }
}

TEST_F(FrameCacheTest, FramesThatCannotFitOnTheDiskAreNotStarted) {
  // A minute at 60 frames a second at 4096 by 4096: about 60 GB of frames by the estimate.
  EXPECT_EQ(frames_disk_estimate(3600, 4096, 4096), std::uint64_t{3600} * 4096 * 4096);
  // The estimate stops at the largest 64-bit value instead of wrapping around.
  EXPECT_EQ(frames_disk_estimate(UINT64_MAX, 4096, 4096), UINT64_MAX);
  const std::string message =
      error_of([&] { check_frames_disk_space(home.path(), UINT64_MAX / 2, 4096, 4096); });
  // The amounts in the message depend on the machine, so only the fixed text is compared. `rfind`
  // with position 0 can match nowhere but at the start, which makes it a prefix test.
  EXPECT_EQ(message.rfind("磁盘空间不足：动画帧约需 ", 0), 0u) << message;
  EXPECT_NE(message.find(" MB，所在磁盘只剩 "), std::string::npos) << message;
  // Three frames of 16 by 16 come to 768 bytes by the same formula.
  EXPECT_NO_THROW(check_frames_disk_space(home.path(), 3, 16, 16));

  // A pending folder whose request asks for more than the disk holds runs no engine.
  Json asset = pending_asset();
  Json request = read_json_file(folder_of(asset) / "render-request.json");
  request["width"] = 4096;
  request["height"] = 4096;
  write_json_atomic(folder_of(asset) / "render-request.json", request);
  // 2^40 frames of 4096 by 4096, or 2^24, pixels multiply to 2^64. A plain 64-bit product would
  // wrap to 0 and seem to fit on any disk, so the refusal depends on the estimate saturating.
  asset["graphic"]["frameCount"] = std::uint64_t{1} << 40;
  EXPECT_EQ(error_of([&] { render_graphic_frames(asset, {}); }).rfind("磁盘空间不足", 0), 0u);
  EXPECT_EQ(engine.runs(), 0);
}

// Without a request file the folder counts as already rendered: the call looks for frames but
// renders none.
TEST_F(FrameCacheTest, AFolderRenderedByItsSaveMustHoldItsFirstFrame) {
  Json asset = pending_asset();
  const fs::path folder = folder_of(asset);
  fs::remove(folder / "render-request.json");
  Json job = new_job();
  // Moved or cleaned up: no frames where the record says they are.
  EXPECT_EQ(error_of([&] { render_graphic_frames(asset, job, false, {}); }), "动画帧缓存不完整");
  // One file is enough although the record promises three frames, and its three bytes are no real
  // image, so the content is not decoded here.
  write_file(folder / "frame-000000.png", "png");
  EXPECT_EQ(error_of([&] { render_graphic_frames(asset, job, false, {}); }), "<no error>");
  EXPECT_EQ(engine.runs(), 0);
  // Neither the failed nor the successful call leaves a lock file behind.
  EXPECT_FALSE(fs::exists(folder / "render.lock"));
}

// The engine is held before the first thread starts, so that render cannot finish until the test
// releases it. Should the second thread get going only after the release, it finds a ready folder,
// and the engine still runs once.
TEST_F(FrameCacheTest, TwoThreadsOfOneProcessRenderAFolderOnce) {
  const Json asset = pending_asset();
  engine.hold();
  // The starting text differs from "<no error>", so a thread that never reached its call cannot
  // pass for a success.
  std::string first_error = "<not run>";
  std::string second_error = "<not run>";
  std::jthread first([&] {
    Json job = new_job();
    first_error = error_of([&] { render_graphic_frames(asset, job, false, {}); });
  });
  // Starting the second thread before this point could let it take the lock first.
  ASSERT_TRUE(wait_until([&] { return engine.started(); }));
  // The first holds the lock while its engine runs; the second waits for it, then reuses.
  std::jthread second([&] {
    Json job = new_job();
    second_error = error_of([&] { render_graphic_frames(asset, job, false, {}); });
  });
  engine.release();
  // Both strings are written by the threads and may be read only after the joins.
  first.join();
  second.join();
  EXPECT_EQ(first_error, "<no error>");
  EXPECT_EQ(second_error, "<no error>");
  EXPECT_EQ(engine.runs(), 1);
}

// The holder keeps the lock during the whole wait, so the waiter can only end through its stop
// token.
TEST_F(FrameCacheTest, AWaitForTheLockEndsAtTheStopRequest) {
  const Json asset = pending_asset();
  engine.hold();
  std::jthread holder([&] {
    Json job = new_job();
    render_graphic_frames(asset, job, false, {});
  });
  ASSERT_TRUE(wait_until([&] { return engine.started(); }));
  std::stop_source stop;
  std::string error = "<not run>";
  std::jthread waiter([&] {
    Json job = new_job();
    error = error_of([&] { render_graphic_frames(asset, job, false, stop.get_token()); });
  });
  // The request may arrive before the waiter has even reached the lock. The token then already
  // reports the stop, and the outcome is the same.
  stop.request_stop();
  // Joining before `engine.release()` is the point of the test: in the other order the waiter
  // could end because the lock became free.
  waiter.join();
  EXPECT_EQ(error, "任务已取消");
  engine.release();
  holder.join();
  EXPECT_EQ(engine.runs(), 1);
}

// The third argument marks the render as a background one, which gives up when the project has
// moved on to another folder for the same asset.
TEST_F(FrameCacheTest, ABackgroundRenderOfAFolderTheAssetNoLongerNamesIsCancelled) {
  const Json asset = pending_asset();
  Json newer = pending_asset("motion-newer");
  Json project = load_project(project_id);
  // Both assets have the id "g1" and differ in their folder, so the id alone would not reveal that
  // the older render is outdated.
  project["assets"] = Json::array({newer});
  write_json_atomic(project_dir(project_id) / "project.json", project);
  Json job = new_job();
  bool cancelled = false;
  // The exception is caught by type because a cancellation has to be distinguishable from a failed
  // render; `error_of` would give the text alone.
  try {
    render_graphic_frames(asset, job, true, {});
  } catch (const CancelledError& error) {
    cancelled = std::string(error.what()) == "旧版动画渲染已取消";
  }
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(engine.runs(), 0);
  EXPECT_FALSE(fs::exists(folder_of(asset) / "frames-ready.json"));
}

// Two records that both lack a path count as the same, while a null pointer, meaning no record at
// all, matches nothing.
TEST(SameFramesPath, ComparesTheFramesFoldersOfTwoRecords) {
  const Json a = {{"graphic", {{"framesPath", "/p/motion-a"}}}};
  const Json b = {{"graphic", {{"framesPath", "/p/motion-b"}}}};
  const Json none = {{"graphic", Json::object()}};
  EXPECT_TRUE(same_frames_path(&a, a));
  EXPECT_FALSE(same_frames_path(&a, b));
  EXPECT_TRUE(same_frames_path(&none, none));
  EXPECT_FALSE(same_frames_path(&none, a));
  EXPECT_FALSE(same_frames_path(nullptr, a));
}

} // namespace
} // namespace vantory
