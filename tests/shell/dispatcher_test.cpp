/*
 * Calls operations by name through the dispatcher and checks the reply or the exact failure
 * message together with what is left behind: stored projects, job records, events and the requests
 * made of the scripted desktop. The fixture gives each test its own data folder, so documents,
 * settings and jobs do not carry over. What lives in the process instead, such as the update
 * source, the menu rebuilder and the media address, is put back by the test that sets it. A dialog
 * takes the next scripted answer, so the answer has to be queued before the call; tests that queue
 * none prove that a check comes before the dialog.
 */
#include "dispatcher_fixture.h"

#include "common/media_fixture.h"
#include "media/export.h"
#include "media/job_runtime.h"
#include "media/jobs.h"
#include "platform/data_dir.h"
#include "platform/settings.h"
#include "shell/app_config.h"
#include "support/analytics.h"
#include "support/error.h"
#include "support/time.h"
#include "support/uuid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Reports an installation that never ends, which is enough to make the dispatcher refuse calls.
class UpdateInstalling final : public UpdateStatusSource {
public:
  bool installing() const override { return true; }
};

// The set drops duplicates, so an equal size means that no name occurs twice. The first and last
// names pin the ends of the table; adding an operation means raising both counts.
TEST_F(DispatcherTest, TheTableHoldsSixtyFourDistinctNames) {
  std::vector<std::string> names = operation_names();
  EXPECT_EQ(names.size(), 64u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 64u);
  EXPECT_EQ(names.front(), "updateStatus");
  EXPECT_EQ(names.back(), "tool");
}

// Names match exactly: case, a trailing space and a longer name beginning with "tool" all count.
// The empty name leaves the message ending in its space.
TEST_F(DispatcherTest, UnknownAndMiscasedNamesAreRefusedWithTheNameAsReceived) {
  for (const char* name : {"nope", "SetTimeline", "settimeline", "refresh ", "", "toolx"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failure(name), std::string("未知操作 ") + name);
  }
}

// Only the desktop's setup makes an updater; before it the status is the first one and nothing
// can be checked.
TEST_F(DispatcherTest, UpdateOperationsWithoutTheDesktopsUpdater) {
  // The reply is compared as text, which also fixes the order of its members and requires the
  // unknown ones to be present as null.
  EXPECT_EQ(
      run("updateStatus").dump(),
      R"({"phase":"idle","version":null,"notes":null,"downloaded":0,"total":null,"error":null})");
  for (const char* name :
       {"checkUpdate", "downloadUpdate", "cancelUpdateDownload", "installUpdate"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failure(name), "Desktop is unavailable");
  }
}

// The cloud operations reach the services with the call's arguments: the address check answers
// before anything is stored or sent.
TEST_F(DispatcherTest, CloudOperationsCheckTheAddressTheyAreGiven) {
  // The first address fails on its scheme. The second has the right scheme and fails on its host,
  // so both rules are met separately.
  EXPECT_EQ(failure("configureCloud", Json{{"url", "http://cloud.example.com"}}),
            "云服务需要 HTTPS；本机开发可使用 HTTP");
  EXPECT_EQ(failure("configureCloud", Json{{"url", "https://cloud.example.com"}}),
            "模型服务仅支持 Vantory 官网；本地后台仅用于开发测试");
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "cloud.json"));
}

// The unknown name gets the update message too, so the updater is asked before the name is looked
// up. The arguments would be good enough for `createProject`, and the empty folder at the end
// shows that it did not run.
TEST_F(DispatcherTest, AnInstallingUpdaterRefusesEveryNameBeforeAnythingElse) {
  set_update_status_source(std::make_shared<UpdateInstalling>());
  for (const char* name : {"updateStatus", "refresh", "no-such-operation", "createProject"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(failure(name, Json{{"name", "x"}}), "Update installation is in progress");
  }
  // The source outlives the fixture, so leaving it set would make later tests in the same process
  // fail.
  set_update_status_source(nullptr);
  EXPECT_EQ(run("refresh")["projects"], Json::array());
  EXPECT_TRUE(fs::is_empty(home.path() / "projects"));
}

// Null, a list and a text all act like an empty object: an operation without required arguments
// works, and one with them reports the first it misses.
TEST_F(DispatcherTest, ArgumentsThatAreNoObjectHaveNoMembers) {
  for (const Json& args : {Json(), Json::array({"name", "x"}), Json("name")}) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(keys_of(run("refresh", args)), (std::vector<std::string>{"projects", "jobs"}));
    EXPECT_EQ(failure("createProject", args), "缺少字段 name");
  }
}

TEST_F(DispatcherTest, RevisionRuleOfStoreOperations) {
  Json project = project_at(3);
  std::string id = project["id"];
  Json timeline = project["timeline"];
  std::string before = stored_bytes(id);
  struct Case {
    const char* label;
    std::optional<Json> revision;
  };
  // The project stands at revision 3, so 3.0 has the right value and is refused for its type
  // alone. "null" sends the member with a null value, while "absent" leaves it out.
  for (const Case& bad : {Case{"float", Json(3.0)}, Case{"negative", Json(-1)},
                          Case{"text", Json("3")}, Case{"null", Json()}, Case{"absent", {}}}) {
    SCOPED_TRACE(bad.label);
    Json args{{"id", id}, {"timeline", timeline}};
    if (bad.revision)
      args["revision"] = *bad.revision;
    EXPECT_EQ(failure("setTimeline", args), "版本无效");
    EXPECT_EQ(failure("edit", args), "版本无效");
    EXPECT_EQ(failure("undo", args), "版本无效");
    // The revision is looked at before anything is read: a project that does not exist is
    // not reported.
    args["id"] = new_uuid();
    EXPECT_EQ(failure("setTimeline", args), "版本无效");
  }
  // The whole file is compared, so even a rewrite with the same revision but other text would
  // show.
  EXPECT_EQ(stored_bytes(id), before);

  // The same arguments with an integer 3 go through, which shows that the refusals above were due
  // to the revision only. The change raises it to 4.
  Json changed = run("setTimeline", Json{{"id", id}, {"revision", 3}, {"timeline", timeline}});
  EXPECT_EQ(changed["revision"], 4);
  EXPECT_EQ(changed["lastAction"], "编辑时间轴");
  EXPECT_TRUE(json_equal(stored(id), changed));
  // The reply carries the document: no event.
  EXPECT_TRUE(events().empty());
}

// A reason of another type is ignored and the default text used, but an empty text is a text and
// is kept. The timeline is the same both times, yet each save still raises the revision.
TEST_F(DispatcherTest, SetTimelineTakesOnlyATextReason) {
  Json project = new_project("P");
  std::string id = project["id"];
  Json changed =
      run("setTimeline",
          Json{{"id", id}, {"revision", 1}, {"timeline", project["timeline"]}, {"reason", 5}});
  EXPECT_EQ(changed["lastAction"], "编辑时间轴");
  changed =
      run("setTimeline",
          Json{{"id", id}, {"revision", 2}, {"timeline", project["timeline"]}, {"reason", ""}});
  EXPECT_EQ(changed["lastAction"], "");
}

TEST_F(DispatcherTest, ProjectToolOperationsPassTheirArgumentsOnUnchecked) {
  Json project = new_project("Old");
  std::string id = project["id"];
  // No revision reaches the tool as null, a text revision as the text: the tool refuses both.
  EXPECT_EQ(failure("renameProject", Json{{"id", id}, {"name", "New"}}), "需要 expectedRevision");
  EXPECT_EQ(failure("deleteProject", Json{{"id", id}, {"revision", "7"}}), "需要 expectedRevision");
  EXPECT_EQ(failure("tool", Json{{"arguments", Json::object()}}), "缺少字段 name");

  // The two refusals above left the project at revision 1, so the rename can use it.
  Json renamed = run("renameProject", Json{{"id", id}, {"revision", 1}, {"name", "New"}});
  EXPECT_EQ(renamed["name"], "New");
  EXPECT_EQ(stored(id)["name"], "New");
  // Unlike `setTimeline`, the rename announces its change. The list holds a single event, so the
  // refused calls announced nothing.
  EXPECT_THAT(event_names(), ElementsAre("project-changed"));

  // "tool" hands `arguments` over as the whole argument value.
  Json listed = run("tool", Json{{"name", "get_project"}, {"arguments", Json{{"projectId", id}}}});
  EXPECT_EQ(listed["id"], id);
  EXPECT_EQ(failure("tool", Json{{"name", "no_such_tool"}}), "未知工具 no_such_tool");
}

// A number is treated like a missing name. An empty text is accepted and replaced by the default
// name, and the reply equals what was stored.
TEST_F(DispatcherTest, CreateProjectNeedsATextName) {
  EXPECT_EQ(failure("createProject", Json{{"name", 5}}), "缺少字段 name");
  Json project = run("createProject", Json{{"name", ""}});
  EXPECT_EQ(project["name"], "未命名项目");
  EXPECT_TRUE(json_equal(stored(project["id"]), project));
}

TEST_F(DispatcherTest, DialogTextsAreChineseOnlyForExactlyZh) {
  Json project = project_at(1);
  struct Case {
    std::optional<Json> locale;
    bool chinese;
  };
  // "zh-CN" and "ZH" give English texts, as do a number and a missing locale, so there is no
  // matching by prefix or without regard to case.
  for (const Case& item : {Case{Json("zh"), true}, Case{Json("zh-CN"), false},
                           Case{Json("ZH"), false}, Case{Json(""), false}, Case{Json("en"), false},
                           Case{Json(7), false}, Case{std::nullopt, false}}) {
    SCOPED_TRACE(item.locale ? item.locale->dump() : "absent");
    Json args{{"id", project["id"]}, {"revision", 1}};
    if (item.locale)
      args["uiLocale"] = *item.locale;
    // The order of these names fixes the order of the dialogs that the checks below read as
    // `shown[0]` to `shown[3]`.
    for (const char* name : {"importVideo", "importAssets", "exportVideo", "importCoverImage"}) {
      desktop->answer(std::nullopt);
      EXPECT_EQ(run(name, args), Json()) << name;
    }
    std::vector<FileDialog> dialogs = desktop->dialogs();
    // Stops the test before the subtraction below, which would wrap around to a huge index if
    // fewer than four dialogs had been recorded.
    ASSERT_GE(dialogs.size(), 4u);
    // The desktop keeps the dialogs of earlier rounds, so only the last four belong to this
    // locale.
    const FileDialog* shown = &dialogs[dialogs.size() - 4];
    EXPECT_EQ(shown[0].kind, FileDialogKind::OpenFile);
    EXPECT_EQ(shown[0].title, std::nullopt);
    EXPECT_EQ(shown[0].filters.at(0).name, item.chinese ? "视频" : "Video");
    EXPECT_THAT(shown[0].filters.at(0).extensions, ElementsAre("mp4", "mov", "mkv", "webm"));
    EXPECT_EQ(shown[1].kind, FileDialogKind::OpenFiles);
    EXPECT_EQ(shown[1].title, item.chinese ? "导入项目素材" : "Import project media");
    EXPECT_EQ(shown[1].filters.at(0).name, item.chinese ? "媒体" : "Media");
    EXPECT_EQ(shown[1].filters.at(0).extensions.size(), 17u);
    EXPECT_EQ(shown[2].kind, FileDialogKind::SaveFile);
    EXPECT_EQ(shown[2].title, item.chinese ? "导出视频" : "Export video");
    EXPECT_EQ(shown[2].filters.at(0).name, item.chinese ? "MP4 视频" : "MP4 video");
    // The cover picture's filter has one text in every language.
    EXPECT_EQ(shown[3].filters.at(0).name, "封面图片");
    EXPECT_THAT(shown[3].filters.at(0).extensions, ElementsAre("png", "jpg", "jpeg", "webp"));
  }
}

TEST_F(DispatcherTest, ADialogClosedWithoutAChoiceRepliesNullAndChangesNothing) {
  Json project = project_at(2);
  std::string id = project["id"];
  std::string before = stored_bytes(id);
  // A bad revision is looked at only after a choice, so closing the dialog stays quiet.
  for (const char* name : {"importVideo", "importAssets", "importCoverImage", "exportVideo"}) {
    SCOPED_TRACE(name);
    desktop->answer(std::nullopt);
    EXPECT_EQ(run(name, Json{{"id", id}, {"revision", "bad"}}), Json());
  }
  // Four closed dialogs must leave no trace anywhere: not in the project, not as a second project,
  // not as a job and not as an event.
  EXPECT_EQ(stored_bytes(id), before);
  EXPECT_EQ(names_in(home.path() / "projects"), std::vector<std::string>{id});
  EXPECT_TRUE(fs::is_empty(home.path() / "jobs"));
  EXPECT_TRUE(events().empty());
}

// A deleted project gets a message of its own. No dialog is scripted, so the check has to come
// before one is opened.
TEST_F(DispatcherTest, ImportsOfAGoneProjectFailBeforeTheDialog) {
  Json project = project_at(1);
  std::string id = project["id"];
  run("deleteProject", Json{{"id", id}, {"revision", 1}});
  EXPECT_EQ(failure("importAssets", Json{{"id", id}, {"revision", 2}}), "项目已删除");
  // This call carries no revision at all, so the deletion is noticed before the revision is looked
  // at.
  EXPECT_EQ(failure("importAssetPaths", Json{{"id", id}, {"paths", Json::array({"/x.mp4"})}}),
            "项目已删除");
  EXPECT_EQ(failure("exportVideo", Json{{"id", id}}), "项目已删除");
  EXPECT_TRUE(desktop->dialogs().empty());
}

TEST_F(DispatcherTest, ImportAssetPathsImportsTheTextPathsThatAreLeft) {
  Json project = project_at(1);
  std::string id = project["id"];
  fs::path talk = test_media("talk.mp4");

  // Nothing but empty texts and other values: null, and the revision is never looked at.
  for (const Json& paths : {Json::array({"", 5, nullptr}), Json("talk.mp4"), Json()}) {
    SCOPED_TRACE(paths.dump());
    // A revision that would be refused if it were read, which makes the null reply prove that it
    // was not.
    Json args{{"id", id}, {"revision", "bad"}};
    // Null stands here for leaving `paths` out altogether.
    if (!paths.is_null())
      args["paths"] = paths;
    EXPECT_EQ(run("importAssetPaths", args), Json());
  }
  EXPECT_EQ(failure("importAssetPaths",
                    Json{{"id", id}, {"revision", -1}, {"paths", Json::array({talk.string()})}}),
            "版本无效");

  // Of the four entries only one is a non-empty text. The others are skipped without an error and
  // leave no empty asset behind.
  Json imported = run(
      "importAssetPaths",
      Json{{"id", id}, {"revision", 1}, {"paths", Json::array({"", 5, talk.string(), nullptr})}});
  ASSERT_EQ(imported["assets"].size(), 1u);
  // The asset keeps the resolved path, which may differ from the one that was sent.
  EXPECT_EQ(imported["assets"][0]["path"], fs::canonical(talk).string());
  EXPECT_EQ(imported["assets"][0]["kind"], "video");
  EXPECT_EQ(imported["revision"], 2);
  EXPECT_TRUE(json_equal(stored(id), imported));
  EXPECT_THAT(event_names(), ElementsAre("project-changed"));
  // The thumbnail lies beside the project file and carries the asset's id. It must exist when the
  // call returns.
  EXPECT_TRUE(fs::exists(project_file(id).parent_path() /
                         ("thumb-" + imported["assets"][0]["id"].get<std::string>() + ".jpg")));
}

TEST_F(DispatcherTest, ImportCoverImageFindsThePictureItImported) {
  Json project = project_at(1);
  std::string id = project["id"];
  TempDir place;
  fs::path link = place / "cover-link.png";
  // The choice is a link, while the imported asset records the path it points to. The operation
  // must still find the new asset, so comparing with the chosen path as it stands would not do.
  fs::create_symlink(test_media("still.png"), link);
  desktop->answer(std::vector<fs::path>{link});
  Json reply = run("importCoverImage", Json{{"id", id}, {"revision", 1}});
  EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"project", "asset"}));
  EXPECT_EQ(reply["asset"]["path"], fs::canonical(test_media("still.png")).string());
  EXPECT_EQ(reply["asset"]["kind"], "image");
  EXPECT_TRUE(json_equal(reply["project"], stored(id)));

  // A choice that is gone by now fails with the file system's text; the import's own refusal
  // is its message, not "图片导入失败".
  desktop->answer(std::vector<fs::path>{place / "gone.png"});
  // The import above raised the project to revision 2, so a stale revision cannot be what fails
  // here.
  EXPECT_THAT(failure("importCoverImage", Json{{"id", id}, {"revision", 2}}),
              ::testing::HasSubstr("No such file or directory"));
  desktop->answer(std::vector<fs::path>{test_media("garbage.bin")});
  EXPECT_NE(failure("importCoverImage", Json{{"id", id}, {"revision", 2}}), "图片导入失败");
}

TEST_F(DispatcherTest, ASecondAssetPreviewRunsNoFfmpeg) {
  Json project = project_at(1);
  std::string id = project["id"];
  Json imported = run(
      "importAssetPaths",
      Json{{"id", id}, {"revision", 1}, {"paths", Json::array({test_media("talk.mp4").string()})}});
  std::string asset_id = imported["assets"][0]["id"];
  // Set up after the import, so that the count covers the preview operations.
  CountingFfmpeg ffmpeg;
  EXPECT_EQ(run("prepareAssetPreview", Json{{"id", id}, {"assetId", asset_id}}), Json());
  // The number of runs is not fixed, only that there was at least one. What the test holds is that
  // the later calls add nothing to it.
  std::size_t first_runs = ffmpeg.count();
  EXPECT_GT(first_runs, 0u);
  EXPECT_TRUE(fs::exists(project_file(id).parent_path() / ("preview-" + asset_id + ".mp4")));
  EXPECT_EQ(run("prepareAssetPreview", Json{{"id", id}, {"assetId", asset_id}}), Json());
  // "preparePreview" takes the first asset whatever `assetId` says; that preview exists too.
  EXPECT_EQ(run("preparePreview", Json{{"id", id}, {"assetId", "other"}}), Json());
  EXPECT_EQ(ffmpeg.count(), first_runs);
}

TEST_F(DispatcherTest, MediaOperationsLookTheAssetUpAsGiven) {
  Json project = project_at(1);
  std::string id = project["id"];
  // The project has no asset yet, so there is no first one to take and its missing id is what gets
  // reported.
  EXPECT_EQ(failure("preparePreview", Json{{"id", id}}), "缺少字段 id");
  Json imported = run(
      "importAssetPaths",
      Json{{"id", id}, {"revision", 1}, {"paths", Json::array({test_media("tone.wav").string()})}});
  // Without `assetId` the empty id is looked for; there is no fall-back to the first asset.
  EXPECT_EQ(failure("prepareWaveform", Json{{"id", id}}), "素材不存在");
  EXPECT_EQ(failure("revealAsset", Json{{"id", id}}), "素材不存在");
  EXPECT_EQ(failure("prepareWaveform", Json{{"id", "not-a-uuid"}}), "无效的项目或任务 ID");
  std::string asset_id = imported["assets"][0]["id"];
  // The reply is null; the result is the picture file left beside the project, named after the
  // asset.
  EXPECT_EQ(run("prepareWaveform", Json{{"id", id}, {"assetId", asset_id}}), Json());
  EXPECT_TRUE(fs::exists(project_file(id).parent_path() / ("wave-" + asset_id + ".png")));
  EXPECT_EQ(run("revealAsset", Json{{"id", id}, {"assetId", asset_id}}), Json());
  // The file manager is handed the resolved path of the original media file, not a copy in the
  // project folder.
  EXPECT_THAT(desktop->shown(), ElementsAre(fs::canonical(test_media("tone.wav"))));
}

TEST_F(DispatcherTest, ExportVideoProposesAFileNameFromNameRevisionAndRange) {
  struct Case {
    const char* name;
    std::uint64_t revision;
    std::optional<Json> range;
    const char* proposed;
  };
  // Range ends are rounded to whole seconds with halves going up: 1.5 gives 2, 12.2 gives 12 and
  // 2.5 gives 3. A negative start becomes 0 and 1e30 stops at the largest 64-bit value. A range
  // that is no object is left out of the name. Slash, colon and backslash turn into "-", while
  // both spaces stay.
  std::vector<Case> cases = {
      {"Talk", 3, Json{{"in", 0}, {"out", 30}}, "Talk-v3-0s-30s.mp4"},
      {"Talk", 3, std::nullopt, "Talk-v3.mp4"},
      {"Talk", 3, Json("0-30"), "Talk-v3.mp4"},
      {"Interview", 7, Json{{"in", 1.5}, {"out", 12.2}}, "Interview-v7-2s-12s.mp4"},
      {"clip.mp4", 2, Json{{"in", 0}, {"out", 5}}, "clip.mp4-v2-0s-5s.mp4"},
      {"a/b:c\\d  e", 1, std::nullopt, "a-b-c-d  e-v1.mp4"},
      {"Neg", 1, Json{{"in", -3.5}, {"out", 2.5}}, "Neg-v1-0s-3s.mp4"},
      {"Big", 1, Json{{"in", 0}, {"out", 1e30}}, "Big-v1-0s-18446744073709551615s.mp4"},
  };
  std::string long_name;
  for (int i = 0; i < 120; ++i)
    long_name += "封";
  // 82 characters of 3 bytes and "-v3.mp4" fill 253 of a file name's 255 bytes.
  const std::string cut = long_name.substr(0, 82 * 3) + "-v3.mp4";
  // The ending "-v3-0s-30s.mp4" takes 14 bytes, so 80 characters give 240 + 14 = 254; one more
  // would make 257.
  const std::string cut_range = long_name.substr(0, 80 * 3) + "-v3-0s-30s.mp4";
  // The cases keep only pointers into these strings, which therefore must stay unchanged until the
  // loop is done.
  cases.push_back({long_name.c_str(), 3, std::nullopt, cut.c_str()});
  cases.push_back({long_name.c_str(), 3, Json{{"in", 0}, {"out", 30}}, cut_range.c_str()});
  for (const Case& item : cases) {
    SCOPED_TRACE(item.proposed);
    // Each case gets a project of its own, raised change by change to the revision that the name
    // should show.
    Json project = project_at(item.revision, item.name);
    Json args{{"id", project["id"]}};
    if (item.range)
      args["range"] = *item.range;
    desktop->answer(std::nullopt);
    EXPECT_EQ(run("exportVideo", args), Json());
    EXPECT_EQ(desktop->dialogs().back().default_file_name, item.proposed);
    EXPECT_THAT(desktop->dialogs().back().filters.at(0).extensions, ElementsAre("mp4"));
  }
}

// A start given as text and a missing end have messages of their own. Nothing is scripted, so a
// dialog would fail the test.
TEST_F(DispatcherTest, ExportVideoChecksTheRangeBeforeTheDialog) {
  Json project = project_at(1);
  Json id = project["id"];
  EXPECT_EQ(failure("exportVideo", Json{{"id", id}, {"range", {{"in", "0"}, {"out", 3}}}}),
            "选区入点无效");
  EXPECT_EQ(failure("exportVideo", Json{{"id", id}, {"range", {{"in", 0}}}}), "选区出点无效");
  EXPECT_TRUE(desktop->dialogs().empty());
}

TEST_F(DispatcherTest, RevealShowsOnlyFinishedExports) {
  TempDir place;
  fs::path output = place / "done.mp4";
  fs::path failed_output = place / "failed.mp4";
  write_file(output, "mp4");
  write_file(failed_output, "mp4");
  // The records are written by hand, so kind, status and path can be combined freely without
  // running an export.
  auto record = [](const fs::path& path, const char* kind, const char* status) {
    Json job = Json::object();
    job["id"] = new_uuid();
    job["kind"] = kind;
    job["output"] = path.string();
    job["status"] = status;
    job["createdAt"] = now_rfc3339();
    return job;
  };
  put_job(record(output, "export", "done"));
  put_job(record(failed_output, "export", "error"));
  put_job(record(place / "other.mp4", "graphics", "done"));
  put_job(record(place.path(), "export", "done"));

  // The four are refused for different reasons: the export failed, the job was no export, no job
  // names the path, and the path is spelled differently from the record.
  for (const fs::path& refused :
       {failed_output, place / "other.mp4", place / "never.mp4", place / "." / "done.mp4"}) {
    SCOPED_TRACE(refused.string());
    EXPECT_EQ(failure("reveal", Json{{"path", refused.string()}}), "只可打开已完成的导出");
  }
  EXPECT_EQ(failure("reveal", Json::object()), "缺少字段 path");
  // A finished export that names a folder is still no file to show.
  EXPECT_EQ(failure("reveal", Json{{"path", place.path().string()}}), "素材或导出文件已不存在");
  EXPECT_TRUE(desktop->shown().empty());

  EXPECT_EQ(run("reveal", Json{{"path", output.string()}}), Json());
  // Only the accepted call reached the desktop, and it passed the path as it was given.
  EXPECT_THAT(desktop->shown(), ElementsAre(output));
  fs::remove(output);
  // The job record is still there and still says done, so it is the missing file that now decides.
  EXPECT_EQ(failure("reveal", Json{{"path", output.string()}}), "素材或导出文件已不存在");
}

TEST_F(DispatcherTest, ExportVideoStartsTheJobAndItsOutputCanBeRevealed) {
  // Half a second of a still picture is enough for a real export and keeps it short.
  std::string id = project_showing(test_media("still.png"), 0.5);

  TempDir place;
  fs::path target = place / "out.mp4";
  desktop->answer(std::vector<fs::path>{target});
  // The reply comes while the job is still running, so the outcome has to be read from the job's
  // record later.
  Json job = run("exportVideo", Json{{"id", id}});
  EXPECT_EQ(job["status"], "running");
  EXPECT_EQ(job["kind"], "export");
  EXPECT_EQ(job["output"], target.string());
  Json record;
  // The record is reread from disk at each try. It is kept outside the lambda so that the check
  // below can print the final one if the export did not succeed.
  ASSERT_TRUE(wait_until([&] {
    record = read_json_file(job_path(job["id"].get<std::string>()));
    return record["status"] != "running";
  }));
  ASSERT_EQ(record["status"], "done") << record.dump();
  EXPECT_TRUE(wait_for_jobs(std::chrono::seconds(60)));
  EXPECT_EQ(run("reveal", Json{{"path", target.string()}}), Json());
  EXPECT_THAT(desktop->shown(), ElementsAre(target));

  // Choosing the file that now exists lets the export replace it; the job's record says so by
  // finishing again.
  desktop->answer(std::vector<fs::path>{target});
  Json again = run("exportVideo", Json{{"id", id}, {"range", {{"in", 0}, {"out", 0.5}}}});
  EXPECT_EQ(again["status"], "running");
  EXPECT_TRUE(wait_for_jobs(std::chrono::seconds(60)));
  EXPECT_EQ(read_json_file(job_path(again["id"].get<std::string>()))["status"], "done");
  // The end of 0.5 is rounded up for the name, hence "1s", although the export itself gets the
  // exact range.
  EXPECT_EQ(desktop->dialogs().back().default_file_name, "Talk-v3-0s-1s.mp4");
}

// A malformed id is refused as such. A well-formed one reaches the record, and a job that is
// already done cannot be cancelled.
TEST_F(DispatcherTest, CancelJobPassesTheJobStoresAnswer) {
  EXPECT_EQ(failure("cancelJob", Json{{"id", "x"}}), "无效的项目或任务 ID");
  Json job = Json::object();
  job["id"] = new_uuid();
  job["kind"] = "export";
  job["status"] = "done";
  job["createdAt"] = now_rfc3339();
  put_job(job);
  EXPECT_EQ(failure("cancelJob", Json{{"id", job["id"]}}), "任务已结束");
}

TEST_F(DispatcherTest, OpenUrlOpensOnlyTheSerialisedWebAddress) {
  struct Case {
    const char* url;
    const char* outcome; // the address opened, or the message
    bool opens;
  };
  // What is opened is the address as parsed and written out again: scheme and host in lower case,
  // outer spaces and the inner tab dropped, backslashes turned into slashes and the default port
  // 80 left out. User names and passwords are refused even with a web scheme.
  const Case cases[] = {
      {"mailto:someone@example.com", "只支持 http(s) 链接", false},
      {"file:///etc/passwd", "只支持 http(s) 链接", false},
      {"http://user@example.com/", "只支持 http(s) 链接", false},
      {"https://:secret@example.com/", "只支持 http(s) 链接", false},
      {"ftp://example.com/", "只支持 http(s) 链接", false},
      {"user@host", "链接格式无效", false},
      {"not an address", "链接格式无效", false},
      {"https://", "链接格式无效", false},
      {"http://exa mple.com/", "链接格式无效", false},
      {"HTTPS://Example.COM/Talk", "https://example.com/Talk", true},
      {"  https://example.com/a\tb?q=1 ", "https://example.com/ab?q=1", true},
      {"https:\\\\example.com\\x", "https://example.com/x", true},
      {"http://example.com:80/", "http://example.com/", true},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.url);
    // The desktop's list grows over the cases, so each one is measured against the length before
    // it: one more when the address opens, none when it is refused.
    std::size_t opened_before = desktop->opened().size();
    if (item.opens) {
      EXPECT_EQ(run("openUrl", Json{{"url", item.url}}), Json());
      ASSERT_EQ(desktop->opened().size(), opened_before + 1);
      EXPECT_EQ(desktop->opened().back(), item.outcome);
    } else {
      EXPECT_EQ(failure("openUrl", Json{{"url", item.url}}), item.outcome);
      EXPECT_EQ(desktop->opened().size(), opened_before);
    }
  }
  EXPECT_EQ(failure("openUrl", Json{{"url", 5}}), "缺少字段 url");
}

TEST_F(DispatcherTest, CopyReplacesTheClipboardWithTheText) {
  EXPECT_EQ(failure("copy", Json::object()), "缺少字段 text");
  // No value means that the clipboard was never written, so the failed call did not touch it.
  EXPECT_EQ(desktop->clipboard(), std::nullopt);
  EXPECT_EQ(run("copy", Json{{"text", "字幕"}}), Json());
  EXPECT_EQ(desktop->clipboard(), "字幕");
  // An empty text is not a missing one: it replaces what was there.
  EXPECT_EQ(run("copy", Json{{"text", ""}}), Json());
  EXPECT_EQ(desktop->clipboard(), "");
}

TEST_F(DispatcherTest, SetAnalyticsPreferenceKeepsTheOtherKeysInTheirPlaces) {
  fs::path settings = home.path() / "settings.json";
  // The flag sits between other keys, so writing it by removing and appending would show in the
  // key order below.
  write_file(settings,
             R"({"ffmpegPath":"/opt/ffmpeg","analyticsEnabled":true,"zeta":[1,2],"last":"x"})");
  EXPECT_EQ(run("setAnalyticsPreference", Json{{"enabled", false}}), (Json{{"enabled", false}}));
  Json stored_settings = read_json_file(settings);
  EXPECT_EQ(keys_of(stored_settings),
            (std::vector<std::string>{"ffmpegPath", "analyticsEnabled", "zeta", "last"}));
  EXPECT_EQ(stored_settings["analyticsEnabled"], false);
  EXPECT_EQ(stored_settings["zeta"], Json::array({1, 2}));
  EXPECT_FALSE(analytics_enabled_flag());
  EXPECT_EQ(run("analyticsPreference"), (Json{{"enabled", false}}));

  std::string before = read_file(settings);
  // Only true and false are accepted; 0, 1, the text "true" and null are not converted.
  for (const Json& bad : {Json(0), Json(1), Json("true"), Json()}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(failure("setAnalyticsPreference", Json{{"enabled", bad}}), "统计设置无效");
  }
  EXPECT_EQ(failure("setAnalyticsPreference"), "统计设置无效");
  // The refused calls leave the file as it was, byte for byte.
  EXPECT_EQ(read_file(settings), before);

  EXPECT_EQ(run("setAnalyticsPreference", Json{{"enabled", true}}), (Json{{"enabled", true}}));
  EXPECT_TRUE(analytics_enabled_flag());
  EXPECT_EQ(keys_of(read_json_file(settings)), keys_of(stored_settings));
}

TEST_F(DispatcherTest, AnalyticsPreferenceReadsTheStoredValue) {
  fs::path settings = home.path() / "settings.json";
  // Without a settings file the answer is enabled. The text "false" below gives the same, since
  // only a real boolean counts.
  EXPECT_EQ(run("analyticsPreference"), (Json{{"enabled", true}}));
  write_file(settings, R"({"analyticsEnabled":"false"})");
  EXPECT_EQ(run("analyticsPreference"), (Json{{"enabled", true}}));
  // A file that does not parse is set aside, and the reply says so.
  write_file(settings, "{not json");
  Json reply = run("setAnalyticsPreference", Json{{"enabled", false}});
  EXPECT_EQ(reply["enabled"], false);
  // Searching from position 0 backwards can only match at the start, so a result of 0 means that
  // the notice begins with this text. What follows the dash is left open.
  EXPECT_EQ(reply["notice"].get<std::string>().rfind(
                "设置文件无法读取，原文件已另存为 settings.json.unreadable-", 0),
            0u);
  // Nothing of the unreadable file is carried over: the new one holds just this key, indented by
  // two spaces and without a final newline.
  EXPECT_EQ(read_file(settings), "{\n  \"analyticsEnabled\": false\n}");
}

TEST_F(DispatcherTest, SaveSettingsHandsTheSettingsMemberOver) {
  Json view = run("saveSettings", Json{{"settings", {{"ffmpegPath", "/opt/ffmpeg"}}}});
  EXPECT_EQ(view["ffmpegPath"], "/opt/ffmpeg");
  EXPECT_EQ(keys_of(view).size(), 8u);
  // The model is managed elsewhere, so the attempt to set it is refused with a message instead of
  // being dropped in silence.
  EXPECT_EQ(failure("saveSettings", Json{{"settings", {{"model", "x"}}}}),
            "模型配置由 Vantory 后台管理，请登录 Vantory 账户");
  // Without `settings` the document is written back unchanged.
  EXPECT_EQ(run("saveSettings"), view);
}

TEST_F(DispatcherTest, SetInterfaceLanguageAcceptsExactlyEnAndZh) {
  for (const char* bad : {"ZH", "zh-CN", "fr", "", "En"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(failure("setInterfaceLanguage", Json{{"language", bad}}),
              "Invalid interface language");
  }
  EXPECT_EQ(failure("setInterfaceLanguage"), "缺少字段 language");
  // Before the desktop setup there is no menu to rebuild.
  EXPECT_EQ(run("setInterfaceLanguage", Json{{"language", "zh"}}), Json());

  std::vector<std::string> rebuilt;
  // The function refers to a local list, so it must be taken out again before the test ends.
  set_menu_rebuilder([&](std::string_view language) { rebuilt.emplace_back(language); });
  EXPECT_EQ(run("setInterfaceLanguage", Json{{"language", "en"}}), Json());
  // An error thrown while the menu is rebuilt becomes the operation's own failure, with its
  // message unchanged.
  set_menu_rebuilder([](std::string_view) { throw Error("menu failed"); });
  EXPECT_EQ(failure("setInterfaceLanguage", Json{{"language", "zh"}}), "menu failed");
  set_menu_rebuilder({});
  // The call made before a rebuilder was set is not made up for later, and the throwing one
  // recorded nothing, which leaves "en" alone.
  EXPECT_THAT(rebuilt, ElementsAre("en"));
}

TEST_F(DispatcherTest, BootstrapMembersComeInTheirOrder) {
  Json project = project_at(2, "Talk");
  Json info = run("bootstrap");
  EXPECT_EQ(keys_of(info),
            (std::vector<std::string>{"mediaBaseUrl", "appVersion", "updatesEnabled", "projects",
                                      "jobs", "settings", "doctor", "integration"}));
  // The member is present but null until the media address has been set.
  EXPECT_EQ(info["mediaBaseUrl"], Json());
  // Fixed text, so it has to be raised together with the application's version.
  EXPECT_EQ(info["appVersion"], "0.10.10");
  // Whether this build carries a release key.
  EXPECT_EQ(info["updatesEnabled"], !configured_updater_public_key().empty());
  // Whole documents, not summaries.
  EXPECT_TRUE(json_equal(info["projects"], Json::array({stored(project["id"])})));
  EXPECT_EQ(info["jobs"], Json::array());
  EXPECT_EQ(info["settings"], settings_to_json());
  EXPECT_EQ(keys_of(info["doctor"]),
            (std::vector<std::string>{"ffmpeg", "ffprobe", "encoder", "dataDir"}));
  EXPECT_EQ(keys_of(info["integration"]), (std::vector<std::string>{"codex", "claude", "config"}));

  // The address is read anew on each call: the second reply shows it without any restart. It is
  // cleared afterwards because it belongs to the process and not to the data folder.
  set_media_base_url("http://127.0.0.1:4321/token");
  EXPECT_EQ(run("bootstrap")["mediaBaseUrl"], "http://127.0.0.1:4321/token");
  set_media_base_url(std::nullopt);
}

TEST_F(DispatcherTest, RefreshWithNothingStoredRepliesEmptyLists) {
  // A fresh data folder gives empty lists, so the page can read both members without checking for
  // null.
  EXPECT_EQ(run("refresh"), (Json{{"projects", Json::array()}, {"jobs", Json::array()}}));
}

} // namespace
} // namespace vantory::testing
