// Wall time of exporting one 1080 × 1440 cover with an 8 MB JPEG background and two decorations,
// side by side with the picture work alone:
//   - CoverExport/Vantory: `export_cover_png` to a new file (project load, target checks,
//     background load, the SVG text with the picture inline, rendering, encoding, the temporary
//     file and its placing);
//   - CoverExport/RendererAlone: the same SVG text, made once beforehand, parsed and rendered by
//     librsvg on the same canvas and encoded by the same PNG writer, nothing else.
// The difference between the two is what the export adds around the renderer.
#include "cover/cover_export.h"
#include "common/test_support.h"
#include "content/svg_raster.h"
#include "cover/cover_backgrounds.h"
#include "cover/cover_render.h"
#include "store/change_protocol.h"
#include "store/project.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::run_program;

struct Bench {
  testing::TempDir home;
  testing::ScopedEnv vantory_home{"VANTORY_HOME", (home / "data").string()};
  fs::path out = home / "out";
  fs::path picture = home / "background.jpg";
  std::string project_id;
  Json cover;
  std::string svg;
  int outputs = 0;

  Bench() {
    fs::create_directories(out);
    // Noise keeps the JPEG large at high quality: about 8 MB for 4000 × 3000.
    auto made = run_program("/usr/bin/ffmpeg",
                            {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "nullsrc=s=4000x3000,geq=r='random(1)*255':g='random(2)*255':"
                             "b='random(3)*255'",
                             "-frames:v", "1", "-q:v", "1", picture.string()});
    if (made.exit_status != 0)
      throw std::runtime_error("making the background failed: " + made.err);
    project_id = new_project("Bench")["id"];
    change_project(ChangeRequest{project_id, 1, "测试", RecordUndo::No, Normalise::None},
                   [&](Json& doc) {
                     doc["assets"] = Json::array({Json{{"id", "bg"},
                                                       {"kind", "image"},
                                                       {"path", picture.string()},
                                                       {"width", 4000},
                                                       {"height", 3000}}});
                   });
    cover = Json::parse(R"({"width": 1080, "height": 1440, "title": "周末去海边\n看日落",
        "subtitle": "一份轻松的出行清单", "template": "cream", "position": "bottom",
        "fontSize": 120, "color": "#fff4e0", "shade": 0.25, "zoom": 1.2, "offsetX": 0.3,
        "offsetY": 0, "background": {"kind": "asset", "assetId": "bg"},
        "decorations": [
          {"id": "d1", "kind": "sun", "x": 0.8, "y": 0.12, "width": 0.22, "rotation": 8, "visible": true},
          {"id": "d2", "kind": "underline", "x": 0.5, "y": 0.93, "width": 0.6, "rotation": 0, "visible": true}]})");
    const Cover checked = validate_cover(cover);
    const std::shared_ptr<const Json> project = read_project(project_id);
    const CoverBackgroundImage image =
        load_cover_background(project_id, *project, *checked.background);
    svg = cover_svg_document(checked, &image);
  }

  fs::path next_output() { return out / ("cover-" + std::to_string(outputs++) + ".png"); }
};

Bench& bench() {
  static Bench instance;
  return instance;
}

void BM_CoverExport_Vantory(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    Json reply =
        export_cover_png(b.project_id, b.cover, b.next_output().string(), ReplaceExisting::No);
    benchmark::DoNotOptimize(reply);
  }
  state.counters["background_bytes"] = static_cast<double>(fs::file_size(b.picture));
}

void BM_CoverExport_RendererAlone(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    SvgDocument document(b.svg);
    Pixmap canvas = pixmap_or_error(new_pixmap(1080, 1440), "canvas");
    document.render(canvas, 1.0);
    std::string png = encode_png(canvas);
    benchmark::DoNotOptimize(png);
  }
  state.counters["svg_bytes"] = static_cast<double>(b.svg.size());
}

// Alternating, so that both see the same machine load.
BENCHMARK(BM_CoverExport_RendererAlone)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_CoverExport_Vantory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CoverExport_RendererAlone)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_CoverExport_Vantory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace
} // namespace vantory

BENCHMARK_MAIN();
