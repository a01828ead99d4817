// A long timeline exported in spans gives the file the single graph gives: the same frames and
// the same sound, joined without gaps, on a timeline whose overlay clip and captions cross the
// places where the spans meet.
#include "media/export.h"

#include "common/media_fixture.h"
#include "common/test_support.h"
#include "media/export_graph.h"
#include "media/job_runtime.h"
#include "media/jobs.h"
#include "media/probe.h"
#include "platform/data_dir.h"
#include "silence_cut_pieces.h"
#include "store/project.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <sstream>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::real_ffmpeg;
using testing::run_program;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

constexpr int kClips = 20;
constexpr double kClipSeconds = 0.5;
constexpr double kFps = 30;

void run_ffmpeg(const std::vector<std::string>& args) {
  testing::RunResult run = run_program(real_ffmpeg(), args);
  ASSERT_EQ(run.exit_status, 0) << run.err;
}

Json clip(const std::string& id, const Json& asset, const std::string& track, double at, double in,
          double length) {
  return Json{
      {"id", id}, {"label", id},        {"assetId", asset.at("id")}, {"trackId", track}, {"at", at},
      {"in", in}, {"out", in + length}, {"enabled", true},           {"gain", 1},        {"x", 0},
      {"y", 0},   {"scale", 1}};
}

// Per-frame PSNR of `b` against `a` (frame index → dB, infinity for equal frames).
std::map<int, double> frame_psnr(const fs::path& a, const fs::path& b, const fs::path& stats) {
  run_ffmpeg({"-v", "error", "-i", a.native(), "-i", b.native(), "-lavfi",
              "[0:v][1:v]psnr=stats_file=" + stats.native(), "-f", "null", "-"});
  std::map<int, double> psnr;
  std::istringstream lines(testing::read_file(stats));
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t n = line.find("n:");
    std::size_t average = line.find("psnr_avg:");
    if (n == std::string::npos || average == std::string::npos)
      continue;
    const std::string value = line.substr(average + 9, line.find(' ', average) - average - 9);
    psnr[std::stoi(line.substr(n + 2)) - 1] =
        value == "inf" ? std::numeric_limits<double>::infinity() : std::stod(value);
  }
  return psnr;
}

// The decoded sound as interleaved stereo float samples at 48 kHz.
std::vector<float> samples(const fs::path& file) {
  testing::RunResult run =
      run_program(real_ffmpeg(), {"-v", "error", "-i", file.native(), "-map", "0:a", "-f", "f32le",
                                  "-ac", "2", "-ar", "48000", "pipe:1"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  std::vector<float> values(run.out.size() / sizeof(float));
  std::memcpy(values.data(), run.out.data(), values.size() * sizeof(float));
  return values;
}

class SpanExport : public ::testing::Test {
protected:
  TempDir home;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};

  void SetUp() override { ensure_data_dirs(); }
  void TearDown() override {
    EXPECT_TRUE(wait_for_jobs(std::chrono::minutes(5)));
    set_export_graph_run(ExportGraphRun::Spans);
    set_caption_overlay_renderer({});
  }

  // Exports the project with `run` and returns the file.
  fs::path export_with(const std::string& id, ExportGraphRun run, const std::string& name) {
    set_export_graph_run(run);
    const fs::path target = home / name;
    Json job = export_video(id, std::nullopt, target.string(), ReplaceExisting::No);
    EXPECT_TRUE(wait_for_jobs(std::chrono::minutes(10)));
    Json record = read_json_file(job_path(job.at("id").get<std::string>()));
    EXPECT_EQ(record.at("status"), "done") << record.dump();
    return target;
  }
};

TEST_F(SpanExport, SpansGiveTheFramesAndSoundOfTheSingleGraph) {
  const fs::path source = home / "talk.mp4";
  run_ffmpeg({"-v",       "error",
              "-f",       "lavfi",
              "-i",       "testsrc=size=160x120:rate=30:duration=12",
              "-f",       "lavfi",
              "-i",       "sine=frequency=330:sample_rate=48000:duration=12",
              "-c:v",     "libx264",
              "-pix_fmt", "yuv420p",
              "-g",       "15",
              "-c:a",     "aac",
              "-y",       source.native()});
  const Json asset = probe_media_asset(source);

  // Twenty short pieces of the source out of order on the first track, as a silence cut makes
  // them, and one half-size faded clip on the second track across several of them.
  Json clips = Json::array();
  for (int k = 0; k < kClips; ++k)
    clips.push_back(clip("c" + std::to_string(k), asset, "v1", k * kClipSeconds,
                         std::fmod(k * 3.7, 11.0), kClipSeconds));
  Json overlay = clip("over", asset, "v2", 1.9, 4.0, 5.2);
  overlay["scale"] = 0.5;
  overlay["x"] = 0.2;
  overlay["fadeIn"] = 0.4;
  overlay["fadeOut"] = 0.6;
  overlay["gain"] = 0.5;
  clips.push_back(overlay);

  Json document = new_project("Spans");
  document["assets"] = Json::array({asset});
  Json& timeline = document["timeline"];
  timeline["width"] = 160;
  timeline["height"] = 120;
  timeline["fps"] = 30;
  timeline["tracks"] = Json::array(
      {Json{{"id", "v1"}, {"name", "v1"}, {"kind", "video"}, {"enabled", true}, {"muted", false}},
       Json{{"id", "v2"}, {"name", "v2"}, {"kind", "video"}, {"enabled", true}, {"muted", false}}});
  timeline["clips"] = clips;
  timeline["captions"] =
      Json::array({Json{{"id", "k1"}, {"start", 1.25}, {"end", 4.6}, {"text", "one"}},
                   Json{{"id", "k2"}, {"start", 4.6}, {"end", 8.15}, {"text", "two"}}});
  const std::string id = document.at("id").get<std::string>();
  write_json_atomic(project_dir(id) / "project.json", document);

  const std::vector<ExportSpan> spans = plan_export_spans(document, 8);
  ASSERT_GT(spans.size(), 2u) << "the timeline must be cut for the comparison to mean anything";

  // Caption frames as the caption renderer lays them out: an ffconcat list of still pictures
  // with the time each one stays.
  const fs::path pictures = home / "caption-pictures";
  fs::create_directories(pictures);
  run_ffmpeg({"-v", "error", "-f", "lavfi", "-i", "color=c=black@0:s=160x120,format=rgba",
              "-frames:v", "1", (pictures / "clear.png").native()});
  run_ffmpeg({"-v", "error", "-f", "lavfi", "-i", "color=c=red@0.6:s=160x40,format=rgba", "-vf",
              "pad=160:120:0:80:color=black@0", "-frames:v", "1", (pictures / "one.png").native()});
  run_ffmpeg({"-v", "error", "-f", "lavfi", "-i", "color=c=blue@0.6:s=160x40,format=rgba", "-vf",
              "pad=160:120:0:0:color=black@0", "-frames:v", "1", (pictures / "two.png").native()});
  set_caption_overlay_renderer([&](const Json&, const fs::path& folder, std::stop_token) {
    fs::create_directories(folder);
    for (const char* name : {"clear.png", "one.png", "two.png"})
      fs::copy_file(pictures / name, folder / name);
    std::string list = "ffconcat version 1.0\n";
    for (auto [name, seconds] : std::vector<std::pair<std::string, double>>{
             {"clear.png", 1.25}, {"one.png", 3.35}, {"two.png", 3.55}, {"clear.png", 1.85}}) {
      char duration[32];
      std::snprintf(duration, sizeof duration, "%.6f", seconds);
      list += "file '" + name + "'\noption framerate 1000\nduration " + duration + "\n";
    }
    list += "file 'clear.png'\noption framerate 1000\n";
    write_file(folder / "captions.ffconcat", list);
    return std::optional<fs::path>(folder / "captions.ffconcat");
  });

  const fs::path single = export_with(id, ExportGraphRun::SingleGraph, "single.mp4");
  const fs::path spanned = export_with(id, ExportGraphRun::Spans, "spans.mp4");
  ASSERT_TRUE(fs::is_regular_file(single));
  ASSERT_TRUE(fs::is_regular_file(spanned));
  for (const std::string& name : testing::names_in(project_dir(id)))
    EXPECT_FALSE(name.starts_with("export-")) << "span parts outlived the export: " << name;

  // Frames on both sides of each joint, inside the fades, at caption changes, first and last.
  const std::map<int, double> psnr = frame_psnr(single, spanned, home / "psnr.log");
  const int last = static_cast<int>(std::ceil(kClips * kClipSeconds * kFps)) - 1;
  EXPECT_EQ(psnr.size(), static_cast<std::size_t>(last + 1)) << "frame counts differ";
  std::vector<int> chosen{0, last, 38, 58, 138, 200};
  for (const ExportSpan& span : spans) {
    if (span.first_frame == 0)
      continue;
    chosen.push_back(static_cast<int>(span.first_frame) - 1);
    chosen.push_back(static_cast<int>(span.first_frame));
  }
  for (int frame : chosen) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    ASSERT_TRUE(psnr.contains(frame));
    EXPECT_GE(psnr.at(frame), 45.0);
  }

  const std::vector<float> expected = samples(single);
  const std::vector<float> actual = samples(spanned);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(actual.size(), expected.size());
  double signal = 0;
  double difference = 0;
  float worst = 0;
  for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    signal += double(expected[i]) * expected[i];
    difference += double(actual[i] - expected[i]) * (actual[i] - expected[i]);
    worst = std::max(worst, std::abs(actual[i] - expected[i]));
  }
  // A gap or a click at a joint shows as a jump of the size of the tone itself.
  EXPECT_LT(worst, 0.01f);
  EXPECT_LT(difference, signal * 1e-6);
}

// Root mean square of each half second of interleaved stereo samples at 48 kHz.
std::vector<double> window_rms(const std::vector<float>& values) {
  constexpr std::size_t kWindow = 48000 / 2 * 2;
  std::vector<double> rms;
  for (std::size_t from = 0; from + kWindow <= values.size(); from += kWindow) {
    double sum = 0;
    for (std::size_t i = from; i < from + kWindow; ++i)
      sum += double(values[i]) * values[i];
    rms.push_back(std::sqrt(sum / kWindow));
  }
  return rms;
}

// A silence-cut edit whose clip times are running sums puts some clip's end a rounding error past
// a cut; its sound stays in its own place, so that every half second sounds as loud in the span
// export as in the single graph's.
TEST_F(SpanExport, ARunningSumEditSoundsAsTheSingleGraphDoes) {
  const fs::path source = home / "talk.mp4";
  run_ffmpeg({"-v",       "error",
              "-f",       "lavfi",
              "-i",       "testsrc=size=160x120:rate=30:duration=12",
              "-f",       "lavfi",
              "-i",       "sine=frequency=330:sample_rate=48000:duration=12",
              "-c:v",     "libx264",
              "-pix_fmt", "yuv420p",
              "-g",       "15",
              "-c:a",     "aac",
              "-y",       source.native()});
  const Json asset = probe_media_asset(source);

  // The first seeded edit of fourteen pieces in which a clip ends a rounding error off a cut.
  Json document;
  for (unsigned seed = 1; document.is_null(); ++seed) {
    ASSERT_LT(seed, 1000u) << "no edit meets the rounding";
    std::mt19937 random(seed);
    Json clips = Json::array();
    for (const testing::CutPiece& piece : testing::silence_cut_pieces(random, 14, 300, kFps))
      clips.push_back(clip("p" + std::to_string(clips.size()), asset, "v1", piece.at, piece.in,
                           piece.out - piece.in));
    Json candidate = new_project("Cut");
    candidate["assets"] = Json::array({asset});
    Json& timeline = candidate["timeline"];
    timeline["width"] = 160;
    timeline["height"] = 120;
    timeline["fps"] = 30;
    timeline["tracks"] = Json::array({Json{
        {"id", "v1"}, {"name", "v1"}, {"kind", "video"}, {"enabled", true}, {"muted", false}}});
    timeline["clips"] = clips;
    for (const ExportSpan& span : plan_export_spans(candidate, 8))
      for (const Json& placed : clips) {
        const double end =
            placed["at"].get<double>() + placed["out"].get<double>() - placed["in"].get<double>();
        if (span.start > 0 && end != span.start && std::abs(end - span.start) < 1e-9)
          document = candidate;
      }
  }
  const std::string id = document.at("id").get<std::string>();
  write_json_atomic(project_dir(id) / "project.json", document);

  const std::vector<double> expected =
      window_rms(samples(export_with(id, ExportGraphRun::SingleGraph, "single.mp4")));
  const std::vector<double> actual =
      window_rms(samples(export_with(id, ExportGraphRun::Spans, "spans.mp4")));
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t w = 0; w < expected.size(); ++w) {
    SCOPED_TRACE("half second " + std::to_string(w));
    EXPECT_NEAR(actual[w], expected[w], 0.01 + 0.02 * expected[w]);
  }
}

} // namespace
} // namespace vantory
