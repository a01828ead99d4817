#include "store/project_lock.h"

#include "support/error.h"
#include "support/uuid.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vantory {

namespace {

constexpr int kMaxAttempts = 40;
constexpr auto kAttemptPause = std::chrono::milliseconds(50);

// The process start time in clock ticks since boot, for the owner file's diagnostics.
std::string process_start_ticks() {
  std::string stat;
  int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return "0";
  char buffer[1024];
  ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0)
    return "0";
  stat.assign(buffer, static_cast<std::size_t>(got));
  // Field 22; the command name in parentheses may hold blanks, so count after its ')'. `start`
  // is always the blank in front of field number `field`; the one after ')' leads field 3.
  auto pos = stat.rfind(')');
  if (pos == std::string::npos)
    return "0";
  int field = 3;
  std::size_t start = pos + 1;
  while (field < 22 && start < stat.size()) {
    start = stat.find(' ', start + 1);
    if (start == std::string::npos)
      return "0";
    ++field;
  }
  auto end = stat.find(' ', start + 1);
  return stat.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// Makes the owner file inside a freshly made lock folder. It is locked before it gets its final
// name, so a waiter never finds an "owner" that is not yet held. Returns its descriptor, or -1
// when it could not be made (the lock then behaves like a plain folder).
int claim_owner(const std::filesystem::path& lock_path) {
  auto temporary = lock_path / ("owner." + new_uuid() + ".tmp");
  int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0)
    return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return -1;
  }
  std::string note = std::to_string(::getpid()) + " " + process_start_ticks() + "\n";
  [[maybe_unused]] ssize_t ignored = ::write(fd, note.data(), note.size());
  if (::rename(temporary.c_str(), (lock_path / "owner").c_str()) != 0) {
    ::unlink(temporary.c_str());
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when the lock folder's owner is proven gone: its "owner" file is still linked and nobody
// holds it. The caller then removes the stale folder. A folder without an owner file is never
// taken over: its holder may still be starting, or be an older program.
bool remove_if_stale(const std::filesystem::path& lock_path) {
  auto owner = lock_path / "owner";
  int fd = ::open(owner.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  bool stale = false;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    struct stat held {
    }, linked{};
    if (::fstat(fd, &held) == 0 && ::stat(owner.c_str(), &linked) == 0 &&
        held.st_dev == linked.st_dev && held.st_ino == linked.st_ino) {
      ::unlink(owner.c_str());
      stale = ::rmdir(lock_path.c_str()) == 0;
    }
  }
  ::close(fd);
  return stale;
}

} // namespace

std::filesystem::path project_lock_path(const std::filesystem::path& project_folder) {
  return project_folder / "project.json.lock";
}

ProjectLock::ProjectLock(const std::filesystem::path& project_folder)
    : m_path(project_lock_path(project_folder)) {
  for (int attempt = 0;; ++attempt) {
    if (attempt >= kMaxAttempts)
      throw Error("项目正在被其他操作使用，请稍后重试");
    if (::mkdir(m_path.c_str(), 0755) == 0) {
      try {
        m_owner_fd = claim_owner(m_path);
      } catch (...) {
        // The destructor will not run: never leave a lock behind that nobody holds.
        ::rmdir(m_path.c_str());
        throw;
      }
      return;
    }
    if (errno != EEXIST)
      throw system_error(errno);
    if (remove_if_stale(m_path))
      continue; // the folder is gone; try again at once
    std::this_thread::sleep_for(kAttemptPause);
  }
}

ProjectLock::~ProjectLock() {
  release_project_lock(m_path, m_owner_fd);
}

void release_project_lock(const std::filesystem::path& lock_path, int owner_fd) {
  // Unlink the owner while still holding it, so a waiter never mistakes a release for a death.
  ::unlink((lock_path / "owner").c_str());
  ::rmdir(lock_path.c_str());
  if (owner_fd >= 0)
    ::close(owner_fd);
}

} // namespace vantory
