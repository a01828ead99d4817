// Validation of the largest timeline the limits allow (16 tracks, 200 clips, 10000 captions of
// realistic text), as every change of a whole timeline and every export runs it; and the render
// signature computed twice and compared, as every change of a project does.
#include "store/timeline_validator.h"
#include "bench/workloads.h"
#include "store/timeline.h"
#include "support/json.h"

#include <benchmark/benchmark.h>

#include <exception>
#include <string>

namespace vantory {
namespace {

using bench::maximal_project;

void BM_ValidateMaximalTimeline(benchmark::State& state) {
  const Json project = maximal_project();
  const Json& timeline = project["timeline"];
  const Json& assets = project["assets"];
  try {
    validate_timeline(timeline, assets);
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
    return;
  }
  for (auto _ : state)
    validate_timeline(timeline, assets);
  state.counters["captions"] = static_cast<double>(timeline["captions"].size());
  state.counters["bytes"] = static_cast<double>(to_compact_json(timeline).size());
}
BENCHMARK(BM_ValidateMaximalTimeline)->Unit(benchmark::kMillisecond);

void BM_RenderSignatureTwiceAndCompare(benchmark::State& state) {
  const Json project = maximal_project();
  for (auto _ : state) {
    Json before = render_signature(project);
    Json after = render_signature(project);
    benchmark::DoNotOptimize(json_values_differ(before, after));
  }
}
BENCHMARK(BM_RenderSignatureTwiceAndCompare)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vantory

BENCHMARK_MAIN();
