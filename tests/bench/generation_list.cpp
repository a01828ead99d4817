// "list_generation_jobs" as the interface's poller calls it every few seconds: a project with 20
// finished image jobs whose outputs are downloaded and imported already, against the fake cloud
// on 127.0.0.1. The baseline is the two cloud round trips the listing cannot avoid ("account" and
// "list"), made bare through the same client; the listing should cost at most about four times
// as much, since it downloads and imports nothing.
#include "common/test_support.h"
#include "services/cloud.h"
#include "services/fake_cloud.h"
#include "services/generation.h"
#include "store/project.h"
#include "support/json.h"
#include "support/json_file.h"
#include "support/uuid.h"
#include "tools/tool_executor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vantory {
namespace {

namespace fs = std::filesystem;

constexpr int kJobs = 20;

struct Library {
  testing::TempDir home;
  testing::FakeCloud cloud;
  std::string project_id;

  Library() {
    ::setenv("VANTORY_HOME", home.path().c_str(), 1);
    ::setenv("VANTORY_CLOUD_URL", cloud.base_url().c_str(), 1);
    ::setenv("VANTORY_CLOUD_TOKEN", "bench-token", 1);
    // The poller runs in the desktop, which keeps parsed documents as every long-lived role does.
    enable_project_cache();
    cloud.set_account_for("bench-token", Json{{"id", "bench-user"}});
    project_id = new_project("生成")["id"].get<std::string>();
    const fs::path jobs = home / "projects" / project_id / "generation-jobs";
    fs::create_directories(jobs);
    const fs::path still = home / "still.png";
    auto made = testing::run_program(testing::program_on_path("ffmpeg"),
                                     {"-v", "error", "-y", "-f", "lavfi", "-i",
                                      "color=c=red:s=32x24", "-frames:v", "1", still.string()});
    if (made.exit_status != 0)
      std::abort();
    const std::string png = testing::read_file(still);
    for (int i = 0; i < kJobs; ++i) {
      const std::string task = testing::fake_task_id("bench-" + std::to_string(i));
      cloud.put_job({{"id", task},
                     {"status", "success"},
                     {"modelId", "flux-dev"},
                     {"createdAt", "2026-01-01T00:00:00.000Z"},
                     {"outputs", Json::array({Json::object()})}});
      cloud.put_output(task, 0, png);
      const std::string key = new_uuid();
      write_json_atomic(jobs / (key + ".json"), Json{{"analyticsEpoch", 0},
                                                     {"url", cloud.base_url()},
                                                     {"userId", "bench-user"},
                                                     {"requestKey", key},
                                                     {"input", {{"prompt", "p"}}},
                                                     {"priceVersion", nullptr},
                                                     {"quotedCostUnits", nullptr},
                                                     {"source", {{"origin", "manual"}}},
                                                     {"taskId", task}});
    }
    // The first listing downloads and imports everything; the timed ones find it all in place.
    Json first = execute_tool("list_generation_jobs", {{"projectId", project_id}});
    if (first.size() != kJobs || first[0]["assetIds"].size() != 1)
      std::abort();
  }
};

Library& library() {
  static Library made;
  return made;
}

void BM_TwoCloudRoundTrips(benchmark::State& state) {
  Library& made = library();
  const std::string base = made.cloud.base_url();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        cloud_request(base, kGenerationPath, Json{{"action", "account"}}, CloudLogin::Needed));
    benchmark::DoNotOptimize(
        cloud_request(base, kGenerationPath, Json{{"action", "list"}}, CloudLogin::Needed));
  }
}

void BM_ListTwentyImportedJobs(benchmark::State& state) {
  Library& made = library();
  Json listed;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        listed = execute_tool("list_generation_jobs", {{"projectId", made.project_id}}));
  if (listed.size() != kJobs)
    state.SkipWithError("the listing lost jobs");
  // Nothing is imported again: the revision stays that of the first listing's imports.
  state.counters["revision"] = listed[0]["project"]["revision"].get<double>();
}

BENCHMARK(BM_TwoCloudRoundTrips)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ListTwentyImportedJobs)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
} // namespace vantory

BENCHMARK_MAIN();
