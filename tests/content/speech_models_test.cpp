/*
 * Checks how the speech models are located, judged ready, downloaded and unpacked. The first tests
 * work on files and settings alone; the rest put files on a local fake release server, run the
 * installation or a single download, and then look at the error text, the folder's contents, the
 * request counts and the progress events. Errors are compared as text, with "<no error>" standing
 * for success. Tests that hold a response start the work on a second thread and let it go, or
 * cancel it, from the test's own.
 */
#include "content/fake_release_server.h"
#include "content/model_archive_builder.h"
#include "content/speech_fixture.h"
#include "content/speech_models.h"
#include "media/jobs.h"
#include "platform/settings.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveMember;
using testing::error_of;
using testing::FakeFile;
using testing::names_in;
using testing::read_file;
using testing::write_file;

const std::string kArchive(kSenseVoiceArchiveName);
const std::string kVad(kSileroVadFileName);
const std::string kFolder(kSenseVoiceArchiveFolder);

class ModelFiles : public testing::SpeechTest {
protected:
  void write_settings(const std::string& text) const { write_file(settings_path(), text); }
};

// The path is reported as stored, even when it is a number, while an empty or non-text value
// otherwise counts as no setting: the default models decide readiness and automatic download stays
// on. A usable path turns the download off.
TEST_F(ModelFiles, TranscriptionStatusReportsReadinessAndTheSettingAsStored) {
  struct Case {
    std::string name;
    std::string settings; // none written when empty
    bool default_models;
    Json expected;
  };
  auto status = [](bool ready, Json path, bool auto_download) {
    Json object = Json::object();
    object["engine"] = "sensevoice";
    object["senseVoiceModel"] = ready;
    object["senseVoiceModelPath"] = std::move(path);
    object["autoDownload"] = auto_download;
    return object;
  };
  std::string own = (home / "own" / "model.onnx").string();
  write_file(home / "own" / "model.onnx", "model");
  write_file(home / "own" / "tokens.txt", "tokens");
  // A model without tokens beside it. The default models are installed in its case and still must
  // not make up for what is missing.
  std::string lonely = (home / "lonely" / "model.onnx").string();
  write_file(lonely, "model");
  const std::vector<Case> cases{
      {"no model installed", "", false, status(false, nullptr, true)},
      {"an empty setting", R"({"senseVoiceModelPath":""})", false, status(false, "", true)},
      {"a numeric setting", R"({"senseVoiceModelPath":5})", false, status(false, 5, true)},
      {"a numeric setting with the default models", R"({"senseVoiceModelPath":5})", true,
       status(true, 5, true)},
      {"the default models installed", "", true, status(true, nullptr, true)},
      {"settings that do not parse", "{", true, status(true, nullptr, true)},
      {"the user's model with its tokens", Json{{"senseVoiceModelPath", own}}.dump(), true,
       status(true, own, false)},
      {"the user's model without tokens", Json{{"senseVoiceModelPath", lonely}}.dump(), true,
       status(false, lonely, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts without models or settings, so nothing carries over from the one before.
    fs::remove_all(models());
    fs::remove(settings_path());
    if (c.default_models)
      install_model_files();
    if (!c.settings.empty())
      write_settings(c.settings);
    EXPECT_EQ(transcription_status().dump(), c.expected.dump());
  }
}

// The tokens path is the model path with its last part replaced, blanks kept and relative paths
// left relative. "/" has no last part to replace, so the default tokens are expected there
// although the model still counts as set. A value that isn't text falls back to both defaults.
TEST_F(ModelFiles, TokensLieBesideTheModelAndTheVoiceModelNeverMoves) {
  struct Case {
    Json setting;
    fs::path model, tokens;
    bool from_setting;
  };
  fs::path defaults = models() / "sensevoice";
  const std::vector<Case> cases{
      {nullptr, defaults / "model.int8.onnx", defaults / "tokens.txt", false},
      {"/opt/sv/model.onnx", "/opt/sv/model.onnx", "/opt/sv/tokens.txt", true},
      {" spaced/model.onnx ", " spaced/model.onnx ", " spaced/tokens.txt", true},
      {"model.onnx", "model.onnx", "tokens.txt", true},
      {"/", "/", defaults / "tokens.txt", true},
      {Json::array(), defaults / "model.int8.onnx", defaults / "tokens.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.dump());
    Json settings = Json::object();
    // A null case stands for a settings file without the key.
    if (!c.setting.is_null())
      settings["senseVoiceModelPath"] = c.setting;
    write_settings(settings.dump());
    ModelPaths paths = resolve_model_paths();
    EXPECT_EQ(paths.model, c.model);
    EXPECT_EQ(paths.tokens, c.tokens);
    EXPECT_EQ(paths.vad, models() / "silero_vad.onnx");
    EXPECT_EQ(paths.from_setting, c.from_setting);
  }
}

TEST_F(ModelFiles, ReadinessWantsThreeRegularFiles) {
  EXPECT_FALSE(transcription_models_ready());
  install_model_files();
  EXPECT_TRUE(transcription_models_ready());
  fs::remove(models() / "silero_vad.onnx");
  // A folder under the right name exists but is no model file, so a bare existence check would
  // wrongly report ready.
  fs::create_directories(models() / "silero_vad.onnx");
  EXPECT_FALSE(transcription_models_ready());
}

// Installations against a fake release location.
class ModelInstall : public testing::SpeechTest {
protected:
  // Has to stay above `base_url`, which is initialised from the running server's address.
  testing::FakeReleaseServer server;
  testing::ScopedEnv base_url{"VANTORY_MODEL_BASE_URL", server.base_url()};
  // A proxy of the environment must not stand between the downloads and the local server.
  testing::ScopedEnv no_proxy{"no_proxy", "127.0.0.1"};
  testing::TempDir scratch;

  std::string good_archive() {
    return testing::make_archive(scratch.path(), testing::sensevoice_members());
  }
  void serve_models() {
    server.put(kArchive, {.bytes = good_archive()});
    server.put(kVad, {.bytes = std::string(10000, 'v'), .chunk_bytes = 1000});
  }
  // The paths are resolved on each call, so settings and files written by the test beforehand
  // count.
  std::string install(Json& job) {
    return error_of([&] { install_speech_models(resolve_model_paths(), job); });
  }
  // The archive's README must not be among the installed files, while the lock file stays behind
  // after a successful run.
  void expect_installed() {
    EXPECT_EQ(names_in(models()),
              (std::vector<std::string>{".install.lock", "sensevoice", "silero_vad.onnx"}));
    EXPECT_EQ(names_in(models() / "sensevoice"),
              (std::vector<std::string>{"LICENSE", "model.int8.onnx", "tokens.txt"}));
    EXPECT_EQ(read_file(models() / "sensevoice" / "model.int8.onnx"), "model");
    EXPECT_EQ(read_file(models() / "sensevoice" / "tokens.txt"), "tokens");
    EXPECT_EQ(read_file(models() / "sensevoice" / "LICENSE"), "license");
    EXPECT_EQ(read_file(models() / "silero_vad.onnx"), std::string(10000, 'v'));
  }
  static std::vector<double> progress_values(const std::vector<Json>& events) {
    std::vector<double> values;
    for (const auto& event : events)
      values.push_back(event.at("progress").get<double>());
    return values;
  }
};

TEST_F(ModelInstall, DownloadsFollowingRedirectsAndUnpacksTheThreeFiles) {
  // The archive lies under a name with a slash and is reached through the redirect from its usual
  // name.
  server.put("files/sensevoice", {.bytes = good_archive()});
  server.put(kArchive, {.redirect_to = "files/sensevoice"});
  server.put(kVad, {.bytes = std::string(10000, 'v'), .chunk_bytes = 1000});
  Json job = new_job();
  EXPECT_EQ(install(job), "<no error>");
  expect_installed();
  EXPECT_EQ(job.at("message"), "下载识别模型");

  std::vector<Json> events = progress_of(job);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().at("message"), "下载识别模型");
  std::vector<double> values = progress_values(events);
  // The archive takes the range from 0 to 0.9 and the voice model the rest up to 0.98. Seeing
  // exactly 0.9 shows that the first range was completed, and ending at 0.98 that the installation
  // doesn't report the whole job as done.
  EXPECT_EQ(values.front(), 0);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_NE(std::find(values.begin(), values.end(), 0.9), values.end());
  EXPECT_EQ(values.back(), 0.98);
}

TEST_F(ModelInstall, InstalledModelsAreLeftAloneAndTheRecordUntouched) {
  install_model_files();
  Json job = new_job();
  // The copy shows that a run with nothing to do leaves even the message and progress of the
  // record alone.
  Json before = job;
  EXPECT_EQ(install(job), "<no error>");
  EXPECT_EQ(job, before);
  EXPECT_TRUE(progress_of(job).empty());
  EXPECT_EQ(server.requests(kArchive) + server.requests(kVad), 0u);
}

TEST_F(ModelInstall, AModelFromTheSettingIsNeverDownloaded) {
  // The user's model is complete here and just the voice model is missing. The installation still
  // refuses as a whole and sends no request, instead of fetching the missing part.
  write_file(home / "own" / "model.onnx", "model");
  write_file(home / "own" / "tokens.txt", "tokens");
  write_file(settings_path(),
             Json{{"senseVoiceModelPath", (home / "own" / "model.onnx").string()}}.dump());
  serve_models();
  Json job = new_job();
  EXPECT_EQ(install(job), "设置中的 SenseVoice 模型路径无效，请检查模型文件");
  EXPECT_EQ(server.requests(kArchive) + server.requests(kVad), 0u);
  EXPECT_FALSE(fs::exists(models() / "silero_vad.onnx"));
}

TEST_F(ModelInstall, ANotFoundArchiveFailsAndLeavesNothingBehind) {
  // The voice model is on offer so that the count of 0 below means it wasn't asked for once the
  // archive had failed.
  server.put(kVad, {.bytes = "vad"});
  Json job = new_job();
  EXPECT_EQ(install(job), "下载识别模型失败（404 Not Found）");
  EXPECT_EQ(names_in(models()), std::vector<std::string>{".install.lock"});
  EXPECT_EQ(server.requests(kVad), 0u);
}

// With no total size there is no fraction to compute, so the record keeps its progress of 0
// through both downloads.
TEST_F(ModelInstall, WithoutContentLengthTheProgressStaysAtZero) {
  server.put(kArchive, {.bytes = good_archive(), .declare_length = false});
  server.put(kVad,
             {.bytes = std::string(10000, 'v'), .declare_length = false, .chunk_bytes = 1000});
  Json job = new_job();
  EXPECT_EQ(install(job), "<no error>");
  expect_installed();
  EXPECT_EQ(job.at("progress"), 0);
  // Only the start of the step was saved.
  EXPECT_EQ(progress_values(progress_of(job)), std::vector<double>{0});
}

TEST_F(ModelInstall, OnlyAMissingVoiceModelIsDownloadedOverItsOwnProgressRange) {
  write_file(models() / "sensevoice" / "model.int8.onnx", "model");
  write_file(models() / "sensevoice" / "tokens.txt", "tokens");
  write_file(models() / "sensevoice" / "LICENSE", "license");
  server.put(
      kVad,
      {.bytes = std::string(10000, 'v'), .chunk_bytes = 1000, .hold_after_first_chunk = true});
  Json job = new_job();
  std::string error;
  // The wait below is for two events, the start and the first chunk. Its result is kept and
  // asserted after the join, because leaving the test with the thread still joinable would end the
  // program.
  std::thread running([&] { error = install(job); });
  // The first chunk arrives alone; the rest only once the server is let go.
  bool first_chunk_saved = testing::wait_until([&] { return progress_of(job).size() == 2; });
  server.release();
  running.join();
  ASSERT_TRUE(first_chunk_saved);
  EXPECT_EQ(error, "<no error>");
  expect_installed();
  EXPECT_EQ(server.requests(kArchive), 0u);

  std::vector<double> values = progress_values(progress_of(job));
  EXPECT_EQ(values.front(), 0);
  // The first 1000 of 10000 bytes cover a tenth of the range from 0.9 to 0.98: 0.9 + 0.08 × 0.1 =
  // 0.908.
  EXPECT_NEAR(values.at(1), 0.908, 1e-12);
  EXPECT_EQ(values.back(), 0.98);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  // Starts at 1 because the opening event still carries the new record's 0, which lies below the
  // range.
  for (std::size_t i = 1; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(values[i], 0.9);
    EXPECT_LE(values[i], 0.98);
  }
}

// The model and tokens are already there, so only the voice model is requested. Its failure must
// not touch files that this run didn't bring in.
TEST_F(ModelInstall, AFailedVoiceModelDownloadKeepsTheModelThatWorked) {
  write_file(models() / "sensevoice" / "model.int8.onnx", "old model");
  write_file(models() / "sensevoice" / "tokens.txt", "old tokens");
  // On offer with contents that differ from the old ones, so an unwanted replacement would show.
  server.put(kArchive, {.bytes = good_archive()});
  server.put(kVad, {.bytes = "down", .status = 500});
  Json job = new_job();
  EXPECT_EQ(install(job), "下载识别模型失败（500 Internal Server Error）");
  EXPECT_EQ(read_file(models() / "sensevoice" / "model.int8.onnx"), "old model");
  EXPECT_EQ(read_file(models() / "sensevoice" / "tokens.txt"), "old tokens");
  EXPECT_EQ(server.requests(kArchive), 0u);
  EXPECT_EQ(names_in(models()), (std::vector<std::string>{".install.lock", "sensevoice"}));
}

// No voice model is put on the server, so the run fails after the archive has been unpacked. The
// single request for it proves that this stage was reached, and the empty folder that the new
// model was taken out again.
TEST_F(ModelInstall, AFailureAfterUnpackingRemovesWhatThisRunMovedIn) {
  server.put(kArchive, {.bytes = good_archive()});
  Json job = new_job();
  EXPECT_EQ(install(job), "下载识别模型失败（404 Not Found）");
  EXPECT_EQ(server.requests(kVad), 1u);
  EXPECT_EQ(names_in(models()), std::vector<std::string>{".install.lock"});
}

TEST_F(ModelInstall, TwoInstallsAtOnceEndWithOneCompleteModel) {
  // The held archive keeps the first installation in the middle of its download while the second
  // starts.
  server.put(kArchive, {.bytes = good_archive(), .hold_after_first_chunk = true});
  server.put(kVad, {.bytes = std::string(10000, 'v'), .chunk_bytes = 1000});
  Json first = new_job();
  Json second = new_job();
  std::string first_error, second_error;
  std::thread one([&] { first_error = install(first); });
  // The second may start only when the first has reached the server, which settles who does the
  // downloading.
  ASSERT_TRUE(testing::wait_until([&] { return server.requests(kArchive) == 1; }));
  std::thread two([&] { second_error = install(second); });
  // The second has announced its download and is about to install as well.
  bool second_started = testing::wait_until([&] { return !progress_of(second).empty(); });
  server.release();
  one.join();
  two.join();
  ASSERT_TRUE(second_started);
  EXPECT_EQ(first_error, "<no error>");
  EXPECT_EQ(second_error, "<no error>");
  // One request for each file shows that the second run found the finished models and didn't
  // download them again.
  EXPECT_EQ(server.requests(kArchive), 1u);
  EXPECT_EQ(server.requests(kVad), 1u);
  expect_installed();
}

TEST_F(ModelInstall, ArchivesWithLinksOrNamesOutsideTheirFolderAreRefused) {
  using Kind = ArchiveMember::Kind;
  struct Case {
    std::string name;
    std::vector<ArchiveMember> members;
    std::string error;
  };
  // The extra members come after a complete, good set, so a refusal is due to them and not to a
  // missing file.
  auto with = [](std::vector<ArchiveMember> extra) {
    std::vector<ArchiveMember> members = testing::sensevoice_members();
    members.insert(members.end(), extra.begin(), extra.end());
    return members;
  };
  auto replacing_license = [](ArchiveMember license) {
    std::vector<ArchiveMember> members = testing::sensevoice_members();
    // Index 2 is the LICENSE entry in the order that `sensevoice_members` returns.
    members[2] = std::move(license);
    return members;
  };
  // The path lies in the test's scratch folder, so an archive unpacked with its absolute names
  // would still write inside a temporary place.
  std::string absolute = (scratch / "absolute").string();
  const std::vector<Case> cases{
      {"a link and a member above the folder",
       with({{kFolder + "/current", "/etc", Kind::Symlink}, {"../x", "escaped"}}),
       "识别模型解压失败"},
      {"a member above the folder", with({{"../x", "escaped"}}), "识别模型解压失败"},
      {"a member climbing out deeper down", with({{kFolder + "/../../x", "escaped"}}),
       "识别模型解压失败"},
      {"an absolute member", with({{absolute, "escaped"}}), "识别模型解压失败"},
      {"a model file that is a symbolic link",
       replacing_license({kFolder + "/LICENSE", "/etc/hostname", Kind::Symlink}),
       "识别模型解压失败"},
      {"a model file that is a hard link",
       replacing_license({kFolder + "/LICENSE", kFolder + "/tokens.txt", Kind::Hardlink}),
       "识别模型解压失败"},
      {"a model file missing",
       {testing::sensevoice_members()[0], testing::sensevoice_members()[1]},
       "识别模型解压失败"},
      {"names with blanks, quotes and other letters elsewhere",
       with({{kFolder + "/test wavs/\"zh\" 中文\n.wav", "wave"},
             {kFolder + "/l", "x", Kind::Symlink}}),
       "<no error>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models());
    fs::remove(absolute);
    server.put(kArchive, {.bytes = testing::make_archive(scratch.path(), c.members)});
    // Building the archive creates this file for real. It is removed before the installation so
    // that finding it later could only mean the unpacking wrote it.
    fs::remove(absolute);
    server.put(kVad, {.bytes = std::string(10000, 'v')});
    Json job = new_job();
    EXPECT_EQ(install(job), c.error);
    // The two places a climbing name would reach: `models()` from a folder inside it, and the home
    // folder from `models()` itself.
    EXPECT_FALSE(fs::exists(models() / "x"));
    EXPECT_FALSE(fs::exists(home / "x"));
    EXPECT_FALSE(fs::exists(absolute));
    if (c.error == "<no error>")
      expect_installed();
    else
      EXPECT_EQ(names_in(models()), std::vector<std::string>{".install.lock"});
  }
}

// Single downloads, for what the installation does not show.
class ModelDownload : public ModelInstall {
protected:
  fs::path destination() const { return models() / "file.onnx"; }
  std::string download(Json& job, DownloadOptions options = {}) {
    // The empty stop token can't ask for a stop, which leaves the marker file as the way to cancel
    // in these tests.
    return error_of([&] {
      download_model_file(server.base_url() + "/file.onnx", destination(), job, 0.2, 0.4, {},
                          options);
    });
  }
};

TEST_F(ModelDownload, ACancelMarkerAtTheFirstChunkEndsItWithNothingWritten) {
  Json job = new_job();
  fs::path marker = job_cancel_marker_path(job.at("id").get<std::string>());
  // The hook runs on the server's thread after the request has arrived and before any body byte is
  // sent, so the marker is sure to be there when the first chunk comes in.
  server.put("file.onnx", {.bytes = std::string(5000, 'f'),
                           .chunk_bytes = 1000,
                           .before_first_chunk = [marker] { write_file(marker, ""); }});
  EXPECT_EQ(download(job), "任务已取消");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(names_in(models()).empty());
}

TEST_F(ModelDownload, ACancelIsSeenWhileTheServerSendsNothing) {
  server.put(
      "file.onnx",
      {.bytes = std::string(5000, 'f'), .chunk_bytes = 1000, .hold_after_first_chunk = true});
  Json job = new_job();
  std::string error;
  std::thread running([&] { error = download(job); });
  std::vector<std::string> names;
  // The names are kept from inside the wait because the partial file is gone again once the cancel
  // has been handled.
  bool started = testing::wait_until([&] {
    names = names_in(models());
    return !names.empty();
  });
  // Written even if the wait failed, as the held download needs it to end and the join would
  // otherwise not return.
  write_file(job_cancel_marker_path(job.at("id").get<std::string>()), "");
  running.join();
  ASSERT_TRUE(started);
  // The destination's last extension replaced by a UUID and ".part".
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("file.") && names[0].ends_with(".part")) << names[0];
  // 5 characters of "file.", 36 of the UUID and 5 of ".part" make 46.
  EXPECT_EQ(names[0].size(), std::string("file.").size() + 36 + std::string(".part").size());
  EXPECT_EQ(error, "任务已取消");
  EXPECT_TRUE(names_in(models()).empty());
}

TEST_F(ModelDownload, AStalledServerEndsTheDownload) {
  // One byte, then nothing: the speed soon falls below a byte per second.
  server.put("file.onnx",
             {.bytes = std::string(5000, 'f'), .chunk_bytes = 1, .hold_after_first_chunk = true});
  Json job = new_job();
  // The limit is cut to one second to keep the test short. A stall gives the same message as a
  // server that can't be reached.
  EXPECT_EQ(download(job, {.stall_limit = std::chrono::seconds(1)}),
            "无法连接模型下载地址，请检查网络");
  EXPECT_TRUE(names_in(models()).empty());
}

TEST_F(ModelDownload, NoServerMeansNoConnection) {
  Json job = new_job();
  std::string url;
  {
    // Started only to obtain an address and destroyed at the end of the block, so nothing listens
    // there when the download begins.
    testing::FakeReleaseServer gone;
    url = gone.base_url() + "/file.onnx";
  }
  EXPECT_EQ(error_of([&] { download_model_file(url, destination(), job, 0, 1); }),
            "无法连接模型下载地址，请检查网络");
}

TEST_F(ModelDownload, AJobWithoutAnIdWritesNothing) {
  server.put("file.onnx", {.bytes = "f"});
  Json job = new_job();
  // The file is on offer, so the missing id is the one reason to fail, and it has to be noticed
  // before a partial file is left in the folder.
  job.erase("id");
  EXPECT_EQ(download(job), "缺少字段 id");
  EXPECT_TRUE(names_in(models()).empty());
}

} // namespace
} // namespace vantory
