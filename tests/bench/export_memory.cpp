// What a silence-cut talk costs to export: peak resident memory of the whole process tree (this
// process and every ffmpeg it runs, sampled from /proc) and wall time of `export_video` up to
// the end of its job, for N one-second clips of one source laid back to back, as the silence
// cut makes them. Each iteration runs the span export and then the single graph of every clip
// at once (the old way) on the same project, so the two are measured side by side; the counters
// are medians over the iterations.
//   - ExportMemory/<clips>/<source height>/<1: also the single graph>
// The single graph of 200 clips needs about 10 GiB at 720p and more at 1080p; it is measured
// only where asked for by the third argument.
#include "common/test_support.h"
#include "export_runs.h"
#include "media/export.h"
#include "media/job_runtime.h"
#include "media/jobs.h"
#include "media/probe.h"
#include "platform/data_dir.h"
#include "store/project.h"
#include "support/json_file.h"
#include "tree_memory.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantory {
namespace {

namespace fs = std::filesystem;

constexpr double kSourceSeconds = 240;

using bench::PeakSampler;

struct Run {
  double seconds = 0;
  double peak_mib = 0;
};

struct Bench {
  testing::TempDir home;
  std::map<int, Json> sources; // source height → asset
};

Bench& bench() {
  static std::unique_ptr<Bench> state = [] {
    auto made = std::make_unique<Bench>();
    ::setenv("VANTORY_HOME", made->home.path().c_str(), 1);
    ensure_data_dirs();
    return made;
  }();
  return *state;
}

const Json& source(int height) {
  Bench& b = bench();
  auto found = b.sources.find(height);
  if (found != b.sources.end())
    return found->second;
  const int width = height * 16 / 9;
  const fs::path path = b.home / ("talk-" + std::to_string(height) + ".mp4");
  auto run = testing::run_program(
      "/usr/bin/ffmpeg", {"-nostdin",
                          "-v",
                          "error",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) +
                              ":rate=30:duration=" + std::to_string(kSourceSeconds),
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=duration=" + std::to_string(kSourceSeconds),
                          "-c:v",
                          "libx264",
                          "-preset",
                          "ultrafast",
                          "-pix_fmt",
                          "yuv420p",
                          "-c:a",
                          "aac",
                          "-shortest",
                          path.string()});
  if (run.exit_status != 0)
    throw std::runtime_error("making the source failed: " + run.err);
  return b.sources.emplace(height, probe_media_asset(path)).first->second;
}

// `clips` one-second pieces of the source on one track, taken in order with a pause left out
// between each two, on a canvas of the source's size.
std::string store_cut_talk(int clips, int height) {
  const Json& asset = source(height);
  Json document = bench::one_clip_project(asset, 1);
  Json cut = Json::array();
  const Json first = document["timeline"]["clips"][0];
  for (int k = 0; k < clips; ++k) {
    Json piece = first;
    piece["id"] = "c" + std::to_string(k);
    piece["at"] = static_cast<double>(k);
    piece["in"] = k * 1.15;
    piece["out"] = k * 1.15 + 1;
    cut.push_back(std::move(piece));
  }
  document["timeline"]["clips"] = std::move(cut);
  document["timeline"]["width"] = height * 16 / 9;
  document["timeline"]["height"] = height;
  const std::string id = document.at("id").get<std::string>();
  write_json_atomic(project_dir(id) / "project.json", document);
  return id;
}

Run export_once(const std::string& id, ExportGraphRun how) {
  set_export_graph_run(how);
  const fs::path output = bench().home / "out.mp4";
  fs::remove(output);
  PeakSampler sampler;
  const auto began = std::chrono::steady_clock::now();
  Json job = export_video(id, std::nullopt, output.string(), ReplaceExisting::No);
  if (!wait_for_jobs(std::chrono::minutes(30)))
    throw std::runtime_error("the export did not end");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const std::uint64_t peak = sampler.peak();
  Json record = read_json_file(job_path(job.at("id").get<std::string>()));
  if (record.at("status") != "done")
    throw std::runtime_error(record.dump());
  fs::remove(output);
  return {seconds, static_cast<double>(peak) / (1024.0 * 1024.0)};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_ExportMemory(benchmark::State& state) {
  const int clips = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const bool with_single = state.range(2) != 0;
  std::string id;
  try {
    id = store_cut_talk(clips, height);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  std::vector<double> span_seconds, span_peak, single_seconds, single_peak;
  for (auto _ : state) {
    try {
      Run spans = export_once(id, ExportGraphRun::Spans);
      span_seconds.push_back(spans.seconds);
      span_peak.push_back(spans.peak_mib);
      if (with_single) {
        Run single = export_once(id, ExportGraphRun::SingleGraph);
        single_seconds.push_back(single.seconds);
        single_peak.push_back(single.peak_mib);
      }
      state.SetIterationTime(spans.seconds);
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      break;
    }
  }
  set_export_graph_run(ExportGraphRun::Spans);
  state.counters["spans_s"] = median(span_seconds);
  state.counters["spans_peak_MiB"] = median(span_peak);
  if (with_single) {
    state.counters["single_s"] = median(single_seconds);
    state.counters["single_peak_MiB"] = median(single_peak);
    state.counters["wall_ratio"] = median(span_seconds) / median(single_seconds);
  }
}

BENCHMARK(BM_ExportMemory)
    ->Name("ExportMemory")
    ->Args({20, 720, 1})
    ->Args({100, 720, 1})
    ->Args({20, 1080, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
// Minutes per export: one each.
BENCHMARK(BM_ExportMemory)
    ->Name("ExportMemory")
    ->Args({200, 720, 0})
    ->Args({200, 1080, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace
} // namespace vantory

BENCHMARK_MAIN();
