/*
 * Runs child programs with captured output and provides scoped changes to process state, polling
 * and file helpers. The variants that run a particular executable all pass through one runner,
 * which merges the environment, forks, moves data through three pipes in a single poll loop and
 * then reaps the child. The scoped types record the old state on construction and put it back on
 * destruction, so nested ones must end in reverse order. Environment variables, signal handlers
 * and resource limits belong to the whole process, so every thread sees these changes.
 */
#include "common/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vantory::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantory-test-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so `pattern` holds the real folder name
  // afterwards.
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  m_path = pattern;
}

// Cleanup uses the error_code overloads throughout, so a failed removal does not throw out of the
// destructor.
TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them writable so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(
           m_path, std::filesystem::directory_options::skip_permission_denied, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links, so the symlink test keeps a link's target outside the folder
    // from having its permissions changed. The change comes before the iterator advances, which is
    // when it opens this folder to descend.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(m_path, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name)) {
  // The value is copied because the setenv or unsetenv below may invalidate getenv's pointer.
  // `m_old` stays empty for an unset variable, which the destructor tells apart from one set to an
  // empty string.
  if (const char* old = std::getenv(m_name.c_str()))
    m_old = old;
  if (value)
    ::setenv(m_name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(m_name.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (m_old)
    ::setenv(m_name.c_str(), m_old->c_str(), 1);
  else
    ::unsetenv(m_name.c_str());
}

RunResult run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& env,
                      const std::string& input) {
  // A child that stops reading its input must not take the test down with it.
  ::signal(SIGPIPE, SIG_IGN);
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    // Only the first '=' separates name from value: "A=b=c" gives the name "A" and the value
    // "b=c".
    auto eq = text.find('=');
    if (eq != std::string::npos)
      merged[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value)
      merged[name] = *value;
    else
      merged.erase(name);
  }
  // These strings must outlive the fork, since the child's `envp` only points into them.
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : merged)
    env_texts.push_back(name + "=" + value);

  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec does not carry over to the dup2 copies, so the program starts with just
  // descriptors 0, 1 and 2 of these pipes. If it inherited the write end of its own input, it
  // would never see that input end.
  if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args)
      argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& text : env_texts)
      envp.push_back(text.data());
    envp.push_back(nullptr);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  RunResult result;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  // With nothing to feed, closing the write end at once lets the child read end-of-file instead of
  // waiting.
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  }
  int out_fd = out_pipe[0], err_fd = err_pipe[0];
  // Runs until both outputs reach end-of-file, which takes every holder of their write ends,
  // including descendants of the child, to close them. Both are polled together so that a child
  // filling one pipe is not stalled while the other is read.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int count = 0;
    if (out_fd >= 0)
      fds[count++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0)
      fds[count++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0)
      fds[count++] = {in_fd, POLLOUT, 0};
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (!fds[i].revents)
        continue;
      if (fds[i].fd == in_fd) {
        ssize_t n = ::write(in_fd, input.data() + written, input.size() - written);
        if (n > 0)
          written += static_cast<std::size_t>(n);
        // A failed write, such as EPIPE from a child that closed its input, ends the feeding
        // without failing the run; the rest of `input` is dropped.
        if (n < 0 || written == input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buffer[65536];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      } else {
        (fds[i].fd == out_fd ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  // The child may close its outputs before taking all its input. Closing the pipe here gives it
  // end-of-file, so it cannot keep wait4 waiting by reading for more.
  if (in_fd >= 0)
    ::close(in_fd);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  // Follows the shell's convention: a child killed by SIGKILL (9) gives 137. A program that could
  // not be executed gives 127 from the _exit above.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Linux reports ru_maxrss in KiB, so 2048 becomes 2097152 bytes.
  result.peak_memory = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  return result;
}

std::filesystem::path program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream entries(path ? path : "/usr/bin");
  std::string entry;
  while (std::getline(entries, entry, ':')) {
    // An empty PATH entry stands for the current folder.
    std::filesystem::path candidate = std::filesystem::path(entry.empty() ? "." : entry) / name;
    if (::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  throw std::runtime_error(name + " is not on the search path");
}

RunResult run_vantory(const std::vector<std::string>& args,
                      const std::map<std::string, std::optional<std::string>>& env,
                      const std::string& input) {
  return run_program(VANTORY_EXECUTABLE, args, env, input);
}

RunResult run_vantory_with_stand_ins(const std::vector<std::string>& args,
                                     const std::map<std::string, std::optional<std::string>>& env,
                                     const std::string& input) {
  return run_program(VANTORY_TEST_EXECUTABLE, args, env, input);
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  // The condition is tested before the clock, so it runs at least once even with a zero deadline,
  // and once more after the last sleep.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string error_of(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& error) {
    // Nested exceptions are not unwound, and anything not derived from std::exception passes
    // through to the caller.
    return error.what();
  }
  return "<no error>";
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items())
    keys.push_back(item.key());
  return keys;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order, so sorting makes the result comparable with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement containing `from` is not replaced
  // again: "a" to "aa" turns "aba" into "aabaa".
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::string read_process_file(const std::filesystem::path& path) {
  // Plain reads: a stream's read of a vanished process throws from deep inside the library.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    // A read error discards what was already gathered, so the caller gets either the text up to
    // end-of-file or an empty string, not a fragment.
    if (got <= 0) {
      if (got < 0)
        text.clear();
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // A bare file name has no parent folder to create.
  if (path.has_parent_path())
    std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  if (!file)
    throw std::runtime_error("cannot write " + path.string());
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  ::getrlimit(RLIMIT_FSIZE, &m_old);
  // The signal is ignored before the limit drops, and the destructor undoes the two in the
  // opposite order, so the lowered limit is not in force while SIGXFSZ could still end the
  // process.
  m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = m_old;
  // Only the soft limit changes. An unprivileged process could not raise a lowered hard limit
  // again, and the destructor would then fail to restore it.
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &m_old);
  std::signal(SIGXFSZ, m_old_handler);
}

} // namespace vantory::testing
