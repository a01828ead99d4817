// What exporting a talk costs against re-encoding its source: a 60 s 1280×720 30 fps talk (test
// picture and tone) cut into N clips laid back to back in source order, with 40 captions, as the
// one whole process of each command, so that an outside timer can run them in turn:
//   bench_export_talk prepare DIR            makes the source and the projects in DIR
//   bench_export_talk export DIR N [canvas]  one export of the N-clip talk (3, 10, 50 or 200),
//                                            the picture joined, or with `canvas` over a canvas
//                                            in spans, as exports ran before the join
//   bench_export_talk reencode DIR           ffmpeg re-encoding the source at the export's rate
//   bench_export_talk                        all of it once in a new folder: a table
// Every run prints its wall seconds and the peak resident memory of its whole process tree
// (this process and every ffmpeg it starts, sampled every 20 ms).
#include "bench/bench_main.h"
#include "common/test_support.h"
#include "content/caption_overlay.h"
#include "export_runs.h"
#include "media/export.h"
#include "media/job_runtime.h"
#include "media/jobs.h"
#include "platform/data_dir.h"
#include "store/project.h"
#include "support/json_file.h"
#include "tree_memory.h"
#include "workloads.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantory::bench {
namespace {

namespace fs = std::filesystem;

constexpr double kSeconds = 60;
constexpr int kCaptions = 40;
constexpr int kClipCounts[] = {3, 10, 50, 200};

fs::path home_of(const fs::path& folder) {
  return folder / "home";
}

void use_home(const fs::path& folder) {
  ::setenv("VANTORY_HOME", home_of(folder).c_str(), 1);
  ensure_data_dirs();
}

std::string id_file(int clips) {
  return "talk-" + std::to_string(clips) + ".id";
}

void prepare(const fs::path& folder) {
  fs::create_directories(folder);
  use_home(folder);
  auto made = testing::run_program(
      "/usr/bin/ffmpeg",
      {"-nostdin",  "-v",
       "error",     "-y",
       "-f",        "lavfi",
       "-i",        "testsrc=size=1280x720:rate=30:duration=" + std::to_string(kSeconds),
       "-f",        "lavfi",
       "-i",        "sine=frequency=220:duration=" + std::to_string(kSeconds),
       "-c:v",      "libx264",
       "-pix_fmt",  "yuv420p",
       "-c:a",      "aac",
       "-shortest", (folder / "talk.mp4").string()});
  if (made.exit_status != 0)
    throw std::runtime_error("making the source failed: " + made.err);
  const Json asset = probe_media_asset(folder / "talk.mp4");

  Json captions = Json::array();
  for (int k = 0; k < kCaptions; ++k)
    captions.push_back(Json{{"id", "k" + std::to_string(k)},
                            {"start", k * 1.5},
                            {"end", k * 1.5 + 1.2},
                            {"text", kPhrases[static_cast<std::size_t>(k) % std::size(kPhrases)]}});
  for (int clips : kClipCounts) {
    Json document = one_clip_project(asset, kSeconds);
    const Json first = document["timeline"]["clips"][0];
    Json cut = Json::array();
    const double length = kSeconds / clips;
    for (int k = 0; k < clips; ++k) {
      Json piece = first;
      piece["id"] = "c" + std::to_string(k);
      piece["at"] = k * length;
      piece["in"] = k * length;
      piece["out"] = (k + 1) * length;
      cut.push_back(std::move(piece));
    }
    document["timeline"]["clips"] = std::move(cut);
    document["timeline"]["width"] = 1280;
    document["timeline"]["height"] = 720;
    document["timeline"]["fps"] = 30;
    document["timeline"]["captions"] = captions;
    const std::string id = document.at("id").get<std::string>();
    write_json_atomic(project_dir(id) / "project.json", document);
    testing::write_file(folder / id_file(clips), id);
  }
}

struct Figures {
  double seconds = 0;
  double peak_mib = 0;
};

template <typename Work> Figures measured(Work work) {
  PeakSampler sampler;
  const auto began = std::chrono::steady_clock::now();
  work();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return {seconds, static_cast<double>(sampler.peak()) / (1024.0 * 1024.0)};
}

Figures export_talk(const fs::path& folder, int clips, bool canvas) {
  use_home(folder);
  set_caption_overlay_renderer(render_caption_overlay);
  set_export_picture(canvas ? ExportPicture::Canvas : ExportPicture::Joined);
  const std::string id = testing::read_file(folder / id_file(clips));
  const fs::path output = folder / ("out-" + std::to_string(::getpid()) + ".mp4");
  Figures figures = measured([&] {
    Json job = export_video(id, std::nullopt, output.string(), ReplaceExisting::No);
    if (!wait_for_jobs(std::chrono::minutes(20)))
      throw std::runtime_error("the export did not end");
    Json record = read_json_file(job_path(job.at("id").get<std::string>()));
    if (record.at("status") != "done")
      throw std::runtime_error(record.dump());
  });
  fs::remove(output);
  return figures;
}

Figures reencode(const fs::path& folder) {
  const fs::path output = folder / ("plain-" + std::to_string(::getpid()) + ".mp4");
  Figures figures = measured([&] {
    auto run = testing::run_program(
        "/usr/bin/ffmpeg",
        {"-nostdin", "-v", "error", "-i", (folder / "talk.mp4").string(), "-c:v", "libx264", "-b:v",
         "6M", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ar", "48000", "-y", output.string()});
    if (run.exit_status != 0)
      throw std::runtime_error("the re-encode failed: " + run.err);
  });
  fs::remove(output);
  return figures;
}

void print(const char* what, const Figures& figures) {
  std::printf("%-22s %8.2f s %8.0f MiB\n", what, figures.seconds, figures.peak_mib);
  std::fflush(stdout);
}

int main_with(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "prepare") {
    prepare(args[1]);
    return 0;
  }
  if ((args.size() == 3 || args.size() == 4) && args[0] == "export") {
    const bool canvas = args.size() == 4 && args[3] == "canvas";
    print(("export " + args[2] + (canvas ? " canvas" : "")).c_str(),
          export_talk(args[1], std::stoi(args[2]), canvas));
    return 0;
  }
  if (args.size() == 2 && args[0] == "reencode") {
    print("re-encode", reencode(args[1]));
    return 0;
  }
  if (!args.empty()) {
    std::fprintf(stderr, "usage: bench_export_talk [prepare DIR | export DIR N [canvas] | "
                         "reencode DIR]\n");
    return 2;
  }
  testing::TempDir folder;
  prepare(folder.path());
  print("re-encode", reencode(folder.path()));
  for (int clips : kClipCounts) {
    print(("export " + std::to_string(clips)).c_str(), export_talk(folder.path(), clips, false));
    print(("export " + std::to_string(clips) + " canvas").c_str(),
          export_talk(folder.path(), clips, true));
  }
  return 0;
}

int argc_given = 0;
char** argv_given = nullptr;

int run() {
  return main_with(argc_given, argv_given);
}

} // namespace
} // namespace vantory::bench

int main(int argc, char** argv) {
  vantory::bench::argc_given = argc;
  vantory::bench::argv_given = argv;
  return vantory::bench::run_bench(vantory::bench::run);
}
