// Wall time of a whole export of a two-clip, two-track timeline (a full-frame clip with a
// half-size clip laid over it, both with sound) against ffmpeg run by hand for the same file:
//   - Export/Vantory: `export_video` up to the end of its background job (checks, encoder check,
//     job record saves, the ffmpeg run with its progress saves, placing the file);
//   - Export/SameCommand: the exact ffmpeg arguments the export builds, run directly, so the
//     difference to the first is what the job machinery costs;
//   - Export/HandWritten: the command a person would write for the same picture and sound.
#include "media/export.h"
#include "common/test_support.h"
#include "media/export_graph.h"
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
#include <vector>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::run_program;

const fs::path kFfmpeg = "/usr/bin/ffmpeg";

// State the three benchmarks share: the folder that holds everything, the two source clips, and
// the project document, which is also stored on disk because one benchmark exports by id while
// another builds its graph from the document in memory.
struct Bench {
  testing::TempDir home;
  fs::path clip_a;
  fs::path clip_b;
  Json project;
  // Shared by all benchmarks and not reset between them, so a name is not used twice in one
  // process.
  int outputs = 0;

  fs::path next_output() { return home / ("out-" + std::to_string(outputs++) + ".mp4"); }
};

// A two-second 640x360 picture with a sine tone of the given frequency. The different tones give
// the mix two distinct inputs.
void make_clip(const fs::path& path, int frequency) {
  auto made = run_program(
      kFfmpeg, {"-nostdin",  "-v",
                "error",     "-y",
                "-f",        "lavfi",
                "-i",        "testsrc=size=640x360:rate=30:duration=2",
                "-f",        "lavfi",
                "-i",        "sine=frequency=" + std::to_string(frequency) + ":duration=2",
                "-c:v",      "libx264",
                "-preset",   "ultrafast",
                "-pix_fmt",  "yuv420p",
                "-c:a",      "aac",
                "-shortest", path.string()});
  if (made.exit_status != 0)
    throw std::runtime_error("making " + path.string() + " failed: " + made.err);
}

// A timeline record that shows the first 1.9 s of a two-second asset, so it occupies the timeline
// from `at` to `at` + 1.9 and stops 0.1 s short of the source's end.
Json clip(const std::string& id, const Json& asset, const std::string& track, double at,
          double scale) {
  Json record = Json::object();
  record["id"] = id;
  record["label"] = id;
  record["assetId"] = asset.at("id");
  record["trackId"] = track;
  record["at"] = at;
  record["in"] = 0.0;
  record["out"] = 1.9;
  record["enabled"] = true;
  record["gain"] = 1;
  record["x"] = 0;
  record["y"] = 0;
  record["scale"] = scale;
  return record;
}

// Built on the first call and reused after that, since the library may call a benchmark function
// several times while it settles on an iteration count. If the set-up throws, the static stays
// uninitialised and the next call tries again.
Bench& bench() {
  static std::unique_ptr<Bench> state = [] {
    auto made = std::make_unique<Bench>();
    ::setenv("VANTORY_HOME", made->home.path().c_str(), 1);
    // Comes after VANTORY_HOME is set, so that the folders are made under the temporary home and
    // not in the user's own data.
    ensure_data_dirs();
    made->clip_a = made->home / "a.mp4";
    made->clip_b = made->home / "b.mp4";
    make_clip(made->clip_a, 440);
    make_clip(made->clip_b, 880);
    Json a = probe_media_asset(made->clip_a);
    Json b = probe_media_asset(made->clip_b);

    Json document = new_project("Bench");
    document["assets"] = Json::array({a, b});
    Json& timeline = document["timeline"];
    timeline["width"] = 640;
    timeline["height"] = 360;
    timeline["tracks"] = Json::array(
        {Json{{"id", "v1"}, {"name", "v1"}, {"kind", "video"}, {"enabled", true}, {"muted", false}},
         Json{{"id", "v2"},
              {"name", "v2"},
              {"kind", "video"},
              {"enabled", true},
              {"muted", false}}});
    // a runs from 0 to 1.9 s and b from 1 to 2.9 s, so they overlap for 0.9 s and the output lasts
    // 2.9 s. At scale 0.5, b covers 320x180 of the 640x360 canvas. The hand-written command
    // repeats these numbers and has to change with them.
    timeline["clips"] = Json::array({clip("a", a, "v1", 0, 1), clip("b", b, "v2", 1, 0.5)});
    write_json_atomic(project_dir(document.at("id").get<std::string>()) / "project.json", document);
    made->project = std::move(document);
    return made;
  }();
  return *state;
}

// Deletes the output with the clock stopped, so that clean-up is not counted and files do not pile
// up over the iterations.
void remove_output(benchmark::State& state, const fs::path& output) {
  state.PauseTiming();
  fs::remove(output);
  state.ResumeTiming();
}

void BM_ExportVantory(benchmark::State& state) {
  // Fetched before the loop, which keeps making the clips and the project out of the timing.
  Bench& b = bench();
  const std::string id = b.project.at("id").get<std::string>();
  for (auto _ : state) {
    fs::path output = b.next_output();
    Json job = export_video(id, std::nullopt, output.string(), ReplaceExisting::No);
    if (!wait_for_jobs(std::chrono::minutes(5)))
      state.SkipWithError("the export did not end");
    // The wait only tells that the job ended. Whether it succeeded is read from the job's saved
    // record, whose full text becomes the error message.
    Json record = read_json_file(job_path(job.at("id").get<std::string>()));
    if (record.at("status") != "done")
      state.SkipWithError(record.dump().c_str());
    remove_output(state, output);
  }
}

void BM_ExportSameCommand(benchmark::State& state) {
  Bench& b = bench();
  for (auto _ : state) {
    fs::path output = b.next_output();
    // Building the arguments is timed along with the run. The encoder is named outright, so no
    // encoder check takes place here.
    auto run = run_program(kFfmpeg, build_export_graph(b.project, "libx264", output, std::nullopt));
    if (run.exit_status != 0)
      state.SkipWithError(run.err.c_str());
    remove_output(state, output);
  }
}

void BM_ExportHandWritten(benchmark::State& state) {
  Bench& b = bench();
  // The base is black for the full 2.9 s. Adding 1/TB to b's timestamps shifts its picture by one
  // second, and adelay shifts its sound by the same 1000 ms. With eof_action=pass, a's last frame
  // does not linger after 1.9 s, and normalize=0 keeps amix from lowering the volume of the two
  // tones.
  const std::string graph = "color=c=black:s=640x360:r=30:d=2.9[base];"
                            "[0:v]setpts=PTS-STARTPTS[va];"
                            "[1:v]scale=320:180,setpts=PTS-STARTPTS+1/TB[vb];"
                            "[base][va]overlay=eof_action=pass[o0];"
                            "[o0][vb]overlay=x=(W-w)/2:y=(H-h)/2:eof_action=pass[v];"
                            "[1:a]adelay=1000:all=1[ab];"
                            "[0:a][ab]amix=inputs=2:duration=longest:normalize=0[a]";
  for (auto _ : state) {
    fs::path output = b.next_output();
    // The -t 1.9 before each input limits what is read from it, matching the clips' out point,
    // while the later -t 2.9 bounds the output.
    auto run = run_program(kFfmpeg, {"-nostdin",
                                     "-v",
                                     "error",
                                     "-t",
                                     "1.9",
                                     "-i",
                                     b.clip_a.string(),
                                     "-t",
                                     "1.9",
                                     "-i",
                                     b.clip_b.string(),
                                     "-filter_complex",
                                     graph,
                                     "-map",
                                     "[v]",
                                     "-map",
                                     "[a]",
                                     "-c:v",
                                     "libx264",
                                     "-b:v",
                                     "6M",
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-r",
                                     "30",
                                     "-c:a",
                                     "aac",
                                     "-ar",
                                     "48000",
                                     "-t",
                                     "2.9",
                                     "-movflags",
                                     "+faststart",
                                     "-y",
                                     output.string()});
    if (run.exit_status != 0)
      state.SkipWithError(run.err.c_str());
    remove_output(state, output);
  }
}

// Real time is what counts in all three, because the encoding happens in ffmpeg processes whose
// CPU time the benchmark's own thread does not show.
BENCHMARK(BM_ExportVantory)->Name("Export/Vantory")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportSameCommand)
    ->Name("Export/SameCommand")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ExportHandWritten)
    ->Name("Export/HandWritten")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace vantory

BENCHMARK_MAIN();
