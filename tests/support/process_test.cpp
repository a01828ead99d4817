/*
 * Runs real programs to check how children are started, fed, read, limited, killed and reaped. A
 * test spawns a child directly and pumps its output, or calls a runner that does both and returns
 * or throws. Several tests change state of the whole test process, such as its standard input,
 * environment, signal handling or role as subreaper. Where timing matters, the child first
 * announces itself by a line or a file, and waits on outside events have a deadline.
 */
#include "support/process.h"

#include "common/test_support.h"
#include "support/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vantory {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TempDir;

// Extra arguments become "$0", "$1" and so on inside the script, so paths reach it without any
// quoting.
SpawnOptions shell(std::string script, std::vector<std::string> args = {}) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", std::move(script)};
  // "$0" is the first argument after the script.
  for (auto& arg : args)
    options.args.push_back(std::move(arg));
  return options;
}

// Returns the bare message of an Error, or "(no error)" when the work succeeds. Unqualified calls
// in the tests below use this one, not the helper of the same name in `testing`; other exception
// types pass through.
std::string error_of(const std::function<void()>& work) {
  try {
    work();
  } catch (const Error& error) {
    return error.message();
  }
  return "(no error)";
}

// Reads one line from `fd` with blocking reads.
std::string read_line(int fd) {
  std::string line;
  // Reading a byte at a time takes nothing beyond the line feed, so later output stays in the pipe
  // for the next reader. At the end of input the text so far is returned, possibly empty.
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n')
    line += c;
  return line;
}

// Waits (deadline 20 s) for the orphan `pid`, which this process adopted as a subreaper, and
// returns how it ended.
int reap_adopted(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG keeps the call from blocking, so the deadline is still checked while the process
    // lives.
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid)
      return status;
    // The process is not a child of ours. The -1 returned does not decode as death by SIGKILL, so
    // the callers' checks fail on it.
    if (got < 0)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  // The late process has just been killed so that it does not linger after the test, but the run
  // still counts as a failure.
  ADD_FAILURE() << "process " << pid << " outlived its group";
  return -1;
}

// The fields come after the last ")", so a command name with blanks and parentheses is read
// past; a process that has been reaped no longer exists.
TEST(ProcessStat, ReadsStateAndStartTicksPastTheCommandName) {
  TempDir dir;
  // The system takes a process's command name from the file it runs. A parser that stopped at the
  // first ")" would read " (b c" as the next fields.
  const auto program = dir / "a) (b c";
  std::filesystem::copy_file("/bin/sleep", program);
  SpawnOptions options;
  options.program = program;
  options.args = {"1000"};
  ChildProcess child = ChildProcess::spawn(options);
  const std::string pid = std::to_string(child.pid());
  std::optional<ProcessStat> stat;
  // Right after the start the child may still be running or loading, so its state is polled until
  // it reads as sleeping.
  EXPECT_TRUE(testing::wait_until([&] {
    stat = read_process_stat(pid);
    return stat && stat->state == 'S';
  })) << "the sleeping child never read as sleeping";
  ASSERT_TRUE(stat);
  EXPECT_TRUE(stat->exists);
  EXPECT_FALSE(stat->start_ticks.empty());
  EXPECT_EQ(stat->start_ticks.find_first_not_of("0123456789"), std::string::npos);

  child.kill_group();
  child.wait();
  // A vanished process is a successful answer with `exists` false, not an empty optional.
  std::optional<ProcessStat> gone = read_process_stat(pid);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->exists);

  std::optional<ProcessStat> self = read_process_stat("self");
  ASSERT_TRUE(self);
  // A process that reads its own entry is running at that moment, so the state must be R.
  EXPECT_EQ(self->state, 'R');
}

TEST(ChildProcess, StartFailuresGiveTheSystemText) {
  TempDir dir;
  testing::write_file(dir / "not-executable", "#!/bin/sh\n");
  struct Case {
    const char* name;
    // The argument with a NUL is built with an explicit length of 3; as a plain literal it would
    // end at "a" and be valid.
    SpawnOptions options;
    std::string message;
  } cases[] = {
      {"missing program", {.program = dir / "missing"}, "No such file or directory (os error 2)"},
      {"not executable", {.program = dir / "not-executable"}, "Permission denied (os error 13)"},
      {"NUL in an argument",
       {.program = "/bin/echo", .args = {std::string("a\0b", 3)}},
       "Invalid argument (os error 22)"},
      {"missing working folder",
       {.program = "/bin/true", .working_dir = dir / "missing"},
       "No such file or directory (os error 2)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The failure has to surface from spawn itself, before there is any child to wait for.
    EXPECT_EQ(error_of([&] { ChildProcess::spawn(c.options); }), c.message);
    // The capped run passes the text on unchanged (it has no working-folder option).
    if (!c.options.working_dir) {
      EXPECT_EQ(error_of([&] { run_process_capped("tool", c.options.program, c.options.args); }),
                c.message);
    }
  }
}

TEST(ChildProcess, EnvironmentWorkingFolderAndFedInput) {
  TempDir dir;
  // The variable is set in this process first; otherwise its absence in the child would prove
  // nothing.
  testing::ScopedEnv removed("VANTORY_TEST_REMOVED", "present");
  // "${NAME-unset}" prints "unset" only for a variable that does not exist, so one set to an empty
  // text would show as a difference.
  SpawnOptions options = shell(
      "printf '%s|%s|%s|' \"$VANTORY_TEST_ADDED\" \"${VANTORY_TEST_REMOVED-unset}\" \"$(pwd)\"; "
      "cat");
  // A null value removes the variable from the child's environment, while a text sets it.
  options.env = {{"VANTORY_TEST_ADDED", "added"}, {"VANTORY_TEST_REMOVED", std::nullopt}};
  options.working_dir = dir.path();
  options.input = ChildInput::Pipe;
  ChildProcess child = ChildProcess::spawn(options);
  // Three bytes fit in the pipe's buffer, so this write cannot block although nobody reads the
  // child's output yet.
  ASSERT_EQ(::write(child.stdin_fd(), "fed", 3), 3);
  // cat ends only when its input does. With this end left open, the pump below would wait for
  // output that never closes.
  child.close_stdin();
  std::string out;
  pump_child_output(child, {.on_stdout = [&](std::string_view piece) { out += piece; }});
  EXPECT_TRUE(child.wait().success());
  // The temporary path may contain symbolic links, so it is resolved before it is compared with
  // what pwd prints.
  EXPECT_EQ(out, "added|unset|" + std::filesystem::canonical(dir.path()).string() + "|fed");
}

TEST(ChildProcess, TheProgramsOwnSecretsStayOutOfTheChildsEnvironment) {
  const std::vector<std::string> secrets{"VANTORY_CLOUD_TOKEN", "VANTORY_MODEL_KEY",
                                         "VANTORY_AGENT_API_KEY", "VANTORY_STOCK_PEXELS_API_KEY",
                                         "VANTORY_STOCK_FREESOUND_ACCESS_TOKEN"};
  // Near misses are ordinary variables, and so are other programs' keys.
  const std::vector<std::string> ordinary{"VANTORY_STOCK__API_KEY", "VANTORY_STOCK_PEXELS",
                                          "VANTORY_CLOUD_URL", "OPENAI_API_KEY"};
  // The holders are kept to the end of the test, so the variables stay set through all the runs
  // below.
  std::vector<std::unique_ptr<testing::ScopedEnv>> set;
  std::string script;
  for (const std::vector<std::string>* names : {&secrets, &ordinary})
    for (const std::string& name : *names) {
      set.push_back(std::make_unique<testing::ScopedEnv>(name, "value-of-" + name));
      // The script prints one line for each variable, NAME=value or NAME=unset, in the order in
      // which `expected` builds its text.
      script += "printf '%s=%s\\n' " + name + " \"${" + name + "-unset}\"; ";
    }
  auto run = [&](bool inherit, std::vector<EnvChange> changes) {
    SpawnOptions options = shell(script);
    // The flag only decides about the secrets; ordinary variables are expected to arrive in every
    // case.
    options.inherit_own_secrets = inherit;
    options.env = std::move(changes);
    ChildProcess child = ChildProcess::spawn(options);
    return collect_process_output(child).out;
  };
  // `kept` names the secrets that should get through. Ordinary names are told apart by the address
  // of their list, so they need no entry there.
  auto expected = [&](const std::set<std::string>& kept) {
    std::string text;
    for (const std::vector<std::string>* names : {&secrets, &ordinary})
      for (const std::string& name : *names)
        text += name + "=" +
                (names == &ordinary || kept.contains(name) ? "value-of-" + name : "unset") + "\n";
    return text;
  };
  struct Case {
    std::string name;
    bool inherit;
    std::vector<EnvChange> changes;
    std::set<std::string> kept;
  };
  // In the second case the token is passed explicitly in `changes`, and it must survive although
  // the inherited secrets are taken out.
  const std::vector<Case> cases{
      {"any child", false, {}, {}},
      {"a secret the caller passes on purpose",
       false,
       {{"VANTORY_CLOUD_TOKEN", "value-of-VANTORY_CLOUD_TOKEN"}},
       {"VANTORY_CLOUD_TOKEN"}},
      {"this program run as a child", true, {}, {secrets.begin(), secrets.end()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.inherit, c.changes), expected(c.kept));
  }
}

TEST(ChildProcess, StandardInputIsTheNullDevice) {
  // Our own standard input becomes a pipe that holds data: a child that inherited it would read
  // "leaked".
  int saved = ::dup(0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The data sits in the pipe's buffer, and closing the write end afterwards lets a child that did
  // inherit it reach the end and not hang.
  ASSERT_EQ(::write(fds[1], "leaked", 6), 6);
  ::close(fds[1]);
  ::dup2(fds[0], 0);
  ::close(fds[0]);
  // readlink shows which file descriptor 0 is, and cat shows that it is empty. "end" proves that
  // the script went on past cat.
  ProcessOutput output = run_process(shell("readlink /proc/self/fd/0; cat; echo end"));
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_TRUE(output.status.success());
  EXPECT_EQ(output.out, "/dev/null\nend\n");
}

TEST(ChildProcess, InheritsOnlyTheStandardDescriptors) {
  // Descriptors opened without close-on-exec, as other code might.
  int plain = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(plain, 0);
  // dup2 leaves close-on-exec off on the copy. Number 50 lies well above the low descriptors, so a
  // cleanup that only covers the first few would miss it.
  ASSERT_EQ(::dup2(plain, 50), 50);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // ls lists its own handle on the folder as 3.
  ProcessOutput output = run_process({.program = "/bin/ls", .args = {"/proc/self/fd"}});
  ::close(plain);
  ::close(50);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_TRUE(output.status.success()) << output.err;
  // The pipe and the two handles on the null device are still open in this process, so any leaked
  // one would add a line here.
  EXPECT_EQ(output.out, "0\n1\n2\n3\n");
}

TEST(ChildProcess, ChildResetsIgnoredSignals) {
  // A signal that is ignored stays ignored across exec, unlike one with a handler, so the child
  // inherits it unless the start resets it.
  ignore_sigpipe();
  ProcessOutput output = run_process(shell("sed -n 's/^SigIgn:\t//p' /proc/self/status"));
  ASSERT_TRUE(output.status.success()) << output.err;
  // Bit n-1 stands for signal n. glibc's spawn leaves its two internal signals (32 and 33)
  // ignored, and glibc takes them back when it needs them; no standard signal may stay ignored.
  std::uint64_t ignored = std::stoull(output.out, nullptr, 16);
  // The mask keeps the low 31 bits, for signals 1 to 31. SIGPIPE is signal 13, so if it were still
  // ignored, bit 12 (0x1000) would be set.
  EXPECT_EQ(ignored & 0x7FFF'FFFFu, 0u) << output.out;
}

TEST(ChildProcess, AnAddressSpaceLimitHoldsFromTheChildsFirstInstruction) {
  // The program reads its limits as the first thing it does: a limit set from outside after the
  // start could come too late for it.
  SpawnOptions options;
  options.program = "/bin/cat";
  options.args = {"/proc/self/limits"};
  // 512 shifted left by 20 is 536870912 bytes, the number expected below for both the soft and the
  // hard limit.
  options.address_space_limit = std::uint64_t{512} << 20;
  ProcessOutput output = run_process(options);
  ASSERT_TRUE(output.status.success()) << output.err;
  EXPECT_THAT(output.out, ::testing::ContainsRegex("Max address space +536870912 +536870912 "));
  // Without one the child keeps ours.
  options.address_space_limit.reset();
  output = run_process(options);
  rlimit ours{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &ours), 0);
  // The text is compared only when this process has no limit itself, since an inherited limit
  // would print as a number.
  if (ours.rlim_cur == RLIM_INFINITY)
    EXPECT_THAT(output.out, ::testing::ContainsRegex("Max address space +unlimited +"));
}

TEST(ChildProcess, KillingTheGroupEndsGrandchildren) {
  // As a subreaper this process adopts orphaned descendants, so it can wait for a grandchild and
  // see which signal ended it.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (bool by_destructor : {false, true}) {
    SCOPED_TRACE(by_destructor ? "destructor" : "kill_group");
    // The shell prints the process id of its background sleep and then waits, so both are alive
    // when the group is killed.
    ChildProcess child = ChildProcess::spawn(shell("sleep 1000 & echo $!; wait"));
    pid_t grandchild = std::stoi(read_line(child.stdout_fd()));
    ASSERT_GT(grandchild, 0);
    if (by_destructor) {
      // Assigning an empty object makes the old child go the way of a destroyed one, without an
      // explicit kill or wait.
      child = ChildProcess();
    } else {
      child.kill_group();
      ExitStatus status = child.wait();
      EXPECT_EQ(status.signal, SIGKILL);
      EXPECT_FALSE(status.success());
    }
    int status = reap_adopted(grandchild);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
}

TEST(ChildProcess, ChildrenOutliveTheThreadThatStartedThemButNotTheProgram) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // Started on a thread that ends at once: the child must go on running.
  ChildProcess child;
  // On Linux a parent-death signal follows the thread that created the child, not the whole
  // process. A child tied to this short thread would die at the join.
  std::thread([&] { child = ChildProcess::spawn(shell("echo ready; exec sleep 1000")); }).join();
  EXPECT_EQ(read_line(child.stdout_fd()), "ready");
  // An empty result means that the child has not ended yet.
  EXPECT_FALSE(child.try_wait());

  // A program that is killed outright takes its children with it, though nothing of it runs
  // any more to kill them.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    ::close(fds[0]);
    ChildProcess orphan = ChildProcess::spawn(shell("exec sleep 1000"));
    // The line feed lets read_line on the other side see the end of the number.
    std::string pid = std::to_string(orphan.pid()) + "\n";
    [[maybe_unused]] ssize_t written = ::write(fds[1], pid.data(), pid.size());
    // The forked program must never leave this block: returning would destroy `orphan` and kill it
    // in the orderly way, which is not the case under test.
    for (;;)
      ::pause();
  }
  ::close(fds[1]);
  // Our copy of the write end is already closed, so if the program died before writing, this read
  // would end and not block for ever.
  pid_t orphan = std::stoi(read_line(fds[0]));
  ::close(fds[0]);
  ASSERT_GT(orphan, 0);
  ASSERT_EQ(::kill(program, SIGKILL), 0);
  // Once the program has been reaped, its child has been handed over to this process, so
  // reap_adopted can wait for it.
  ASSERT_EQ(::waitpid(program, nullptr, 0), program);
  int status = reap_adopted(orphan);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  // Checked again at the end, when a kill set off by the ended thread has had time to take effect.
  EXPECT_FALSE(child.try_wait()) << "the child of the thread that ended was killed";
}

TEST(ChildProcess, WaitReportsExitCodesAndReapsOnce) {
  ChildProcess child = ChildProcess::spawn(shell("exit 3"));
  ExitStatus status = child.wait();
  EXPECT_EQ(status.code, 3);
  // A normal exit leaves the signal at 0; a death by signal is reported in that field.
  EXPECT_EQ(status.signal, 0);
  EXPECT_TRUE(child.reaped());
  // The first wait already reaped the process, so this answer comes from the stored status; a
  // second waitpid would find no such child.
  EXPECT_EQ(child.wait().code, 3);
  ProcessGroupHandle group = child.group();
  group.kill(); // refused after the reap; must not reach whatever now has that pid
  EXPECT_TRUE(group.reaped());
}

TEST(PumpChildOutput, ReadsBothPipesBeyondTheirBuffersAtOnce) {
  // Each stream is far beyond a pipe's 64 KiB; a reader that drains one stream to its end first
  // would stall while the child waits to write the other.
  struct Case {
    // One script fills standard output first and the other standard error first, so a reader that
    // favours either stream stalls in one of them.
    const char* script;
  } cases[] = {
      {"head -c 1000000 /dev/zero | tr '\\0' o; head -c 1000000 /dev/zero | tr '\\0' e >&2; "
       "printf END >&2"},
      {"head -c 1000000 /dev/zero | tr '\\0' e >&2; printf END >&2; "
       "head -c 1000000 /dev/zero | tr '\\0' o"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ProcessOutput output = run_process(shell(c.script));
    EXPECT_TRUE(output.status.success());
    // Standard output is kept whole, while of standard error only the last kStderrTailBytes bytes
    // remain.
    EXPECT_EQ(output.out, std::string(1'000'000, 'o'));
    EXPECT_EQ(output.err.size(), kStderrTailBytes);
    // "END" takes the last three bytes, which leaves kStderrTailBytes - 3 for the letters before
    // it.
    EXPECT_EQ(output.err, std::string(kStderrTailBytes - 3, 'e') + "END");
    EXPECT_FALSE(output.out_overflowed);
  }
}

TEST(PumpChildOutput, TicksStartAtOnceAndRepeatWhileTheChildIsSilent) {
  // cat gets no input, so it stays silent and alive until its standard input is closed.
  ChildProcess child = ChildProcess::spawn(
      {.program = "/bin/cat", .input = ChildInput::Pipe, .error = ChildOutput::Null});
  int ticks = 0;
  std::string out;
  PumpEnd end = pump_child_output(
      child, {.on_stdout = [&](std::string_view piece) { out += piece; },
              .on_tick =
                  [&] {
                    ++ticks;
                    // Nothing is ever written to cat, so any byte here would mean that the child
                    // was not silent.
                    EXPECT_TRUE(out.empty());
                    // The pipe is closed from inside the callback, so the pump has to cope with
                    // the child ending while a tick runs.
                    if (ticks == 3)
                      child.close_stdin(); // cat then ends, and with it its output
                  },
              .tick_interval = std::chrono::milliseconds(20)});
  EXPECT_EQ(end, PumpEnd::OutputsClosed);
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(child.wait().success());
}

TEST(PumpChildOutput, StopRequestKillsTheChild) {
  ChildProcess child = ChildProcess::spawn(shell("echo ready; exec sleep 1000"));
  std::stop_source stop;
  PumpEnd end = pump_child_output(child,
                                  {.on_stdout =
                                       [&](std::string_view piece) {
                                         // The stop is requested only after the child has written,
                                         // so it arrives while the pump is reading and not before
                                         // the start.
                                         if (piece.find("ready") != std::string_view::npos)
                                           stop.request_stop();
                                       }},
                                  stop.get_token());
  EXPECT_EQ(end, PumpEnd::Stopped);
  // Being stopped also kills the child, so this wait returns at once and not after the 1000
  // seconds of sleep.
  EXPECT_EQ(child.wait().signal, SIGKILL);
}

TEST(RunProcess, StopFromAnotherThreadKillsTheRun) {
  TempDir dir;
  std::stop_source stop;
  // The thread joins when the test ends, so its own deadline is needed: without it a file that
  // never appears would hang the test.
  std::jthread stopper([&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(dir / "started") && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
  });
  std::string message = error_of([&] {
    // "$0" is the marker file, which shows that the script has begun. exec then puts sleep in the
    // shell's place.
    run_process_capped("tool", "/bin/sh", {"-c", "touch \"$0\"; exec sleep 1000", dir / "started"},
                       stop.get_token());
  });
  EXPECT_EQ(message, kProcessStoppedMessage);
}

TEST(RunProcess, OverflowStopsStoringAndKillsTheChild) {
  // `yes` never ends by itself: only the kill at the cap ends this run.
  ProcessOutput output = run_process({.program = "yes"}, {.max_stdout_bytes = 1000});
  EXPECT_TRUE(output.out_overflowed);
  // Exactly the allowed 1000 bytes are stored, even if the piece that crossed the cap was larger.
  EXPECT_EQ(output.out.size(), 1000u);
  EXPECT_THAT(output.out, StartsWith("y\ny\n"));
  EXPECT_EQ(output.status.signal, SIGKILL);
}

TEST(RunProcessCapped, RefusesOutputOf64MiBOrMore) {
  struct Case {
    std::size_t bytes;
    // The limit itself is already refused: one byte less is the largest accepted output.
    bool accepted;
  } cases[] = {{kCappedOutputLimit - 1, true}, {kCappedOutputLimit, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string out;
    std::string message = error_of([&] {
      // The assignment happens only when the call returns, so a refused run leaves `out` empty.
      out =
          run_process_capped("tool", "/usr/bin/head", {"-c", std::to_string(c.bytes), "/dev/zero"});
    });
    if (c.accepted) {
      EXPECT_EQ(message, "(no error)");
      EXPECT_EQ(out.size(), c.bytes);
    } else {
      EXPECT_EQ(message, "输出过大");
    }
  }
}

TEST(RunProcessCapped, OutputFarBeyondTheCapKillsTheChildWithBoundedMemory) {
  TempDir dir;
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  // 4 GiB, then a marker: a child that was merely cut off (not killed) would write the marker.
  std::string message = error_of([&] {
    // After ";" the shell would go on to touch even if head alone had died, so the missing marker
    // shows that the shell was killed too.
    run_process_capped("tool", "/bin/sh",
                       {"-c", "head -c 4294967296 /dev/zero; touch \"$0\"", dir / "finished"});
  });
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(message, "输出过大");
  // ru_maxrss is a peak that never falls, so the difference below counts only growth beyond what
  // earlier tests had already used. The bound is 768 MiB.
  EXPECT_FALSE(std::filesystem::exists(dir / "finished"));
  // ru_maxrss is in KiB. Storing everything would need 4 GiB.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 768 * 1024);
}

TEST(RunProcessCapped, FailureNamesTheProgramAndEndsWithTheErrorTail) {
  TempDir dir;
  std::string e_acute = "\xC3\xA9";
  // Repeats a whole string, which the fill constructor of std::string cannot do for a character of
  // two bytes.
  auto repeat = [](const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
      out += piece;
    return out;
  };
  struct Case {
    const char* name;
    std::string err;
    // The tail is at most 4000 characters, not bytes: 4000 two-byte characters (8000 bytes) pass
    // whole. In the last case "Z" and 3999 more make 4000, so the 200000 letters in front are
    // dropped.
    std::string tail;
  } cases[] = {
      {"empty", "", ""},
      {"4000 two-byte characters", repeat(e_acute, 4000), repeat(e_acute, 4000)},
      {"4001 characters", "X" + repeat(e_acute, 4000), repeat(e_acute, 4000)},
      {"4001 ASCII", "X" + std::string(4000, 'a'), std::string(4000, 'a')},
      {"invalid UTF-8",
       "ab\xff"
       "cd",
       "ab\xEF\xBF\xBD"
       "cd"},
      {"beyond the kept bytes", std::string(200'000, 'a') + "Z" + repeat(e_acute, 3999),
       "Z" + repeat(e_acute, 3999)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bytes go through a file because 200000 of them exceed what Linux accepts as a single
    // argument, and cat passes on invalid UTF-8 unchanged.
    testing::write_file(dir / "err", c.err);
    std::string message = error_of([&] {
      // The script also writes to standard output, which must not show up in the message.
      run_process_capped("ffprobe", "/bin/sh",
                         {"-c", "echo out; cat \"$0\" >&2; exit 1", dir / "err"});
    });
    EXPECT_EQ(message, "ffprobe 执行失败: " + c.tail);
  }
}

TEST(RunProcessCapped, SuccessIgnoresErrorOutput) {
  std::string out =
      run_process_capped("tool", "/bin/sh", {"-c", "head -c 1000000 /dev/zero >&2; printf ok"});
  // A million bytes of error output neither block the child nor change the result when the exit
  // code is 0.
  EXPECT_EQ(out, "ok");
}

TEST(RunProcessCapped, RealFfmpegFailureCarriesItsMessage) {
  std::string message = error_of([] {
    // Needs ffmpeg at this fixed path. -nostdin keeps it from reading commands from standard
    // input.
    run_process_capped("ffmpeg", "/usr/bin/ffmpeg",
                       {"-hide_banner", "-nostdin", "-i", "/nonexistent/input.mp4"});
  });
  EXPECT_THAT(message, StartsWith("ffmpeg 执行失败: "));
  EXPECT_THAT(message, HasSubstr("No such file or directory"));
}

TEST(LineSplitter, CutsLinesAcrossPieces) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    // The text "a", "é", "中" takes 1, 2 and 3 bytes. A limit of 6 keeps it all; at 5 the last
    // character no longer fits, so the line is cut after 3 bytes. The rest of a long line is
    // dropped up to its line feed.
    std::size_t max_line_bytes;
    // A carriage return goes only together with the line feed after it, even when the two arrive
    // in separate pieces; at the end of input it is kept.
    std::vector<std::string> lines;
  } cases[] = {
      {"line ends", {"a\nb\r\nc"}, 100, {"a", "b", "c"}},
      {"empty lines", {"\n\n"}, 100, {"", ""}},
      {"no final newline keeps its carriage return", {"x\r"}, 100, {"x\r"}},
      {"split across pieces", {"ab", "c\r", "\nd"}, 100, {"abc", "d"}},
      {"long line keeps its start", {"abc", "def\ng"}, 4, {"abcd", "g"}},
      {"cut never splits a character", {"a\xC3\xA9\xE4\xB8\xAD\n"}, 5, {"a\xC3\xA9"}},
      {"cut at a character boundary", {"a\xC3\xA9\xE4\xB8\xAD\n"}, 6, {"a\xC3\xA9\xE4\xB8\xAD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineSplitter splitter(c.max_line_bytes);
    std::vector<std::string> lines;
    auto collect = [&](std::string_view line) { lines.emplace_back(line); };
    // One splitter takes all the pieces, since it has to carry an unfinished line from one feed to
    // the next.
    for (const auto& piece : c.pieces)
      splitter.feed(piece, collect);
    // Hands over a last line that has no line feed; after "\n\n" nothing is left, so no third
    // empty line appears.
    splitter.finish(collect);
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(TailText, CountsCharactersNotBytes) {
  struct Case {
    std::string text;
    // A count beyond the length gives the whole text and 0 gives nothing. For "héllo" and 4 the
    // tail starts at the two-byte "é" and is 5 bytes long.
    std::size_t count;
    std::string tail;
  } cases[] = {
      {"h\xC3\xA9llo", 4, "\xC3\xA9llo"},
      {"\xC3\xA9\xE4\xB8\xAD"
       "x",
       2,
       "\xE4\xB8\xAD"
       "x"},
      {"\xF0\x9F\x98\x80", 1, "\xF0\x9F\x98\x80"},
      {"abc", 3, "abc"},
      {"abc", 10, "abc"},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tail_text(c.text, c.count), c.tail);
  }
}

} // namespace
} // namespace vantory
