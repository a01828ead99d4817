/*
 * Checks that running media processes can be found, cancelled and killed at shut-down, and that a
 * run's output is read properly. A spawned child is entered in a shared table under its job ID,
 * and the guard returned by the registration takes the entry out when it is destroyed.
 * `kill_media_processes` walks that table, while `watch_media_child` pumps one child's outputs
 * until they close, a stop is requested or an error is thrown. The children are real processes,
 * and the tests that write job records first point `VANTORY_HOME` at a temporary folder.
 */
#include "media/process_table.h"

#include "common/test_support.h"
#include "media/jobs.h"
#include "support/error.h"
#include "support/json.h"
#include "support/time.h"
#include "support/uuid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vantory {
namespace {

using ::testing::Contains;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::TempDir;

// With `sh -c`, the first argument after the script becomes `$0`, not `$1`. Scripts that use
// `exec` replace the shell, so the child's PID is that of `sleep` itself.
ChildProcess spawn_shell(const std::string& script, std::vector<std::string> args = {}) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", script};
  for (auto& arg : args)
    options.args.push_back(std::move(arg));
  return ChildProcess::spawn(options);
}

std::size_t table_size() {
  // The table access is a temporary that ends with this statement, so a test holds nothing while
  // it goes on to register or kill.
  return lock_media_processes().size();
}

std::optional<pid_t> registered_pid(const std::string& job_id) {
  return lock_media_processes().pid_of(job_id);
}

// A job record that `cancel_job` sees as running: this test process is its live "pid".
std::string write_job_record(const std::string& status) {
  std::string id = new_uuid();
  Json record = Json::object();
  record["id"] = id;
  record["kind"] = "export";
  record["status"] = status;
  record["progress"] = 0;
  record["pid"] = static_cast<std::uint64_t>(::getpid());
  record["createdAt"] = now_rfc3339();
  testing::write_file(job_path(id), to_pretty_json(record));
  return id;
}

TEST(MediaProcessTable, SameJobIdKeepsTheLaterChildAndEachGuardItsOwnEntry) {
  const std::string job_id = new_uuid();
  ChildProcess first = spawn_shell("exec sleep 1000");
  ChildProcess second = spawn_shell("exec sleep 1000");
  // Held in an optional so that `reset()` can end the first run before the second, an order that
  // scopes alone would reverse.
  std::optional<MediaProcessGuard> first_guard(register_media_child(job_id, first));
  EXPECT_EQ(registered_pid(job_id), first.pid());
  std::optional<MediaProcessGuard> second_guard(register_media_child(job_id, second));
  EXPECT_EQ(table_size(), 1u);
  EXPECT_EQ(registered_pid(job_id), second.pid());

  // The first run ends while the second still runs: the second's entry must stay, or shut-down
  // would miss its child.
  first_guard.reset();
  EXPECT_EQ(registered_pid(job_id), second.pid());
  second_guard.reset();
  EXPECT_EQ(table_size(), 0u);
}

TEST(MediaProcessTable, EveryWayOutOfARunRemovesItsEntry) {
  const std::string job_id = new_uuid();
  // Unwinding destroys the guard before the child, as it was declared later, so the entry goes
  // while the child object still exists.
  EXPECT_THROW(
      {
        ChildProcess child = spawn_shell("exec sleep 1000");
        MediaProcessGuard guard = register_media_child(job_id, child);
        EXPECT_EQ(table_size(), 1u);
        throw Error("失败");
      },
      Error);
  EXPECT_EQ(table_size(), 0u);

  {
    ChildProcess child = spawn_shell("exit 0");
    MediaProcessGuard guard = register_media_child(job_id, child);
    MediaProcessGuard moved(std::move(guard));
    EXPECT_TRUE(child.wait().success());
  }
  EXPECT_EQ(table_size(), 0u);
}

TEST(MediaProcessTable, ReapedChildHasNoPidAndIsNotRegistered) {
  ChildProcess child = spawn_shell("exit 0");
  // Waiting reaps the child, after which the system may give its PID to another process; an entry
  // made now could get that process killed.
  child.wait();
  try {
    register_media_child(new_uuid(), child);
    ADD_FAILURE() << "a reaped child was registered";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "媒体进程没有 PID");
  }
  try {
    register_media_child(new_uuid(), ChildProcess());
    ADD_FAILURE() << "an empty child was registered";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "媒体进程没有 PID");
  }
  EXPECT_EQ(table_size(), 0u);
}

TEST(KillMediaProcesses, CancelsEachJobAndKillsEachGroup) {
  TempDir home;
  ScopedEnv env("VANTORY_HOME", home.path().string());
  // Makes this process adopt orphaned descendants: once the shell dies, its `sleep` becomes a
  // child of the test, and `waitpid` below can collect it. The setting lasts for the rest of the
  // process.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);

  // A real export-like ffmpeg that never ends by itself, a child with a grandchild, and a run
  // whose record has already finished: all three are killed.
  const std::string ffmpeg_job = write_job_record("running");
  const std::string shell_job = write_job_record("running");
  const std::string finished_job = write_job_record("done");
  ChildProcess ffmpeg = ChildProcess::spawn(
      {.program = "/usr/bin/ffmpeg",
       .args = {"-hide_banner", "-nostdin", "-re", "-f", "lavfi", "-i", "testsrc=size=32x32:rate=5",
                "-progress", "pipe:1", "-nostats", "-f", "null", "-"}});
  ChildProcess shell = spawn_shell("sleep 1000 & echo $!; wait");
  ChildProcess finished = spawn_shell("exec sleep 1000");
  std::string grandchild_line;
  // The read blocks until the shell has printed the PID of its background `sleep`, so the
  // grandchild exists before the kill.
  for (char c; ::read(shell.stdout_fd(), &c, 1) == 1 && c != '\n';)
    grandchild_line += c;
  pid_t grandchild = std::stoi(grandchild_line);

  MediaProcessGuard ffmpeg_guard = register_media_child(ffmpeg_job, ffmpeg);
  MediaProcessGuard shell_guard = register_media_child(shell_job, shell);
  MediaProcessGuard finished_guard = register_media_child(finished_job, finished);

  kill_media_processes();

  EXPECT_TRUE(std::filesystem::exists(job_cancel_marker_path(ffmpeg_job)));
  EXPECT_TRUE(std::filesystem::exists(job_cancel_marker_path(shell_job)));
  // The finished job gets no cancel marker, though its child is killed all the same, as its signal
  // shows below.
  EXPECT_FALSE(std::filesystem::exists(job_cancel_marker_path(finished_job)));
  // The walk leaves the entries to their runs.
  EXPECT_EQ(table_size(), 3u);

  // The ffmpeg run notices the end of its outputs, as a media run would.
  ChildStderrDrain drain;
  EXPECT_EQ(watch_media_child(ffmpeg, drain, [](std::string_view) {}, {}), PumpEnd::OutputsClosed);
  EXPECT_EQ(ffmpeg.wait().signal, SIGKILL);
  EXPECT_EQ(shell.wait().signal, SIGKILL);
  EXPECT_EQ(finished.wait().signal, SIGKILL);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Stays 0 if the time runs out, and 0 does not read as ended by a signal, so a surviving
  // grandchild fails the check. With `WNOHANG`, `waitpid` returns 0 as long as the process lives.
  int status = 0;
  while (::waitpid(grandchild, &status, WNOHANG) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "grandchild outlived its group";
}

TEST(KillMediaProcesses, RunsEndingDuringTheWalkRemoveTheirEntriesAfterIt) {
  TempDir home;
  ScopedEnv env("VANTORY_HOME", home.path().string());
  const std::string job_id = write_job_record("running");
  std::atomic<bool> run_ended = false;
  // The thread ends once its child is killed: the outputs close, the watch returns, `wait` reaps
  // the child, and the guard removes the entry as the scope ends.
  std::jthread run([&] {
    ChildProcess child = spawn_shell("exec sleep 1000");
    MediaProcessGuard guard = register_media_child(job_id, child);
    ChildStderrDrain drain;
    watch_media_child(child, drain, [](std::string_view) {}, {});
    child.wait();
    run_ended = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The walk reaches the children in the table, so the kill has to wait for the registration.
  while (!registered_pid(job_id) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(registered_pid(job_id));
  kill_media_processes();
  // The table is checked after the join because the guard removes the entry later than `run_ended`
  // is set.
  run.join();
  EXPECT_TRUE(run_ended);
  EXPECT_EQ(table_size(), 0u);
}

TEST(WatchMediaChild, DeliversLinesAndKeepsTheLastErrorBytes) {
  TempDir dir;
  std::string e_acute = "\xC3\xA9";
  std::string many_e_acute;
  for (int i = 0; i < 40'000; ++i)
    many_e_acute += e_acute;
  // The first text is 34,464 + 65,535 + 1 = 100,000 bytes. In the third, the window starts at byte
  // 80,001 - 65,536 = 14,465, which is odd and so the second half of a two-byte character. That
  // stray byte becomes U+FFFD; 32,767 whole characters (65,534 bytes) and the final `a` follow.
  struct Case {
    const char* name;
    std::string err;
    std::string drained;
  } cases[] = {
      {"100,000 bytes keep the last 65,536",
       std::string(34'464, 'a') + std::string(65'535, 'b') + "Z", std::string(65'535, 'b') + "Z"},
      {"no final newline is drained whole", "first\nsecond", "first\nsecond"},
      // 80,001 bytes: the kept window starts inside a character.
      {"cut inside a character", many_e_acute + "a",
       "\xEF\xBF\xBD" + many_e_acute.substr(0, 2 * 32'767) + "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(dir / "err", c.err);
    // The path of the error text arrives as `$0`. Standard output covers a carriage return, an
    // empty line and a last line without a newline; all four lines arrive without their endings.
    ChildProcess child = spawn_shell(
        "printf 'out_time_us=1\\r\\n\\nout_time_us=2\\nlast'; cat \"$0\" >&2", {dir / "err"});
    ChildStderrDrain drain;
    std::vector<std::string> lines;
    PumpEnd end = watch_media_child(child, drain,
                                    [&](std::string_view line) { lines.emplace_back(line); }, {});
    EXPECT_EQ(end, PumpEnd::OutputsClosed);
    EXPECT_TRUE(child.wait().success());
    EXPECT_EQ(lines, (std::vector<std::string>{"out_time_us=1", "", "out_time_us=2", "last"}));
    EXPECT_EQ(drain.text(), c.drained);
  }
}

TEST(WatchMediaChild, LineThatIsNotUtf8FailsTheWait) {
  // `\377` is octal for the byte 0xFF. The `sleep` keeps the outputs open, so the failure comes
  // from the line itself and not from the end of the output.
  ChildProcess child = spawn_shell("printf 'ok\\nbad\\377\\n'; exec sleep 1000");
  ChildStderrDrain drain;
  std::vector<std::string> lines;
  try {
    watch_media_child(child, drain, [&](std::string_view line) { lines.emplace_back(line); }, {});
    ADD_FAILURE() << "the wait did not fail";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "stream did not contain valid UTF-8");
  }
  EXPECT_EQ(lines, std::vector<std::string>{"ok"});
}

TEST(WatchMediaChild, FirstTickComesAtOnceAndCanCancelTheRun) {
  // A cancel marker that exists before the child writes anything is seen at the first tick.
  ChildProcess child = spawn_shell("exec sleep 1000");
  ChildStderrDrain drain;
  int ticks = 0;
  try {
    watch_media_child(
        child, drain, [](std::string_view) { ADD_FAILURE() << "no line expected"; },
        [&] {
          ++ticks;
          child.kill_group();
          child.wait();
          throw Error("任务已取消");
        });
    ADD_FAILURE() << "the run was not cancelled";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "任务已取消");
  }
  EXPECT_EQ(ticks, 1);
  // The tick callback has already reaped the child, so this second wait returns the remembered
  // status.
  EXPECT_EQ(child.wait().signal, SIGKILL);
}

TEST(WatchMediaChild, StopRequestKillsTheChild) {
  ChildProcess child = spawn_shell("echo ready; exec sleep 1000");
  ChildStderrDrain drain;
  std::stop_source stop;
  // The stop is requested inside the line callback, on the watching thread; without it the `sleep`
  // would hold the outputs open for 1000 seconds.
  PumpEnd end = watch_media_child(
      child, drain,
      [&](std::string_view line) {
        if (line == "ready")
          stop.request_stop();
      },
      {}, stop.get_token());
  EXPECT_EQ(end, PumpEnd::Stopped);
  EXPECT_EQ(child.wait().signal, SIGKILL);
}

TEST(WatchMediaChild, ReadsRealFfmpegProgress) {
  // `duration=1` lets this source end by itself. `-progress pipe:1` sends key=value lines to
  // standard output, and `progress=end` marks the last block.
  ChildProcess child = ChildProcess::spawn(
      {.program = "/usr/bin/ffmpeg",
       .args = {"-hide_banner", "-f", "lavfi", "-i", "testsrc=size=32x32:rate=10:duration=1",
                "-progress", "pipe:1", "-nostats", "-f", "null", "-"}});
  ChildStderrDrain drain;
  std::vector<std::string> lines;
  watch_media_child(child, drain, [&](std::string_view line) { lines.emplace_back(line); }, {});
  EXPECT_TRUE(child.wait().success()) << drain.text();
  EXPECT_THAT(lines, Contains(StartsWith("out_time_us=")));
  EXPECT_THAT(lines, Contains("progress=end"));
}

} // namespace
} // namespace vantory
