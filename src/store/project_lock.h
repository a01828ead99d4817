// Internal to src/store.
// The lock of one project: the folder "project.json.lock" in the project folder, the only mutual
// exclusion between writers across threads and processes. Inside it an "owner" file, held with
// flock for as long as the lock is held, lets a waiter prove that a holder which died left the
// folder behind.
//
// The folder never exists without its held owner while its maker lives: a writer builds it under
// a temporary name ("project.json.lock.<pid>.<start ticks>.<uuid>.tmp") with the owner locked
// inside, renames it into place without replacing anything, and on release renames it back to
// such a name before emptying it. A writer that dies at any step leaves at most a temporary
// folder, which the next holder removes (see `remove_dead_lock_folders`). A "project.json.lock"
// without owner that someone else made (an older program, a user) still counts as held.
//
// Any thread may take a lock; the calling thread sleeps between attempts.
#pragma once

#include "support/process.h"

#include <chrono>
#include <filesystem>

namespace vantory {

class ProjectLock {
public:
  // Takes the lock of `project_folder`: up to 40 attempts 50 ms apart, then
  // "项目正在被其他操作使用，请稍后重试". Fails at once with the system's error when the folder
  // or its owner cannot be made for another reason (the project folder is missing, say). Once
  // held, removes what dead writers left of their locks.
  explicit ProjectLock(const std::filesystem::path& project_folder);
  ~ProjectLock();
  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;

  const std::filesystem::path& path() const { return m_path; }

private:
  std::filesystem::path m_path;
  UniqueFd m_owner;
};

// Removes a lock folder and its owner file, holding `owner_fd` until the folder is gone and
// closing it then; failures are ignored.
void release_project_lock(const std::filesystem::path& lock_path, int owner_fd = -1);

// The lock folder of a project folder.
std::filesystem::path project_lock_path(const std::filesystem::path& project_folder);

// Removes the temporary lock folders of `project_folder` that writers which died left behind:
// those whose owner file nobody holds, and those without owner whose maker (named by pid and
// start time) no longer runs on this machine or that are older than ten minutes. Nothing else is
// touched, and a folder with a held owner never is.
void remove_dead_lock_folders(const std::filesystem::path& project_folder);

// The steps of taking and releasing a lock after which a writer that dies leaves something
// behind.
enum class LockStep {
  FolderMade,    // the temporary folder exists, still empty
  OwnerMade,     // it holds the locked owner under its temporary name
  OwnerNamed,    // it holds the locked "owner"
  LockPlaced,    // "project.json.lock" is held
  LockMovedAway, // on release: back under a temporary name, owner inside
  OwnerRemoved,  // on release: the temporary folder is empty
};

// For tests only: `hook` runs on the locking thread at each step, so that a test can stop a
// writer there and kill it. None by default; pass nullptr to remove it.
void set_lock_step_hook(void (*hook)(LockStep step));

} // namespace vantory
