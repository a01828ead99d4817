// What a ready motion graphic costs an export: wall time of the whole export of a 60 s 1920×1080
// timeline (one test-picture clip with its tone) that shows a 20 s "lower-third" graphic from
// 20 s on, whose frames the motion engine has already rendered, against the same timeline
// without the graphic's clip. The ratio of the two is what the graphic adds: checking the frame
// cache, and ffmpeg reading its 600 PNG frames and laying them over the picture.
//   - GraphicExport/WithGraphic
//   - GraphicExport/WithoutGraphic
// The graphic is saved once before the runs, with the engine this checkout builds
// (ui/dist-motion), which renders its frames in full.
#include "common/test_support.h"
#include "content/caption_overlay.h"
#include "export_runs.h"
#include "graphics/motion_frames.h"
#include "graphics/motion_save.h"
#include "media/export.h"
#include "media/job_runtime.h"
#include "media/jobs.h"
#include "media/probe.h"
#include "platform/data_dir.h"
#include "store/project.h"
#include "support/json_file.h"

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

constexpr double kSeconds = 60;
constexpr double kGraphicAt = 20;
constexpr double kGraphicSeconds = 20;

struct Bench {
  testing::TempDir home;
  std::string with_graphic;
  std::string without_graphic;
};

void store(const Json& document) {
  write_json_atomic(project_dir(document.at("id").get<std::string>()) / "project.json", document);
}

Bench& bench() {
  static std::unique_ptr<Bench> state = [] {
    auto made = std::make_unique<Bench>();
    ::setenv("VANTORY_HOME", made->home.path().c_str(), 1);
    ensure_data_dirs();
    set_caption_overlay_renderer(render_caption_overlay);
    set_graphic_frames_renderer([](const Json& asset, Json& job, std::stop_token stop) {
      render_graphic_frames(asset, job, false, std::move(stop));
    });
    const Json asset = bench::make_talk_source(made->home / "talk.mp4", kSeconds);

    Json document = bench::one_clip_project(asset, kSeconds);
    document["timeline"]["width"] = 1920;
    document["timeline"]["height"] = 1080;
    document["timeline"]["fps"] = 30;
    store(document);
    // Not deferred: the save renders every frame, so the folder is ready for every export.
    const Json saved = save_motion_graphic(Json{{"projectId", document.at("id")},
                                                {"expectedRevision", document.at("revision")},
                                                {"template", "lower-third"},
                                                {"params", Json{{"text", "张明 · 产品负责人"}}},
                                                {"at", kGraphicAt},
                                                {"duration", kGraphicSeconds}},
                                           MotionSaveMode::Save);
    const fs::path frames = saved.at("asset").at("graphic").at("framesPath").get<std::string>();
    if (!fs::is_regular_file(frames / "frame-000599.png"))
      throw std::runtime_error("the graphic's frames were not rendered in " + frames.string());
    made->with_graphic = document.at("id").get<std::string>();

    // The same document under another id, its graphic's clip taken off the timeline; the asset
    // and its empty lane stay.
    Json without = load_project(made->with_graphic);
    without["id"] = new_project("Bench").at("id");
    Json kept = Json::array();
    for (const Json& clip : without["timeline"]["clips"])
      if (clip.at("assetId") != saved.at("asset").at("id"))
        kept.push_back(clip);
    without["timeline"]["clips"] = kept;
    store(without);
    made->without_graphic = without.at("id").get<std::string>();
    return made;
  }();
  return *state;
}

void run_export(benchmark::State& state, const std::string& project_id) {
  bench::run_exports(state, project_id, bench().home.path());
}

void BM_WithGraphic(benchmark::State& state) {
  run_export(state, bench().with_graphic);
}

void BM_WithoutGraphic(benchmark::State& state) {
  run_export(state, bench().without_graphic);
}

BENCHMARK(BM_WithGraphic)
    ->Name("GraphicExport/WithGraphic")
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK(BM_WithoutGraphic)
    ->Name("GraphicExport/WithoutGraphic")
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(2);

} // namespace
} // namespace vantory

BENCHMARK_MAIN();
