// What burning captions in costs an export: wall time of the whole export of a 60 s 1920×1080
// timeline (one test-picture clip) with 30 captions of spoken-word text, against the same
// timeline without captions. The ratio of the two is the overlay's cost (drawing the frames,
// writing the PNGs, and ffmpeg reading and laying them over the picture).
//   - CaptionExport/WithCaptions
//   - CaptionExport/WithoutCaptions
#include "common/test_support.h"
#include "content/caption_overlay.h"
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

namespace fs = std::filesystem;
using testing::run_program;

constexpr double kSeconds = 60;
constexpr int kCaptions = 30;

struct Bench {
  testing::TempDir home;
  std::string with_captions;
  std::string without_captions;
  int outputs = 0;

  fs::path next_output() { return home / ("out-" + std::to_string(outputs++) + ".mp4"); }
};

std::string store_project(const Json& asset, const Json& captions) {
  Json document = new_project("Bench");
  document["assets"] = Json::array({asset});
  Json clip = Json::object();
  clip["id"] = "c1";
  clip["label"] = "c1";
  clip["assetId"] = asset.at("id");
  clip["trackId"] = "v1";
  clip["at"] = 0.0;
  clip["in"] = 0.0;
  clip["out"] = kSeconds;
  clip["enabled"] = true;
  clip["gain"] = 1;
  clip["x"] = 0;
  clip["y"] = 0;
  clip["scale"] = 1;
  document["timeline"]["clips"] = Json::array({clip});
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
    const fs::path source = made->home / "talk.mp4";
    auto run = run_program(
        "/usr/bin/ffmpeg",
        {"-nostdin",  "-v",
         "error",     "-y",
         "-f",        "lavfi",
         "-i",        "testsrc=size=1920x1080:rate=30:duration=" + std::to_string(kSeconds),
         "-f",        "lavfi",
         "-i",        "sine=duration=" + std::to_string(kSeconds),
         "-c:v",      "libx264",
         "-preset",   "ultrafast",
         "-pix_fmt",  "yuv420p",
         "-c:a",      "aac",
         "-shortest", source.string()});
    if (run.exit_status != 0)
      throw std::runtime_error("making the source failed: " + run.err);
    Json asset = probe_media_asset(source);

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
  Bench& b = bench();
  for (auto _ : state) {
    fs::path output = b.next_output();
    Json job = export_video(project_id, std::nullopt, output.string(), ReplaceExisting::No);
    if (!wait_for_jobs(std::chrono::minutes(20)))
      state.SkipWithError("the export did not end");
    Json record = read_json_file(job_path(job.at("id").get<std::string>()));
    if (record.at("status") != "done")
      state.SkipWithError(record.dump().c_str());
    state.PauseTiming();
    fs::remove(output);
    state.ResumeTiming();
  }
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
