// The interface's motion-graphic saves through the "tool" operation, and their cancel.
#include "dispatcher_fixture.h"

#include "media/job_runtime.h"
#include "media/jobs.h"
#include "media/process_table.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;

// Reaps the orphans this process adopted as subreaper, until no process of `pgid` is left.
bool group_gone(pid_t pgid) {
  // Reaping comes before each probe because a zombie keeps its group alive for kill(). Only ESRCH
  // counts as gone; another error, such as a refused permission, does not.
  return wait_until([&] {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return ::kill(-pgid, 0) != 0 && errno == ESRCH;
  });
}

TEST_F(DispatcherTest, CancelJobStopsAnImmediateGraphicSaveAndEveryProcessOfItsEngine) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const Json project = new_project("Talk");
  const std::string id = project["id"];
  const std::string before = stored_bytes(id);

  // Written by the save thread and read only after join(), so it needs no lock.
  std::string outcome;
  // An immediate save blocks until its frames are drawn, so it runs on its own thread while this
  // one cancels it. The catch is needed because an exception leaving a thread function would end
  // the whole test program.
  std::thread save([&] {
    try {
      // A minute of full-size frames: far longer than the test waits.
      run("tool", Json{{"name", "save_graphic"},
                       {"arguments",
                        {{"projectId", id},
                         {"expectedRevision", 1},
                         {"template", "title"},
                         {"params", Json::object()},
                         {"duration", 60},
                         {"at", 0}}}});
      outcome = "saved";
    } catch (const std::exception& error) {
      outcome = error.what();
    }
  });

  std::string job_id;
  // Progress above zero shows that rendering is under way, and the event is where the test learns
  // the job's id.
  ASSERT_TRUE(wait_until([&] {
    for (const Event& event : events()) {
      if (event.name == "job-progress" && event.payload["kind"] == "graphics" &&
          event.payload["progress"].is_number() && event.payload["progress"].get<double>() > 0)
        job_id = event.payload["id"];
    }
    return !job_id.empty();
  }));
  const pid_t pgid = lock_media_processes().pid_of(job_id).value_or(0);
  ASSERT_NE(pgid, 0);

  run("cancelJob", Json{{"id", job_id}});
  save.join();
  EXPECT_EQ(outcome, "任务已取消");
  const Json record = read_json_file(job_path(job_id));
  EXPECT_EQ(record["status"], "cancelled");
  EXPECT_EQ(record["error"], "任务已取消");
  EXPECT_TRUE(group_gone(pgid)) << "a process of the engine's group is still there";
  // rfind with position 0 returns 0 exactly when the name starts with "motion-", so no partial
  // frames folder may remain.
  for (const std::string& name : names_in(home.path() / "projects" / id))
    EXPECT_NE(name.rfind("motion-", 0), 0u) << name;
  EXPECT_EQ(stored_bytes(id), before);
  EXPECT_TRUE(wait_for_jobs(std::chrono::seconds(60)));
}

} // namespace
} // namespace vantory::testing
