// Work of the real executable killed with SIGKILL at a chosen moment: a stock download from a
// loopback library that serves its file slowly, and a motion render of a long graphic by the real
// engine. The next "refresh" of the desktop finds both jobs interrupted and leaves none of their
// work files.
#include "dispatcher_fixture.h"
#include "media/jobs.h"
#include "stock/fake_stock_server.h"
#include "support/process.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The entries of `folder` whose names start with `prefix`.
std::vector<fs::path> entries_named(const fs::path& folder, const std::string& prefix) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().starts_with(prefix))
      found.push_back(it->path());
  return found;
}

// True when some regular file under `folder` whose name starts with `prefix` has at least
// `bytes` bytes.
bool holds_a_file_of(const fs::path& folder, std::uintmax_t bytes, const std::string& prefix = "") {
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code size_error;
    if (it->path().filename().string().starts_with(prefix) && it->is_regular_file(size_error) &&
        it->file_size(size_error) >= bytes && !size_error)
      return true;
  }
  return false;
}

class KilledWork : public DispatcherTest {
protected:
  void SetUp() override {
    // The photo's file comes slowly, so the download is in flight for as long as the test needs.
    fake.route("pexels", "/p/1\\.jpg", FakeStockServer::stalled(256 << 10, closed));
    fake.serve_sample_catalogs();
    fake.start();
    fake_env = fake.set_environment();
    project = new_project("Killed");
    project_id = project["id"];
  }

  // The executable running `tool <name> <args>`, in a process group of its own.
  static ChildProcess start_tool(const std::string& name, const Json& args) {
    SpawnOptions options;
    options.program = VANTORY_EXECUTABLE;
    options.args = {"tool", name, args.dump()};
    // The library's key reaches this program's own child as the user's environment gives it.
    options.inherit_own_secrets = true;
    options.output = ChildOutput::Null;
    options.error = ChildOutput::Null;
    return ChildProcess::spawn(options);
  }

  // SIGKILL to the command and everything it started, then the command reaped.
  static void kill_now(ChildProcess& command) {
    command.kill_group();
    EXPECT_EQ(command.wait().signal, SIGKILL);
  }

  // The running job of `kind`'s record.
  static Json running_job(const std::string& kind) {
    for (const auto& entry : fs::directory_iterator(jobs_dir())) {
      if (entry.path().extension() != ".json")
        continue;
      Json record = read_json_file(entry.path());
      if (record["kind"] == kind)
        return record;
    }
    ADD_FAILURE() << "no " << kind << " job";
    return Json::object();
  }

  // A copy of the job's record cut short, as a kill in the middle of its write leaves one.
  static fs::path half_written_record(const Json& job) {
    const fs::path copy = jobs_dir() / (job["id"].get<std::string>() + "." + new_uuid() + ".tmp");
    write_file(copy, "{\"id\":");
    return copy;
  }

  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
  FakeStockServer fake{{"pexels"}};
  std::vector<std::unique_ptr<ScopedEnv>> fake_env;
  ScopedEnv key{"VANTORY_STOCK_PEXELS_API_KEY", "pk"};
  ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
  Json project;
  std::string project_id;
};

TEST_F(KilledWork, TheNextRefreshLeavesNothingOfADownloadOrARenderKilledMidway) {
  const fs::path folder = project_dir(project_id);

  // A stock download, killed once part of the file is on disk.
  RunResult found = run_vantory({"tool", "search_online_assets",
                                 Json{{"projectId", project_id},
                                      {"query", "sea"},
                                      {"kind", "image"},
                                      {"providers", {"pexels"}}}
                                     .dump()});
  ASSERT_EQ(found.exit_status, 0) << found.err;
  const std::string candidate = parse_json(found.out)["results"][0]["candidateId"];
  ChildProcess download = start_tool(
      "import_online_asset",
      Json{{"projectId", project_id}, {"candidateId", candidate}, {"expectedRevision", 1}});

  ASSERT_TRUE(wait_until(
      [&] {
        for (const fs::path& work : entries_named(folder / "media", ".download-"))
          if (holds_a_file_of(work, 64 << 10))
            return true;
        return false;
      },
      60s))
      << "the download never wrote its half file: " << list_jobs().dump();
  kill_now(download);
  const Json download_job = running_job("asset-download");
  ASSERT_EQ(download_job["status"], "running");

  // A 60 s graphic rendered by the engine, killed once its first frames are written.
  ChildProcess render = start_tool("save_graphic", Json{{"projectId", project_id},
                                                        {"expectedRevision", 1},
                                                        {"template", "title"},
                                                        {"params", Json::object()},
                                                        {"duration", 60},
                                                        {"at", 0}});
  ASSERT_TRUE(wait_until(
      [&] {
        for (const fs::path& work : entries_named(folder, "motion-"))
          if (holds_a_file_of(work, 1, "frame-"))
            return true;
        return false;
      },
      120s))
      << "the render never wrote a frame";
  kill_now(render);
  const Json render_job = running_job("graphics");
  ASSERT_EQ(render_job["status"], "running");
  std::vector<fs::path> copies{half_written_record(download_job), half_written_record(render_job)};

  ASSERT_FALSE(entries_named(folder / "media", ".download-").empty());
  ASSERT_FALSE(entries_named(folder, "motion-").empty());
  const Json refreshed = run("refresh");

  EXPECT_TRUE(entries_named(folder / "media", ".download-").empty());
  EXPECT_TRUE(entries_named(folder, "motion-").empty());
  for (const fs::path& copy : copies)
    EXPECT_FALSE(fs::exists(copy)) << copy;
  for (const Json& job : {download_job, render_job}) {
    const Json record = read_json_file(job_path(job["id"].get<std::string>()));
    EXPECT_EQ(record["status"], "error") << record.dump();
  }
  EXPECT_EQ(refreshed["jobs"].size(), 2u);
  // Nothing reached the project: the revision is the one both commands started from.
  EXPECT_EQ(stored(project_id)["revision"], 1);
  EXPECT_TRUE(wait_until([&] { return closed->load(); }, 30s)) << "the download's peer stayed";
}

} // namespace
} // namespace vantory::testing
