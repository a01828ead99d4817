// "check_story_plan" through the tool executor against a transcript of 150 000 utterances (each
// with two words), with plans that remove 500, 1 000 and 2 000 utterances and keep two sections.
// The time includes loading the project and the transcript, as every call does; the plan without
// removed entries measures that alone.
#include "common/media_fixture.h"
#include "common/test_support.h"
#include "store/project.h"
#include "support/json.h"
#include "support/json_file.h"
#include "tools/tool_executor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace vantory {
namespace {

namespace fs = std::filesystem;

constexpr int kUtterances = 150'000;

struct TalkProject {
  testing::TempDir home;
  std::unique_ptr<testing::ScopedEnv> home_env;
  std::string project_id;
  Json revision;
  std::string transcript_id;
};

// A single-video project whose transcript is rewritten to hold `kUtterances` utterances over the
// video's first four seconds, the ids "u<n>" and "w<n>-<k>".
const TalkProject& talk_project() {
  static TalkProject* made = [] {
    auto* project = new TalkProject;
    project->home_env =
        std::make_unique<testing::ScopedEnv>("VANTORY_HOME", project->home.path().string());
    const fs::path video = project->home.path() / "talk.mkv";
    fs::copy_file(testing::test_media("gaps.mkv"), video);
    Json imported = execute_tool("import_video", {{"path", video.string()}});
    project->project_id = imported["id"];
    const std::string asset_id = imported["assets"][0]["id"];
    const Json small = Json::parse(
        R"({"segments":[{"start":0,"end":1,"text":"a b","words":[{"start":0,"end":0.5,"word":"a"},{"start":0.5,"end":1,"word":"b"}]}]})");
    project->transcript_id = execute_tool(
        "ingest_transcript",
        {{"projectId", project->project_id}, {"assetId", asset_id}, {"transcript", small}})["id"];
    const fs::path file = project_dir(project->project_id) / ("transcript-" + asset_id + ".json");
    Json transcript = read_json_file(file);
    const Json model = transcript["utterances"][0];
    Json utterances = Json::array();
    const double step = 4.0 / kUtterances;
    for (int i = 0; i < kUtterances; ++i) {
      Json utterance = model;
      const double start = i * step;
      utterance["id"] = "u" + std::to_string(i);
      utterance["start"] = start;
      utterance["end"] = start + step;
      utterance["text"] = "第" + std::to_string(i) + "句话";
      for (int k = 0; k < 2; ++k) {
        Json& word = utterance["words"][k];
        word["id"] = "w" + std::to_string(i) + "-" + std::to_string(k);
        word["start"] = start + k * step / 2;
        word["end"] = start + (k + 1) * step / 2;
      }
      utterances.push_back(std::move(utterance));
    }
    transcript["utterances"] = std::move(utterances);
    write_json_atomic(file, transcript);
    project->revision = load_project(project->project_id)["revision"];
    return project;
  }();
  return *made;
}

void BM_CheckStoryPlan(benchmark::State& state) {
  const TalkProject& project = talk_project();
  const int removed_count = static_cast<int>(state.range(0));
  Json removed = Json::array();
  // Removed utterances spread over the transcript, between the two kept sections.
  for (int i = 0; i < removed_count; ++i) {
    const int n = 100 + i * ((kUtterances - 200) / std::max(removed_count, 1));
    removed.push_back(
        Json{{"from", "u" + std::to_string(n)}, {"to", "w" + std::to_string(n) + "-1"}});
  }
  const Json plan{
      {"projectId", project.project_id},
      {"expectedRevision", project.revision},
      {"transcriptId", project.transcript_id},
      {"title", "长访谈"},
      {"sections",
       Json::array({Json{{"from", "u0"}, {"to", "u9"}, {"label", "开场"}, {"reason", "开场白"}},
                    Json{{"from", "w" + std::to_string(kUtterances - 10) + "-0"},
                         {"to", "u" + std::to_string(kUtterances - 1)},
                         {"label", "结尾"},
                         {"reason", "结论"}}})},
      {"removed", removed},
      {"summary", "删去离题的话"}};
  const Json arguments{{"plan", plan}};
  for (auto _ : state)
    benchmark::DoNotOptimize(execute_tool("check_story_plan", arguments));
  state.counters["removed_entries"] = removed_count;
}

// No removed entry: what every call costs to load the project and its transcript.
BENCHMARK(BM_CheckStoryPlan)
    ->Arg(0)
    ->Arg(500)
    ->Arg(1'000)
    ->Arg(2'000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

} // namespace
} // namespace vantory

BENCHMARK_MAIN();
