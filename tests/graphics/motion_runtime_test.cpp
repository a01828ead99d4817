#include "graphics/motion_runtime.h"

#include "common/test_support.h"
#include "media/ffmpeg.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::TempDir;
using testing::write_file;

class MotionRuntimeTest : public ::testing::Test {
protected:
  ~MotionRuntimeTest() override { set_motion_runtime_candidates_for_testing(std::nullopt); }

  // An executable's folder inside a bundle-like tree, and a development checkout's script.
  TempDir root;
  fs::path exe_dir = root.path() / "app" / "MacOS";
  fs::path bundled = root.path() / "app" / "Resources" / "bin" / "motion" / "render.mjs";
  fs::path beside = exe_dir / "bin" / "motion" / "render.mjs";
  fs::path development = root.path() / "checkout" / "render.mjs";

  void use_candidates(const std::optional<fs::path>& executable_dir) {
    set_motion_runtime_candidates_for_testing(
        motion_runtime_candidates(executable_dir, development));
  }
};

TEST_F(MotionRuntimeTest, TriesTheBundleThenBesideTheExecutableThenTheCheckout) {
  struct Case {
    const char* name;
    std::vector<fs::path> present;
    fs::path found;
  };
  const std::vector<Case> cases = {
      {"all three", {bundled, beside, development}, bundled},
      {"bundle and beside", {bundled, beside}, bundled},
      {"beside and checkout", {beside, development}, beside},
      {"checkout only", {development}, development},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root.path() / "app");
    fs::remove_all(root.path() / "checkout");
    fs::create_directories(exe_dir);
    for (const fs::path& file : c.present)
      write_file(file, "// engine\n");
    use_candidates(exe_dir);
    EXPECT_EQ(fs::weakly_canonical(find_motion_runtime()), fs::weakly_canonical(c.found));
  }
}

TEST_F(MotionRuntimeTest, NoScriptAnywhereIsTheBuildHint) {
  fs::create_directories(exe_dir);
  // A folder of the script's name is no script.
  fs::create_directories(beside);
  use_candidates(exe_dir);
  EXPECT_EQ(error_of([] { find_motion_runtime(); }),
            "动画运行时未构建，请运行 npm run build:motion");
}

TEST_F(MotionRuntimeTest, AnUnknownExecutableFolderLeavesOnlyTheCheckout) {
  EXPECT_EQ(motion_runtime_candidates(std::nullopt, development),
            std::vector<fs::path>{development});
  write_file(development, "// engine\n");
  use_candidates(std::nullopt);
  EXPECT_EQ(find_motion_runtime(), development);
}

// A Release build has no checkout to fall back on: a script left there is not run.
TEST_F(MotionRuntimeTest, WithoutACheckoutOnlyTheExecutablesFoldersCount) {
  fs::create_directories(exe_dir);
  write_file(development, "// engine\n");
  set_motion_runtime_candidates_for_testing(motion_runtime_candidates(exe_dir, std::nullopt));
  EXPECT_EQ(error_of([] { find_motion_runtime(); }),
            "动画运行时未构建，请运行 npm run build:motion");
  write_file(beside, "// engine\n");
  EXPECT_EQ(fs::weakly_canonical(find_motion_runtime()), fs::weakly_canonical(beside));
}

// Each frame's native memory waits for a collection, which the engine can only ask for where node
// exposes the collector: every run of the engine starts so, on the script found and its request.
TEST_F(MotionRuntimeTest, TheEngineRunsWithTheCollectorExposedOnItsRequest) {
  write_file(development,
             "process.stdout.write(`${typeof gc} ${process.argv.slice(2).join(\"|\")}`);\n");
  use_candidates(std::nullopt);
  const fs::path request = root.path() / "request.json";
  EXPECT_EQ(run_media_capped("node", motion_engine_args(request)), "function " + request.string());
}

} // namespace
} // namespace vantory
