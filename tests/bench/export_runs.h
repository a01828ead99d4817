// What the export benchmarks share: a talk-like source made by ffmpeg, a project whose video
// track shows it whole, and the timed loop of whole exports.
#pragma once

#include "common/test_support.h"
#include "media/export.h"
#include "media/job_runtime.h"
#include "media/jobs.h"
#include "media/probe.h"
#include "store/project.h"
#include "support/json_file.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vantory {
namespace bench {

// A 30 fps test picture of `size` (1920×1080 unless given) with a tone, `seconds` long, written
// to `path`; its asset.
inline Json make_talk_source(const std::filesystem::path& path, double seconds,
                             const std::string& size = "1920x1080") {
  auto run = testing::run_program(
      "/usr/bin/ffmpeg",
      {"-nostdin",  "-v",
       "error",     "-y",
       "-f",        "lavfi",
       "-i",        "testsrc=size=" + size + ":rate=30:duration=" + std::to_string(seconds),
       "-f",        "lavfi",
       "-i",        "sine=duration=" + std::to_string(seconds),
       "-c:v",      "libx264",
       "-preset",   "ultrafast",
       "-pix_fmt",  "yuv420p",
       "-c:a",      "aac",
       "-shortest", path.string()});
  if (run.exit_status != 0)
    throw std::runtime_error("making the source failed: " + run.err);
  return probe_media_asset(path);
}

// A new project document whose video track shows `asset` from 0 to `seconds`.
inline Json one_clip_project(const Json& asset, double seconds) {
  Json document = new_project("Bench");
  document["assets"] = Json::array({asset});
  Json clip = Json::object();
  clip["id"] = "c1";
  clip["label"] = "c1";
  clip["assetId"] = asset.at("id");
  clip["trackId"] = "v1";
  clip["at"] = 0.0;
  clip["in"] = 0.0;
  clip["out"] = seconds;
  clip["enabled"] = true;
  clip["gain"] = 1;
  clip["x"] = 0;
  clip["y"] = 0;
  clip["scale"] = 1;
  document["timeline"]["clips"] = Json::array({clip});
  return document;
}

// One whole export of `project_id` per iteration, into a new file in `folder` that is removed
// outside the timing.
inline void run_exports(benchmark::State& state, const std::string& project_id,
                        const std::filesystem::path& folder) {
  static int outputs = 0;
  for (auto _ : state) {
    const std::filesystem::path output = folder / ("out-" + std::to_string(outputs++) + ".mp4");
    Json job = export_video(project_id, std::nullopt, output.string(), ReplaceExisting::No);
    if (!wait_for_jobs(std::chrono::minutes(20)))
      state.SkipWithError("the export did not end");
    Json record = read_json_file(job_path(job.at("id").get<std::string>()));
    if (record.at("status") != "done")
      state.SkipWithError(record.dump().c_str());
    state.PauseTiming();
    std::filesystem::remove(output);
    state.ResumeTiming();
  }
}

} // namespace bench
} // namespace vantory
