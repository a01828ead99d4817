// The lock of one project: the folder "project.json.lock" in the project folder, the only mutual
// exclusion between writers across threads and processes. Inside it an "owner" file, held with
// flock for as long as the lock is held, lets a waiter prove that a holder which died left the
// folder behind. Any thread may take a lock; the calling thread sleeps between attempts.
#pragma once

#include <chrono>
#include <filesystem>

namespace vantory {

class ProjectLock {
public:
  // Takes the lock of `project_folder`: up to 40 attempts 50 ms apart, then
  // "项目正在被其他操作使用，请稍后重试". Fails at once with the system's error when the folder
  // cannot be made for another reason (the project folder is missing, say).
  explicit ProjectLock(const std::filesystem::path& project_folder);
  ~ProjectLock();
  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;

  const std::filesystem::path& path() const { return m_path; }

private:
  std::filesystem::path m_path;
  int m_owner_fd = -1;
};

// Removes a lock folder and its owner file; failures are ignored.
void release_project_lock(const std::filesystem::path& lock_path, int owner_fd = -1);

// The lock folder of a project folder.
std::filesystem::path project_lock_path(const std::filesystem::path& project_folder);

} // namespace vantory
