#include "store/project_lock.h"

#include "support/error.h"
#include "support/uuid.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vantory {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxAttempts = 40;
constexpr auto kAttemptPause = std::chrono::milliseconds(50);
constexpr std::string_view kLockName = "project.json.lock";
constexpr const char* kOwnerName = "owner";
// The owner's name while it is being made. Each temporary folder is its maker's alone, so the
// name needs nothing unique in it.
constexpr const char* kOwnerTemporaryName = "owner.tmp";
// A writer spends a few system calls in each state without an owner. A folder left in one this
// long belongs to a writer that died, or to one stopped for so long that it must cope with the
// loss: it then finds its folder gone and builds a new one.
constexpr auto kOwnerlessAge = std::chrono::minutes(10);

std::atomic<void (*)(LockStep)> g_step_hook{nullptr};

void reached(LockStep step) {
  if (auto hook = g_step_hook.load())
    hook(step);
}

// The start time of process `pid` ("self" for this one) in clock ticks since boot, field 22 of
// its /proc stat; an empty text when no such process exists, none when it cannot be told.
std::optional<std::string> process_start_ticks(const std::string& pid) {
  std::optional<ProcessStat> stat = read_process_stat(pid);
  if (!stat)
    return std::nullopt;
  if (!stat->exists)
    return std::string();
  if (stat->start_ticks.empty())
    return std::nullopt;
  return stat->start_ticks;
}

// The process that makes a temporary lock folder, as its name records it.
struct Maker {
  std::string pid;
  std::string start; // "0" when it could not be read
};

Maker this_process() {
  std::optional<std::string> ticks = process_start_ticks("self");
  return {std::to_string(::getpid()), ticks && !ticks->empty() ? *ticks : "0"};
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

fs::path temporary_lock_folder(const fs::path& project_folder, const Maker& maker) {
  return project_folder /
         (std::string(kLockName) + "." + maker.pid + "." + maker.start + "." + new_uuid() + ".tmp");
}

// The maker that the name of a temporary lock folder records; none for any other name.
std::optional<Maker> maker_of(std::string_view name) {
  const std::string prefix = std::string(kLockName) + ".";
  constexpr std::string_view suffix = ".tmp";
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix))
    return std::nullopt;
  name = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  auto first = name.find('.');
  auto second = first == std::string_view::npos ? first : name.find('.', first + 1);
  if (second == std::string_view::npos)
    return std::nullopt;
  std::string_view pid = name.substr(0, first);
  std::string_view start = name.substr(first + 1, second - first - 1);
  std::string_view uuid = name.substr(second + 1);
  if (!all_digits(pid) || !all_digits(start) || canonical_uuid(uuid) != uuid)
    return std::nullopt;
  return Maker{std::string(pid), std::string(start)};
}

// True when the maker is provably not running on this machine: no process has its pid, or the
// one that has it started at another time. On a folder shared with another machine this may
// wrongly say gone; the only folders removed on its word hold no owner, and a live maker that
// loses one builds another.
bool maker_is_gone(const Maker& maker) {
  if (maker.start == "0")
    return false;
  std::optional<std::string> ticks = process_start_ticks(maker.pid);
  if (!ticks)
    return false;
  if (ticks->empty()) {
    // Without /proc every process would look gone.
    std::optional<std::string> own = process_start_ticks("self");
    return own && !own->empty();
  }
  return *ticks != maker.start;
}

bool is_older_than(const fs::path& path, std::chrono::seconds age) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return false;
  auto changed = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
  return std::chrono::system_clock::now() - changed > age;
}

enum class OwnerState { Held, Dead, Missing };

// Whether anybody holds the "owner" file in `folder`. When nobody does, `dead` receives it,
// locked by us: the folder then cannot change until the caller has removed it. Whatever cannot
// be told counts as held.
OwnerState probe_owner(const fs::path& folder, UniqueFd& dead) {
  auto owner = folder / kOwnerName;
  UniqueFd fd(::open(owner.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    return errno == ENOENT ? OwnerState::Missing : OwnerState::Held;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    return OwnerState::Held;
  // An owner unlinked meanwhile was released or removed by someone else, and the folder may
  // already be another's.
  struct stat held {
  }, linked{};
  if (::fstat(fd.get(), &held) != 0 || ::stat(owner.c_str(), &linked) != 0 ||
      held.st_dev != linked.st_dev || held.st_ino != linked.st_ino)
    return OwnerState::Held;
  dead = std::move(fd);
  return OwnerState::Dead;
}

// Empties and removes a lock folder that nobody holds or will hold again.
void remove_lock_folder(const fs::path& folder) {
  ::unlink((folder / kOwnerName).c_str());
  ::unlink((folder / kOwnerTemporaryName).c_str());
  ::rmdir(folder.c_str());
}

// A temporary lock folder with its owner held inside; removed when destroyed unless `path` was
// cleared.
struct BuiltFolder {
  fs::path path;
  UniqueFd owner;
  BuiltFolder() = default;
  BuiltFolder(const BuiltFolder&) = delete;
  BuiltFolder& operator=(const BuiltFolder&) = delete;
  ~BuiltFolder() { discard(); }
  void discard() {
    if (!path.empty())
      remove_lock_folder(path);
    path.clear();
    owner.reset();
  }
};

// Makes a temporary lock folder and its held owner in `built`. The owner is locked before it gets
// its name, so "owner" is never seen unheld while its maker lives. False when the folder was
// removed meanwhile as abandoned (try again); fails with the system's error otherwise.
bool build_held_folder(const fs::path& project_folder, const Maker& maker, BuiltFolder& built) {
  fs::path folder = temporary_lock_folder(project_folder, maker);
  if (::mkdir(folder.c_str(), 0755) != 0)
    throw system_error(errno);
  built.path = folder;
  reached(LockStep::FolderMade);
  auto temporary = folder / kOwnerTemporaryName;
  int error = 0;
  built.owner = UniqueFd(::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!built.owner || ::flock(built.owner.get(), LOCK_EX | LOCK_NB) != 0) {
    error = errno;
  } else {
    reached(LockStep::OwnerMade);
    // For people looking at a lock: who holds it.
    std::string note = maker.pid + " " + maker.start + "\n";
    [[maybe_unused]] ssize_t ignored = ::write(built.owner.get(), note.data(), note.size());
    if (::rename(temporary.c_str(), (folder / kOwnerName).c_str()) != 0)
      error = errno;
  }
  if (error != 0) {
    built.discard();
    if (error == ENOENT || error == EWOULDBLOCK)
      return false;
    throw system_error(error);
  }
  reached(LockStep::OwnerNamed);
  return true;
}

// Moves the built folder to the lock's name unless something has that name; 0, or the errno of
// the failure.
int place_lock(BuiltFolder& built, const fs::path& lock_path) {
  if (::renameat2(AT_FDCWD, built.path.c_str(), AT_FDCWD, lock_path.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL)
    return errno;
  // A file system that cannot rename without replacing (some network ones): make the folder in
  // place and move the held owner into it. A writer that dies between the two steps leaves a
  // lock without owner there.
  if (::mkdir(lock_path.c_str(), 0755) != 0)
    return errno;
  if (::rename((built.path / kOwnerName).c_str(), (lock_path / kOwnerName).c_str()) != 0) {
    int error = errno;
    ::rmdir(lock_path.c_str());
    return error;
  }
  ::rmdir(built.path.c_str());
  return 0;
}

// Takes the lock of a holder that died out of the way. While we hold its owner nobody else can
// remove or replace the folder, so it is renamed to a temporary name of ours before it is
// emptied: dying meanwhile leaves a temporary folder, never a lock without owner. True when the
// lock's name is free again.
bool remove_if_dead(const fs::path& lock_path, const Maker& maker) {
  UniqueFd dead;
  if (probe_owner(lock_path, dead) != OwnerState::Dead)
    return false;
  auto away = temporary_lock_folder(lock_path.parent_path(), maker);
  remove_lock_folder(::rename(lock_path.c_str(), away.c_str()) == 0 ? away : lock_path);
  return true;
}

} // namespace

std::filesystem::path project_lock_path(const std::filesystem::path& project_folder) {
  return project_folder / kLockName;
}

ProjectLock::ProjectLock(const std::filesystem::path& project_folder)
    : m_path(project_lock_path(project_folder)) {
  const Maker maker = this_process();
  // Built once and kept while the lock's name is taken; removed on every way out but success.
  BuiltFolder built;
  for (int attempt = 0;; ++attempt) {
    if (attempt >= kMaxAttempts)
      throw Error("项目正在被其他操作使用，请稍后重试");
    if (built.path.empty() && !build_held_folder(project_folder, maker, built))
      continue;
    int error = place_lock(built, m_path);
    if (error == 0) {
      m_owner = std::move(built.owner);
      built.path.clear();
      reached(LockStep::LockPlaced);
      remove_dead_lock_folders(project_folder);
      return;
    }
    if (error == ENOENT) {
      // Our folder was removed as abandoned; there is nothing left of it to remove.
      built.path.clear();
      built.owner.reset();
      continue;
    }
    if (error != EEXIST && error != ENOTEMPTY)
      throw system_error(error);
    if (remove_if_dead(m_path, maker))
      continue; // the name is free; try again at once
    std::this_thread::sleep_for(kAttemptPause);
  }
}

ProjectLock::~ProjectLock() {
  release_project_lock(m_path, m_owner.release());
}

void release_project_lock(const std::filesystem::path& lock_path, int owner_fd) {
  UniqueFd owner(owner_fd);
  // Out of the way first, with the owner still held inside: a writer that dies from here on
  // leaves a temporary folder, never a lock. The owner is unlinked while still held, so nobody
  // mistakes a release for a death.
  fs::path folder = lock_path;
  fs::path away = temporary_lock_folder(lock_path.parent_path(), this_process());
  if (::rename(lock_path.c_str(), away.c_str()) == 0) {
    folder = away;
    reached(LockStep::LockMovedAway);
  }
  ::unlink((folder / kOwnerName).c_str());
  reached(LockStep::OwnerRemoved);
  ::rmdir(folder.c_str());
}

void remove_dead_lock_folders(const std::filesystem::path& project_folder) {
  std::vector<std::pair<fs::path, Maker>> found;
  std::error_code error;
  fs::directory_iterator entries(project_folder, error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    if (std::optional<Maker> maker = maker_of(entries->path().filename().string()))
      found.emplace_back(entries->path(), std::move(*maker));
  }
  for (const auto& [folder, maker] : found) {
    UniqueFd dead;
    switch (probe_owner(folder, dead)) {
    case OwnerState::Held:
      break;
    case OwnerState::Dead:
      remove_lock_folder(folder);
      break;
    case OwnerState::Missing:
      // Never "owner" here: a maker that is only slow may name it any moment, and then the
      // folder, no longer empty, stays.
      if (maker_is_gone(maker) || is_older_than(folder, kOwnerlessAge)) {
        ::unlink((folder / kOwnerTemporaryName).c_str());
        ::rmdir(folder.c_str());
      }
      break;
    }
  }
}

void set_lock_step_hook(void (*hook)(LockStep step)) {
  g_step_hook.store(hook);
}

} // namespace vantory
