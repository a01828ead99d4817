// What exporting a talk costs against re-encoding its source: a 60 s 1280×720 30 fps talk (test
// picture and tone) cut into N clips laid back to back in source order, with 40 captions, as the
// one whole process of each command, so that an outside timer can run them in turn:
//   bench_export_talk prepare DIR            makes the source and the projects in DIR
//   bench_export_talk export DIR N [canvas]  one export of the N-clip talk (3, 10, 50 or 200),
//                                            the picture joined, or with `canvas` over a canvas
//                                            in spans, as exports ran before the join
//   bench_export_talk reencode DIR           ffmpeg re-encoding the source at the export's rate
//   bench_export_talk                        all of it once in a new folder: a table
//   bench_export_talk long [MINUTES…]        talks at users' lengths (4, 10 and 30 minutes, or
//                                            those given) cut into 3, 50 and 200 pieces as a
//                                            silence cut lays them out, and a 30 s talk of 3
//                                            clips with 12 captions (three times), each
//                                            against a plain re-encode of its output's length:
//                                            a table with the ratios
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
#include "support/text.h"
#include "tree_memory.h"
#include "workloads.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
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

// One whole export of project `id` into a new file in `folder`, removed afterwards.
Figures export_project(const fs::path& folder, const std::string& id) {
  const fs::path output = folder / ("out-" + std::to_string(::getpid()) + ".mp4");
  Figures figures = measured([&] {
    Json job = export_video(id, std::nullopt, output.string(), ReplaceExisting::No);
    if (!wait_for_jobs(std::chrono::minutes(120)))
      throw std::runtime_error("the export did not end");
    Json record = read_json_file(job_path(job.at("id").get<std::string>()));
    if (record.at("status") != "done")
      throw std::runtime_error(record.dump());
  });
  fs::remove(output);
  return figures;
}

Figures export_talk(const fs::path& folder, int clips, bool canvas) {
  use_home(folder);
  set_caption_overlay_renderer(render_caption_overlay);
  set_export_picture(canvas ? ExportPicture::Canvas : ExportPicture::Joined);
  return export_project(folder, testing::read_file(folder / id_file(clips)));
}

// A plain re-encode of `source`, of its first `seconds` when given.
Figures reencode(const fs::path& folder, const fs::path& source,
                 std::optional<double> seconds = std::nullopt) {
  const fs::path output = folder / ("plain-" + std::to_string(::getpid()) + ".mp4");
  std::vector<std::string> args{"-nostdin", "-v", "error", "-i", source.string()};
  if (seconds)
    args.insert(args.end(), {"-t", format_decimal(*seconds)});
  args.insert(args.end(), {"-c:v", "libx264", "-b:v", "6M", "-pix_fmt", "yuv420p", "-c:a", "aac",
                           "-ar", "48000", "-y", output.string()});
  Figures figures = measured([&] {
    auto run = testing::run_program("/usr/bin/ffmpeg", args);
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

// A stretch of the source that the timeline shows, in seconds.
struct Piece {
  double in = 0;
  double out = 0;
};

// A talk at a length users have, cut as a silence cut leaves it.
struct LongTalk {
  std::string name;
  double talk_seconds = 0;
  std::vector<Piece> pieces;
  int captions = 0;
};

// Three long pieces with short pauses cut out between them, the last one a second long: at four
// minutes [0–118] [120–238] [239–240].
std::vector<Piece> three_pieces(double seconds) {
  return {{0, seconds / 2 - 2}, {seconds / 2, seconds - 2}, {seconds - 1, seconds}};
}

// `count` pieces of equal length in source order, each without the 0.4 s pause that ends it.
std::vector<Piece> silence_cut(double seconds, int count) {
  std::vector<Piece> pieces;
  const double stride = seconds / count;
  for (int k = 0; k < count; ++k)
    pieces.push_back({k * stride, (k + 1) * stride - 0.4});
  return pieces;
}

std::vector<LongTalk> long_talk_rows(const std::vector<double>& minutes) {
  // The short captioned talk takes seconds, so a busy moment of the machine moves one pair's ratio
  // by a tenth: it runs three times, and the middle ratio is its figure.
  std::vector<LongTalk> rows;
  for (int run = 1; run <= 3; ++run)
    rows.push_back(
        {"30 s, 3 clips, 12 captions #" + std::to_string(run), 30, three_pieces(30), 12});
  for (double length : minutes) {
    const double seconds = length * 60;
    const std::string talk = format_decimal(length) + " min";
    rows.push_back({talk + ", 3 pieces", seconds, three_pieces(seconds), 0});
    for (int count : {50, 200})
      rows.push_back({talk + ", " + std::to_string(count) + " pieces", seconds,
                      silence_cut(seconds, count), 0});
  }
  return rows;
}

// Stores the project of `row` over `asset`: the pieces end to end, each at the running sum of
// the lengths before it in floating point, the way the editing tools write them. Its id.
std::string store_long_talk(const LongTalk& row, const Json& asset) {
  Json document = one_clip_project(asset, row.talk_seconds);
  const Json first = document["timeline"]["clips"][0];
  Json clips = Json::array();
  double at = 0;
  for (const Piece& piece : row.pieces) {
    Json clip = first;
    clip["id"] = "c" + std::to_string(clips.size());
    clip["at"] = at;
    clip["in"] = piece.in;
    clip["out"] = piece.out;
    clips.push_back(std::move(clip));
    at += piece.out - piece.in;
  }
  Json captions = Json::array();
  for (int k = 0; k < row.captions; ++k)
    captions.push_back(Json{{"id", "k" + std::to_string(k)},
                            {"start", k * 2.4},
                            {"end", k * 2.4 + 2.0},
                            {"text", kPhrases[static_cast<std::size_t>(k) % std::size(kPhrases)]}});
  document["timeline"]["clips"] = std::move(clips);
  document["timeline"]["width"] = 1280;
  document["timeline"]["height"] = 720;
  document["timeline"]["fps"] = 30;
  document["timeline"]["captions"] = std::move(captions);
  const std::string id = document.at("id").get<std::string>();
  write_json_atomic(project_dir(id) / "project.json", document);
  return id;
}

// Each row's export and the re-encode of its output's length, one after the other, so that the
// machine's load weighs on both alike; the sources are made once per talk length.
int long_talks(const std::vector<double>& minutes) {
  testing::TempDir folder;
  use_home(folder.path());
  set_caption_overlay_renderer(render_caption_overlay);
  set_export_picture(ExportPicture::Joined);
  std::map<double, std::pair<fs::path, Json>> sources;
  std::printf("%-30s %9s | %9s %9s | %9s %9s | %6s %6s\n", "talk", "output", "export s", "peak MiB",
              "plain s", "peak MiB", "wall×", "peak×");
  std::fflush(stdout);
  for (const LongTalk& row : long_talk_rows(minutes)) {
    auto source = sources.find(row.talk_seconds);
    if (source == sources.end()) {
      const fs::path path = folder / ("talk-" + format_decimal(row.talk_seconds) + ".mp4");
      source = sources
                   .emplace(row.talk_seconds,
                            std::pair{path, make_talk_source(path, row.talk_seconds, "1280x720")})
                   .first;
    }
    const std::string id = store_long_talk(row, source->second.second);
    double length = 0;
    for (const Piece& piece : row.pieces)
      length += piece.out - piece.in;
    const Figures exported = export_project(folder.path(), id);
    const Figures plain = reencode(folder.path(), source->second.first, length);
    std::printf("%-30s %8.1fs | %9.2f %9.0f | %9.2f %9.0f | %6.2f %6.2f\n", row.name.c_str(),
                length, exported.seconds, exported.peak_mib, plain.seconds, plain.peak_mib,
                exported.seconds / plain.seconds, exported.peak_mib / plain.peak_mib);
    std::fflush(stdout);
  }
  return 0;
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
  if (!args.empty() && args[0] == "long") {
    std::vector<double> minutes;
    for (std::size_t k = 1; k < args.size(); ++k)
      minutes.push_back(std::stod(args[k]));
    return long_talks(minutes.empty() ? std::vector<double>{4, 10, 30} : minutes);
  }
  if (args.size() == 2 && args[0] == "reencode") {
    print("re-encode", reencode(args[1], fs::path(args[1]) / "talk.mp4"));
    return 0;
  }
  if (!args.empty()) {
    std::fprintf(stderr, "usage: bench_export_talk [prepare DIR | export DIR N [canvas] | "
                         "reencode DIR | long [MINUTES…]]\n");
    return 2;
  }
  testing::TempDir folder;
  prepare(folder.path());
  print("re-encode", reencode(folder.path(), folder.path() / "talk.mp4"));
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
