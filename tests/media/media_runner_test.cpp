/*
 * Runs media programs as child processes and checks what a run leaves behind: the progress
 * reported, the error message and an empty process table. Shell scripts take the place of ffmpeg
 * or node through environment variables, and a few cases start the real ffmpeg. A run is called
 * directly, on a thread of its own, or inside a job of the runtime, which turns a cancel marker
 * into the run's stop request. The cancellation and shut-down tests also check that no process of
 * the child's group survives.
 */
#include "media/media_runner.h"

#include "common/progress_fixture.h"
#include "common/test_support.h"
#include "media/ffmpeg.h"
#include "media/job_runtime.h"
#include "media/jobs.h"
#include "media/process_table.h"
#include "platform/data_dir.h"
#include "support/error.h"
#include "support/events.h"
#include "support/json_file.h"
#include "support/time.h"
#include "support/uuid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::read_file;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::TempDir;
using testing::wait_until;
using testing::write_file;

constexpr auto kDeadline = std::chrono::seconds(30);

// The lock lasts only for this statement, so a background run can change the table right after.
// The count is settled only once the runs have ended.
std::size_t table_size() {
  return lock_media_processes().size();
}

// A data folder of its own, a sink that records every "job-progress", and fake programs made
// as shell scripts in the temporary folder.
class MediaRunner : public testing::ProgressRecordingTest {
protected:
  void TearDown() override {
    ProgressRecordingTest::TearDown();
    // The table is shared by the whole test process, so an entry left by one test would upset the
    // counts in the next.
    EXPECT_EQ(table_size(), 0u) << "a run left its entry in the media process table";
  }

  std::vector<Json> progress_seen() {
    // The copy is made under the lock, as a job's thread may add an event at the same time.
    std::lock_guard lock(mutex);
    return progress_events;
  }

  fs::path script(const std::string& name, const std::string& body) {
    fs::path path = home / "bin" / name;
    write_file(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // A running job of this process, saved so that `cancel_job` accepts it.
  Json running_job(double progress = 0) {
    Json job = Json::object();
    job["id"] = new_uuid();
    job["kind"] = "export";
    job["status"] = "running";
    job["progress"] = progress;
    job["pid"] = static_cast<std::uint64_t>(::getpid());
    job["createdAt"] = now_rfc3339();
    write_file(job_path(job["id"].get<std::string>()), to_pretty_json(job));
    return job;
  }
};

// The run's error message, or none when it succeeded.
std::optional<std::string> run(const std::vector<std::string>& args, std::string_view program,
                               Json& job, double length, std::stop_token stop = {}) {
  try {
    run_media_process(args, program, job, length, std::move(stop));
  } catch (const Error& error) {
    return error.message();
  }
  return std::nullopt;
}

// A run on a thread of its own, as a job's task runs it.
class BackgroundRun {
public:
  // The job is captured by reference, because the run writes its progress there, so the caller's
  // Json must outlive this object. The other arguments are copied for the thread.
  BackgroundRun(std::vector<std::string> args, std::string program, Json& job, double length)
      : m_result(std::async(std::launch::async, [=, this, &job] {
          return run(args, program, job, length, m_stop.get_token());
        })) {}
  ~BackgroundRun() {
    // A run that would not end must not hang the test binary.
    if (m_result.valid() && m_result.wait_for(kDeadline) != std::future_status::ready) {
      ADD_FAILURE() << "the run did not end";
      m_stop.request_stop();
    }
  }
  void request_stop() { m_stop.request_stop(); }
  // The run's outcome; fails the test when it does not come within the deadline.
  std::optional<std::string> outcome() {
    if (m_result.wait_for(kDeadline) != std::future_status::ready) {
      ADD_FAILURE() << "the run did not end";
      m_stop.request_stop();
    }
    // A future gives its result once and is then no longer valid, so outcome can be called only
    // once; the destructor then has nothing to wait for.
    return m_result.get();
  }

private:
  // This must stay above m_result. Members are initialised in order, and the thread that m_result
  // starts reads the stop source. On destruction the future goes first and waits for its thread,
  // so the stop source outlives the run.
  std::stop_source m_stop;
  std::future<std::optional<std::string>> m_result;
};

// Reaps the orphans this process adopted as subreaper, until no process of `pgid` is left.
bool group_gone(pid_t pgid) {
  // Dead processes still answer kill until they are reaped, so each try reaps first. Signal 0
  // delivers nothing and only asks whether the group has a member; ESRCH means none is left.
  // Reaping with -1 takes any child of this process, so call this only after the run has ended, or
  // it could take the exit status the runner waits for.
  return wait_until([&] {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return ::kill(-pgid, 0) != 0 && errno == ESRCH;
  });
}

TEST_F(MediaRunner, ProgressLinesSetProgressAgainstTheLength) {
  const Json unchanged = 0.125;
  // Microseconds are divided by 1,000,000 and by the length, then held between 0 and 0.99: 5000000
  // over 10 seconds is 0.5, and 12000000 would be 1.2 but gives 0.99. Infinity, from 1e400 or from
  // 5 over a length of 0, is also cut to 0.99. Not a number, from 0 over 0 or the text nan, is
  // saved as null. A leading space or trailing letters bring no report, though a final carriage
  // return is allowed.
  struct Case {
    const char* line;
    double length;
    Json progress; // null: saved as null; `unchanged`: no report
  } cases[] = {
      {"out_time_us=5000000", 10, 0.5},
      {"out_time_us=9990000", 10, 0.99},
      {"out_time_us=12000000", 10, 0.99},
      {"out_time_us=-10", 10, 0.0},
      {"out_time_us=2500000\r", 10, 0.25},
      {"out_time_us=+2500000", 10, 0.25},
      {"out_time_us=2.5e6", 10, 0.25},
      {"out_time_us=1e400", 10, 0.99},
      {"out_time_us=0", 0, nullptr},
      {"out_time_us=5", 0, 0.99},
      {"out_time_us=nan", 10, nullptr},
      {"out_time_us=N/A", 10, unchanged},
      {"out_time_us=", 10, unchanged},
      {"out_time_us= 5000000", 10, unchanged},
      {"out_time_us=5000000us", 10, unchanged},
      {"out_time_us=--5", 10, unchanged},
      {"out_time=00:00:05.00", 10, unchanged},
      {" out_time_us=5000000", 10, unchanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The line travels through a file that the fake prints with cat, so the shell cannot alter the
    // spaces or the carriage return in it.
    write_file(home / "out", std::string(c.line) + "\n");
    ScopedEnv ffmpeg("VANTORY_FFMPEG", script("ffmpeg", "cat \"$1\"").string());
    Json job = running_job(0.125);
    const fs::path record = job_path(job["id"].get<std::string>());
    // With the record removed, finding it after the run proves a save, and its absence proves that
    // an unreadable line saved nothing.
    fs::remove(record);
    std::size_t events_before = progress_seen().size();

    EXPECT_EQ(run({(home / "out").string()}, "ffmpeg", job, c.length), std::nullopt);

    std::vector<Json> events = progress_seen();
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(events_before));
    EXPECT_TRUE(json_equal(job["progress"], c.progress)) << job["progress"].dump();
    if (json_equal(c.progress, unchanged)) {
      EXPECT_TRUE(events.empty());
      EXPECT_FALSE(fs::exists(record)) << "the job was saved without a progress report";
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_TRUE(json_equal(events[0], c.progress));
      EXPECT_TRUE(json_equal(read_json_file(record)["progress"], c.progress));
      // A zero must still be a floating-point 0.0, as for out_time_us=-10, and not an integer.
      if (!c.progress.is_null()) {
        EXPECT_TRUE(job["progress"].is_number_float());
      }
    }
    EXPECT_EQ(job["status"], "running");
  }
}

TEST_F(MediaRunner, EveryReportIsSavedInOrder) {
  // Only the three out_time_us lines are reported: 1, 2 and 3 seconds of 10. The last line has no
  // newline and a warning goes to the error output; neither may add a report or fail the run.
  ScopedEnv ffmpeg("VANTORY_FFMPEG",
                   script("ffmpeg",
                          "printf 'frame=1\\nout_time_us=1000000\\nout_time_us=2000000\\n"
                          "progress=continue\\nout_time_us=3000000\\nprogress=end'; echo warn >&2")
                       .string());
  Json job = running_job();
  EXPECT_EQ(run({}, "ffmpeg", job, 10), std::nullopt);
  std::vector<Json> events = progress_seen();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(json_equal(events[0], 0.1));
  EXPECT_TRUE(json_equal(events[1], 0.2));
  EXPECT_TRUE(json_equal(events[2], 0.3));
  EXPECT_TRUE(json_equal(job["progress"], 0.3));
}

TEST_F(MediaRunner, RealFfmpegEncodesWithProgress) {
  Json job = running_job();
  const fs::path output = home / "out.mp4";
  auto error = run({"-hide_banner", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=25:duration=2",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-progress", "pipe:1", "-nostats",
                    "-y", output.string()},
                   "ffmpeg", job, 2);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_GT(fs::file_size(output), 0u);
  std::vector<Json> events = progress_seen();
  ASSERT_FALSE(events.empty());
  for (const Json& progress : events) {
    ASSERT_TRUE(progress.is_number_float()) << progress.dump();
    EXPECT_GE(progress.get<double>(), 0.0);
    EXPECT_LE(progress.get<double>(), 0.99);
  }
  // The last report names the start of the last frame, 1.96 s of 2.
  EXPECT_GE(events.back().get<double>(), 0.9);
}

TEST_F(MediaRunner, FailedRunsReportTheProgramAndTheEndOfItsErrorOutput) {
  // 200,000 bytes: the last 3000 characters are three-byte ones, far inside the kept 65,536.
  std::string han;
  for (int i = 0; i < 3000; ++i)
    han += "\xE6\xB1\x89";
  // The pieces add up to 100,000 + 91,000 + 9,000 bytes. The kept tail of 65,536 bytes still
  // starts among the b's, so a message without any b shows the second cut, to 3000 characters.
  // Output this long also exceeds the usual 64 KiB of a Linux pipe, so the child could not finish
  // unless its error output were read while it runs.
  write_file(home / "big", std::string(100'000, 'a') + std::string(91'000, 'b') + han);
  write_file(home / "short", "第一行\n最后一行\n");
  struct Case {
    const char* name;
    const char* program;
    std::string body;
    std::optional<std::string> error;
  } cases[] = {
      {"200,000 bytes of error output, exit 1", "ffmpeg", "cat \"$HOME_DIR/big\" >&2; exit 1",
       "ffmpeg: " + han},
      {"the engine's own failure, exit 1", "node", "cat \"$HOME_DIR/short\" >&2; exit 1",
       "node: 第一行\n最后一行\n"},
      // Any other end of the engine is a crash, said in one sentence.
      {"the engine ending with exit 3", "node", "cat \"$HOME_DIR/short\" >&2; exit 3",
       std::string(kMotionEngineCrashMessage)},
      {"the engine killed by a signal", "node", "kill -6 $$",
       std::string(kMotionEngineCrashMessage)},
      {"killed by a signal", "ffmpeg", "echo dying >&2; kill -9 $$", "ffmpeg: dying\n"},
      {"exit 1 without error output", "ffmpeg", "exit 1", "ffmpeg: "},
      {"error output with exit 0 succeeds", "ffmpeg", "cat \"$HOME_DIR/big\" >&2; exit 0",
       std::nullopt},
  };
  ScopedEnv home_dir("HOME_DIR", home.path().string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv ffmpeg("VANTORY_FFMPEG", script("ffmpeg", c.body).string());
    ScopedEnv node("VANTORY_NODE", script("node", c.body).string());
    Json job = running_job();
    EXPECT_EQ(run({}, c.program, job, 10), c.error);
    EXPECT_EQ(table_size(), 0u);
  }
}

TEST_F(MediaRunner, RealFfmpegFailureCarriesItsMessage) {
  Json job = running_job();
  auto error = run({"-hide_banner", "-i", (home / "missing.mp4").string(), "-f", "null", "-"},
                   "ffmpeg", job, 1);
  ASSERT_TRUE(error);
  EXPECT_THAT(*error, StartsWith("ffmpeg: "));
  EXPECT_THAT(*error, HasSubstr("No such file or directory"));
}

TEST_F(MediaRunner, RunsThatCannotStartOrRegisterFailWithTheirMessage) {
  TempDir empty;
  // An empty folder as PATH and HOME keeps the machine's own programs there out of the search. The
  // fakes are still found, because their variables give full paths.
  ScopedEnv path("PATH", empty.path().string());
  ScopedEnv user_home("HOME", empty.path().string());
  ScopedEnv ffmpeg("VANTORY_FFMPEG", script("ffmpeg", "exit 0").string());
  // This file lacks the executable permission, so the program is found through its variable but
  // cannot be started, which is a different failure from a missing program.
  fs::path not_executable = home / "bin" / "plain";
  write_file(not_executable, "#!/bin/sh\n");
  ScopedEnv plain("VANTORY_PLAIN", not_executable.string());
  struct Case {
    const char* name;
    const char* program;
    Json job;
    std::string error;
  } cases[] = {
      // A name that no machine has: the search ends in fixed folders that a test cannot empty.
      {"program not found", "vantory-absent-program", running_job(),
       "未找到 vantory-absent-program，请在设置中选择可执行文件"},
      {"program cannot be started", "plain", running_job(), "Permission denied (os error 13)"},
      {"job without an id", "ffmpeg", Json{{"status", "running"}}, "缺少字段 id"},
      {"job id that is no UUID", "ffmpeg", Json{{"id", "../../escape"}}, "无效的项目或任务 ID"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run({}, c.program, c.job, 10), c.error);
    EXPECT_EQ(table_size(), 0u);
  }
}

TEST_F(MediaRunner, ChildPathStartsWithTheFolderOfTheFfmpegInUse) {
  TempDir tools;
  TempDir empty;
  write_file(tools / "ffmpeg", "#!/bin/sh\n");
  fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
  // The fake needs no PATH of its own: its interpreter is named in full and printf is built into
  // the shell. It adds no newline, so the file can be compared exactly.
  ScopedEnv node("VANTORY_NODE", script("node", "printf '%s' \"$PATH\" > \"$1\"").string());
  ScopedEnv user_home("HOME", empty.path().string());
  const fs::path seen = home / "path-seen";
  // The folder of ffmpeg goes before the old value with one colon. With no PATH set there must be
  // no colon at all, since an empty entry would mean the current folder.
  struct Case {
    const char* name;
    std::optional<std::string> ffmpeg;
    std::optional<std::string> path;
    std::string child_path;
  } cases[] = {
      {"ffmpeg found", (tools / "ffmpeg").string(), "/usr/bin:/bin",
       tools.path().string() + ":/usr/bin:/bin"},
      {"ffmpeg found, no PATH", (tools / "ffmpeg").string(), std::nullopt, tools.path().string()},
      {"no ffmpeg anywhere: PATH stays", (empty / "missing").string(), empty.path().string(),
       empty.path().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv ffmpeg("VANTORY_FFMPEG", c.ffmpeg);
    ScopedEnv path("PATH", c.path);
    Json job = running_job();
    EXPECT_EQ(run({seen.string()}, "node", job, 10), std::nullopt);
    EXPECT_EQ(read_file(seen), c.child_path);
  }
}

// Starts a job of the runtime whose work is one media run of ffmpeg with `args`.
void start_media_job(const Json& job, std::vector<std::string> args) {
  // The arguments are moved into the closure because the work runs on the job's thread and may
  // outlast this call. The length of 10 seconds makes out_time_us=5000000 count as 0.5.
  start_job(job, [args = std::move(args)](JobContext& context) {
    run_media_process(args, "ffmpeg", context.job(), 10, context.stop_token());
  });
}

// The record of `job` once it no longer runs, after its thread has ended.
Json finished(const Json& job) {
  Json record;
  EXPECT_TRUE(wait_until([&] {
    record = read_json_file(job_path(job.at("id").get<std::string>()));
    return record.at("status") != "running";
  })) << "the job did not end";
  // The saved status can change before the job's thread is done. Waiting for the thread as well
  // lets callers check the process table and the marker straight away.
  EXPECT_TRUE(wait_for_jobs(kDeadline));
  return record;
}

TEST_F(MediaRunner, MarkerWrittenBeforeTheFirstLineCancelsTheJob) {
  ScopedEnv ffmpeg("VANTORY_FFMPEG",
                   script("ffmpeg", "sleep 1000; echo out_time_us=5000000").string());
  Json job = running_job();
  const std::string id = job["id"].get<std::string>();
  cancel_job(id);
  ASSERT_TRUE(job_cancel_requested(id));
  start_media_job(job, {});
  Json record = finished(job);
  EXPECT_EQ(record["status"], "cancelled");
  EXPECT_EQ(record["error"], "任务已取消");
  EXPECT_FALSE(job_cancel_requested(id));
  EXPECT_TRUE(json_equal(record["progress"], 0.0));
}

TEST_F(MediaRunner, CancellationStopsARunningChildAndItsGroup) {
  // Makes this process the new parent of orphaned descendants. Without it a grandchild whose shell
  // has died would go to another process, and group_gone could not reap it.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // A fake that reports half the length and then waits on a grandchild, and a real ffmpeg that
  // encodes in real time and would take an hour.
  const std::string fake_body = "echo out_time_us=5000000; sleep 1000 & wait";
  const std::vector<std::string> real_args{
      "-hide_banner", "-re",    "-f",
      "lavfi",        "-i",     "testsrc=size=32x32:rate=10:duration=3600",
      "-progress",    "pipe:1", "-nostats",
      "-f",           "null",   "-"};
  enum class How { Marker, StopRequest };
  struct Case {
    const char* name;
    bool fake;
    How how;
  } cases[] = {
      {"fake ffmpeg, cancel marker of its job", true, How::Marker},
      {"real ffmpeg, cancel marker of its job", false, How::Marker},
      {"fake ffmpeg, run abandoned", true, How::StopRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv ffmpeg("VANTORY_FFMPEG",
                     c.fake ? std::optional(script("ffmpeg", fake_body).string()) : std::nullopt);
    Json job = running_job();
    const std::string id = job["id"].get<std::string>();
    std::size_t events_before = progress_seen().size();
    const std::vector<std::string> args = c.fake ? std::vector<std::string>{} : real_args;
    // A first report proves that the child is running, so its table entry can be read. The pid
    // registered there also serves as the group's id. The fallback 0 has to be ruled out before
    // group_gone, because kill would take it to mean this test's own group.
    auto registered_group = [&]() -> pid_t {
      EXPECT_TRUE(wait_until([&] { return progress_seen().size() > events_before; }));
      if (c.fake) {
        EXPECT_TRUE(json_equal(progress_seen().back(), 0.5));
      }
      return lock_media_processes().pid_of(id).value_or(0);
    };
    pid_t pgid = 0;
    if (c.how == How::Marker) {
      // The runtime turns the marker into the run's stop request.
      start_media_job(job, args);
      pgid = registered_group();
      ASSERT_NE(pgid, 0);
      cancel_job(id);
      Json record = finished(job);
      EXPECT_EQ(record["status"], "cancelled");
      EXPECT_EQ(record["error"], "任务已取消");
    } else {
      // The run writes to job from another thread until it ends, so the checks in this branch read
      // the recorded events and the saved file, not job itself.
      BackgroundRun background(args, "ffmpeg", job, 10);
      pgid = registered_group();
      ASSERT_NE(pgid, 0);
      background.request_stop();
      EXPECT_EQ(background.outcome(), "任务已取消");
      // The runner never finishes the job: the record stays as last saved.
      EXPECT_EQ(read_json_file(job_path(id))["status"], "running");
    }
    EXPECT_EQ(table_size(), 0u);
    EXPECT_FALSE(job_cancel_requested(id));
    EXPECT_TRUE(group_gone(pgid)) << "a process of the cancelled run's group is still there";
  }
}

TEST_F(MediaRunner, ShutDownKillsTheChildAndItsGrandchildAndTheJobEndsCancelled) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const fs::path grandchild_file = home / "grandchild";
  // The order in the script matters: the pid is written under a temporary name and moved into
  // place whole, and only then comes the progress line. Once a report is seen the file is
  // complete, so the test reads it without waiting.
  ScopedEnv ffmpeg("VANTORY_FFMPEG",
                   script("ffmpeg", "sleep 1000 & echo $! > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; "
                                    "echo out_time_us=1000000; wait")
                       .string());
  Json job = running_job();
  const std::string id = job["id"].get<std::string>();
  start_media_job(job, {grandchild_file.string()});
  ASSERT_TRUE(wait_until([&] { return !progress_seen().empty(); }));
  ASSERT_TRUE(fs::exists(grandchild_file));
  pid_t grandchild = std::stoi(read_file(grandchild_file));
  std::optional<pid_t> registered = lock_media_processes().pid_of(id);
  ASSERT_TRUE(registered);
  pid_t pgid = *registered;
  // The grandchild must share the group, or a kill aimed at the group would not reach it.
  EXPECT_EQ(::getpgid(grandchild), pgid);

  EXPECT_TRUE(shut_down_jobs());

  // Stopped by the shut-down, not failed: the walk's marker is gone with the job.
  Json record = read_json_file(job_path(id));
  EXPECT_EQ(record["status"], "cancelled");
  EXPECT_EQ(record["error"], "任务已取消");
  EXPECT_FALSE(job_cancel_requested(id));
  EXPECT_EQ(table_size(), 0u);
  // This has to come before the next check, because it also reaps the adopted grandchild; a dead
  // but unreaped process still counts as existing for kill.
  EXPECT_TRUE(group_gone(pgid));
  EXPECT_TRUE(wait_until([&] { return ::kill(grandchild, 0) != 0 && errno == ESRCH; }));
}

} // namespace
} // namespace vantory
