// The cover editor's picture operations and exports through the dispatcher: the preview and a
// background's picture as Base64, the save and folder dialogs with their Chinese texts in every
// interface language, the checks that come before a dialog, confirmed replacement, and showing
// what a cover export wrote in the file manager.
#include "dispatcher_fixture.h"

#include "common/test_support.h"
#include "content/png_reader.h"
#include "cover/cover_pictures.h"
#include "services/fake_cloud.h"
#include "support/base64.h"
#include "support/uuid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Builds a complete cover whose size and title are the caller's and whose drawing settings are
// fixed, so a test varies only what it is about. It carries no background member.
Json cover_of(int width, int height, const std::string& title = "封面") {
  Json cover = Json::object();
  cover["width"] = width;
  cover["height"] = height;
  Json rest = Json::parse(R"({"subtitle": "", "template": "bold", "position": "center",
      "fontSize": 96, "color": "#ffffff", "shade": 0.2, "zoom": 1, "offsetX": 0, "offsetY": 0})");
  cover["title"] = title;
  for (const auto& [key, value] : rest.items())
    cover[key] = value;
  return cover;
}

class CoverOperations : public DispatcherTest {
protected:
  // The order of these members matters: `out` is made from `place`, and `id` needs the data folder
  // that the base fixture has set up by then. The project's name holds a slash and a colon so that
  // a proposed file name has something to replace.
  TempDir place;
  fs::path out = fs::canonical(place.path());
  std::string id = new_project("a/b:c")["id"];

  // The stream's size and pixel format as ffprobe reads the file.
  Json probe(const fs::path& file) {
    // Only the first stream is returned. A failed run is recorded with ffprobe's error text, but
    // the code goes on to parse whatever was printed.
    RunResult probed = run_program(program_on_path("ffprobe"),
                                   {"-v", "error", "-show_entries", "stream=width,height,pix_fmt",
                                    "-of", "json", file.string()});
    EXPECT_EQ(probed.exit_status, 0) << probed.err;
    return parse_json(probed.out)["streams"][0];
  }

  // Two variants under "width:height" keys, with the upright one active. The exports below name
  // their sizes by these same keys.
  Json group() const {
    Json variants = Json::object();
    variants["1080:1440"] = cover_of(1080, 1440);
    variants["1920:1080"] = cover_of(1920, 1080);
    return Json{{"activeSize", "1080:1440"}, {"variants", variants}};
  }
};

// The title holds the control character U+0001, and the preview still has to succeed with it.
TEST_F(CoverOperations, PreviewIsTheBase64OfAnRgbaPngOfTheCoversSize) {
  const Json reply =
      run("previewCover", Json{{"id", id}, {"cover", cover_of(720, 960, "A\u0001B")}});
  EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"mimeType", "data"}));
  EXPECT_EQ(reply["mimeType"], "image/png");
  // The picture goes through a file because `probe` hands ffprobe a path. Reading it back proves
  // that the Base64 text holds a whole PNG and not merely some bytes.
  write_file(out / "preview.png", decode_base64_text(reply["data"]));
  EXPECT_EQ(probe(out / "preview.png"),
            Json({{"width", 720}, {"height", 960}, {"pix_fmt", "rgba"}}));

  EXPECT_EQ(failure("previewCover", Json{{"id", id}}), "封面参数无效");
  EXPECT_EQ(failure("previewCover", Json{{"id", "nope"}, {"cover", cover_of(720, 960)}}),
            "无效的项目或任务 ID");
  // A fresh UUID is well formed, so it passes the check that stops "nope" and fails only on
  // loading. The expected text is taken from `load_project` itself, which means the dispatcher
  // must hand the store's message on unchanged.
  const std::string missing = new_uuid();
  EXPECT_EQ(failure("previewCover", Json{{"id", missing}, {"cover", cover_of(720, 960)}}),
            error_of([&] { load_project(missing); }));
}

TEST_F(CoverOperations, BackgroundIsThePicturesOwnBytesWithItsSize) {
  const Json builtin{{"kind", "builtin"}, {"id", "lifestyle"}};
  const Json reply = run("coverBackground", Json{{"id", id}, {"background", builtin}});
  EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"mimeType", "data", "width", "height"}));
  EXPECT_EQ(reply["mimeType"], "image/png");
  EXPECT_EQ(decode_base64_text(reply["data"]), *builtin_background_png("lifestyle"));
  // An integer and a float of the same value compare equal as Json, so the two comparisons below
  // would not notice a changed number type; this line does.
  EXPECT_TRUE(reply["width"].is_number_float());
  EXPECT_EQ(reply["width"], 1086.0);
  EXPECT_EQ(reply["height"], 1448.0);

  // An asset's picture keeps its bytes and the size its record gives; its header (a JPEG frame
  // header of 640 by 480) is all that is read of it.
  const std::string jpeg_bytes =
      std::string("\xFF\xD8\xFF\xC0\x00\x11\x08\x01\xE0\x02\x80", 11) + std::string(12, '\x01');
  // The bytes contain a zero, which is why the literal above is given its length of 11; without it
  // the string would end at the fifth byte. The upper-case ending has to give "image/jpeg" as
  // well.
  write_file(out / "photo.JPG", jpeg_bytes);
  // The asset is written straight into the document, past the import. Revision 1 is still right
  // because reading a background has not changed the new project.
  change_project(ChangeRequest{id, 1, "测试", RecordUndo::No, Normalise::None}, [&](Json& doc) {
    doc["assets"] = Json::array({Json{{"id", "p"},
                                      {"kind", "image"},
                                      {"path", (out / "photo.JPG").string()},
                                      {"width", 640},
                                      {"height", 480}}});
  });
  const Json photo = run("coverBackground",
                         Json{{"id", id}, {"background", {{"kind", "asset"}, {"assetId", "p"}}}});
  EXPECT_EQ(photo, Json({{"mimeType", "image/jpeg"},
                         {"data", encode_base64(jpeg_bytes)},
                         {"width", 640.0},
                         {"height", 480.0}}));

  // A known background with one member too many must be refused as a whole, not read with the
  // extra member ignored.
  Json extra = builtin;
  extra["more"] = 1;
  EXPECT_EQ(failure("coverBackground", Json{{"id", id}}), "封面背景无效");
  EXPECT_EQ(failure("coverBackground", Json{{"id", id}, {"background", extra}}), "封面背景无效");
  // The background is read before the project is loaded.
  EXPECT_EQ(failure("coverBackground", Json{{"id", "nope"}, {"background", extra}}),
            "封面背景无效");
  // With a valid background the same bad id is now reported, which completes the proof of the
  // order: background first, then project.
  EXPECT_EQ(failure("coverBackground", Json{{"id", "nope"}, {"background", builtin}}),
            "无效的项目或任务 ID");
  EXPECT_EQ(failure("coverBackground",
                    Json{{"id", id}, {"background", {{"kind", "builtin"}, {"id", "beach"}}}}),
            "内置模板画面不存在");
}

// Three scripted dialogs run through this test: one closed, one choosing a new file and one
// choosing that file again. The final count of 3 relies on the failing calls opening none.
TEST_F(CoverOperations, ExportCoverProposesTheProjectsNameAndWritesTheChosenFile) {
  // Chinese whatever the interface language.
  desktop->answer(std::nullopt);
  EXPECT_EQ(
      run("exportCover", Json{{"id", id}, {"cover", cover_of(1080, 1920)}, {"uiLocale", "en"}}),
      Json());
  std::vector<FileDialog> dialogs = desktop->dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, FileDialogKind::SaveFile);
  // "a/b:c" becomes "a-b-c", followed by the fixed Chinese word and the cover's width and height.
  EXPECT_EQ(dialogs[0].default_file_name, "a-b-c-封面-1080x1920.png");
  ASSERT_EQ(dialogs[0].filters.size(), 1u);
  EXPECT_EQ(dialogs[0].filters[0].name, "PNG 封面");
  EXPECT_THAT(dialogs[0].filters[0].extensions, ElementsAre("png"));

  desktop->answer(std::vector<fs::path>{out / "cover.png"});
  // The file is probed directly after the reply, so the operation must have finished writing it by
  // the time it returns.
  EXPECT_EQ(run("exportCover", Json{{"id", id}, {"cover", cover_of(1080, 1920)}}),
            Json({{"output", (out / "cover.png").string()}}));
  EXPECT_EQ(probe(out / "cover.png"),
            Json({{"width", 1080}, {"height", 1920}, {"pix_fmt", "rgba"}}));

  // The dialog has asked before the user chose an existing file: it is replaced.
  desktop->answer(std::vector<fs::path>{out / "cover.png"});
  // The new cover has another width, so reading 400 where 1080 stood proves that the old picture
  // was replaced.
  run("exportCover", Json{{"id", id}, {"cover", cover_of(400, 320)}});
  EXPECT_EQ(probe(out / "cover.png")["width"], 400);

  // What cannot succeed fails before a dialog opens.
  EXPECT_EQ(failure("exportCover", Json{{"id", id}, {"cover", cover_of(100, 100)}}),
            "封面尺寸需为 320–2560");
  // The script has no answer left here, so a dialog opened too early would be recorded as a
  // failure by the desktop too.
  EXPECT_EQ(failure("exportCover", Json{{"id", "nope"}, {"cover", cover_of(400, 320)}}),
            "无效的项目或任务 ID");
  EXPECT_EQ(desktop->dialogs().size(), 3u);
}

// The name is 120 characters of 3 bytes, 360 bytes in all, and so cannot fit into a file name of
// at most 255 bytes.
TEST_F(CoverOperations, TheProposedNameOfALongNamedProjectFitsAFileName) {
  std::string name;
  for (int i = 0; i < 120; ++i)
    name += "封";
  const std::string long_id = new_project(name)["id"];
  desktop->answer(std::nullopt);
  // Both sides are at the upper limit, which gives the longest ending: "-封面-2560x2560.png" takes
  // 21 bytes, and 78 * 3 + 21 = 255.
  run("exportCover", Json{{"id", long_id}, {"cover", cover_of(2560, 2560)}});
  ASSERT_EQ(desktop->dialogs().size(), 1u);
  const std::string proposed = desktop->dialogs()[0].default_file_name.value_or("");
  // 78 characters of 3 bytes leave room for the longest ending; the name is cut, not broken.
  EXPECT_EQ(proposed, name.substr(0, 78 * 3) + "-封面-2560x2560.png");
  EXPECT_EQ(proposed.size(), 255u);
}

// Sizes that are no list, sizes left out and an empty group are refused in turn while no answer is
// scripted, so none of them may reach the folder dialog.
TEST_F(CoverOperations, ExportCoverGroupAsksForAFolderAfterItsChecks) {
  EXPECT_EQ(failure("exportCoverGroup", Json{{"id", id}, {"group", group()}, {"sizes", "x"}}),
            "导出尺寸无效");
  EXPECT_EQ(failure("exportCoverGroup", Json{{"id", id}, {"group", group()}}), "导出尺寸无效");
  EXPECT_EQ(failure("exportCoverGroup",
                    Json{{"id", id}, {"group", Json::object()}, {"sizes", {"1080:1440"}}}),
            "封面组参数无效");
  EXPECT_TRUE(desktop->dialogs().empty());

  desktop->answer(std::nullopt);
  EXPECT_EQ(run("exportCoverGroup",
                Json{{"id", id}, {"group", group()}, {"sizes", {"1080:1440"}}, {"uiLocale", "en"}}),
            Json());
  ASSERT_EQ(desktop->dialogs().size(), 1u);
  const FileDialog dialog = desktop->dialogs()[0];
  EXPECT_EQ(dialog.kind, FileDialogKind::ChooseFolder);
  EXPECT_EQ(dialog.title, "选择封面导出目录");
  EXPECT_TRUE(dialog.filters.empty());

  desktop->answer(std::vector<fs::path>{out});
  const Json reply =
      run("exportCoverGroup",
          Json{{"id", id}, {"group", group()}, {"sizes", {"1920:1080", "1080:1440"}}});
  // The export makes its own folder inside the chosen one. Its name is left open here; only its
  // parent is fixed.
  const fs::path folder = reply["output"].get<std::string>();
  EXPECT_EQ(folder.parent_path(), out);
  // The outputs follow the order of `sizes`, the reverse of the group's own order, and the key
  // "1920:1080" turns into the file name "1920x1080.png".
  EXPECT_EQ(reply["outputs"], Json::array({(folder / "1920x1080.png").string(),
                                           (folder / "1080x1440.png").string()}));
  EXPECT_EQ(probe(folder / "1920x1080.png")["width"], 1920);
}

// A single cover can be shown by its file and a group by its folder. The group's answer is queued
// only after the first export has used up its own.
TEST_F(CoverOperations, RevealShowsWhatACoverExportWroteAndNothingElse) {
  desktop->answer(std::vector<fs::path>{out / "shown.png"});
  const std::string file =
      run("exportCover", Json{{"id", id}, {"cover", cover_of(400, 320)}})["output"];
  desktop->answer(std::vector<fs::path>{out});
  const std::string folder = run(
      "exportCoverGroup", Json{{"id", id}, {"group", group()}, {"sizes", {"1080:1440"}}})["output"];
  // This file exists in the same folder but no export wrote it, so existence alone must not be
  // enough.
  write_file(out / "other.png", "png");

  EXPECT_EQ(run("reveal", Json{{"path", file}}), Json());
  EXPECT_EQ(run("reveal", Json{{"path", folder}}), Json());
  EXPECT_EQ(desktop->shown(), (std::vector<fs::path>{file, folder}));
  EXPECT_EQ(failure("reveal", Json{{"path", (out / "other.png").string()}}),
            "只可打开已完成的导出");
  // The same file under another spelling is no export's output.
  EXPECT_EQ(failure("reveal", Json{{"path", (out / "." / "shown.png").string()}}),
            "只可打开已完成的导出");
  // With the file gone the message changes from "not a finished export" to "no longer exists": the
  // export is still known, and the file is looked for after that check.
  fs::remove(file);
  EXPECT_EQ(failure("reveal", Json{{"path", file}}), "素材或导出文件已不存在");
}

} // namespace
} // namespace vantory::testing
