// A cover frame capture against ffmpeg reading that one frame of the source itself: a 60 s
// 1280×720 30 fps talk (three clips of one test-picture source, 40 captions), captured at 13 s,
// rounds alternated, medians and their ratio.
//   bench_cover_frame             the comparison, in a data folder of its own
//   bench_cover_frame --prepare DIR
//                                 writes the talk and its project into data folder DIR and prints
//                                 the capture tool's arguments and the source's path, for timing
//                                 the two as whole commands elsewhere
#include "bench_main.h"
#include "common/test_support.h"
#include "cover/cover_capture.h"
#include "export_runs.h"
#include "platform/data_dir.h"
#include "store/project.h"
#include "support/json_file.h"
#include "workloads.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantory {
namespace {

namespace fs = std::filesystem;

constexpr double kSeconds = 60;
constexpr double kCaptureAt = 13;
constexpr int kCaptions = 40;
constexpr int kRounds = 5;

struct Talk {
  std::string project_id;
  std::uint64_t revision = 0;
  fs::path source;
};

// The talk's source, its project and the project's three clips and captions, in the data folder
// that VANTORY_HOME names.
Talk prepare(const fs::path& home) {
  ::setenv("VANTORY_HOME", home.c_str(), 1);
  ensure_data_dirs();
  const fs::path source = home / "talk.mp4";
  const Json asset = bench::make_talk_source(source, kSeconds, "1280x720");

  Json document = new_project("Bench");
  document["assets"] = Json::array({asset});
  document["timeline"]["width"] = 1280;
  document["timeline"]["height"] = 720;
  document["timeline"]["fps"] = 30;
  Json clips = Json::array();
  // Three stretches of the talk, the pauses between them cut out.
  const double cuts[3][2] = {{0.0, 20.0}, {20.6, 40.2}, {40.9, 59.8}};
  double at = 0;
  for (int i = 0; i < 3; ++i) {
    const std::string id = "c" + std::to_string(i + 1);
    clips.push_back(Json{{"id", id},
                         {"label", id},
                         {"assetId", asset.at("id")},
                         {"trackId", "v1"},
                         {"at", at},
                         {"in", cuts[i][0]},
                         {"out", cuts[i][1]},
                         {"enabled", true},
                         {"gain", 1},
                         {"x", 0},
                         {"y", 0},
                         {"scale", 1}});
    at += cuts[i][1] - cuts[i][0];
  }
  document["timeline"]["clips"] = clips;
  Json captions = Json::array();
  const double step = at / kCaptions;
  for (int i = 0; i < kCaptions; ++i)
    captions.push_back(Json{{"id", "s" + std::to_string(i)},
                            {"start", i * step},
                            {"end", (i + 1) * step - 0.1},
                            {"text", bench::kPhrases[i % std::size(bench::kPhrases)]}});
  document["timeline"]["captions"] = captions;
  write_json_atomic(project_dir(document.at("id").get<std::string>()) / "project.json", document);
  return {document.at("id").get<std::string>(), document.at("revision").get<std::uint64_t>(),
          source};
}

template <typename Work> double seconds_of(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int compare() {
  testing::TempDir home;
  const Talk talk = prepare(home.path());
  const fs::path out = home.path() / "one-frame.png";
  std::vector<double> captures;
  std::vector<double> ffmpeg;
  for (int round = 0; round <= kRounds; ++round) {
    const double capture =
        seconds_of([&] { pick_cover_frame(talk.project_id, talk.revision, kCaptureAt); });
    const double alone = seconds_of([&] {
      auto run = testing::run_program(
          "/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-y", "-ss", std::to_string(kCaptureAt),
                              "-i", talk.source.string(), "-frames:v", "1", out.string()});
      if (run.exit_status != 0)
        throw std::runtime_error("ffmpeg failed: " + run.err);
    });
    // The first round warms the caches and is not counted.
    if (round == 0)
      continue;
    captures.push_back(capture);
    ffmpeg.push_back(alone);
  }
  const double capture = bench::median(captures);
  const double alone = bench::median(ffmpeg);
  std::printf("capture_cover_frame at %g s      %.3f s (median of %d)\n", kCaptureAt, capture,
              kRounds);
  std::printf("ffmpeg -ss %g -i talk.mp4 -frames:v 1  %.3f s\n", kCaptureAt, alone);
  std::printf("ratio                                %.2f×\n", capture / alone);
  return 0;
}

std::vector<std::string> g_arguments;

int run() {
  if (g_arguments.size() == 2 && g_arguments[0] == "--prepare") {
    const Talk talk = prepare(g_arguments[1]);
    const Json arguments = {{"projectId", talk.project_id},
                            {"expectedRevision", talk.revision},
                            {"seconds", kCaptureAt}};
    std::printf("%s\n%s\n", arguments.dump().c_str(), talk.source.c_str());
    return 0;
  }
  if (!g_arguments.empty())
    throw std::runtime_error("usage: bench_cover_frame [--prepare FOLDER]");
  return compare();
}

} // namespace
} // namespace vantory

int main(int argc, char** argv) {
  vantory::g_arguments.assign(argv + 1, argv + argc);
  return vantory::bench::run_bench(vantory::run);
}
