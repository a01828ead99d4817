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
#include "store/timeline.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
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
Json video_track(const std::string& id) {
  return Json{{"id", id}, {"name", id}, {"kind", "video"}, {"enabled", true}, {"muted", false}};
}

// A project named `name` of `assets` whose 160×120 timeline at 30 fps holds `tracks` and `clips`.
Json small_project(const std::string& name, Json assets, Json tracks, Json clips) {
  Json document = new_project(name);
  document["assets"] = std::move(assets);
  Json& timeline = document["timeline"];
  timeline["width"] = 160;
  timeline["height"] = 120;
  timeline["fps"] = 30;
  timeline["tracks"] = std::move(tracks);
  timeline["clips"] = std::move(clips);
  return document;
}

// Stores `document` as its project's file and returns its id.
std::string store_project(const Json& document) {
  const std::string id = document.at("id").get<std::string>();
  write_json_atomic(project_dir(id) / "project.json", document);
  return id;
}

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
    set_export_picture(ExportPicture::Joined);
    set_caption_overlay_renderer({});
  }

  // Caption frames as the caption renderer lays them out for a 160×120 timeline whose captions
  // run from 1.25 s to 4.6 s and on to 8.15 s: an ffconcat list of still pictures with the time
  // each one stays.
  void install_caption_frames() {
    const fs::path pictures = home / "caption-pictures";
    fs::create_directories(pictures);
    run_ffmpeg({"-v", "error", "-f", "lavfi", "-i", "color=c=black@0:s=160x120,format=rgba",
                "-frames:v", "1", (pictures / "clear.png").native()});
    run_ffmpeg({"-v", "error", "-f", "lavfi", "-i", "color=c=red@0.6:s=160x40,format=rgba", "-vf",
                "pad=160:120:0:80:color=black@0", "-frames:v", "1",
                (pictures / "one.png").native()});
    run_ffmpeg({"-v", "error", "-f", "lavfi", "-i", "color=c=blue@0.6:s=160x40,format=rgba", "-vf",
                "pad=160:120:0:0:color=black@0", "-frames:v", "1",
                (pictures / "two.png").native()});
    set_caption_overlay_renderer([pictures](const Json&, const fs::path& folder, std::stop_token) {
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
  }

  // Exports the project with `run` and `picture` and returns the file.
  fs::path export_with(const std::string& id, ExportGraphRun run, const std::string& name,
                       ExportPicture picture = ExportPicture::Joined) {
    set_export_graph_run(run);
    set_export_picture(picture);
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
  // Every other piece is placed two pixels off the centre, so that it is laid over the joined
  // picture from an input of its own and the graph opens enough inputs to be cut.
  for (int k = 0; k < kClips; ++k) {
    clips.push_back(clip("c" + std::to_string(k), asset, "v1", k * kClipSeconds,
                         std::fmod(k * 3.7, 11.0), kClipSeconds));
    if (k % 2 == 1)
      clips.back()["x"] = 2.0 / 160;
  }
  Json overlay = clip("over", asset, "v2", 1.9, 4.0, 5.2);
  overlay["scale"] = 0.5;
  overlay["x"] = 0.2;
  overlay["fadeIn"] = 0.4;
  overlay["fadeOut"] = 0.6;
  overlay["gain"] = 0.5;
  clips.push_back(overlay);

  Json document = small_project("Spans", Json::array({asset}),
                                Json::array({video_track("v1"), video_track("v2")}), clips);
  document["timeline"]["captions"] =
      Json::array({Json{{"id", "k1"}, {"start", 1.25}, {"end", 4.6}, {"text", "one"}},
                   Json{{"id", "k2"}, {"start", 4.6}, {"end", 8.15}, {"text", "two"}}});
  const std::string id = store_project(document);

  const std::vector<ExportSpan> spans = plan_export_spans(document, 8);
  ASSERT_GT(spans.size(), 2u) << "the timeline must be cut for the comparison to mean anything";

  install_caption_frames();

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
    // Placed two pixels off the centre, each piece has an input of its own, as many inputs as
    // need spans.
    for (const testing::CutPiece& piece : testing::silence_cut_pieces(random, 14, 300, kFps)) {
      clips.push_back(clip("p" + std::to_string(clips.size()), asset, "v1", piece.at, piece.in,
                           piece.out - piece.in));
      clips.back()["x"] = 2.0 / 160;
    }
    Json candidate =
        small_project("Cut", Json::array({asset}), Json::array({video_track("v1")}), clips);
    for (const ExportSpan& span : plan_export_spans(candidate, 8))
      for (const Json& placed : clips) {
        const double end =
            placed["at"].get<double>() + placed["out"].get<double>() - placed["in"].get<double>();
        if (span.start > 0 && end != span.start && std::abs(end - span.start) < 1e-9)
          document = candidate;
      }
  }
  const std::string id = store_project(document);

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

// A source of the test picture with a tone, `seconds` long at 30 fps, with a key frame every half
// second; its asset as the import reads it.
Json make_source(const fs::path& path, const std::string& picture, int frequency, double seconds) {
  run_ffmpeg({"-v",
              "error",
              "-f",
              "lavfi",
              "-i",
              picture + ":rate=30:duration=" + std::to_string(seconds),
              "-f",
              "lavfi",
              "-i",
              "sine=frequency=" + std::to_string(frequency) +
                  ":sample_rate=48000:duration=" + std::to_string(seconds),
              "-c:v",
              "libx264",
              "-pix_fmt",
              "yuv420p",
              "-g",
              "15",
              "-c:a",
              "aac",
              "-y",
              path.native()});
  return probe_media_asset(path);
}

// The joined picture shows what the canvas shows, frame by frame, and the sound is the same, for
// layouts that are joined throughout and layouts that lay clips over the joined picture: placed,
// scaled and faded clips, and a full-frame clip on an upper track over part of the others.
TEST_F(SpanExport, TheJoinedPictureShowsWhatTheCanvasShows) {
  const Json talk = make_source(home / "talk.mp4", "testsrc=size=160x120", 330, 12);
  // Another shape's worth of pixels: twice the canvas's size, scaled down when joined.
  const Json broll = make_source(home / "broll.mp4", "testsrc2=size=320x240", 550, 6);
  install_caption_frames();

  struct Layout {
    const char* name;
    Json tracks;
    Json clips;
    bool joined_throughout;
  };
  std::vector<Layout> layouts;
  {
    Json clips =
        Json::array({clip("a", talk, "v1", 0, 2, 1.5), clip("b", talk, "v1", 1.5, 5, 1),
                     clip("c", broll, "v1", 3, 1, 1.5), clip("d", talk, "v1", 4.5, 0.3, 1)});
    layouts.push_back({"pieces, a gap, a scaled source and a piece back in the source",
                       Json::array({video_track("v1")}), clips, true});
  }
  {
    Json over = clip("over", talk, "v2", 1, 8, 3);
    over["scale"] = 0.5;
    over["x"] = 0.2;
    over["fadeIn"] = 0.4;
    over["fadeOut"] = 0.6;
    over["gain"] = 0.5;
    Json clips =
        Json::array({clip("a", talk, "v1", 0, 0, 4), clip("b", talk, "v1", 4, 6, 2), over});
    layouts.push_back({"a placed, scaled, faded clip over joined pieces",
                       Json::array({video_track("v1"), video_track("v2")}), clips, false});
  }
  {
    Json small = clip("small", broll, "v2", 1, 0, 3);
    small["scale"] = 0.5;
    small["y"] = -0.2;
    Json clips =
        Json::array({clip("a", talk, "v1", 0, 1, 5), small, clip("cut", broll, "v3", 2, 3, 1)});
    layouts.push_back({"a full-frame clip on an upper track over part of the others",
                       Json::array({video_track("v1"), video_track("v2"), video_track("v3")}),
                       clips, false});
  }
  {
    // A silence cut's pieces, each starting on the frame time the timeline reads (frame × 1/30).
    std::mt19937 random(7);
    Json clips = Json::array();
    long frame = 0;
    for (const testing::CutPiece& piece : testing::silence_cut_pieces(random, 14, 300, kFps)) {
      const long frames = std::lround((piece.out - piece.in) * kFps);
      clips.push_back(clip("p" + std::to_string(clips.size()), talk, "v1",
                           static_cast<double>(frame) * (1 / kFps), piece.in, frames / kFps));
      frame += frames;
    }
    layouts.push_back({"a silence cut", Json::array({video_track("v1")}), clips, true});
  }
  {
    // A silence cut as the tools write it: each piece at the running sum of the lengths before
    // it, so that starts lie a rounding error before or after the frame times they stand for.
    std::mt19937 random(11);
    Json clips = Json::array();
    for (const testing::CutPiece& piece : testing::silence_cut_pieces(random, 20, 300, kFps))
      clips.push_back(clip("r" + std::to_string(clips.size()), talk, "v1", piece.at, piece.in,
                           piece.out - piece.in));
    layouts.push_back(
        {"a silence cut at running sums", Json::array({video_track("v1")}), clips, true});
  }

  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    Json document =
        small_project("Joined", Json::array({talk, broll}), layout.tracks, layout.clips);
    document["timeline"]["captions"] =
        Json::array({Json{{"id", "k1"}, {"start", 1.25}, {"end", 4.6}, {"text", "one"}},
                     Json{{"id", "k2"}, {"start", 4.6}, {"end", 8.15}, {"text", "two"}}});
    const std::string id = store_project(document);

    // The layout takes the path it is meant to.
    const std::vector<std::string> args =
        build_export_graph(document, "libx264", home / "x.mp4", std::nullopt);
    const std::string graph = *(std::find(args.begin(), args.end(), "-filter_complex") + 1);
    EXPECT_EQ(graph.find("overlay=x=") == std::string::npos, layout.joined_throughout) << graph;
    EXPECT_EQ(graph.find("rgba"), std::string::npos) << graph;

    const std::string name = "layout-" + std::to_string(&layout - layouts.data());
    const fs::path canvas =
        export_with(id, ExportGraphRun::SingleGraph, name + "-canvas.mp4", ExportPicture::Canvas);
    const fs::path joined = export_with(id, ExportGraphRun::Spans, name + "-joined.mp4");

    const std::map<int, double> psnr = frame_psnr(canvas, joined, home / (name + ".psnr"));
    const int frames =
        static_cast<int>(std::ceil(timeline_duration(document["timeline"]) * kFps - 1e-6));
    EXPECT_EQ(psnr.size(), static_cast<std::size_t>(frames)) << "frame counts differ";
    for (const auto& [frame, value] : psnr)
      EXPECT_GE(value, 30.0) << "frame " << frame;

    const std::vector<double> expected = window_rms(samples(canvas));
    const std::vector<double> actual = window_rms(samples(joined));
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t w = 0; w < expected.size(); ++w) {
      SCOPED_TRACE("half second " + std::to_string(w));
      EXPECT_NEAR(actual[w], expected[w], 0.01 + 0.02 * expected[w]);
    }
  }
}

// The luma of each frame of `file`'s picture, whose frames are `width`×`height`, averaged.
std::vector<double> frame_brightness(const fs::path& file, int width, int height) {
  testing::RunResult run = run_program(real_ffmpeg(), {"-v", "error", "-i", file.native(), "-f",
                                                       "rawvideo", "-pix_fmt", "gray", "pipe:1"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const std::size_t size = static_cast<std::size_t>(width) * height;
  std::vector<double> brightness;
  for (std::size_t from = 0; from + size <= run.out.size(); from += size) {
    double sum = 0;
    for (std::size_t i = from; i < from + size; ++i)
      sum += static_cast<unsigned char>(run.out[i]);
    brightness.push_back(sum / static_cast<double>(size));
  }
  return brightness;
}

// A silence cut of a hundred and fifty pieces of one source, each a pause after the last, reads
// the source in one run, whose expression of the pictures to keep ffmpeg still reads, and gives
// every frame.
TEST_F(SpanExport, AHundredAndFiftyPiecesOfOneSourceExportInOneRun) {
  const Json talk = make_source(home / "talk.mp4", "testsrc=size=160x120", 330, 21);
  // Two frames shown, two left out.
  Json clips = Json::array();
  for (int k = 0; k < 150; ++k)
    clips.push_back(
        clip("p" + std::to_string(k), talk, "v1", k * (2 / kFps), k * (4 / kFps), 2 / kFps));
  const Json document =
      small_project("Pieces", Json::array({talk}), Json::array({video_track("v1")}), clips);
  const std::string id = store_project(document);
  ASSERT_EQ(plan_export_spans(document, 8).size(), 1u) << "the pieces must share one input";

  const std::vector<double> brightness =
      frame_brightness(export_with(id, ExportGraphRun::Spans, "pieces.mp4"), 160, 120);
  EXPECT_EQ(brightness.size(), 300u);
  for (std::size_t frame = 0; frame < brightness.size(); ++frame)
    EXPECT_GT(brightness[frame], 40.0) << "frame " << frame;
}

// Clip times written as running sums put a clip's end, and so the next one's start, a rounding
// error past a frame time; the clip is shown on that frame too, with its last picture, in the
// canvas picture as in the joined one, never the black below it.
TEST_F(SpanExport, AClipEndingARoundingErrorPastAFrameShowsItsPictureThere) {
  const Json talk = make_source(home / "talk.mp4", "testsrc=size=160x120", 330, 12);
  // 28 frames, then 45 more: the second clip ends at 0.9333333333333333 + 1.5, just past the
  // 73rd frame's time.
  const double first = 0.9333333333333333;
  const double second = 1.5;
  const double end = first + second;
  ASSERT_LT(73 * (1 / kFps), end) << "the second clip must end past a frame time";
  const std::string id = store_project(small_project(
      "Rounding", Json::array({talk}), Json::array({video_track("v1")}),
      Json::array({clip("a", talk, "v1", 0, 6, first), clip("b", talk, "v1", first, 1, second),
                   clip("c", talk, "v1", end, 8, 1)})));

  for (ExportPicture picture : {ExportPicture::Canvas, ExportPicture::Joined}) {
    const bool canvas = picture == ExportPicture::Canvas;
    SCOPED_TRACE(canvas ? "canvas" : "joined");
    const fs::path file =
        export_with(id, ExportGraphRun::SingleGraph, canvas ? "canvas.mp4" : "joined.mp4", picture);
    const std::vector<double> brightness = frame_brightness(file, 160, 120);
    ASSERT_GT(brightness.size(), 73u);
    // The test picture is nowhere near black; black is 16 at most.
    for (std::size_t frame = 0; frame < brightness.size(); ++frame)
      EXPECT_GT(brightness[frame], 40.0) << "frame " << frame;
  }
}

// The colour of each frame of `file` at the pixels `points`, as the nearest of `colours`' RGB
// values: frame → one colour index per point.
std::vector<std::vector<std::size_t>>
frame_colours(const fs::path& file, int width, const std::vector<std::pair<int, int>>& points,
              const std::vector<std::array<int, 3>>& colours) {
  testing::RunResult run = run_program(real_ffmpeg(), {"-v", "error", "-i", file.native(), "-f",
                                                       "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const std::size_t size = static_cast<std::size_t>(width) * 120 * 3;
  std::vector<std::vector<std::size_t>> frames;
  for (std::size_t from = 0; from + size <= run.out.size(); from += size) {
    std::vector<std::size_t> seen;
    for (auto [x, y] : points) {
      const std::size_t pixel = from + (static_cast<std::size_t>(y) * width + x) * 3;
      std::size_t nearest = 0;
      int best = std::numeric_limits<int>::max();
      for (std::size_t c = 0; c < colours.size(); ++c) {
        int distance = 0;
        for (int k = 0; k < 3; ++k) {
          const int value = static_cast<unsigned char>(run.out[pixel + k]);
          distance += (value - colours[c][k]) * (value - colours[c][k]);
        }
        if (distance < best) {
          best = distance;
          nearest = c;
        }
      }
      seen.push_back(nearest);
    }
    frames.push_back(std::move(seen));
  }
  return frames;
}

// Laid-over clips whose starts and ends lie a rounding error before or after frame times, or
// exactly on them, and one whose source has no picture for its last second: through the joined
// picture, the canvas and spans, each shows on exactly the frames from the first at or after its
// start to the last before its end, with its last picture held to its end, and on no other.
TEST_F(SpanExport, LaidOverClipsShowOnExactlyTheirFrames) {
  const Json grey = make_source(home / "grey.mp4", "color=c=gray:s=160x120", 220, 4);
  struct Over {
    const char* name;
    const char* colour;
    std::array<int, 3> rgb;
    double at;
    double end;
    double x;
    double y;
    std::uint64_t first_frame;
    std::uint64_t end_frame;
  };
  const std::vector<Over> overs{
      {"starts and ends a rounding error after frame times",
       "red",
       {255, 0, 0},
       0.1 + 0.2,
       0.1 + 0.2 + 0.6,
       -0.25,
       -0.25,
       9,
       27},
      {"starts and ends a rounding error before frame times",
       "lime",
       {0, 255, 0},
       std::nextafter(1.0, 0.0),
       5.8 + 1.1999999999999993 - 5,
       0.25,
       -0.25,
       30,
       60},
      {"starts and ends on frame times", "blue", {0, 0, 255}, 2.0, 3.0, -0.25, 0.25, 60, 90},
      {"starts before and ends after a frame time",
       "cyan",
       {0, 255, 255},
       std::nextafter(3.2, 0.0),
       std::nextafter(3.7, 4.0),
       0,
       0,
       96,
       111},
      {"its source's picture ends a second early",
       "yellow",
       {255, 255, 0},
       0.5,
       2.5,
       0.25,
       0.25,
       15,
       75},
  };
  ASSERT_LT(overs[1].end, 2.0) << "the end must lie a rounding error before a frame time";

  Json assets = Json::array({grey});
  Json clips = Json::array({clip("ground", grey, "v1", 0, 0, 4)});
  Json tracks = Json::array({video_track("v1")});
  for (const Over& over : overs) {
    const fs::path path = home / (std::string(over.colour) + ".mp4");
    const double length = over.end - over.at;
    // The yellow source's picture stops a second before its sound does.
    const double picture = over.colour == std::string("yellow") ? length - 1 : length + 0.5;
    run_ffmpeg({"-v", "error", "-f", "lavfi", "-i",
                std::string("color=c=") + over.colour +
                    ":s=160x120:rate=30:duration=" + std::to_string(picture),
                "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(length + 0.5),
                "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-y", path.native()});
    Json asset = probe_media_asset(path);
    // Each on a track of its own, as some overlap in time.
    const std::string track = "over-" + std::string(over.colour);
    tracks.push_back(video_track(track));
    Json laid = clip(over.colour, asset, track, over.at, 0, length);
    laid["scale"] = 0.4;
    laid["x"] = over.x;
    laid["y"] = over.y;
    assets.push_back(std::move(asset));
    clips.push_back(std::move(laid));
  }
  const Json document = small_project("Edges", assets, tracks, clips);
  const Json& timeline = document["timeline"];
  const std::string id = store_project(document);

  for (const Over& over : overs) {
    SCOPED_TRACE(over.name);
    EXPECT_EQ(covered_frames(over.at, over.end, kFps),
              (FrameRange{over.first_frame, over.end_frame}));
  }

  // Each clip's box centre, and the canvas's centre for the one in the middle.
  std::vector<std::pair<int, int>> points;
  std::vector<std::array<int, 3>> colours{{128, 128, 128}};
  for (const Over& over : overs) {
    points.emplace_back(static_cast<int>(80 + 160 * over.x), static_cast<int>(60 + 120 * over.y));
    colours.push_back(over.rgb);
  }

  // Spans of at most two inputs each, rendered and joined as an export runs them.
  auto export_in_spans = [&](const std::string& name) {
    const std::vector<ExportSpan> spans = plan_export_spans(document, 2);
    EXPECT_GT(spans.size(), 3u);
    const PictureEnds ends = span_picture_ends(document, spans);
    std::vector<std::string> files;
    for (std::size_t k = 0; k < spans.size(); ++k) {
      files.push_back(name + "-" + std::to_string(k) + ".mov");
      run_ffmpeg(build_span_graph(document, "libx264", spans[k], home / files.back(), std::nullopt,
                                  ExportPicture::Joined, ends));
    }
    write_file(home / (name + ".ffconcat"), span_list_text(spans, files));
    const fs::path joined = home / (name + ".mp4");
    run_ffmpeg(build_span_join(home / (name + ".ffconcat"), timeline_duration(timeline), joined));
    return joined;
  };
  struct Path {
    const char* name;
    std::function<fs::path()> run;
  };
  const std::vector<Path> paths{
      {"joined", [&] { return export_with(id, ExportGraphRun::SingleGraph, "joined.mp4"); }},
      {"canvas",
       [&] {
         return export_with(id, ExportGraphRun::SingleGraph, "canvas.mp4", ExportPicture::Canvas);
       }},
      {"joined spans", [&] { return export_in_spans("spans"); }},
  };
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    const std::vector<std::vector<std::size_t>> frames =
        frame_colours(path.run(), 160, points, colours);
    ASSERT_EQ(frames.size(), 120u);
    for (std::size_t frame = 0; frame < frames.size(); ++frame) {
      for (std::size_t c = 0; c < overs.size(); ++c) {
        const bool covered = frame >= overs[c].first_frame && frame < overs[c].end_frame;
        EXPECT_EQ(frames[frame][c], covered ? c + 1 : 0)
            << "frame " << frame << ", " << overs[c].colour << ": " << overs[c].name;
      }
    }
  }
}

// A full-frame clip whose source's picture stops two seconds before its sound and before the
// clip's end: the joined picture and the canvas hold its last picture to the clip's end, and the
// clip after it starts on its own first frame, in time with the sound.
TEST_F(SpanExport, AJoinedClipHoldsItsLastPictureWhereItsSourcesPictureEnds) {
  const Json grey = make_source(home / "grey.mp4", "color=c=gray:s=160x120", 220, 4);
  const fs::path path = home / "red.mp4";
  run_ffmpeg({"-v", "error", "-f", "lavfi", "-i", "color=c=red:s=160x120:rate=30:duration=1", "-f",
              "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=5", "-c:v", "libx264",
              "-pix_fmt", "yuv420p", "-c:a", "aac", "-y", path.native()});
  const Json red = probe_media_asset(path);
  const std::string id = store_project(small_project(
      "Held", Json::array({grey, red}), Json::array({video_track("v1")}),
      Json::array({clip("red", red, "v1", 0, 0, 3), clip("grey", grey, "v1", 3, 0, 1)})));

  for (ExportPicture picture : {ExportPicture::Joined, ExportPicture::Canvas}) {
    SCOPED_TRACE(picture == ExportPicture::Joined ? "joined" : "canvas");
    const auto frames = frame_colours(
        export_with(id, ExportGraphRun::SingleGraph,
                    picture == ExportPicture::Joined ? "joined.mp4" : "canvas.mp4", picture),
        160, {{80, 60}}, {{0, 0, 0}, {255, 0, 0}, {128, 128, 128}});
    ASSERT_EQ(frames.size(), 120u);
    for (std::size_t frame = 0; frame < frames.size(); ++frame)
      EXPECT_EQ(frames[frame][0], frame < 90 ? 1u : 2u) << "frame " << frame;
  }
}

} // namespace
} // namespace vantory
