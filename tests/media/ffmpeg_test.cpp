#include "media/ffmpeg.h"

#include "common/test_support.h"
#include "media/process_table.h"
#include "support/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <sstream>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::TempDir;
using testing::wait_until;
using testing::write_file;

constexpr auto kDeadline = std::chrono::seconds(60);

std::size_t short_runs() {
  return lock_media_processes().short_runs();
}

// An ffprobe stand-in that writes its own pid and that of a child it starts, then waits.
fs::path sleeping_ffprobe(const TempDir& dir) {
  fs::path script = dir / "ffprobe";
  write_file(script, "#!/bin/sh\nsleep 1000 &\necho \"$$ $!\" > '" + (dir / "pids.tmp").string() +
                         "'\nmv '" + (dir / "pids.tmp").string() + "' '" + (dir / "pids").string() +
                         "'\nwait\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// Reaps what this process adopted as subreaper until no process of group `pgid` is left.
bool group_gone(pid_t pgid) {
  return wait_until([&] {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return ::kill(-pgid, 0) != 0 && errno == ESRCH;
  });
}

TEST(ShortMediaRuns, AreInTheTableWhileTheyRunAndDieWithTheShutDownWalk) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Case {
    const char* name;
    bool by_walk; // else by a stop request
  } cases[] = {{"the shut-down walk", true}, {"a stop request", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ScopedEnv ffprobe("VANTORY_FFPROBE", sleeping_ffprobe(dir).string());
    std::stop_source stop;
    auto run = std::async(std::launch::async, [&] {
      try {
        run_media_capped("ffprobe", {"-v", "error"}, stop.get_token());
      } catch (const CancelledError& error) {
        return "cancelled: " + std::string(error.what());
      } catch (const std::exception& error) {
        return std::string(error.what());
      }
      return std::string("<no error>");
    });
    // Whatever fails below, the run must end before the future's destructor waits for it.
    struct StopOnExit {
      std::stop_source& stop;
      ~StopOnExit() { stop.request_stop(); }
    } stop_on_exit{stop};
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir / "pids"); }));
    pid_t program = 0;
    pid_t grandchild = 0;
    std::istringstream(read_file(dir / "pids")) >> program >> grandchild;
    // The child may write before its run has entered it in the table.
    ASSERT_TRUE(wait_until([] { return short_runs() == 1; }));

    if (c.by_walk)
      kill_media_processes();
    else
      stop.request_stop();
    ASSERT_EQ(run.wait_for(kDeadline), std::future_status::ready);
    std::string outcome = run.get();
    if (c.by_walk)
      EXPECT_THAT(outcome, StartsWith("ffprobe 执行失败: "));
    else
      EXPECT_EQ(outcome, "cancelled: 任务已取消");
    EXPECT_EQ(short_runs(), 0u);
    EXPECT_TRUE(group_gone(program)) << "the stand-in or its child outlived the run";
    EXPECT_NE(grandchild, 0);
  }
}

// An ffmpeg stand-in that writes a few bytes to its last argument, as a run that has begun its
// output, and then waits unless told to finish at once.
fs::path writing_ffmpeg(const TempDir& dir) {
  fs::path script = dir / "ffmpeg";
  write_file(script, "#!/bin/sh\nfor last; do :; done\nprintf 'head' > \"$last\"\n"
                     "[ \"$1\" = quick ] || exec sleep 1000\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

// The desktop ends without waiting for the threads that would clean up after their runs; the
// shut-down removes the temporary files of the runs still going, and none of a run that ended.
TEST(FfmpegInto, TheShutDownRemovesTheTemporaryFilesOfRunsStillGoing) {
  TempDir dir;
  ScopedEnv ffmpeg("VANTORY_FFMPEG", writing_ffmpeg(dir).string());
  const fs::path finished_temporary = dir / "finished.part.mp4";
  run_ffmpeg_into({"quick", finished_temporary.string()}, finished_temporary, dir / "finished.mp4");
  ASSERT_TRUE(fs::exists(dir / "finished.mp4"));

  const fs::path temporary = dir / "running.part.mp4";
  std::stop_source stop;
  auto run = std::async(std::launch::async, [&] {
    try {
      run_ffmpeg_into({"slow", temporary.string()}, temporary, dir / "running.mp4",
                      stop.get_token());
    } catch (const std::exception&) {
    }
  });
  struct StopOnExit {
    std::stop_source& stop;
    ~StopOnExit() { stop.request_stop(); }
  } stop_on_exit{stop};
  ASSERT_TRUE(wait_until([&] { return fs::exists(temporary); }));
  // A file that only has the finished run's temporary name is no run's any more.
  write_file(finished_temporary, "someone else's");

  remove_ffmpeg_temporaries_in_flight();
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_TRUE(fs::exists(finished_temporary));
  stop.request_stop();
  ASSERT_EQ(run.wait_for(kDeadline), std::future_status::ready);
  EXPECT_FALSE(fs::exists(dir / "running.mp4"));
}

TEST(ShortMediaRuns, AProgramThatIsNotFoundStartsNothing) {
  TempDir dir;
  ScopedEnv ffprobe("VANTORY_FFPROBE", (dir / "missing").string());
  ScopedEnv path("PATH", dir.path().string());
  ScopedEnv home("HOME", dir.path().string());
  EXPECT_EQ(testing::error_of([] { run_media_capped("ffprobe", {}); }),
            "未找到 ffprobe，请在设置中选择可执行文件");
  EXPECT_EQ(short_runs(), 0u);
}

TEST(MotionEngineRuns, ACrashIsOneSentenceAndTheEnginesOwnFailureKeepsItsMessage) {
  struct Case {
    const char* name;
    const char* script;
    std::string message;
  };
  const Case cases[] = {
      {"an abort, as a rasteriser panic ends", "process.abort()",
       std::string(kMotionEngineCrashMessage)},
      {"killed by a signal", "process.kill(process.pid, 'SIGKILL')",
       std::string(kMotionEngineCrashMessage)},
      {"an exit code of its own", "process.exit(3)", std::string(kMotionEngineCrashMessage)},
      {"the engine's refusal, its own sentence",
       "process.stderr.write('scene: 需要场景修改或元素操作\\n'); process.exit(1)",
       "scene: 需要场景修改或元素操作"},
      // Not the engine's one line: what node itself says on a failure of its own.
      {"more than one line", "process.stderr.write('a\\nb\\n'); process.exit(1)",
       "node 执行失败: a\nb\n"},
      {"no line break", "process.stderr.write('half'); process.exit(1)", "node 执行失败: half"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing::error_of([&] { run_media_capped("node", {"-e", c.script}); }), c.message);
  }
}

TEST(MotionEngineRuns, TheEngineRunsUnderAnAddressSpaceLimit) {
  // A runaway engine, standing in for a scene that costs gigabytes a frame: it takes memory until
  // the limit refuses it and reports how much it got.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 30;
  set_motion_engine_address_space_for_testing(kLimit);
  const std::string got = run_media_capped(
      "node", {"-e", "const held = []; try { for (;;) held.push(Buffer.alloc(64 << 20)); } "
                     "catch { process.stdout.write(String(held.length * 64)); }"});
  set_motion_engine_address_space_for_testing(std::nullopt);
  EXPECT_GT(std::stoull(got), 0u);
  EXPECT_LT(std::stoull(got), 1024u);
  // The largest resident size of any child this test process has reaped stays under the limit.
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(static_cast<std::uint64_t>(usage.ru_maxrss) * 1024, kLimit);
}

TEST(ShortMediaRuns, ARunPastItsTimeLimitIsKilledWithItsMessage) {
  TempDir dir;
  const fs::path script = sleeping_ffprobe(dir);
  ScopedEnv ffprobe("VANTORY_FFPROBE", script.string());
  EXPECT_EQ(testing::error_of([] {
              run_short_media_process_within("ffprobe", {}, std::chrono::milliseconds(200),
                                             "读取超时");
            }),
            "读取超时");
  EXPECT_EQ(short_runs(), 0u);
  // A stop asked for by the caller stays a cancel.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(testing::error_of([&] {
              run_short_media_process_within("ffprobe", {}, std::chrono::seconds(60), "读取超时",
                                             stop.get_token());
            }),
            "任务已取消");
}

} // namespace
} // namespace vantory
