// Child processes for the whole program: fork and exec from one spawner thread with pipes, group
// kills, reading a child's outputs without deadlock, and capped runs of short programs.
//
// Every child starts in a process group of its own, so that killing the group kills the child
// together with the processes it started, and is killed (SIGKILL) when this program dies, however
// it dies. Its standard input is /dev/null unless the caller asks for a pipe (in the MCP and ACP
// roles our own standard input carries the protocol), and it inherits no descriptor but its three
// standard ones. Signal dispositions and the signal mask are reset to the defaults in the child.
// Every child is forked by one thread that lives as long as the program (see the note in
// process.cpp); callers block only while theirs is being started.
//
// Threads: a `ChildProcess` belongs to one thread at a time; the `ProcessGroupHandle` it hands
// out may be used from any thread, and never signals a process that has already been reaped.
// The free functions may run on any number of threads at once; they share nothing.
#pragma once

#include "support/unique_fd.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// What /proc/<pid>/stat says of a process: whether it exists, its state letter (field 3) and its
// start time in clock ticks since boot (field 22) as the text written there, empty when the line
// ends before it.
struct ProcessStat {
  bool exists = false;
  char state = '?';
  std::string start_ticks{};
};

// The stat of process `pid` (its number, or "self" for this process); `exists` is false when no
// process has that number. None when it cannot be read or makes no sense.
std::optional<ProcessStat> read_process_stat(std::string_view pid);

// Ignores SIGPIPE in the whole process, so that writing to a child or a peer that has gone
// returns EPIPE instead of ending the program. The entry calls it at start; spawning a child
// with a standard-input pipe calls it too. Idempotent.
void ignore_sigpipe();

enum class ChildInput { Null, Pipe };
enum class ChildOutput { Pipe, Null };

// One change of the child's environment: set `name` to `value`, or remove it when there is none.
struct EnvChange {
  std::string name;
  std::optional<std::string> value{};
};

// True for a variable holding one of this program's own secrets, which its children do not
// inherit: "VANTORY_CLOUD_TOKEN", the model keys "VANTORY_MODEL_KEY" and "VANTORY_AGENT_API_KEY",
// and the stock credentials "VANTORY_STOCK_<PROVIDER>_API_KEY" and "..._ACCESS_TOKEN".
bool is_own_secret_variable(std::string_view name);

struct SpawnOptions {
  // The executable. A path with a "/" is used as it is; a bare name is searched on PATH.
  std::filesystem::path program{};
  // The arguments after the program's own name, passed one each, with no shell in between.
  std::vector<std::string> args{};
  // Changes applied, in order, to a copy of this process's environment, from which the
  // program's own secrets (`is_own_secret_variable`) have been taken out first; a change may
  // still set one.
  std::vector<EnvChange> env{};
  // Keeps the program's own secrets in the copy: only for this very program run as a child (the
  // built-in agent, its MCP server), which reads them itself.
  bool inherit_own_secrets = false;
  // The child's working folder; ours when none.
  std::optional<std::filesystem::path> working_dir{};
  ChildInput input = ChildInput::Null;
  ChildOutput output = ChildOutput::Pipe;
  ChildOutput error = ChildOutput::Pipe;
  // The child's address-space limit in bytes (soft and hard), set between the fork and the exec
  // so that the program runs under it from its first instruction; none keeps ours.
  std::optional<std::uint64_t> address_space_limit{};
};

// How a child ended: its exit code, or the signal that ended it (then `code` is -1).
struct ExitStatus {
  int code = -1;
  int signal = 0;
  bool success() const { return signal == 0 && code == 0; }
};

// A shared handle on a child's process group that may outlive the `ChildProcess`. Its kill is
// refused once the child has been reaped: until then the unreaped child holds its pid, so the
// group id cannot have been given to another process.
class ProcessGroupHandle {
public:
  ProcessGroupHandle() = default;
  // The child's process id, which is also its group id; 0 for an empty handle.
  pid_t pid() const;
  // True once the child has been reaped (and for an empty handle).
  bool reaped() const;
  // Sends SIGKILL to the whole group unless the child has been reaped; a group that is already
  // gone is no error. The stand-in for "taskkill /T /F".
  void kill() const noexcept;
  // True when both handles belong to the same spawned child.
  bool same_child(const ProcessGroupHandle& other) const { return m_state == other.m_state; }

private:
  friend class ChildProcess;
  struct State;
  std::shared_ptr<State> m_state;
};

// One spawned child. Destroying it while the child has not been reaped kills the child's group
// and reaps it, so a run that is abandoned leaves nothing running.
class ChildProcess {
public:
  ChildProcess() = default;
  // Starts the child; fails with the system's error text (such as "Permission denied (os error
  // 13)") when it cannot, and with "Invalid argument (os error 22)" for an argument or
  // environment text that holds a NUL byte.
  static ChildProcess spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept = default;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // False for a default-constructed or moved-from object.
  bool valid() const { return m_group.m_state != nullptr; }
  pid_t pid() const { return m_group.pid(); }
  // The child's process group, which it leads.
  pid_t pgid() const { return m_group.pid(); }
  // True once `wait` or `try_wait` has collected the child's exit.
  bool reaped() const { return m_group.reaped(); }
  ProcessGroupHandle group() const { return m_group; }

  // Our ends of the child's pipes; -1 when the stream is not a pipe or has been closed or taken.
  int stdin_fd() const { return m_stdin.get(); }
  int stdout_fd() const { return m_stdout.get(); }
  int stderr_fd() const { return m_stderr.get(); }
  UniqueFd take_stdin() { return std::move(m_stdin); }
  UniqueFd take_stdout() { return std::move(m_stdout); }
  UniqueFd take_stderr() { return std::move(m_stderr); }
  // Closing standard input gives the child end of input.
  void close_stdin() { m_stdin.reset(); }
  void close_stdout() { m_stdout.reset(); }
  void close_stderr() { m_stderr.reset(); }

  // SIGKILL to the child's group (see `ProcessGroupHandle::kill`).
  void kill_group() noexcept { m_group.kill(); }
  // The exit status when the child has ended (reaping it), none while it runs.
  std::optional<ExitStatus> try_wait();
  // Waits for the child to end and reaps it; later calls return the same status.
  ExitStatus wait();
  // Waits at most `timeout` for the child to end, reaping it; none while it still runs then.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);

private:
  void finish() noexcept;
  ExitStatus reap();

  ProcessGroupHandle m_group;
  UniqueFd m_stdin;
  UniqueFd m_stdout;
  UniqueFd m_stderr;
  std::optional<ExitStatus> m_status;
};

// What `pump_child_output` does with what it reads. A handler left empty discards its stream
// (which is still read, so the child never blocks on it). A handler may throw to end the pump;
// the exception leaves `pump_child_output` and the child runs on until the caller kills it.
struct ChildOutputHandlers {
  // Each piece of standard output as it arrives.
  std::function<void(std::string_view)> on_stdout{};
  // Each piece of standard error as it arrives.
  std::function<void(std::string_view)> on_stderr{};
  // Called every `tick_interval` while the pump runs, the first time at once. When a tick is due
  // and output is waiting at the same wake-up, which comes first is chosen at random.
  std::function<void()> on_tick{};
  std::chrono::milliseconds tick_interval{200};
};

enum class PumpEnd {
  // Every output pipe of the child reached its end.
  OutputsClosed,
  // The stop token was requested; the child's group has been killed (the caller still reaps).
  Stopped,
};

// Reads the child's standard output and standard error pipes at the same time until both end,
// closing each at its end. A read error on standard output fails with the system's text; one on
// standard error ends that stream quietly. Returns at once when neither output is a pipe.
PumpEnd pump_child_output(ChildProcess& child, const ChildOutputHandlers& handlers,
                          std::stop_token stop = {});

// Cuts a byte stream into lines at "\n", dropping the "\n" and a "\r" just before it. A line
// longer than `max_line_bytes` keeps its first bytes, never half a UTF-8 character, and loses
// the rest, so a child that never ends its line cannot fill memory.
class LineSplitter {
public:
  explicit LineSplitter(std::size_t max_line_bytes = 1 << 20) : m_max_line_bytes(max_line_bytes) {}

  // Calls `on_line(std::string_view)` for every line that `chunk` completes.
  template <typename OnLine> void feed(std::string_view chunk, OnLine&& on_line);
  // Calls `on_line` with the unfinished last line, when there is one, and forgets it.
  template <typename OnLine> void finish(OnLine&& on_line);

private:
  void append(std::string_view piece);
  std::string take_line(bool ended_by_newline);

  std::size_t m_max_line_bytes;
  std::string m_line;
  bool m_started = false;
  bool m_truncated = false;
};

// Keeps the last `limit` bytes of everything appended to it.
class TailBuffer {
public:
  explicit TailBuffer(std::size_t limit) : m_limit(limit) {}
  void append(std::string_view bytes);
  const std::string& bytes() const { return m_bytes; }
  std::string take() { return std::move(m_bytes); }

private:
  std::size_t m_limit;
  std::string m_bytes;
};

// The last `count` characters (Unicode scalar values) of `text`, in order; all of it when it has
// `count` characters or fewer. A cut never splits a multi-byte character.
std::string tail_text(std::string_view text, std::size_t count);

// The message of a run whose stop token was requested.
inline constexpr std::string_view kProcessStoppedMessage = "任务已取消";
// Standard output of this many bytes (64 MiB) or more is refused by `run_process_capped`.
inline constexpr std::size_t kCappedOutputLimit = 67'108'864;
// How much of a child's standard error a run keeps: its last 64 KiB.
inline constexpr std::size_t kStderrTailBytes = 65'536;

struct OutputLimits {
  // At most this much standard output is kept; one byte more kills the child.
  std::size_t max_stdout_bytes = kCappedOutputLimit - 1;
  // Only the last this-many bytes of standard error are kept.
  std::size_t stderr_tail_bytes = kStderrTailBytes;
};

struct ProcessOutput {
  ExitStatus status;
  std::string out;
  // The last `stderr_tail_bytes` of standard error, raw bytes.
  std::string err;
  // The child wrote more than `max_stdout_bytes`: it was killed, `out` holds what fitted.
  bool out_overflowed = false;
};

// Runs a child to its end with standard input from /dev/null and both outputs piped and
// collected within `limits` (the stream modes of `options` are overridden). On a stop request the
// child is killed and reaped and the run fails with a `CancelledError` of
// `kProcessStoppedMessage`. Fails as `ChildProcess::spawn` when the child cannot start.
ProcessOutput run_process(SpawnOptions options, const OutputLimits& limits = {},
                          std::stop_token stop = {});

// The collecting half of `run_process`, for a child that the caller started with both outputs
// piped: reads them to their end, waits for the child and reaps it.
ProcessOutput collect_process_output(ChildProcess& child, const OutputLimits& limits = {},
                                     std::stop_token stop = {});

// The standard output of a run that `run_process_capped` accepts, else its failure: "输出过大"
// when it overflowed, `name`, " 执行失败: " and the error tail after any end but exit code 0.
std::string capped_output(std::string_view name, ProcessOutput output);

// Runs `program` (located by the caller) with `args`, standard input from /dev/null and
// environment and working folder inherited, and returns its standard output. Fails with `name`,
// " 执行失败: " and the last 4000 characters of its standard error (invalid UTF-8 shown as
// U+FFFD) after an exit other than code 0; with "输出过大" as soon as standard output reaches
// 64 MiB (the child is killed then); with the system's text when it cannot start; with a
// `CancelledError` when `stop` is requested (the child is killed).
std::string run_process_capped(std::string_view name, const std::filesystem::path& program,
                               const std::vector<std::string>& args, std::stop_token stop = {});

template <typename OnLine> void LineSplitter::feed(std::string_view chunk, OnLine&& on_line) {
  while (!chunk.empty()) {
    std::size_t end = chunk.find('\n');
    if (end == std::string_view::npos) {
      append(chunk);
      return;
    }
    append(chunk.substr(0, end));
    std::string line = take_line(true);
    on_line(std::string_view(line));
    chunk.remove_prefix(end + 1);
  }
}

template <typename OnLine> void LineSplitter::finish(OnLine&& on_line) {
  if (!m_started)
    return;
  std::string line = take_line(false);
  on_line(std::string_view(line));
}

} // namespace vantory
