// Writers of the real program killed at random moments, as a user's machine kills them: every
// project stays changeable, and nothing the dead writers made is left in its folder.
#include "store/locked_edits.h"
#include "store/project_store_fixture.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vantory {
namespace {

using testing::names_in;

class KilledWritersTest : public testing::ProjectStoreTest {
protected:
  // A project whose one asset "a" is shown by `clips` clips, with a full undo history, so that
  // each change reads and writes a document of the same size.
  std::string project_of(int clips) {
    Json project = project_with([&](Json& p) {
      p["assets"] = Json::array({asset("a", "video", "Alpha")});
      for (int i = 0; i < clips; ++i)
        p["timeline"]["clips"].push_back(clip("c" + std::to_string(i), "a", "v1", i));
      for (std::size_t i = 0; i < kMaxHistoryEntries; ++i)
        p["history"].push_back(history_entry(p));
    });
    return project["id"];
  }

  // The real program renaming the asset of project `id` at its stored revision.
  ChildProcess start_writer(const std::string& id, int round) {
    Json arguments = {{"projectId", id},
                      {"expectedRevision", stored(id)["revision"]},
                      {"assetId", "a"},
                      {"name", "第 " + std::to_string(round) + " 次"}};
    SpawnOptions options;
    options.program = VANTORY_EXECUTABLE;
    options.args = {"rename_asset", to_compact_json(arguments)};
    options.output = ChildOutput::Null;
    options.error = ChildOutput::Null;
    return ChildProcess::spawn(options);
  }
};

TEST_F(KilledWritersTest, RandomKillsLeaveEveryProjectChangeableAndNothingBehind) {
  const std::vector<std::string> ids = {project_of(2), project_of(30)};

  // The kills are spread over the time an undisturbed writer of each project takes, and a little
  // beyond, so that they fall at start-up, while taking the lock, writing, and releasing.
  std::vector<std::chrono::microseconds> spans;
  for (const std::string& id : ids) {
    auto start = std::chrono::steady_clock::now();
    ChildProcess writer = start_writer(id, 0);
    ASSERT_TRUE(writer.wait().success());
    spans.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start) *
                    5 / 4);
  }

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  // What the kills left for the next writer: the lock, a temporary lock folder, a temporary copy
  // of the document. Each project has its own run of 100 kills, both at once: the projects share
  // nothing, and a run at a time would take twice as long on a loaded machine.
  struct Left {
    int lock = 0, lock_folder = 0, copy = 0;
  };
  std::vector<Left> left(ids.size());
  std::vector<std::thread> runs;
  for (std::size_t which = 0; which < ids.size(); ++which) {
    runs.emplace_back([&, which] {
      std::mt19937 random(seed + static_cast<unsigned>(which));
      std::uniform_int_distribution<long> moment(0, spans[which].count());
      for (int round = 1; round <= 100; ++round) {
        ChildProcess writer = start_writer(ids[which], round);
        // Not a wait for anything: the moment of the kill is what this test varies.
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        writer.kill_group();
        writer.wait();
        for (const std::string& name : names_in(projects() / ids[which])) {
          left[which].lock += name == "project.json.lock";
          left[which].lock_folder += name.starts_with("project.json.lock.");
          left[which].copy += name.starts_with("project.") && !name.starts_with("project.json");
        }
      }
    });
  }
  for (std::thread& run : runs)
    run.join();
  Left total;
  for (const Left& one : left) {
    total.lock += one.lock;
    total.lock_folder += one.lock_folder;
    total.copy += one.copy;
  }
  std::cout << "200 kills left " << total.lock << " locks, " << total.lock_folder
            << " temporary lock folders and " << total.copy << " temporary copies behind\n";

  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    std::uint64_t revision = stored(id)["revision"];
    Json changed =
        edit_asset(id, revision, "重命名素材", "a", AssetEdit::Rename, {{"name", "最后"}});
    EXPECT_EQ(changed["revision"], revision + 1);
    EXPECT_EQ(names_in(projects() / id), std::vector<std::string>{"project.json"});
  }
}

} // namespace
} // namespace vantory
