/*
 * Runs video exports from a stored project to a finished MP4 and checks the file, the job record,
 * the progress events and what is left on disk. A typical test builds asset records, joins them
 * with tracks and clips into a project on disk, calls export_video with the project's id, then
 * polls the job's JSON record until its status leaves "running". The export goes on in the
 * background after that call returns, so a test has to wait for the job before it looks at folders
 * or events. The event sink and the two renderers are process-wide hooks that the fixture clears
 * after each test. The cropping and placement tests call their functions directly, without a job,
 * and compare the error messages.
 */
#include "media/export.h"

#include "common/media_fixture.h"
#include "common/test_support.h"
#include "media/job_runtime.h"
#include "media/jobs.h"
#include "media/probe.h"
#include "media/process_table.h"
#include "platform/data_dir.h"
#include "store/project.h"
#include "support/error.h"
#include "support/events.h"
#include "support/json_file.h"
#include "support/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using ::testing::HasSubstr;
using testing::names_in;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::test_media;
using testing::wait_until;
using testing::write_file;

// The id doubles as the name, so one string identifies a track in a test. The defaults give a
// track that is enabled and audible.
Json track(const std::string& id, const std::string& kind, bool enabled = true,
           bool muted = false) {
  return Json{{"id", id}, {"name", id}, {"kind", kind}, {"enabled", enabled}, {"muted", muted}};
}

// `at` is the start on the timeline, while `in` and `out` bound the stretch taken from the source,
// all in seconds. The clip therefore covers `at` to `at + (out - in)`: at 0.5 with in 0 and out
// 0.9 it runs from 0.5 to 1.4.
Json clip(const std::string& id, const Json& asset, const std::string& track_id, double at,
          double in, double out) {
  Json record = Json::object();
  record["id"] = id;
  record["label"] = id;
  record["assetId"] = asset.at("id");
  record["trackId"] = track_id;
  record["at"] = at;
  record["in"] = in;
  record["out"] = out;
  record["enabled"] = true;
  record["gain"] = 1;
  record["x"] = 0;
  record["y"] = 0;
  record["scale"] = 1;
  return record;
}

// The frame rate is fixed at 30, so one frame lasts 1/30 s. The duration tolerances in the tests
// are built on that figure.
Json timeline(std::uint64_t width, std::uint64_t height, Json tracks, Json clips) {
  Json record = Json::object();
  record["width"] = width;
  record["height"] = height;
  record["fps"] = std::uint64_t{30};
  record["tracks"] = std::move(tracks);
  record["clips"] = std::move(clips);
  record["captions"] = Json::array();
  return record;
}

// What ffprobe says about a file: {"streams": [...], "format": {...}}.
Json probe(const fs::path& file) {
  // ffprobe is looked up in the folder of the real ffmpeg, so the two have to be installed side by
  // side.
  auto run = testing::run_program(
      testing::real_ffmpeg().parent_path() / "ffprobe",
      {"-v", "error", "-show_streams", "-show_format", "-of", "json", file.string()});
  // A failed run is only recorded here: an ASSERT would need a function returning void. The text
  // is parsed in either case, and ffprobe's own error output goes into the failure message.
  EXPECT_EQ(run.exit_status, 0) << run.err;
  return parse_json(run.out);
}

// ffprobe prints durations as JSON strings such as "1.400000", so the value is read as text and
// then converted.
double probed_seconds(const Json& record) {
  return std::stod(record.at("duration").get<std::string>());
}

// A data folder of its own, a folder to export into, a sink that records every "job-progress",
// and copies of the tiny test media inside the temporary folder (so hard links to them work).
class Export : public ::testing::Test {
protected:
  // Declared before the environment variable that points at it. Members are constructed in this
  // order and destroyed in reverse, so the folder exists before the variable names it and outlives
  // the variable's scope.
  TempDir home;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};
  TempDir place;
  std::mutex mutex; // guards progress_events
  std::vector<Json> progress_events;

  // The members are already constructed when this runs, so the data folders are created under the
  // temporary home and not under the user's own.
  void SetUp() override {
    ensure_data_dirs();
    // The sink captures this fixture, which is why TearDown has to take it out before the fixture
    // is destroyed.
    set_ui_event_sink([this](std::string_view name, const Json& payload) {
      if (name != "job-progress")
        return;
      std::lock_guard lock(mutex);
      progress_events.push_back(payload);
    });
  }
  // Waiting comes first, because a job still running could call the sink while it is being
  // removed. The hooks are emptied afterwards so that the next test starts with no renderer
  // installed, which the tests of a renderer that is not installed depend on.
  void TearDown() override {
    EXPECT_TRUE(wait_for_jobs(std::chrono::milliseconds(60'000)));
    set_ui_event_sink(nullptr);
    set_caption_overlay_renderer({});
    set_graphic_frames_renderer({});
    // No job may leave a child process registered, whether it finished, failed or was cancelled.
    EXPECT_EQ(lock_media_processes().size(), 0u);
  }

  // Returns a copy made under the lock, so a test can walk through the events without holding the
  // mutex while more arrive.
  std::vector<Json> events() {
    std::lock_guard lock(mutex);
    return progress_events;
  }

  // The asset record of a copy of the test medium `name` placed at `place/media/<name>`.
  Json asset(const std::string& name) {
    fs::create_directories(place / "media");
    fs::path copy = place / "media" / name;
    // A second call with the same name within one test keeps the existing copy and probes it
    // again, so both records describe the same file.
    if (!fs::exists(copy))
      fs::copy_file(test_media(name), copy);
    return probe_media_asset(copy);
  }

  // A stored project with these assets and this timeline.
  Json project(Json assets, Json timeline_value) {
    // The document is written straight to project.json under its new id, which is all export_video
    // is given to find it. The returned value equals what was stored, so a test can later compare
    // the two.
    Json document = new_project("Export");
    document["assets"] = std::move(assets);
    document["timeline"] = std::move(timeline_value);
    write_json_atomic(project_dir(document.at("id").get<std::string>()) / "project.json", document);
    return document;
  }

  // A project of one still picture shown for `seconds` on a small canvas.
  Json still_project(double seconds) {
    // A still picture has no length of its own, so one small file can fill a clip of 0.2 s or of
    // 60 s.
    Json still = asset("still.png");
    return project(Json::array({still}),
                   timeline(160, 120, Json::array({track("v1", "video")}),
                            Json::array({clip("c1", still, "v1", 0, 0, seconds)})));
  }

  static std::string id_of(const Json& document) { return document.at("id").get<std::string>(); }

  // Reads the record from disk on each call, so repeated calls follow what the job has saved so
  // far.
  Json record_of(const Json& job) { return read_json_file(job_path(id_of(job))); }

  // The job's record once it is no longer running, and its last "job-progress" sent (the event
  // follows the write).
  Json finished(const Json& job) {
    // `record` keeps the last state read, so after a timeout the caller still gets the unfinished
    // record and its own status check fails with it. The second wait lets the job end completely,
    // so leftovers can be checked right after this returns.
    Json record;
    EXPECT_TRUE(wait_until([&] {
      record = record_of(job);
      return record.at("status") != "running";
    })) << "the export did not end";
    EXPECT_TRUE(wait_for_jobs(std::chrono::milliseconds(60'000)));
    return record;
  }

  // The export gives its unfinished output a name starting with ".vantory-" in the target's
  // folder. An empty result after a job means that file was either moved into place or deleted.
  std::vector<std::string> temporary_files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const std::string& name : names_in(folder))
      if (name.starts_with(".vantory-"))
        names.push_back(name);
    return names;
  }

  // What the export left in the project's folder under `prefix`: "captions-" for the caption
  // frames, "export-" for the parts of a spanned export.
  std::vector<std::string> project_folders(const Json& document, std::string_view prefix) {
    std::vector<std::string> names;
    for (const std::string& name : names_in(project_dir(id_of(document))))
      if (name.starts_with(prefix))
        names.push_back(name);
    return names;
  }
  std::vector<std::string> caption_folders(const Json& document) {
    return project_folders(document, "captions-");
  }

  // The tests of refused exports use this to show that the error came before a job was recorded.
  bool has_job_records() {
    for (const std::string& name : names_in(jobs_dir()))
      if (name.ends_with(".json"))
        return true;
    return false;
  }
};

// `base` covers 0 to 0.9 s and `inset` covers 0.5 to 0.5 + 0.9 = 1.4 s, so the file has to last
// 1.4 s. The music clip lies on a muted track and ends at 0.9, so it cannot stretch the result.
TEST_F(Export, TwoTracksAndAMutedTrackBecomeOneH264AacFile) {
  Json talk = asset("talk.mp4");
  Json tone = asset("tone.wav");
  Json document = project(Json::array({talk, tone}),
                          timeline(320, 240,
                                   Json::array({track("v1", "video"), track("v2", "video"),
                                                track("a1", "audio", true, true)}),
                                   Json::array({clip("base", talk, "v1", 0, 0, 0.9),
                                                [&] {
                                                  // Built by a lambda called on the spot, because
                                                  // clip() sets scale to 1 and x to 0 and this clip
                                                  // needs other values.
                                                  Json inset =
                                                      clip("inset", talk, "v2", 0.5, 0, 0.9);
                                                  inset["scale"] = 0.5;
                                                  inset["x"] = 0.25;
                                                  return inset;
                                                }(),
                                                clip("music", tone, "a1", 0, 0, 0.9)})));
  fs::path target = place / "out.mp4";

  Json job = export_video(id_of(document), std::nullopt, target.string(), ReplaceExisting::No);
  EXPECT_EQ(job.at("status"), "running");
  EXPECT_EQ(job.at("kind"), "export");
  EXPECT_EQ(job.at("output"), target.string());

  Json record = finished(job);
  ASSERT_EQ(record.at("status"), "done") << record.dump();
  // The type is checked separately because a JSON comparison with 1 would also accept 1.0, and the
  // finished record has to hold an integer.
  EXPECT_TRUE(record.at("progress").is_number_integer());
  EXPECT_EQ(record.at("progress"), 1);
  EXPECT_EQ(record.at("message"), "正在导出视频");
  EXPECT_FALSE(record.contains("error"));

  // The progress the interface saw: 0 when the command starts, rising, 1 at the end.
  std::vector<double> seen;
  // Events of other jobs are skipped, as are those whose progress is not a number, for which
  // get<double> would throw.
  for (const Json& event : events())
    if (event.at("id") == job.at("id") && event.at("progress").is_number())
      seen.push_back(event.at("progress").get<double>());
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  Json report = probe(target);
  std::vector<std::string> codecs;
  for (const Json& stream : report.at("streams"))
    codecs.push_back(stream.at("codec_name").get<std::string>());
  EXPECT_THAT(codecs, ::testing::UnorderedElementsAre("h264", "aac"));
  const double frame = 1.0 / 30;
  // The length may be off by one frame plus a millisecond for rounding, so about 1.366 to 1.434 s
  // passes.
  EXPECT_NEAR(probed_seconds(report.at("format")), 1.4, frame + 0.001);
  for (const Json& stream : report.at("streams"))
    EXPECT_NEAR(probed_seconds(stream), 1.4, frame + 0.001) << stream.at("codec_name");
  EXPECT_EQ(report.at("streams").at(0).at("width"), 320);

  EXPECT_TRUE(temporary_files(place.path()).empty());
  EXPECT_TRUE(caption_folders(document).empty());
}

TEST_F(Export, TheJobWritesThroughTheCanonicalFolderAndKeepsTheGivenOutputText) {
  Json document = still_project(0.2);
  fs::create_directories(place / "real");
  fs::create_symlink(place / "real", place / "linked");
  // `linked` points to `real`, so the path goes into `real`, up to `place` and into `real` again.
  // The file has to land in `real`, while the record keeps this exact text instead of the resolved
  // path.
  std::string given = (place / "linked" / ".." / "linked" / "out.mp4").string();

  Json job = export_video(id_of(document), std::nullopt, given, ReplaceExisting::No);
  Json record = finished(job);
  ASSERT_EQ(record.at("status"), "done") << record.dump();
  EXPECT_EQ(record.at("output"), given);
  EXPECT_TRUE(fs::is_regular_file(place / "real" / "out.mp4"));
  EXPECT_TRUE(temporary_files(place / "real").empty());
}

TEST_F(Export, CancellingMidExportKillsFfmpegAndLeavesTheTargetAlone) {
  // Far more picture than any machine encodes before the cancel arrives.
  Json still = asset("still.png");
  Json document =
      project(Json::array({still}), timeline(1920, 1080, Json::array({track("v1", "video")}),
                                             Json::array({clip("c1", still, "v1", 0, 0, 600)})));
  fs::path target = place / "kept.mp4";
  // Replacing is allowed in this export, so the old content can survive only if the cancelled job
  // never puts its own output in place.
  write_file(target, "the user's earlier export");

  Json job = export_video(id_of(document), std::nullopt, target.string(), ReplaceExisting::Yes);
  std::string id = id_of(job);

  pid_t ffmpeg = 0;
  // Waits for both a registered process and progress above 0, so that the cancel hits an encoder
  // at work and not the preparation before it. The type test comes before the comparison because
  // progress need not be a number yet.
  ASSERT_TRUE(wait_until([&] {
    auto pid = lock_media_processes().pid_of(id);
    ffmpeg = pid.value_or(0);
    Json record = record_of(job);
    return ffmpeg != 0 && record.at("progress").is_number() && record.at("progress") > 0;
  })) << "ffmpeg never reported progress";
  ASSERT_EQ(temporary_files(place.path()).size(), 1u) << "ffmpeg writes beside the target";

  cancel_job(id);
  Json record = finished(job);
  EXPECT_EQ(record.at("status"), "cancelled");
  EXPECT_EQ(record.at("error"), "任务已取消");
  EXPECT_TRUE(record.at("progress") < 1);

  // Signal 0 delivers nothing and only asks whether the process exists. ESRCH means it is gone and
  // also reaped, since a zombie would still be found.
  EXPECT_TRUE(wait_until([&] { return ::kill(ffmpeg, 0) != 0 && errno == ESRCH; }))
      << "ffmpeg still runs";
  EXPECT_FALSE(lock_media_processes().pid_of(id));
  EXPECT_EQ(read_file(target), "the user's earlier export");
  EXPECT_TRUE(temporary_files(place.path()).empty());
  // The marker that asks for the cancel must be removed with the job.
  EXPECT_FALSE(fs::exists(job_cancel_marker_path(id)));
}

TEST_F(Export, AFailedRunLeavesNoTemporaryOutput) {
  Json document = still_project(0.2);
  testing::CountingFfmpeg ffmpeg(testing::CountingFfmpeg::Mode::FailWithPartialOutput);
  Json job = export_video(id_of(document), std::nullopt, (place / "out.mp4").string(),
                          ReplaceExisting::No);
  Json record = finished(job);
  EXPECT_EQ(record.at("status"), "error");
  EXPECT_THAT(record.at("error").get<std::string>(), HasSubstr("simulated failure"));
  // The `media` folder with the copied picture is the only entry allowed, which rules out both a
  // finished out.mp4 and the partial file written by the failing run.
  EXPECT_EQ(names_in(place.path()), std::vector<std::string>{"media"});
}

// A timeline of more clips than one graph decodes at once, exported in spans: the job keeps its
// record, progress and clean-up as a single graph's.
Json many_clips(const Json& source, int count, double seconds) {
  Json clips = Json::array();
  // The clips follow each other without a gap, and their start in the source cycles through 0, 0.2
  // and 0.4. With `seconds` at 0.3, clip 4 sits at 1.2 and plays 0.2 to 0.5, and 20 clips make 20
  // * 0.3 = 6 s.
  for (int k = 0; k < count; ++k)
    clips.push_back(clip("c" + std::to_string(k), source, "v1", k * seconds, (k % 3) * 0.2,
                         (k % 3) * 0.2 + seconds));
  return clips;
}

TEST_F(Export, SpannedExportsReportRisingProgressAndLeaveNoParts) {
  Json talk = asset("talk.mp4");
  Json document =
      project(Json::array({talk}),
              timeline(320, 240, Json::array({track("v1", "video")}), many_clips(talk, 20, 0.3)));
  fs::path target = place / "long.mp4";
  Json job = export_video(id_of(document), std::nullopt, target.string(), ReplaceExisting::No);
  Json record = finished(job);
  ASSERT_EQ(record.at("status"), "done") << record.dump();
  EXPECT_EQ(record.at("progress"), 1);

  std::vector<double> seen;
  for (const Json& event : events())
    if (event.at("id") == job.at("id") && event.at("progress").is_number())
      seen.push_back(event.at("progress").get<double>());
  // One value more than the single-graph test asks for: there has to be at least one report
  // between the start and the end. The sorted check then shows that moving from one span to the
  // next does not set progress back.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 1.0);

  Json report = probe(target);
  EXPECT_NEAR(probed_seconds(report.at("format")), 6, 1.0 / 30 + 0.001);
  // The bound for a stream is about 63 ms where the container's is about 34 ms, because an AAC
  // stream ends on a whole packet and not on a picture frame.
  for (const Json& stream : report.at("streams"))
    EXPECT_NEAR(probed_seconds(stream), 6, 1.0 / 30 + 0.03) << stream.at("codec_name");
  EXPECT_TRUE(temporary_files(place.path()).empty());
  EXPECT_THAT(project_folders(document, "export-"), ::testing::IsEmpty());
}

TEST_F(Export, CancellingASpannedExportStopsEveryRun) {
  Json still = asset("still.png");
  // Twenty clips of 60 s make 1200 s of full HD picture, so the export is still encoding when the
  // cancel arrives.
  Json document =
      project(Json::array({still}),
              timeline(1920, 1080, Json::array({track("v1", "video")}), many_clips(still, 20, 60)));
  fs::path target = place / "kept.mp4";
  write_file(target, "the user's earlier export");
  Json job = export_video(id_of(document), std::nullopt, target.string(), ReplaceExisting::Yes);
  const std::string id = id_of(job);

  pid_t ffmpeg = 0;
  ASSERT_TRUE(wait_until([&] {
    // This pid belongs to one run of the job. TearDown's check that the process table is empty
    // covers the other runs.
    ffmpeg = lock_media_processes().pid_of(id).value_or(0);
    Json record = record_of(job);
    return ffmpeg != 0 && record.at("progress").is_number() && record.at("progress") > 0;
  })) << "no span reported progress";

  cancel_job(id);
  Json record = finished(job);
  EXPECT_EQ(record.at("status"), "cancelled");
  EXPECT_EQ(record.at("error"), "任务已取消");
  EXPECT_TRUE(wait_until([&] { return ::kill(ffmpeg, 0) != 0 && errno == ESRCH; }));
  EXPECT_EQ(read_file(target), "the user's earlier export");
  EXPECT_TRUE(temporary_files(place.path()).empty());
  EXPECT_THAT(project_folders(document, "export-"), ::testing::IsEmpty());
}

// The error text of a single ffmpeg run has to reach the job record. Two places must be clean
// afterwards: the target's folder and the "export-" folder inside the project.
TEST_F(Export, AFailedSpanFailsTheExportWithItsMessage) {
  Json still = asset("still.png");
  Json document =
      project(Json::array({still}),
              timeline(160, 120, Json::array({track("v1", "video")}), many_clips(still, 20, 0.1)));
  testing::CountingFfmpeg ffmpeg(testing::CountingFfmpeg::Mode::FailWithPartialOutput);
  Json job = export_video(id_of(document), std::nullopt, (place / "out.mp4").string(),
                          ReplaceExisting::No);
  Json record = finished(job);
  EXPECT_EQ(record.at("status"), "error");
  EXPECT_THAT(record.at("error").get<std::string>(), HasSubstr("simulated failure"));
  EXPECT_EQ(names_in(place.path()), std::vector<std::string>{"media"});
  EXPECT_THAT(project_folders(document, "export-"), ::testing::IsEmpty());
}

TEST_F(Export, CropTimelineToRange) {
  Json clips = Json::array();
  auto add_clip = [&](const std::string& id, double at, double in, double out) {
    Json record{{"id", id}, {"at", at}, {"in", in}, {"out", out}, {"enabled", true}};
    clips.push_back(record);
  };
  // The range is 5 to 20. `head` covers 0 to 10 and loses its first 5 s. `tail` covers 18 to 25
  // and loses all after 20. `sliver` has only 20 - 19.97 = 0.03 s inside and is dropped, and
  // `before` ends at -3, outside the range.
  add_clip("head", 0, 0, 10);
  add_clip("tail", 18, 3, 10);
  add_clip("sliver", 19.97, 0, 8);
  add_clip("before", -5, 0, 2);
  Json source = Json::object();
  source["width"] = 1920;
  source["tracks"] = Json::array({track("v1", "video")});
  source["clips"] = clips;
  // `late` keeps only 0.01 s and still stays, since captions have no minimum length like the one
  // that removes the `sliver` clip. `early` ends exactly where the range begins and goes. `broken`
  // has a text as its start and is dropped without an error, whereas a clip with such a value is
  // refused.
  source["captions"] = Json::array({
      Json{{"id", "late"}, {"start", 19.99}, {"end", 21}, {"text", "a"}},
      Json{{"id", "early"}, {"start", 2}, {"end", 5}, {"text", "b"}},
      Json{{"id", "inside"}, {"start", 6}, {"end", 7}, {"text", "c"}},
      Json{{"id", "broken"}, {"start", "6"}, {"end", 7}, {"text", "d"}},
  });

  Json cropped = crop_timeline_to_range(source, 5, 20);
  // Members of the timeline other than clips and captions pass through as they were.
  EXPECT_EQ(cropped.at("width"), 1920);
  EXPECT_TRUE(json_equal(cropped.at("tracks"), source.at("tracks")));

  struct Expected {
    std::string id;
    double at, in, out;
  };
  // Times are moved so that the range starts at 0. `head` begins at 0 with its `in` raised by the
  // 5 s cut away. `tail` moves to 18 - 5 = 13 and keeps 2 s, so its `out` becomes 3 + 2 = 5.
  const std::vector<Expected> expected{{"head", 0, 5, 10}, {"tail", 13, 3, 5}};
  ASSERT_EQ(cropped.at("clips").size(), expected.size()) << cropped.at("clips").dump();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    const Json& kept = cropped.at("clips").at(i);
    EXPECT_EQ(kept.at("id"), expected[i].id);
    EXPECT_DOUBLE_EQ(kept.at("at").get<double>(), expected[i].at);
    EXPECT_DOUBLE_EQ(kept.at("in").get<double>(), expected[i].in);
    EXPECT_DOUBLE_EQ(kept.at("out").get<double>(), expected[i].out);
    // Every other member stays where it was.
    EXPECT_EQ(testing::keys_of(kept),
              (std::vector<std::string>{"id", "at", "in", "out", "enabled"}));
  }

  const Json& captions = cropped.at("captions");
  ASSERT_EQ(captions.size(), 2u) << captions.dump();
  EXPECT_EQ(captions.at(0).at("id"), "late");
  EXPECT_DOUBLE_EQ(captions.at(0).at("start").get<double>(), 19.99 - 5);
  EXPECT_DOUBLE_EQ(captions.at(0).at("end").get<double>(), 15);
  EXPECT_EQ(captions.at(1).at("id"), "inside");

  // A timeline without captions stays without the member and does not gain an empty array.
  Json without_captions = source;
  without_captions.erase("captions");
  EXPECT_FALSE(crop_timeline_to_range(without_captions, 5, 20).contains("captions"));
}

TEST_F(Export, CropRefusesClipsWithoutTimes) {
  struct Case {
    Json timeline;
    std::string message;
  };
  // The cases cover clips that are not an array, a missing number and a number stored as text. The
  // last two get the same kind of message, which names the member at fault.
  const std::vector<Case> cases{
      {Json{{"clips", "none"}}, "缺少数组 clips"},
      {Json{{"clips", Json::array({Json{{"in", 0}, {"out", 1}}})}}, "无效数值 at"},
      {Json{{"clips", Json::array({Json{{"at", 0}, {"in", "0"}, {"out", 1}}})}}, "无效数值 in"},
      {Json{{"clips", Json::array({Json{{"at", 0}, {"in", 0}}})}}, "无效数值 out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeline.dump());
    EXPECT_EQ(error_of([&] { crop_timeline_to_range(c.timeline, 0, 1); }), c.message);
  }
}

TEST_F(Export, RangesAreClampedAndTooShortOnesRefused) {
  Json document = still_project(60);
  testing::CountingFfmpeg ffmpeg;
  struct Case {
    double in, out;
    std::string message; // empty: accepted
    std::string length;  // the exported length in the command, when accepted
  };
  // The project is 60 s long. 50 to 90 is cut at the end and leaves 10 s, -5 to 3 starts at 0 and
  // leaves 3 s, and a start that is not a number counts as 0. A length of exactly 0.04 is
  // accepted. For 10 to 10.05 the expected text comes from the same subtraction, because the
  // difference is not exactly 0.05 in binary.
  const std::vector<Case> cases{
      {10, 10.03, "选区太短，无法导出", ""},
      {10, 10.04, "选区太短，无法导出", ""}, // just under 0.04 in binary floating point
      {0, 0.04, "", "0.04"},
      {10, 10.05, "", format_decimal(10.05 - 10)},
      {50, 90, "", "10"},
      {-5, 3, "", "3"},
      {std::nan(""), 2, "", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in) + " to " + std::to_string(c.out));
    // The position of the case in the vector gives each one a target of its own. Replacing is not
    // allowed here, so a shared name would be refused from the second export on.
    fs::path target = place / ("range-" + std::to_string(&c - cases.data()) + ".mp4");
    if (!c.message.empty()) {
      EXPECT_EQ(error_of([&] {
                  export_video(id_of(document), ExportRange{c.in, c.out}, target.string(),
                               ReplaceExisting::No);
                }),
                c.message);
      continue;
    }
    Json job = export_video(id_of(document), ExportRange{c.in, c.out}, target.string(),
                            ReplaceExisting::No);
    Json record = finished(job);
    EXPECT_EQ(record.at("status"), "done") << record.dump();
    // The last run is the export itself, since other calls such as the encoder check come before
    // it. Matching up to " -movflags" pins the whole number, so an expected "2" cannot match a
    // longer value that begins with 2.
    std::string command = ffmpeg.runs().back();
    EXPECT_THAT(command, HasSubstr(" -t " + c.length + " -movflags"));
    EXPECT_THAT(command, HasSubstr(fs::canonical(place.path()).string() + "/.vantory-"));
  }
  // The stored project is never changed by an export.
  EXPECT_TRUE(json_equal(read_json_file(project_dir(id_of(document)) / "project.json"), document));
}

TEST_F(Export, EmptyTimelinesAreRefused) {
  Json still = asset("still.png");
  auto tracks = Json::array({track("v1", "video")});
  // The clips cover 0 to 10 and 20 to 30, so the range 12 to 18 touches neither of them although
  // the project as a whole is not empty.
  Json gap = project(
      Json::array({still}),
      timeline(160, 120, tracks,
               Json::array({clip("a", still, "v1", 0, 0, 10), clip("b", still, "v1", 20, 0, 10)})));
  Json disabled_clip = clip("a", still, "v1", 0, 0, 10);
  disabled_clip["enabled"] = false;
  Json disabled =
      project(Json::array({still}), timeline(160, 120, tracks, Json::array({disabled_clip})));
  Json off_track =
      project(Json::array({still}), timeline(160, 120, Json::array({track("v1", "video", false)}),
                                             Json::array({clip("a", still, "v1", 0, 0, 10)})));
  // The three documents are held by reference, so they have to stay alive as long as the cases do.
  struct Case {
    std::string name;
    const Json& document;
    std::optional<ExportRange> range;
  };
  const std::vector<Case> cases{{"range in a gap", gap, ExportRange{12, 18}},
                                {"all clips disabled", disabled, std::nullopt},
                                {"all tracks disabled", off_track, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] {
                export_video(id_of(c.document), c.range, (place / "out.mp4").string(),
                             ReplaceExisting::No);
              }),
              "时间轴为空");
  }
  EXPECT_FALSE(has_job_records());
}

TEST_F(Export, APictureThatNoLongerDecodesIsRefusedBeforeAnyJob) {
  // As an old project holds them: imported before pictures were checked (a 0 by 0 record), or
  // whole at the import and overwritten since (a record with its old size).
  const std::vector<testing::HostilePicture> pictures =
      testing::write_hostile_pictures(place / "hostile");
  for (const testing::HostilePicture& picture : pictures) {
    for (const bool zero_size : {true, false}) {
      SCOPED_TRACE(picture.name + (zero_size ? " recorded as 0 by 0" : " changed after import"));
      Json still = asset("still.png");
      // Starts from a valid record and swaps in the damaged file's path, so apart from the size
      // set below the record looks like that of a good picture.
      still["id"] = "p-" + picture.name;
      still["name"] = picture.name;
      still["path"] = fs::canonical(picture.path).string();
      // In the other pass the record keeps the size of the good picture. The refusal then cannot
      // rest on the stored numbers and has to come from trying the file itself.
      if (zero_size) {
        still["width"] = 0;
        still["height"] = 0;
      }
      Json document =
          project(Json::array({still}), timeline(160, 120, Json::array({track("v1", "video")}),
                                                 Json::array({clip("c1", still, "v1", 0, 0, 2)})));
      EXPECT_EQ(error_of([&] {
                  export_video(id_of(document), std::nullopt, (place / "out.mp4").string(),
                               ReplaceExisting::No);
                }),
                "图片素材「" + picture.name +
                    "」无法解码，文件已损坏或不是图片，请替换或移除后再导出");
    }
  }
  // The error is thrown by export_video itself, so the caller hears of it at once and there is no
  // failed job to clear away.
  EXPECT_FALSE(has_job_records());
  EXPECT_FALSE(fs::exists(place / "out.mp4"));
}

TEST_F(Export, TargetChecks) {
  Json talk = asset("talk.mp4");
  const fs::path source = talk.at("path").get<std::string>();
  // This asset is in the project's list but no clip uses it, so the check has to cover the listed
  // assets and not just the ones on the timeline.
  Json gone = talk;
  gone["id"] = "gone";
  gone["path"] = (place / "media" / "gone.mp4").string();
  Json document =
      project(Json::array({talk, gone}), timeline(320, 240, Json::array({track("v1", "video")}),
                                                  Json::array({clip("c", talk, "v1", 0, 0, 1)})));

  write_file(place / "exists.mp4", "x");
  fs::create_directories(place / "folder.mp4");
  fs::create_directories(place / "sub");
  // Together with the hard link below, this gives the source file names that share no text with
  // its stored path. Only resolving the path or comparing file identity can recognise them.
  fs::create_symlink(place / "media", place / "linked");
  fs::create_symlink(place / "exists.mp4", place / "link.mp4");
  fs::create_hard_link(source, place / "hard.mp4");

  struct Case {
    std::string target;
    ReplaceExisting replace;
    std::string message;
  };
  const auto Yes = ReplaceExisting::Yes;
  const auto No = ReplaceExisting::No;
  const std::string p = place.path().string();
  // The cases also fix the order of the checks. The source with replacing off gets the message
  // about source media and not the one about an existing file, so that check comes first. The
  // extension is case sensitive, and a bare ".mp4" has no name before it. link.mp4 points to a
  // regular file but is refused, because the link itself is judged.
  const std::vector<Case> cases{
      {"out.mp4", No, "导出位置必须是绝对路径的 MP4 文件"},
      {p + "/out.MP4", No, "导出位置必须是绝对路径的 MP4 文件"},
      {p + "/out.mp4.mov", No, "导出位置必须是绝对路径的 MP4 文件"},
      {p + "/.mp4", No, "导出位置必须是绝对路径的 MP4 文件"},
      {p + "/missing/out.mp4", No, "导出目录不存在"},
      {p + "/exists.mp4/out.mp4", No, "导出目录不存在"},
      {p + "/exists.mp4", No, "目标文件已存在，请选择新文件名"},
      {p + "/folder.mp4", No, "目标文件已存在，请选择新文件名"},
      {p + "/folder.mp4", Yes, "只能替换普通文件"},
      {p + "/link.mp4", Yes, "只能替换普通文件"},
      // Every spelling of a source file, even where replacing is allowed.
      {source.string(), Yes, "不能覆盖项目中的原始素材"},
      {source.string(), No, "不能覆盖项目中的原始素材"},
      {p + "/sub/../media/talk.mp4", Yes, "不能覆盖项目中的原始素材"},
      {p + "/linked/talk.mp4", Yes, "不能覆盖项目中的原始素材"},
      {p + "/hard.mp4", Yes, "不能覆盖项目中的原始素材"},
      {p + "/media/./talk.mp4", Yes, "不能覆盖项目中的原始素材"},
      // A source that is gone is still refused under the name the project stores.
      {p + "/media/gone.mp4", No, "不能覆盖项目中的原始素材"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(error_of([&] { export_video(id_of(document), std::nullopt, c.target, c.replace); }),
              c.message);
  }
  EXPECT_FALSE(has_job_records());
  EXPECT_EQ(read_file(place / "exists.mp4"), "x");
}

TEST_F(Export, AnExistingRegularFileMayBeReplaced) {
  Json document = still_project(0.2);
  fs::path target = place / "again.mp4";
  write_file(target, "old");
  // Also the counterpart of the refusals in the target checks: a plain file that is not a source
  // is accepted when replacing is allowed.
  Json job = export_video(id_of(document), std::nullopt, target.string(), ReplaceExisting::Yes);
  Json record = finished(job);
  ASSERT_EQ(record.at("status"), "done") << record.dump();
  EXPECT_NE(read_file(target), "old");
  EXPECT_EQ(probe(target).at("streams").at(0).at("codec_name"), "h264");
  EXPECT_TRUE(temporary_files(place.path()).empty());
}

// Puts `bytes` in a temporary file beside the target, as ffmpeg would have.
fs::path finished_output(const fs::path& folder, const std::string& bytes) {
  fs::path temporary = folder / ".vantory-job.mp4";
  write_file(temporary, bytes);
  return temporary;
}

TEST_F(Export, ReplacingTheTargetChecksThatNobodyTouchedIt) {
  struct Case {
    std::string name;
    bool existed;                                   // a file was there when the export began
    std::function<void(const fs::path&)> meanwhile; // what happens during the export
    std::string message;                            // empty: placed
    std::string target_after;                       // the target's content afterwards
  };
  // Without a recorded state the name must still be free when the output is placed. With one, the
  // file there must be the one that was seen. "old and more" has 12 bytes against the 3 of "old",
  // so the change shows in the size even if the timestamps are too coarse.
  const std::vector<Case> cases{
      {"free and still free", false, [](const fs::path&) {}, "", "new"},
      {"free, then a file appeared", false, [](const fs::path& t) { write_file(t, "theirs"); },
       "无法保存导出；目标可能已存在", "theirs"},
      {"existing and untouched", true, [](const fs::path&) {}, "", "new"},
      {"existing, then written to", true, [](const fs::path& t) { write_file(t, "old and more"); },
       "导出期间目标文件发生变化，请重新保存", "old and more"},
      {"existing, then removed", true, [](const fs::path& t) { fs::remove(t); },
       "导出期间目标文件被移动，请重新保存", ""},
      {"existing, then a folder", true,
       [](const fs::path& t) {
         // Something still has this name, so the message speaks of a change, while the case before
         // it, where the name is free, speaks of a moved file.
         fs::remove(t);
         fs::create_directory(t);
       },
       "导出期间目标文件发生变化，请重新保存", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    fs::path target = folder / "out.mp4";
    if (c.existed)
      write_file(target, "old");
    // Taken before `meanwhile` runs, as an export does at its start, and empty when there is no
    // file. replace_export_target compares the later state with it.
    std::optional<ExportTargetInfo> info = read_export_target_info(target);
    ASSERT_EQ(info.has_value(), c.existed);
    fs::path temporary = finished_output(folder.path(), "new");
    c.meanwhile(target);

    EXPECT_EQ(error_of([&] { replace_export_target(temporary, target, info); }),
              c.message.empty() ? "<no error>" : c.message);
    // A target that was removed or turned into a folder has no content to read, so such a case has
    // to expect an empty string.
    if (fs::is_regular_file(target))
      EXPECT_EQ(read_file(target), c.target_after);
    else
      EXPECT_EQ(c.target_after, "");
  }
}

// Stand-ins for the system calls of a file system without some of them.
int g_rename_errno = 0;
// The substitutes are passed as plain function pointers, which cannot capture anything, so each
// case sets their behaviour through these globals.
int g_link_errno = 0;
int g_link_calls = 0;
int failing_rename(const char*, const char*) {
  errno = g_rename_errno;
  return -1;
}
// With the errno at 0 it makes a real link, so one function serves both the file systems that have
// links and those that lack them. The counter is raised in either case.
int failing_link(const char* from, const char* to) {
  ++g_link_calls;
  if (g_link_errno == 0)
    return ::link(from, to);
  errno = g_link_errno;
  return -1;
}

TEST_F(Export, PlacingANewFileFallsBackToACopyWhereLinksAreMissing) {
  struct Case {
    std::string name;
    int rename_errno;
    int link_errno;
    bool target_exists;
    std::string message; // empty: placed
    int link_calls;
  };
  const std::string exists = "无法保存导出；目标可能已存在";
  // Three steps are tried in turn: a rename that does not overwrite, a hard link and a copy.
  // EINVAL or ENOSYS from the rename leads on to the link, and EPERM or EOPNOTSUPP from the link
  // leads on to the copy. EEXIST at either step and EACCES from the link end the attempt. In the
  // fourth case the copy itself has to notice the taken name.
  const std::vector<Case> cases{
      {"no RENAME_NOREPLACE, links work", EINVAL, 0, false, "", 1},
      {"FAT: neither", EINVAL, EPERM, false, "", 1},
      {"FUSE: neither", ENOSYS, EOPNOTSUPP, false, "", 1},
      {"neither, and the name is taken", EINVAL, EPERM, true, exists, 1},
      {"a link meets a taken name", EINVAL, EEXIST, false, exists, 1},
      {"a taken name ends it at once", EEXIST, 0, true, exists, 0},
      {"a refusal is not a missing feature", EINVAL, EACCES, false, exists, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    fs::path target = folder / "out.mp4";
    if (c.target_exists)
      write_file(target, "theirs");
    std::string content(3 << 20, 'v'); // more than one copy buffer
    fs::path temporary = finished_output(folder.path(), content);
    g_rename_errno = c.rename_errno;
    g_link_errno = c.link_errno;
    // Counted afresh for each case. A result of 0 proves that a taken name found by the rename
    // stops the attempt before the link.
    g_link_calls = 0;

    EXPECT_EQ(
        error_of([&] {
          place_new_export_file(temporary, target, NewFileCalls{failing_rename, failing_link});
        }),
        c.message.empty() ? "<no error>" : c.message);
    EXPECT_EQ(g_link_calls, c.link_calls);
    // Three results are possible: another's file keeps its content, a placed file holds every
    // byte, or a refused export leaves nothing under the name, not even a partial copy.
    if (c.target_exists)
      EXPECT_EQ(read_file(target), "theirs");
    else if (c.message.empty())
      EXPECT_EQ(read_file(target), content);
    else
      EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(Export, ThePlacementCauseIsTheSystemError) {
  TempDir folder;
  fs::path target = folder / "out.mp4";
  write_file(target, "theirs");
  fs::path temporary = finished_output(folder.path(), "new");
  try {
    // Called without substitutes, so the error comes from the real file system.
    place_new_export_file(temporary, target);
    FAIL() << "placed over an existing file";
  } catch (const Error& error) {
    // The chain runs from the outer message to its cause. Error 17 is EEXIST on Linux.
    EXPECT_EQ(error_chain(error), (std::vector<std::string>{"无法保存导出；目标可能已存在",
                                                            "File exists (os error 17)"}));
  }
  EXPECT_EQ(read_file(target), "theirs");
}

// Changes only the copy it returns. The caller has to write that to project.json, because
// export_video takes an id and not a document.
Json with_captions(Json document, Json captions) {
  document["timeline"]["captions"] = std::move(captions);
  return document;
}

// Without an installed renderer the captions would silently vanish from the file; the export
// refuses instead.
TEST_F(Export, CaptionsNeedTheirRenderer) {
  Json document = still_project(10);
  document = with_captions(
      document, Json::array({Json{{"id", "c1"}, {"start", 1}, {"end", 2}, {"text", "hello"}}}));
  write_json_atomic(project_dir(id_of(document)) / "project.json", document);

  // Outside the exported range the caption is cut away and nothing needs drawing.
  Json cut = export_video(id_of(document), ExportRange{5, 6}, (place / "cut.mp4").string(),
                          ReplaceExisting::No);
  EXPECT_EQ(finished(cut).at("status"), "done");

  Json job = export_video(id_of(document), std::nullopt, (place / "out.mp4").string(),
                          ReplaceExisting::No);
  // The missing renderer is found inside the job, so export_video returns normally and the error
  // is in the record instead of being thrown.
  Json record = finished(job);
  EXPECT_EQ(record.at("status"), "error");
  EXPECT_EQ(record.at("error"), "字幕渲染未安装");
  EXPECT_FALSE(fs::exists(place / "out.mp4"));
  EXPECT_TRUE(temporary_files(place.path()).empty());
  EXPECT_TRUE(caption_folders(document).empty());
}

TEST_F(Export, AnInstalledCaptionRendererDrawsIntoItsJobFolder) {
  Json document = still_project(2);
  document = with_captions(
      document, Json::array({Json{{"id", "c1"}, {"start", 0.5}, {"end", 3}, {"text", "hello"}}}));
  write_json_atomic(project_dir(id_of(document)) / "project.json", document);
  fs::path frame_source = test_media("still.png");
  std::mutex seen_mutex; // guards seen_folder, seen_captions
  fs::path seen_folder;
  Json seen_captions;
  // The renderer gets the timeline already cropped to the range, the folder to draw into and a
  // stop token. It creates the folder itself and returns the path of the list that names its
  // frames. It runs while the test thread goes on, hence the mutex around the values it hands out.
  set_caption_overlay_renderer(
      [&](const Json& timeline_value, const fs::path& folder, std::stop_token) {
        {
          std::lock_guard lock(seen_mutex);
          seen_folder = folder;
          seen_captions = timeline_value.at("captions");
        }
        fs::create_directories(folder);
        fs::copy_file(frame_source, folder / "caption-0.png");
        // The list shows the one picture for 1 s, which is what remains of the caption between 0.5
        // and the end of the range at 1.5. The file name is relative to the list's own folder.
        write_file(folder / "captions.ffconcat",
                   "ffconcat version 1.0\nfile 'caption-0.png'\nduration 1\n");
        return std::optional<fs::path>(folder / "captions.ffconcat");
      });

  Json job = export_video(id_of(document), ExportRange{0, 1.5}, (place / "out.mp4").string(),
                          ReplaceExisting::No);
  Json record = finished(job);
  ASSERT_EQ(record.at("status"), "done") << record.dump();
  std::lock_guard lock(seen_mutex);
  // The job's id is part of the folder name, so two exports of one project do not draw into the
  // same place.
  EXPECT_EQ(seen_folder, project_dir(id_of(document)) / ("captions-" + id_of(job)));
  ASSERT_EQ(seen_captions.size(), 1u);
  // The caption ended at 3 in the project, so 1.5 shows that cropping came before drawing.
  EXPECT_DOUBLE_EQ(seen_captions.at(0).at("end").get<double>(), 1.5);
  EXPECT_TRUE(caption_folders(document).empty()) << "the frames outlived the export";
}

// A motion-graphic asset whose frames live in `frames`.
Json graphic_asset(const std::string& id, const fs::path& frames) {
  // Written by hand and not probed, because no scene.json exists at the path it names. The export
  // depends on `framesPath`, where a renderer puts the frames.
  Json record = Json::object();
  record["id"] = id;
  record["kind"] = "video";
  record["name"] = id;
  record["path"] = (frames / "scene.json").string();
  record["duration"] = 2.0;
  record["width"] = 160;
  record["height"] = 120;
  record["fps"] = 30;
  record["hasAudio"] = false;
  record["size"] = 1;
  record["graphic"] =
      Json{{"engine", "remotion"}, {"fps", 30}, {"framesPath", frames.string()}, {"duration", 2.0}};
  return record;
}

TEST_F(Export, MotionGraphicsNeedTheirRenderer) {
  Json graphic = graphic_asset("g1", place / "g1");
  Json document =
      project(Json::array({graphic}), timeline(160, 120, Json::array({track("v1", "video")}),
                                               Json::array({clip("c1", graphic, "v1", 0, 0, 1)})));
  Json job = export_video(id_of(document), std::nullopt, (place / "out.mp4").string(),
                          ReplaceExisting::No);
  Json record = finished(job);
  EXPECT_EQ(record.at("status"), "error");
  EXPECT_EQ(record.at("error"), "动画帧渲染未安装");
  EXPECT_TRUE(temporary_files(place.path()).empty());
}

// `shown` is used by three clips, `hidden` only by a disabled clip and `off-track` only on a
// disabled track. The renderer must therefore be called once in all, for `shown`.
TEST_F(Export, EachShownGraphicIsPreparedOnce) {
  Json shown = graphic_asset("shown", place / "shown");
  Json hidden = graphic_asset("hidden", place / "hidden");
  Json muted_track = graphic_asset("off-track", place / "off-track");
  Json disabled_clip = clip("d", hidden, "v1", 1.5, 0, 0.5);
  disabled_clip["enabled"] = false;
  Json document = project(
      Json::array({shown, hidden, muted_track}),
      timeline(160, 120, Json::array({track("v1", "video"), track("v2", "video", false)}),
               Json::array({clip("a", shown, "v1", 0, 0, 0.5), clip("b", shown, "v1", 0.5, 0.5, 1),
                            clip("c", shown, "v1", 1, 1, 1.5), disabled_clip,
                            clip("e", muted_track, "v2", 0, 0, 1)})));
  fs::path frame_source = test_media("still.png");
  std::mutex calls_mutex; // guards calls
  std::vector<std::string> calls;
  set_graphic_frames_renderer([&](const Json& asset_value, Json& job, std::stop_token) {
    {
      std::lock_guard lock(calls_mutex);
      calls.push_back(asset_value.at("id").get<std::string>());
    }
    // A renderer may change the job's message and save it while it works. The export has to set
    // its own message again afterwards, which the test checks at the end.
    job["message"] = "正在准备 MG 动画导出帧";
    save_job(job);
    fs::path frames = asset_value.at("graphic").at("framesPath").get<std::string>();
    fs::create_directories(frames);
    // The graphic lasts 2 s at 30 fps, so it needs 60 frames, numbered 0 to 59. The clips use it
    // up to 1.5 s.
    for (int i = 0; i < 60; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "frame-%06d.png", i);
      fs::copy_file(frame_source, frames / name);
    }
  });

  Json job = export_video(id_of(document), std::nullopt, (place / "out.mp4").string(),
                          ReplaceExisting::No);
  Json record = finished(job);
  EXPECT_EQ(record.at("status"), "done") << record.dump();
  EXPECT_EQ(record.at("message"), "正在导出视频");
  std::lock_guard lock(calls_mutex);
  EXPECT_EQ(calls, std::vector<std::string>{"shown"});
}

TEST_F(Export, ACancelWhileTheFramesArePreparedEndsTheJobBeforeFfmpegStarts) {
  Json graphic = graphic_asset("g1", place / "g1");
  Json document =
      project(Json::array({graphic}), timeline(160, 120, Json::array({track("v1", "video")}),
                                               Json::array({clip("c1", graphic, "v1", 0, 0, 1)})));
  testing::CountingFfmpeg ffmpeg;
  // Set by the renderer and read by the polling test, which run on different threads.
  std::atomic<bool> preparing = false;
  // A renderer that takes as long as it is let: only the export's stop ends it.
  set_graphic_frames_renderer([&](const Json&, Json&, std::stop_token stop) {
    preparing = true;
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // The predicate stays false and nothing notifies the condition, so this returns only once a
    // stop is requested through the token. The exception then tells the job that it was cancelled
    // and did not fail.
    never.wait(lock, stop, [] { return false; });
    throw CancelledError();
  });

  Json job = export_video(id_of(document), std::nullopt, (place / "out.mp4").string(),
                          ReplaceExisting::No);
  // The cancel is sent only when the renderer is known to be running. An earlier one could end the
  // job before the frames are prepared, and the test would not reach the case it is about.
  ASSERT_TRUE(wait_until([&] { return preparing.load(); }));
  cancel_job(id_of(job));

  Json record = finished(job);
  EXPECT_EQ(record.at("status"), "cancelled");
  EXPECT_EQ(record.at("error"), "任务已取消");
  ASSERT_TRUE(wait_for_jobs(std::chrono::milliseconds(60'000)));
  EXPECT_FALSE(fs::exists(job_cancel_marker_path(id_of(job))));
  // Only the encoder check ran ffmpeg.
  ASSERT_EQ(ffmpeg.count(), 1u);
  EXPECT_THAT(ffmpeg.runs()[0], HasSubstr("-encoders"));
  EXPECT_TRUE(temporary_files(place.path()).empty());
}

} // namespace
} // namespace vantory
