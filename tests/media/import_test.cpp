#include "common/media_fixture.h"
#include "media/import.h"
#include "media/probe.h"
#include "store/project.h"
#include "store/project_store_fixture.h"
#include "support/analytics.h"
#include "support/error.h"
#include "support/events.h"
#include "support/json_file.h"
#include "support/json_raw.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <stop_token>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::CountingFfmpeg;
using testing::error_of;
using testing::names_in;
using testing::read_file;
using testing::test_media;

class ImportTest : public testing::ProjectStoreTest {
protected:
  void SetUp() override {
    set_ui_event_sink([this](std::string_view name, const Json& payload) {
      std::lock_guard lock(m_events_mutex);
      m_events.push_back(Json{{"name", std::string(name)}, {"payload", payload}});
    });
  }
  void TearDown() override { set_ui_event_sink({}); }

  std::string empty_project() { return new_project("导入")["id"]; }
  fs::path folder(const std::string& id) const { return projects() / id; }
  fs::path file(const std::string& id) const { return folder(id) / "project.json"; }
  Json stored(const std::string& id) const { return read_json_file(file(id)); }
  std::vector<Json> events() {
    std::lock_guard lock(m_events_mutex);
    return m_events;
  }

private:
  std::mutex m_events_mutex; // guards m_events
  std::vector<Json> m_events;
};

const Json& asset_named(const Json& project, const std::string& name) {
  for (const Json& asset : project["assets"])
    if (asset["name"] == name)
      return asset;
  throw Error("no asset " + name);
}

TEST_F(ImportTest, AddsProbedAssetsInOneUndoableChangeWithPictures) {
  std::string id = empty_project();
  Json before = stored(id);
  CountingFfmpeg ffmpeg;
  Json project = import_media_files(
      id, {test_media("tone.wav"), test_media("talk.mp4"), test_media("still.png")}, 1,
      AdoptCanvas::Yes);

  EXPECT_TRUE(json_equal(project, stored(id)));
  EXPECT_EQ(project["revision"], 2u);
  EXPECT_EQ(project["lastAction"], "导入素材");
  ASSERT_EQ(project["history"].size(), 1u);
  EXPECT_EQ(parse_raw_json(project["history"][0])["reason"], "创建项目");
  EXPECT_TRUE(json_equal(parse_raw_json(project["history"][0])["assets"], Json::array()));

  ASSERT_EQ(project["assets"].size(), 3u);
  std::vector<std::string> names;
  for (const Json& asset : project["assets"])
    names.push_back(asset["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"tone.wav", "talk.mp4", "still.png"}));
  const Json& talk = asset_named(project, "talk.mp4");
  EXPECT_EQ(talk["path"], fs::canonical(test_media("talk.mp4")).string());
  EXPECT_EQ(talk["width"], 320u);

  // The audio file is skipped for the canvas; 29.97 fps rounds to 30.
  EXPECT_EQ(project["timeline"]["width"], 320u);
  EXPECT_EQ(project["timeline"]["height"], 240u);
  EXPECT_EQ(project["timeline"]["fps"], 30u);
  EXPECT_TRUE(project["timeline"]["fps"].is_number_unsigned());

  // One ffmpeg run per video and per audio file for its picture; an image is its own
  // thumbnail, and its one run decodes it to prove it is a picture; a video's first frame is
  // decoded once more before the change, to prove it plays.
  EXPECT_EQ(ffmpeg.count(), 4u);
  std::string tone_id = asset_named(project, "tone.wav")["id"];
  std::string talk_id = talk["id"];
  EXPECT_EQ(names_in(folder(id)),
            (std::vector<std::string>{"project.json", "thumb-" + talk_id + ".jpg",
                                      "wave-" + tone_id + ".png"}));

  std::vector<Json> sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["name"], "project-changed");
  EXPECT_EQ(to_compact_json(sent[0]["payload"]), R"({"projectId":")" + id + R"("})");
}

TEST_F(ImportTest, ABadFileFailsTheWholeImportAndChangesNothing) {
  testing::TempDir media;
  fs::create_directories(media / "folder");
  const std::string garbage_message =
      "ffprobe 执行失败: " + fs::canonical(test_media("garbage.bin")).string() +
      ": Invalid data found when processing input\n";

  struct Case {
    std::string name;
    std::vector<fs::path> paths;
    std::uint64_t revision;
    std::string message;
    bool stopped = false;
  };
  const fs::path talk = test_media("talk.mp4");
  const fs::path tone = test_media("tone.wav");
  std::vector<fs::path> hundred_missing(100, media / "missing.mp4");
  std::vector<fs::path> too_many(101, talk);
  const std::vector<Case> cases{
      {"third file missing", {talk, tone, media / "missing.mp4"}, 1, "素材文件不存在"},
      {"third file a folder", {talk, tone, media / "folder"}, 1, "请选择文件"},
      {"unreadable file", {tone, test_media("garbage.bin")}, 1, garbage_message},
      {"no duration", {talk, test_media("still.gif")}, 1, "无法读取素材时长"},
      {"unsupported kind", {test_media("notes.srt")}, 1, "不支持的素材类型"},
      // 100 paths pass the limit and reach the probe; 101 are refused before any probe.
      {"100 paths are probed", hundred_missing, 1, "素材文件不存在"},
      {"101 paths", too_many, 1, "一次最多导入 100 个素材"},
      // A probe failure wins over a stale revision: the revision is checked after probing.
      {"stale revision after probing", {talk}, 7, "项目已被其他操作更新，请刷新后重试"},
      {"missing file with a stale revision", {media / "missing.mp4"}, 7, "素材文件不存在"},
      {"stopped", {tone}, 1, "任务已取消", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = empty_project();
    const std::string bytes = read_file(file(id));
    CountingFfmpeg ffmpeg;
    std::stop_source stop;
    if (c.stopped)
      stop.request_stop();
    EXPECT_EQ(error_of([&] {
                import_media_files(id, c.paths, c.revision, AdoptCanvas::Yes, stop.get_token());
              }),
              c.message);
    EXPECT_EQ(read_file(file(id)), bytes);
    EXPECT_EQ(names_in(folder(id)), std::vector<std::string>{"project.json"});
    // The probes of the files before the bad one may decode a frame; no picture is made.
    for (const std::string& run : ffmpeg.runs())
      EXPECT_NE(run.find("framecrc"), std::string::npos) << run;
  }
  EXPECT_TRUE(events().empty());
}

// What a file is comes from its content: a header that lies about the length, markup named as
// a picture stream, a picture larger than any decoder takes.
TEST_F(ImportTest, HostileMediaAreTakenForWhatTheyHold) {
  testing::TempDir media;
  const std::map<std::string, fs::path> hostile = testing::write_hostile_media(media.path());
  struct Case {
    std::string file;
    std::string message; // empty: imported
    double duration = 0;
  };
  const std::vector<Case> cases{
      {"markup.svg", std::string(kUnplayableVideo)},
      {"notes.svg", std::string(kUnplayableVideo)},
      {"30000x30000.png", "图片过大：30000×30000 像素，最多可导入 2.5 亿像素"},
      {"claims-days.mp4", "", 3.0},
      // One frame is a whole video, though too short to be a clip of its own.
      {"one-frame.mp4", "", 0.034},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string id = empty_project();
    const std::string bytes = read_file(file(id));
    // After a good file, so that a refusal must also drop what was probed before it.
    const std::vector<fs::path> paths{test_media("tone.wav"), hostile.at(c.file)};
    if (!c.message.empty()) {
      EXPECT_EQ(error_of([&] { import_assets_job(id, paths, 1); }), c.message);
      EXPECT_EQ(read_file(file(id)), bytes);
      EXPECT_EQ(names_in(folder(id)), std::vector<std::string>{"project.json"});
      continue;
    }
    Json project = import_assets_job(id, paths, 1);
    ASSERT_EQ(project["assets"].size(), 2u);
    EXPECT_NEAR(project["assets"][1]["duration"].get<double>(), c.duration, 0.02);
  }
}

TEST_F(ImportTest, AFileNamedAsAPictureThatDoesNotDecodeIsRefused) {
  testing::TempDir media;
  for (const testing::HostilePicture& picture : testing::write_hostile_pictures(media.path())) {
    SCOPED_TRACE(picture.name);
    const std::string id = empty_project();
    const std::string bytes = read_file(file(id));
    EXPECT_EQ(error_of([&] {
                import_media_files(id, {test_media("talk.mp4"), picture.path}, 1, AdoptCanvas::Yes);
              }),
              std::string(kUndecodablePicture));
    EXPECT_EQ(read_file(file(id)), bytes);
  }
  // A whole picture still passes the decode.
  const std::string id = empty_project();
  Json project = import_media_files(id, {test_media("still.png")}, 1, AdoptCanvas::Yes);
  EXPECT_EQ(project["assets"][0]["width"], 64u);
}

TEST_F(ImportTest, FilesAlreadyInTheProjectAreAddedOnce) {
  std::string id = empty_project();
  testing::TempDir media;
  fs::create_symlink(test_media("talk.mp4"), media / "same-talk.mp4");
  CountingFfmpeg ffmpeg;

  // The same file twice in one list, once through another spelling.
  Json first = import_media_files(id, {test_media("talk.mp4"), media / "same-talk.mp4"}, 1,
                                  AdoptCanvas::Yes);
  ASSERT_EQ(first["assets"].size(), 1u);
  // Each probe decodes a first frame; the skipped copy gets no thumbnail.
  EXPECT_EQ(ffmpeg.count(), 3u);

  // Again: nothing is added, yet the change is saved and undoable.
  Json second = import_media_files(id, {test_media("talk.mp4")}, 2, AdoptCanvas::Yes);
  EXPECT_EQ(second["assets"].size(), 1u);
  EXPECT_TRUE(json_equal(second["assets"], first["assets"]));
  EXPECT_EQ(second["revision"], 3u);
  ASSERT_EQ(second["history"].size(), 2u);
  EXPECT_EQ(parse_raw_json(second["history"][1])["reason"], "导入素材");
  EXPECT_EQ(ffmpeg.count(), 4u); // the probe's decode, no second thumbnail
  std::string talk_id = first["assets"][0]["id"];
  EXPECT_EQ(names_in(folder(id)),
            (std::vector<std::string>{"project.json", "thumb-" + talk_id + ".jpg"}));

  // An empty list is a change too, and tells the interface.
  Json third = import_media_files(id, {}, 3, AdoptCanvas::Yes);
  EXPECT_EQ(third["revision"], 4u);
  EXPECT_EQ(third["history"].size(), 3u);
  EXPECT_EQ(events().size(), 3u);
}

TEST_F(ImportTest, PictureFailuresDoNotFailTheImport) {
  std::string id = empty_project();
  CountingFfmpeg failing(CountingFfmpeg::Mode::FailWithPartialOutput);
  Json project =
      import_media_files(id, {test_media("talk.mp4"), test_media("tone.wav")}, 1, AdoptCanvas::Yes);
  EXPECT_EQ(project["assets"].size(), 2u);
  EXPECT_EQ(failing.count(), 3u); // the video's decode check, then the two pictures
  // Neither the broken thumbnail nor the broken waveform is left behind.
  EXPECT_EQ(names_in(folder(id)), std::vector<std::string>{"project.json"});
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(ImportTest, AVeryLargePictureFitsTheCanvasInto4096) {
  std::string id = empty_project();
  Json project = import_media_files(id, {test_media("huge.png")}, 1, AdoptCanvas::Yes);
  EXPECT_EQ(project["timeline"]["width"], 4096u);
  EXPECT_EQ(project["timeline"]["height"], 2730u);
  EXPECT_EQ(project["timeline"]["fps"], 30u); // a picture has no rate of its own
}

// A file dialog returns names in order, so a picture often comes before the talk it belongs to:
// the canvas takes the picture's size, and the default rate rather than the image reader's 25.
TEST_F(ImportTest, APictureFirstGivesTheDefaultFrameRate) {
  struct Case {
    std::string name;
    std::vector<fs::path> files;
    std::uint64_t width, height;
  };
  const std::vector<Case> cases{
      {"a lone picture", {test_media("still.png")}, 64, 48},
      {"a picture, a 29.97 fps video and a song",
       {test_media("still.png"), test_media("talk.mp4"), test_media("tone.wav")},
       64,
       48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json project = import_media_files(empty_project(), c.files, 1, AdoptCanvas::Yes);
    EXPECT_EQ(project["timeline"]["width"], c.width);
    EXPECT_EQ(project["timeline"]["height"], c.height);
    EXPECT_EQ(project["timeline"]["fps"], 30u);
    EXPECT_EQ(asset_named(project, "still.png")["fps"], 30.0);
  }
}

// The canvas rule on probed records, without probing.
TEST_F(ImportTest, CanvasRule) {
  struct Case {
    std::string name;
    std::vector<std::string> records;
    AdoptCanvas adopt;
    std::uint64_t width, height, fps;
    bool import_first = false; // the project already holds an asset
  };
  const std::string audio = R"({"kind":"audio","path":"/m/a.wav","width":0,"height":0,"fps":30.0})";
  auto video = [](std::string path, std::string width, std::string height, std::string fps) {
    return R"({"kind":"video","path":")" + path + R"(","width":)" + width + R"(,"height":)" +
           height + R"(,"fps":)" + fps + "}";
  };
  const std::vector<Case> cases{
      {"audio first, then 4K at 29.97",
       {audio, video("/m/4k.mp4", "3840", "2160", "29.97002997002997")},
       AdoptCanvas::Yes,
       3840,
       2160,
       30},
      {"6000 by 4000 picture",
       {R"({"kind":"image","path":"/m/big.png","width":6000,"height":4000,"fps":30.0})"},
       AdoptCanvas::Yes,
       4096,
       2730,
       30},
      {"portrait", {video("/m/p.mp4", "1080", "1920", "30.0")}, AdoptCanvas::Yes, 1080, 1920, 30},
      {"no picture size", {video("/m/z.mp4", "0", "0", "30.0")}, AdoptCanvas::Yes, 16, 16, 30},
      {"tiny and odd", {video("/m/t.mp4", "15", "9", "30.0")}, AdoptCanvas::Yes, 16, 16, 30},
      {"odd sides are made even",
       {video("/m/o.mp4", "1921", "1081", "30.0")},
       AdoptCanvas::Yes,
       1920,
       1080,
       30},
      {"119.88 fps", {video("/m/f.mp4", "640", "360", "119.88")}, AdoptCanvas::Yes, 640, 360, 60},
      {"23.976 fps", {video("/m/f.mp4", "640", "360", "23.976")}, AdoptCanvas::Yes, 640, 360, 24},
      {"0.2 fps", {video("/m/f.mp4", "640", "360", "0.2")}, AdoptCanvas::Yes, 640, 360, 1},
      {"no unsigned size, no numeric fps",
       {R"({"kind":"video","path":"/m/n.mp4","width":12.5,"height":"big","fps":"fast"})"},
       AdoptCanvas::Yes,
       1920,
       1080,
       30},
      // Were the rule applied, the audio file's 0 by 0 would give 16 by 16.
      {"only audio", {audio}, AdoptCanvas::Yes, 1920, 1080, 30},
      {"flag off", {video("/m/4k.mp4", "3840", "2160", "30.0")}, AdoptCanvas::No, 1920, 1080, 30},
      {"project already has assets",
       {video("/m/4k.mp4", "3840", "2160", "30.0")},
       AdoptCanvas::Yes,
       1920,
       1080,
       30,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = empty_project();
    std::uint64_t revision = 1;
    if (c.import_first)
      save_imported_assets(id, revision++, "导入素材", {parse_json(audio)}, AdoptCanvas::Yes);
    std::vector<Json> records;
    for (const std::string& text : c.records)
      records.push_back(parse_json(text));
    Json project = save_imported_assets(id, revision, "导入素材", records, c.adopt);
    const Json& timeline = project["timeline"];
    ASSERT_TRUE(timeline["width"].is_number_unsigned());
    ASSERT_TRUE(timeline["height"].is_number_unsigned());
    ASSERT_TRUE(timeline["fps"].is_number_unsigned());
    EXPECT_EQ(timeline["width"].get<std::uint64_t>(), c.width);
    EXPECT_EQ(timeline["height"].get<std::uint64_t>(), c.height);
    EXPECT_EQ(timeline["fps"].get<std::uint64_t>(), c.fps);
  }
}

TEST_F(ImportTest, AStoreFailureLeavesTheFileAsItWas) {
  std::string id = empty_project();
  Json document = stored(id);
  document["history"] = nullptr;
  write_json_atomic(file(id), document);
  const std::string bytes = read_file(file(id));
  EXPECT_EQ(error_of([&] { save_imported_assets(id, 1, "导入素材", {}, AdoptCanvas::Yes); }),
            "无效历史");
  EXPECT_EQ(read_file(file(id)), bytes);
}

std::vector<std::string> import_statuses(AnalyticsChannel& channel) {
  std::vector<std::string> statuses;
  while (auto message = channel.receive(std::chrono::milliseconds(0))) {
    const Json& params = (*message)["params"];
    if ((*message)["name"] == "feature_used" && params["feature"] == "import") {
      statuses.push_back(params["status"]);
      if (params["status"] != "started") {
        EXPECT_TRUE(params["duration_ms"].is_number_integer());
      }
    }
  }
  return statuses;
}

TEST_F(ImportTest, TheImportOperationIsMeasuredAsTheFeatureImport) {
  auto channel = install_analytics_channel();
  ASSERT_TRUE(channel);
  std::string id = empty_project();
  import_statuses(*channel); // the creation's own event

  Json project = import_assets_job(id, {test_media("huge.png")}, 1);
  EXPECT_EQ(project["timeline"]["width"], 4096u); // the canvas flag is on
  EXPECT_EQ(import_statuses(*channel), (std::vector<std::string>{"started", "success"}));

  std::vector<fs::path> too_many(101, test_media("huge.png"));
  EXPECT_EQ(error_of([&] { import_assets_job(id, too_many, 2); }), "一次最多导入 100 个素材");
  EXPECT_EQ(import_statuses(*channel), (std::vector<std::string>{"started", "failed"}));

  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(error_of([&] { import_assets_job(id, {test_media("tone.wav")}, 2, stop.get_token()); }),
            "任务已取消");
  EXPECT_EQ(import_statuses(*channel), (std::vector<std::string>{"started", "cancelled"}));
}

} // namespace
} // namespace vantory
