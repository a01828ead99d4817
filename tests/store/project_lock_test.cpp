/*
 * Takes locks on temporary project folders and watches the "project.json.lock" entry that appears
 * there while a lock is held. Constructing a ProjectLock acquires it or throws, and leaving its
 * scope releases it, so blocks and helper calls set how long each lock lives. Contention is
 * produced within one thread, between threads and with a forked child that is killed. Other tests
 * lay out by hand what dead or foreign writers could leave behind, then take a lock and look at
 * what remains.
 */
#include "common/test_support.h"
#include "store/project_lock.h"
#include "support/error.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vantory {
namespace {

using testing::TempDir;

// Probes the lock: an empty text means it could be taken, otherwise the error's message is
// returned. A lock taken here is released again on return, so a probe leaves nothing held.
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
  // The second attempt comes from the same thread, so the lock is not reentrant: code that holds
  // it must not take it again.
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

// This process's start time: field 22 of /proc/self/stat, clock ticks since boot.
std::string own_start_time() {
  std::string stat = testing::read_file("/proc/self/stat");
  // The process name in field 2 may itself contain spaces and parentheses, so the split starts
  // after the last ')'. In "42 (a) b) S 1" the fields read begin with "S", skipping the
  // parenthesis and one space.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2)); // from field 3 on
  std::string start_time;
  // Each read overwrites the one before, so after 20 reads, fields 3 to 22, the start time is what
  // remains.
  for (int field = 3; field <= 22; ++field)
    fields >> start_time;
  return start_time;
}

// The owner file names the holder by process id and start time, the pair that tells a live
// holder from a later process with its pid.
TEST(ProjectLock, OwnerFileNamesThePidAndTheStartTime) {
  TempDir dir;
  ProjectLock lock(dir.path());
  EXPECT_EQ(testing::read_file(dir / "project.json.lock" / "owner"),
            std::to_string(::getpid()) + " " + own_start_time() + "\n");
}

// What writers leave when they die while taking or releasing a lock: a temporary folder named
// for its maker, with the owner, the owner still under its temporary name, or nothing inside.
TEST(ProjectLock, TemporaryFoldersOfDeadWritersAreRemovedByTheNextHolder) {
  const std::string me = std::to_string(::getpid());
  const std::string alive = me + "." + own_start_time();
  // Our pid with another start time: a process that had our pid before us.
  const std::string gone = me + ".1";
  // FreeOwner is an owner file without a lock on it, HeldOwner one that this test keeps locked
  // with flock, and FreeOwnerTemporary an owner still called "owner.tmp".
  enum class Inside { Nothing, FreeOwner, HeldOwner, FreeOwnerTemporary, OtherFile };
  struct Case {
    const char* what;
    std::string maker;
    Inside inside;
    bool old;
    bool removed;
  };
  // An owner file decides by its lock alone, whatever the maker or the age. Without one the maker
  // decides: gone means removal, alive means removal only once the folder is old. A start time of
  // 0 does not prove the maker gone, and unfamiliar content keeps the folder in place.
  const std::vector<Case> cases = {
      {"owner nobody holds", alive, Inside::FreeOwner, false, true},
      {"owner a live writer holds", alive, Inside::HeldOwner, false, false},
      {"held owner, old folder", alive, Inside::HeldOwner, true, false},
      {"empty, maker gone", gone, Inside::Nothing, false, true},
      {"unnamed owner, maker gone", gone, Inside::FreeOwnerTemporary, false, true},
      {"empty, maker alive", alive, Inside::Nothing, false, false},
      {"unnamed owner, maker alive", alive, Inside::FreeOwnerTemporary, false, false},
      {"empty, maker alive, old folder", alive, Inside::Nothing, true, true},
      {"empty, maker's start unknown", me + ".0", Inside::Nothing, false, false},
      {"something else inside, maker gone", gone, Inside::OtherFile, false, false},
  };
  TempDir dir;
  std::vector<int> held;
  std::vector<std::filesystem::path> folders;
  for (const Case& c : cases) {
    auto folder = dir / ("project.json.lock." + c.maker + "." + new_uuid() + ".tmp");
    std::filesystem::create_directory(folder);
    if (c.inside == Inside::FreeOwner || c.inside == Inside::HeldOwner)
      testing::write_file(folder / "owner", "");
    if (c.inside == Inside::FreeOwnerTemporary)
      testing::write_file(folder / "owner.tmp", "");
    if (c.inside == Inside::OtherFile)
      testing::write_file(folder / "notes", "");
    if (c.inside == Inside::HeldOwner) {
      // flock belongs to the opened file rather than to the process, so this descriptor conflicts
      // with another open of the same file even within this process. Closing it would free the
      // owner, so it stays open until the results are checked.
      int fd = ::open((folder / "owner").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
      held.push_back(fd);
    }
    // Comes after the files are written, because creating an entry in a folder renews its
    // modification time.
    if (c.old) {
      timespec times[2] = {{::time(nullptr) - 11 * 60, 0}, {::time(nullptr) - 11 * 60, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
    }
    folders.push_back(folder);
  }
  // Names that only look alike are never touched, even with an owner nobody holds.
  const std::vector<std::filesystem::path> strangers = {
      dir / ("project.json.lock." + gone + ".not-a-uuid.tmp"),
      dir / ("project.json.lock." + new_uuid() + ".tmp"),
      dir / ("other.lock." + gone + "." + new_uuid() + ".tmp"),
  };
  for (const auto& stranger : strangers)
    testing::write_file(stranger / "owner", "");
  // Here the name fits in every part, but it belongs to a file and not to a folder.
  auto lookalike_file = dir / ("project.json.lock." + gone + "." + new_uuid() + ".tmp");
  testing::write_file(lookalike_file, "");

  { ProjectLock lock(dir.path()); }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(std::filesystem::exists(folders[i]), !cases[i].removed);
  }
  for (const auto& stranger : strangers) {
    SCOPED_TRACE(stranger.filename().string());
    EXPECT_TRUE(std::filesystem::exists(stranger / "owner"));
  }
  EXPECT_TRUE(std::filesystem::exists(lookalike_file));
  for (int fd : held)
    ::close(fd);
}

// With no owner there is nothing to show that the holder died, so the lock is neither taken over
// nor removed.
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
  // A missing folder must not be reported as busy, since waiting or retrying would not help.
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
    // The byte is sent only once the lock is held. Without it the parent could probe before the
    // child had locked anything.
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
  // SIGKILL runs no destructor, so the lock folder is still there. This confirms that the next
  // lock really takes over a leftover instead of finding a free place.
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
        // The constructor has to wait for its turn here: nothing in the thread catches an
        // exception, so giving up would end the whole process.
        ProjectLock lock(dir.path());
        // fetch_add returns the count before the addition, so 0 means this thread is alone and 1
        // means another is inside.
        if (inside.fetch_add(1) != 0)
          overlaps.fetch_add(1);
        // Staying inside for a while gives a faulty lock time to let a second thread in.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Runs before the lock's destructor, so the next holder starts from 0.
        inside.fetch_sub(1);
        done.fetch_add(1);
      }
    });
  }
  // Destroying the jthreads joins them, so the counters are final when read: 4 threads with 5
  // rounds each make 20.
  threads.clear();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(done.load(), 20);
}

} // namespace
} // namespace vantory
