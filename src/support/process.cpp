#include "support/process.h"

#include "support/error.h"
#include "support/text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <random>
#include <thread>

extern char** environ;

namespace vantory {

std::optional<ProcessStat> read_process_stat(std::string_view pid) {
  const std::string path = "/proc/" + std::string(pid) + "/stat";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT || errno == ESRCH)
      return ProcessStat{};
    return std::nullopt;
  }
  // One read gives the whole line, which is far shorter than this.
  char buffer[4096];
  ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
  if (got <= 0)
    return std::nullopt;
  std::string_view line(buffer, static_cast<std::size_t>(got));
  // The command name in parentheses may hold blanks and parentheses; the fields follow the last
  // ")", one blank before each.
  auto close = line.rfind(')');
  if (close == std::string_view::npos)
    return std::nullopt;
  ProcessStat stat;
  stat.exists = true;
  std::size_t start = close + 1;
  for (int field = 3; field <= 22; ++field) {
    if (start >= line.size() || line[start] != ' ')
      break;
    ++start;
    std::size_t end = line.find_first_of(" \n", start);
    if (end == std::string_view::npos)
      end = line.size();
    std::string_view value = line.substr(start, end - start);
    if (field == 3 && !value.empty())
      stat.state = value.front();
    if (field == 22)
      stat.start_ticks = value;
    start = end;
  }
  return stat;
}

bool is_own_secret_variable(std::string_view name) {
  if (name == "VANTORY_CLOUD_TOKEN" || name == "VANTORY_MODEL_KEY" ||
      name == "VANTORY_AGENT_API_KEY")
    return true;
  constexpr std::string_view kStock = "VANTORY_STOCK_";
  if (!name.starts_with(kStock))
    return false;
  name.remove_prefix(kStock.size());
  // A provider id of at least one character before the kind.
  for (std::string_view kind : {std::string_view("_API_KEY"), std::string_view("_ACCESS_TOKEN")})
    if (name.size() > kind.size() && name.ends_with(kind))
      return true;
  return false;
}

void ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

struct ProcessGroupHandle::State {
  explicit State(pid_t child_pid) : pid(child_pid) {}
  const pid_t pid;
  // Guards `reaped`: a kill checks it and signals under the lock, and the reap sets it under the
  // lock, so no kill can reach a group id that the system has handed out again.
  std::mutex mutex;
  bool reaped = false;
};

pid_t ProcessGroupHandle::pid() const {
  return m_state ? m_state->pid : 0;
}

bool ProcessGroupHandle::reaped() const {
  if (!m_state)
    return true;
  std::lock_guard lock(m_state->mutex);
  return m_state->reaped;
}

void ProcessGroupHandle::kill() const noexcept {
  if (!m_state)
    return;
  std::lock_guard lock(m_state->mutex);
  if (!m_state->reaped)
    ::kill(-m_state->pid, SIGKILL); // ESRCH: the group is gone already
}

namespace {

// Our descriptors must not land on 0, 1 or 2 (possible when this process runs with one of them
// closed): the child's dup2 onto its standard streams would then collide with them.
UniqueFd above_standard_streams(int fd) {
  if (fd > 2)
    return UniqueFd(fd);
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  ::close(fd);
  if (moved < 0)
    throw system_error(saved);
  return UniqueFd(moved);
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw system_error(errno);
  UniqueFd read(fds[0]);
  UniqueFd write(fds[1]);
  return {above_standard_streams(read.release()), above_standard_streams(write.release())};
}

void check_no_nul(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    throw system_error(EINVAL);
}

std::vector<std::string> child_environment(const std::vector<EnvChange>& changes,
                                           bool inherit_own_secrets) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    if (inherit_own_secrets || !is_own_secret_variable(text.substr(0, text.find('='))))
      entries.emplace_back(text);
  }
  for (const EnvChange& change : changes) {
    if (change.name.empty() || change.name.find('=') != std::string::npos)
      throw system_error(EINVAL);
    check_no_nul(change.name);
    std::string prefix = change.name + "=";
    std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
    if (change.value) {
      check_no_nul(*change.value);
      entries.push_back(prefix + *change.value);
    }
  }
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

ExitStatus exit_status_from(int status) {
  ExitStatus result;
  if (WIFEXITED(status)) {
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// Everything the child needs between the fork and the exec, prepared beforehand: in a forked copy
// of a program with other threads only system calls are safe (no allocation, no locks).
struct ChildSetup {
  // The paths to try in order; a name without "/" has one per entry of our search path.
  std::vector<std::string> candidates;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  // The descriptors that become the child's standard input, output and error.
  int standard[3] = {-1, -1, -1};
  const char* working_dir = nullptr;
  // Where the child reports, as one errno, why it could not start; close-on-exec, so that a
  // successful exec closes it.
  int report_fd = -1;
  pid_t parent = 0;
  bool limit_address_space = false;
  rlimit address_space{};
};

// The places `execvp` would try for `program`, found with our own PATH as posix_spawnp does.
std::vector<std::string> exec_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos)
    return {program};
  if (program.empty())
    return {};
  const char* value = std::getenv("PATH");
  std::string_view rest = value ? value : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  for (;;) {
    std::size_t colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    // An empty entry is the working folder.
    candidates.push_back(folder.empty() ? program : std::string(folder) + "/" + program);
    if (colon == std::string_view::npos)
      break;
    rest.remove_prefix(colon + 1);
  }
  return candidates;
}

[[noreturn]] void report_and_exit(int report_fd, int errnum) noexcept {
  [[maybe_unused]] ssize_t ignored = ::write(report_fd, &errnum, sizeof errnum);
  ::_exit(127);
}

// Runs in the forked child; only system calls from here on.
[[noreturn]] void exec_child(const ChildSetup& setup) noexcept {
  // The child is killed when the thread that forked it ends. That thread is the spawner, which
  // lives as long as the program, so this fires exactly when the program dies, by whatever
  // means, SIGKILL included. A parent that died before the call would never signal: check.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != setup.parent)
    ::_exit(127);
  ::setpgid(0, 0);
  // Ignored signals stay ignored across exec and blocked ones stay blocked; the child must not
  // inherit our choices (SIGPIPE ignored, SIGINT and SIGTERM blocked for the signal watcher).
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP)
      ::sigaction(signal_number, &default_action, nullptr); // glibc refuses its own two; fine
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int target = 0; target < 3; ++target) {
    if (::dup2(setup.standard[target], target) < 0)
      report_and_exit(setup.report_fd, errno);
  }
  if (setup.working_dir && ::chdir(setup.working_dir) != 0)
    report_and_exit(setup.report_fd, errno);
  if (setup.limit_address_space && ::setrlimit(RLIMIT_AS, &setup.address_space) != 0)
    report_and_exit(setup.report_fd, errno);
  // Our own descriptors are all close-on-exec; this also keeps out any that other code (or a
  // library) opened without the flag. The report descriptor closes at the exec.
  ::close_range(3, static_cast<unsigned>(setup.report_fd) - 1, 0);
  ::close_range(static_cast<unsigned>(setup.report_fd) + 1, ~0U, 0);

  // The rules of execvp: a place that is missing or not searchable passes the search on, and a
  // "Permission denied" is reported only when no later place has the program.
  int failure = ENOENT;
  bool denied = false;
  for (const std::string& candidate : setup.candidates) {
    ::execve(candidate.c_str(), setup.argv, setup.envp);
    failure = errno;
    if (setup.candidates.size() == 1)
      break;
    if (failure == EACCES) {
      denied = true;
      continue;
    }
    if (failure == ENOENT || failure == ENOTDIR || failure == ESTALE || failure == ENODEV ||
        failure == ETIMEDOUT)
      continue;
    break;
  }
  if (denied && (failure == ENOENT || failure == ENOTDIR || failure == ESTALE ||
                 failure == ENODEV || failure == ETIMEDOUT))
    failure = EACCES;
  report_and_exit(setup.report_fd, failure);
}

// The one thread that forks every child. Linux sends a child's parent-death signal when the
// *thread* that forked it ends, not the process; children forked by job or call threads would be
// killed as those threads finish, while a child may be handed on to another thread. This thread
// never ends, so the signal fires only with the program. Its state lives in static storage and is
// made anew in a forked copy of the program (where the thread does not exist), without
// allocating.
class Spawner {
public:
  static Spawner& instance();

  // Forks a child that runs `exec_child(setup)`; the process id, or the fork's errno as an
  // error.
  pid_t fork_child(const ChildSetup& setup);

private:
  struct Request {
    const ChildSetup* setup = nullptr;
    Request* next = nullptr;
    pid_t pid = -1;
    int error = 0;
    bool done = false;
  };

  void serve();

  // Guards `m_first`, `m_last`, `m_started` and the `done` of every queued request.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  Request* m_first = nullptr;
  Request* m_last = nullptr;
  bool m_started = false;
};

alignas(Spawner) unsigned char g_spawner_storage[sizeof(Spawner)];
std::once_flag g_spawner_once;

Spawner& Spawner::instance() {
  std::call_once(g_spawner_once, [] {
    new (g_spawner_storage) Spawner;
    ::pthread_atfork(nullptr, nullptr, [] { new (g_spawner_storage) Spawner; });
  });
  return *std::launder(reinterpret_cast<Spawner*>(g_spawner_storage));
}

pid_t Spawner::fork_child(const ChildSetup& setup) {
  Request request;
  request.setup = &setup;
  std::unique_lock lock(m_mutex);
  if (!m_started) {
    // The thread must never take a signal meant for the program: it starts with every signal
    // blocked.
    sigset_t all, previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
      std::thread([this] { serve(); }).detach();
    } catch (...) {
      ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      throw;
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    m_started = true;
  }
  (m_last ? m_last->next : m_first) = &request;
  m_last = &request;
  m_changed.notify_all();
  m_changed.wait(lock, [&] { return request.done; });
  if (request.pid < 0)
    throw system_error(request.error);
  return request.pid;
}

void Spawner::serve() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [&] { return m_first != nullptr; });
    Request* request = m_first;
    m_first = request->next;
    if (!m_first)
      m_last = nullptr;
    lock.unlock();
    pid_t pid = ::fork();
    if (pid == 0)
      exec_child(*request->setup);
    int error = errno;
    lock.lock();
    request->pid = pid;
    request->error = error;
    request->done = true;
    m_changed.notify_all();
  }
}

} // namespace

ChildProcess ChildProcess::spawn(const SpawnOptions& options) {
  std::string program = options.program.string();
  check_no_nul(program);
  std::vector<std::string> argv_texts{program};
  for (const std::string& arg : options.args) {
    check_no_nul(arg);
    argv_texts.push_back(arg);
  }
  std::vector<std::string> env_texts = child_environment(options.env, options.inherit_own_secrets);
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);
  std::string dir;
  if (options.working_dir) {
    dir = options.working_dir->string();
    check_no_nul(dir);
  }

  if (options.input == ChildInput::Pipe) {
    static std::once_flag once;
    std::call_once(once, ignore_sigpipe);
  }

  ChildProcess child;
  UniqueFd null_device;
  auto null_fd = [&] {
    if (!null_device) {
      int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (fd < 0)
        throw system_error(errno);
      null_device = above_standard_streams(fd);
    }
    return null_device.get();
  };
  ChildSetup setup;
  setup.candidates = exec_candidates(program);
  setup.argv = argv.data();
  setup.envp = envp.data();
  setup.working_dir = options.working_dir ? dir.c_str() : nullptr;
  setup.parent = ::getpid();
  if (options.address_space_limit) {
    // Never above our own hard limit, which the child could not raise.
    rlimit ours{};
    if (::getrlimit(RLIMIT_AS, &ours) != 0)
      throw system_error(errno);
    const rlim_t wanted = static_cast<rlim_t>(*options.address_space_limit);
    setup.limit_address_space = true;
    setup.address_space.rlim_cur = setup.address_space.rlim_max =
        ours.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, ours.rlim_max);
  }

  Pipe input, output, error;
  if (options.input == ChildInput::Pipe) {
    input = make_pipe();
    setup.standard[0] = input.read.get();
    child.m_stdin = std::move(input.write);
  } else {
    setup.standard[0] = null_fd();
  }
  auto connect_output = [&](ChildOutput mode, int target, Pipe& pipe, UniqueFd& ours) {
    if (mode == ChildOutput::Pipe) {
      pipe = make_pipe();
      setup.standard[target] = pipe.write.get();
      ours = std::move(pipe.read);
    } else {
      setup.standard[target] = null_fd();
    }
  };
  connect_output(options.output, 1, output, child.m_stdout);
  connect_output(options.error, 2, error, child.m_stderr);

  Pipe report = make_pipe();
  setup.report_fd = report.write.get();
  pid_t pid = Spawner::instance().fork_child(setup);
  // Our copy of the write end goes, so that the read below ends with the child's exec.
  report.write.reset();
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report.read.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw system_error(child_error);
  }
  child.m_group.m_state = std::make_shared<ProcessGroupHandle::State>(pid);
  // The child's ends of the pipes close here, when `input`, `output` and `error` go.
  return child;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    finish();
    m_group = std::move(other.m_group);
    m_stdin = std::move(other.m_stdin);
    m_stdout = std::move(other.m_stdout);
    m_stderr = std::move(other.m_stderr);
    m_status = std::move(other.m_status);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  finish();
}

void ChildProcess::finish() noexcept {
  m_stdin.reset();
  m_stdout.reset();
  m_stderr.reset();
  if (valid() && !m_status) {
    kill_group();
    try {
      wait();
    } catch (...) {
      // The child cannot be waited for (ECHILD); nothing is left to do for it.
    }
  }
  m_group = {};
  m_status.reset();
}

ExitStatus ChildProcess::reap() {
  ProcessGroupHandle::State& state = *m_group.m_state;
  std::lock_guard lock(state.mutex);
  int status = 0;
  while (::waitpid(state.pid, &status, 0) < 0) {
    if (errno != EINTR) {
      int saved = errno;
      state.reaped = true; // whatever happened, the pid is no longer ours to signal
      throw system_error(saved);
    }
  }
  state.reaped = true;
  return exit_status_from(status);
}

std::optional<ExitStatus> ChildProcess::try_wait() {
  if (m_status)
    return m_status;
  if (!valid())
    throw system_error(ECHILD);
  // Wait without reaping first, so that the reap itself happens under the handle's lock.
  siginfo_t info{};
  while (::waitid(P_PID, m_group.pid(), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR)
      throw system_error(errno);
  }
  if (info.si_pid == 0)
    return std::nullopt;
  m_status = reap();
  return m_status;
}

ExitStatus ChildProcess::wait() {
  if (m_status)
    return *m_status;
  if (!valid())
    throw system_error(ECHILD);
  siginfo_t info{};
  while (::waitid(P_PID, m_group.pid(), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR)
      throw system_error(errno);
  }
  m_status = reap();
  return *m_status;
}

std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
  if (m_status)
    return m_status;
  if (!valid())
    throw system_error(ECHILD);
  // A pidfd becomes readable when the child ends; the child is unreaped, so its pid is ours.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, m_group.pid(), 0));
  if (pidfd < 0)
    throw system_error(errno);
  UniqueFd owned(pidfd);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{owned.get(), POLLIN, 0};
    int ready = ::poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready < 0)
      throw system_error(errno);
    if (ready == 0)
      return try_wait();
    return wait();
  }
}

namespace {

// An eventfd that a stop request makes readable, so that a poll wakes up for it.
class StopWaker {
public:
  explicit StopWaker(const std::stop_token& stop) {
    if (!stop.stop_possible())
      return;
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
      throw system_error(errno);
    m_fd = UniqueFd(fd);
    m_callback.emplace(stop, Wake{m_fd.get()});
  }
  int fd() const { return m_fd.get(); }

private:
  struct Wake {
    int fd;
    void operator()() const noexcept {
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t ignored = ::write(fd, &one, sizeof one);
    }
  };
  UniqueFd m_fd;
  // Declared after the descriptor, so it is unregistered before the descriptor closes.
  std::optional<std::stop_callback<Wake>> m_callback;
};

bool coin_flip() {
  thread_local std::minstd_rand engine{std::random_device{}()};
  return (engine() & 1) != 0;
}

enum class Stream { Out, Err };

} // namespace

PumpEnd pump_child_output(ChildProcess& child, const ChildOutputHandlers& handlers,
                          std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  StopWaker waker(stop);
  std::string buffer(65'536, '\0');
  const bool ticking = static_cast<bool>(handlers.on_tick);
  const auto interval = std::max(handlers.tick_interval, std::chrono::milliseconds(1));
  Clock::time_point next_tick = Clock::now();

  auto read_from = [&](Stream stream) {
    int fd = stream == Stream::Out ? child.stdout_fd() : child.stderr_fd();
    ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN)
        return;
      if (stream == Stream::Out)
        throw system_error(errno);
      child.close_stderr();
      return;
    }
    if (count == 0) {
      stream == Stream::Out ? child.close_stdout() : child.close_stderr();
      return;
    }
    const auto& handler = stream == Stream::Out ? handlers.on_stdout : handlers.on_stderr;
    if (handler)
      handler(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
  };

  for (;;) {
    if (stop.stop_requested()) {
      child.kill_group();
      return PumpEnd::Stopped;
    }
    if (child.stdout_fd() < 0 && child.stderr_fd() < 0)
      return PumpEnd::OutputsClosed;

    pollfd fds[3];
    nfds_t count = 0;
    int out_index = -1, err_index = -1;
    if (child.stdout_fd() >= 0) {
      out_index = static_cast<int>(count);
      fds[count++] = {child.stdout_fd(), POLLIN, 0};
    }
    if (child.stderr_fd() >= 0) {
      err_index = static_cast<int>(count);
      fds[count++] = {child.stderr_fd(), POLLIN, 0};
    }
    if (waker.fd() >= 0)
      fds[count++] = {waker.fd(), POLLIN, 0};

    int timeout = -1;
    if (ticking) {
      auto now = Clock::now();
      timeout = now >= next_tick
                    ? 0
                    : static_cast<int>(
                          std::chrono::ceil<std::chrono::milliseconds>(next_tick - now).count());
    }
    if (::poll(fds, count, timeout) < 0) {
      if (errno == EINTR)
        continue;
      throw system_error(errno);
    }
    if (stop.stop_requested())
      continue;

    const short ready_events = POLLIN | POLLHUP | POLLERR;
    bool out_ready = out_index >= 0 && (fds[out_index].revents & ready_events);
    bool err_ready = err_index >= 0 && (fds[err_index].revents & ready_events);
    auto now = Clock::now();
    bool tick_due = ticking && now >= next_tick;
    auto tick = [&] {
      next_tick = now + interval;
      handlers.on_tick();
    };
    bool tick_first = tick_due && (!(out_ready || err_ready) || coin_flip());
    if (tick_first)
      tick();
    if (out_ready && child.stdout_fd() >= 0)
      read_from(Stream::Out);
    if (err_ready && child.stderr_fd() >= 0)
      read_from(Stream::Err);
    if (tick_due && !tick_first)
      tick();
  }
}

void LineSplitter::append(std::string_view piece) {
  m_started = true;
  if (m_truncated)
    return;
  std::size_t room = m_max_line_bytes - std::min(m_max_line_bytes, m_line.size());
  if (piece.size() <= room) {
    m_line.append(piece);
    return;
  }
  m_line.append(piece.substr(0, room));
  m_truncated = true;
}

std::string LineSplitter::take_line(bool ended_by_newline) {
  std::string line = std::move(m_line);
  m_line.clear();
  if (m_truncated) {
    // Drop a character that the cut left incomplete.
    std::size_t lead = line.size();
    while (lead > 0 && line.size() - lead < 4 &&
           (static_cast<unsigned char>(line[lead - 1]) & 0xC0) == 0x80)
      --lead;
    if (lead > 0) {
      auto byte = static_cast<unsigned char>(line[lead - 1]);
      std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (lead - 1 + length > line.size())
        line.resize(lead - 1);
    }
  } else if (ended_by_newline && !line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  m_started = false;
  m_truncated = false;
  return line;
}

void TailBuffer::append(std::string_view bytes) {
  if (bytes.size() >= m_limit) {
    m_bytes.assign(bytes.substr(bytes.size() - m_limit));
    return;
  }
  m_bytes.append(bytes);
  if (m_bytes.size() > m_limit)
    m_bytes.erase(0, m_bytes.size() - m_limit);
}

std::string tail_text(std::string_view text, std::size_t count) {
  if (count == 0)
    return {};
  std::size_t seen = 0;
  std::size_t pos = text.size();
  while (pos > 0) {
    --pos;
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80 && ++seen == count)
      break;
  }
  return std::string(text.substr(pos));
}

ProcessOutput collect_process_output(ChildProcess& child, const OutputLimits& limits,
                                     std::stop_token stop) {
  ProcessOutput result;
  TailBuffer err(limits.stderr_tail_bytes);
  struct Overflow {};
  ChildOutputHandlers handlers;
  handlers.on_stdout = [&](std::string_view piece) {
    std::size_t room = limits.max_stdout_bytes - result.out.size();
    if (piece.size() > room) {
      result.out.append(piece.substr(0, room));
      result.out_overflowed = true;
      throw Overflow{};
    }
    result.out.append(piece);
  };
  handlers.on_stderr = [&](std::string_view piece) { err.append(piece); };
  try {
    PumpEnd end = pump_child_output(child, handlers, stop);
    if (end == PumpEnd::Stopped) {
      child.wait();
      throw CancelledError(std::string(kProcessStoppedMessage));
    }
  } catch (const Overflow&) {
    child.kill_group();
  }
  result.status = child.wait();
  result.err = err.take();
  return result;
}

ProcessOutput run_process(SpawnOptions options, const OutputLimits& limits, std::stop_token stop) {
  options.input = ChildInput::Null;
  options.output = ChildOutput::Pipe;
  options.error = ChildOutput::Pipe;
  ChildProcess child = ChildProcess::spawn(options);
  return collect_process_output(child, limits, std::move(stop));
}

std::string capped_output(std::string_view name, ProcessOutput output) {
  if (output.out_overflowed)
    throw Error("输出过大");
  if (!output.status.success())
    throw Error(std::string(name) + " 执行失败: " + tail_text(sanitize_utf8(output.err), 4000));
  return std::move(output.out);
}

std::string run_process_capped(std::string_view name, const std::filesystem::path& program,
                               const std::vector<std::string>& args, std::stop_token stop) {
  SpawnOptions options;
  options.program = program;
  options.args = args;
  return capped_output(name, run_process(std::move(options), {}, std::move(stop)));
}

} // namespace vantory
