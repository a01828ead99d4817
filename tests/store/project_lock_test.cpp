#include "common/test_support.h"
#include "store/project_lock.h"
#include "support/error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vantory {
namespace {

using testing::TempDir;

std::string lock_error(const std::filesystem::path& folder) {
  try {
    ProjectLock lock(folder);
    return "";
  } catch (const std::exception& error) {
    return error.what();
  }
}

TEST(ProjectLock, HeldLockMakesOthersGiveUpWithTheBusyMessage) {
  TempDir dir;
  ProjectLock held(dir.path());
  EXPECT_EQ(lock_error(dir.path()), "项目正在被其他操作使用，请稍后重试");
  EXPECT_TRUE(std::filesystem::is_directory(held.path())); // the holder's lock is untouched
}

TEST(ProjectLock, ReleaseRemovesTheFolder) {
  TempDir dir;
  {
    ProjectLock lock(dir.path());
    EXPECT_TRUE(std::filesystem::exists(dir / "project.json.lock" / "owner"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "project.json.lock"));
  EXPECT_EQ(lock_error(dir.path()), "");
}

// The owner file names the holder by process id and start time (field 22 of /proc/self/stat,
// clock ticks since boot), the pair that tells a live holder from a later process with its pid.
TEST(ProjectLock, OwnerFileNamesThePidAndTheStartTime) {
  std::string stat = testing::read_file("/proc/self/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2)); // from field 3 on
  std::string start_time;
  for (int field = 3; field <= 22; ++field)
    fields >> start_time;

  TempDir dir;
  ProjectLock lock(dir.path());
  EXPECT_EQ(testing::read_file(dir / "project.json.lock" / "owner"),
            std::to_string(::getpid()) + " " + start_time + "\n");
}

TEST(ProjectLock, ForeignLocksWithoutAnOwnerCountAsHeld) {
  struct Case {
    const char* name;
    void (*make)(const std::filesystem::path& lock);
  } cases[] = {
      {"plain folder",
       [](const std::filesystem::path& lock) { std::filesystem::create_directory(lock); }},
      {"file", [](const std::filesystem::path& lock) { testing::write_file(lock, ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir / "project.json.lock");
    EXPECT_EQ(lock_error(dir.path()), "项目正在被其他操作使用，请稍后重试");
    EXPECT_TRUE(std::filesystem::exists(dir / "project.json.lock"));
  }
}

TEST(ProjectLock, MissingProjectFolderFailsAtOnceWithTheSystemError) {
  TempDir dir;
  EXPECT_EQ(lock_error(dir / "missing"), "No such file or directory (os error 2)");
}

TEST(ProjectLock, LockOfAKilledHolderIsTakenOver) {
  TempDir dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ProjectLock lock(dir.path());
    char byte = 1;
    [[maybe_unused]] auto ignored = ::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  // While the holder lives its lock stands.
  EXPECT_EQ(lock_error(dir.path()), "项目正在被其他操作使用，请稍后重试");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(std::filesystem::exists(dir / "project.json.lock"));
  {
    ProjectLock lock(dir.path());
    EXPECT_TRUE(std::filesystem::exists(dir / "project.json.lock" / "owner"));
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "project.json.lock"));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(ProjectLock, ExcludesWritersAcrossThreads) {
  TempDir dir;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> done{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        ProjectLock lock(dir.path());
        if (inside.fetch_add(1) != 0)
          overlaps.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        inside.fetch_sub(1);
        done.fetch_add(1);
      }
    });
  }
  threads.clear();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(done.load(), 20);
}

} // namespace
} // namespace vantory
