// What burning captions in costs an export: wall time of the whole export of a 60 s 1920×1080
// timeline (one test-picture clip) with 30 captions of spoken-word text, against the same
// timeline without captions. The ratio of the two is the overlay's cost (drawing the frames,
// writing the PNGs, and ffmpeg reading and laying them over the picture).
//   - CaptionExport/WithCaptions
//   - CaptionExport/WithoutCaptions
#include "common/test_support.h"
#include "content/caption_overlay.h"
#include "export_runs.h"
#include "media/export.h"
#include "media/job_runtime.h"
#include "media/jobs.h"
#include "media/probe.h"
#include "platform/data_dir.h"
#include "store/project.h"
#include "support/json_file.h"
#include "workloads.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace vantory {
namespace {


constexpr double kSeconds = 60;
constexpr int kCaptions = 30;

struct Bench {
  testing::TempDir home;
  std::string with_captions;
  std::string without_captions;
};

std::string store_project(const Json& asset, const Json& captions) {
  Json document = bench::one_clip_project(asset, kSeconds);
  document["timeline"]["captions"] = captions;
  const std::string id = document.at("id").get<std::string>();
  write_json_atomic(project_dir(id) / "project.json", document);
  return id;
}

Bench& bench() {
  static std::unique_ptr<Bench> state = [] {
    auto made = std::make_unique<Bench>();
    ::setenv("VANTORY_HOME", made->home.path().c_str(), 1);
    ensure_data_dirs();
    set_caption_overlay_renderer(render_caption_overlay);
    Json asset = bench::make_talk_source(made->home / "talk.mp4", kSeconds);

    Json captions = Json::array();
    const std::size_t phrases = std::size(bench::kPhrases);
    for (int i = 0; i < kCaptions; ++i)
      captions.push_back(Json{{"id", "k" + std::to_string(i)},
                              {"start", i * 2.0},
                              {"end", i * 2.0 + 1.8},
                              {"text", bench::kPhrases[static_cast<std::size_t>(i) % phrases]}});
    made->with_captions = store_project(asset, captions);
    made->without_captions = store_project(asset, Json::array());
    return made;
  }();
  return *state;
}

void run_export(benchmark::State& state, const std::string& project_id) {
  bench::run_exports(state, project_id, bench().home.path());
}

void BM_WithCaptions(benchmark::State& state) {
  run_export(state, bench().with_captions);
}

void BM_WithoutCaptions(benchmark::State& state) {
  run_export(state, bench().without_captions);
}

BENCHMARK(BM_WithCaptions)
    ->Name("CaptionExport/WithCaptions")
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_WithoutCaptions)
    ->Name("CaptionExport/WithoutCaptions")
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace
} // namespace vantory

BENCHMARK_MAIN();
