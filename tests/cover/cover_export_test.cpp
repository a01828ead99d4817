// Covers written as PNG files: the rules a target must pass (each checked before anything is
// rendered), replacing only a confirmed regular file, placing a new file on file systems without
// renames that refuse to replace or hard links, and batches of sizes that leave a whole folder or
// nothing. No export leaves its temporary file behind.
#include "cover/cover_export.h"

#include "common/test_support.h"
#include "content/png_reader.h"
#include "store/change_protocol.h"
#include "store/project.h"
#include "support/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <regex>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;

// Makes a plain cover with no "background" member; a test that needs rendering to fail adds one
// that names an unknown asset. Width and height are set first and the other members are copied in
// after them.
Json cover_of(int width, int height) {
  Json cover = Json::parse(R"({"title": "导出", "subtitle": "", "template": "bold",
      "position": "center", "fontSize": 96, "color": "#ffffff", "shade": 0, "zoom": 1,
      "offsetX": 0, "offsetY": 0})");
  Json sized = Json::object();
  sized["width"] = width;
  sized["height"] = height;
  for (const auto& [key, value] : cover.items())
    sized[key] = value;
  return sized;
}

// Members are initialised in the order they are declared, all before the constructor body: root
// first, then the paths built on it, then VANTORY_HOME. When the body calls new_project, the data
// folder therefore already points into the temporary one.
class CoverExport : public ::testing::Test {
protected:
  // The data folder and the user's folders side by side, the data folder's neighbour named so
  // that its name begins with the data folder's.
  TempDir root;
  // The root is made canonical because exports answer with canonical paths. If the temporary
  // folder were itself reached through a link, comparing with the plain path would fail. Only the
  // root has to exist at this point, as "data" is merely appended.
  fs::path data = fs::canonical(root.path()) / "data";
  fs::path out = fs::canonical(root.path()) / "out";
  fs::path beside = fs::canonical(root.path()) / "data-beside";
  ScopedEnv vantory_home{"VANTORY_HOME", data.string()};
  std::string id;
  fs::path asset_file = out / "media" / "pic.png";

  CoverExport() {
    fs::create_directories(out / "media");
    fs::create_directories(beside);
    // The asset is plain text and no picture. Tests never render it; they compare this text to
    // show that it was not overwritten.
    write_file(asset_file, "the user's own picture");
    // The name contains two characters that a file name should not carry, and the batch test
    // expects it back as a-b-c.
    id = new_project("a/b:c")["id"];
    // Gives the project two image assets: "pic", whose file exists, and "gone", whose stored path
    // leads to no file. The first must never be a target, while the second may be written.
    change_project(ChangeRequest{id, 1, "测试", RecordUndo::No, Normalise::None}, [&](Json& doc) {
      doc["assets"] = Json::array({Json{{"id", "pic"},
                                        {"kind", "image"},
                                        {"path", asset_file.string()},
                                        {"width", 64},
                                        {"height", 64}},
                                   Json{{"id", "gone"},
                                        {"kind", "image"},
                                        {"path", (out / "gone.png").string()},
                                        {"width", 64},
                                        {"height", 64}}});
    });
  }

  // The cover defaults to a small valid one, so a test that passes just a target sees the error of
  // the target. Passing Json() instead makes the cover invalid.
  std::string export_error(const std::string& target, ReplaceExisting replace = ReplaceExisting::No,
                           const Json& cover = cover_of(400, 320)) {
    return error_of([&] { export_cover_png(id, cover, target, replace); });
  }

  // Names of temporary pictures anywhere under the user's folders.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    // All three folders have to exist, since the iterator throws on a missing one. It does not
    // follow links to folders, so a linked folder is not searched a second time.
    for (const fs::path& folder : {out, beside, data})
      for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".vantory-cover-"))
          found.push_back(entry.path().string());
    return found;
  }

  static PngImage png_at(const fs::path& path) { return read_png(path); }

  // Two sizes, each keyed as width:height and holding a cover of just that size.
  Json group() const {
    Json variants = Json::object();
    variants["1080:1440"] = cover_of(1080, 1440);
    variants["1920:1080"] = cover_of(1920, 1080);
    return Json{{"activeSize", "1080:1440"}, {"variants", variants}};
  }
};

TEST_F(CoverExport, WritesTheCoverAtItsSizeAndAnswersTheCanonicalPath) {
  // The link lies outside the folder it leads to, so the answer can name the file under out only
  // if the link was resolved.
  fs::create_symlink(out, root / "link");
  const Json reply = export_cover_png(id, cover_of(1080, 1440), (root / "link" / "a.png").string(),
                                      ReplaceExisting::No);
  EXPECT_EQ(reply, Json({{"output", (out / "a.png").string()}}));
  const PngImage image = png_at(out / "a.png");
  EXPECT_EQ(image.width, 1080u);
  EXPECT_EQ(image.height, 1440u);
  EXPECT_EQ(image.colour_type, PngColourType::Rgba);
  // An export is remembered under its canonical path. The same file spelt through the link is not
  // recognised, so callers have to use the path from the reply.
  EXPECT_TRUE(is_cover_export_output((out / "a.png").string()));
  EXPECT_FALSE(is_cover_export_output((root / "link" / "a.png").string()));
  // A second export to the same name is refused before anything is rendered.
  EXPECT_EQ(export_error((out / "a.png").string()), "目标文件已存在，请选择新文件名");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(CoverExport, RefusesTargetsByTheRulesInOrder) {
  write_file(out / "taken.png", "theirs");
  fs::create_directories(out / "folder.png");
  fs::create_symlink(out / "taken.png", out / "link.png");
  fs::create_symlink(out / "media", out / "media-link");
  // A hard link is the same file under an unrelated name. Comparing paths, even canonical ones,
  // would not reveal that it is the asset.
  fs::create_hard_link(asset_file, out / "second-name.png");
  // The folder must exist, so that the case inside it is refused for its place and not as a
  // missing folder.
  fs::create_directories(data / "projects");
  const std::string absolute_png = "封面需导出到绝对路径的 PNG 文件";
  const std::string taken = "目标文件已存在，请选择新文件名";
  const std::string asset = "不能覆盖项目中的原始素材";
  const std::string inside = "请选择项目数据目录之外的导出位置";
  struct Case {
    const char* name;
    std::string target;
    ReplaceExisting replace;
    std::string message;
  };
  // Where a case passes ReplaceExisting::Yes, the user's consent must not help: assets, folders
  // and links stay protected. In the NUL case the text ends in ".png", but system calls stop at
  // the NUL and would write a.png, so the whole path is refused. A file named only ".png" has no
  // extension and fails like "png".
  const std::vector<Case> cases{
      {"relative", "a.png", ReplaceExisting::No, absolute_png},
      {"upper-case extension", (out / "a.PNG").string(), ReplaceExisting::No, absolute_png},
      {"no extension", (out / "png").string(), ReplaceExisting::No, absolute_png},
      {"a dot file", (out / ".png").string(), ReplaceExisting::No, absolute_png},
      {"a NUL in the path", (out / "a.png").string() + std::string(1, '\0') + "x.png",
       ReplaceExisting::No, absolute_png},
      {"missing folder", (out / "missing" / "a.png").string(), ReplaceExisting::No,
       "导出目录不存在"},
      {"the asset itself", asset_file.string(), ReplaceExisting::Yes, asset},
      {"the asset through ..", (out / "media" / ".." / "media" / "pic.png").string(),
       ReplaceExisting::Yes, asset},
      {"the asset through a linked folder", (out / "media-link" / "pic.png").string(),
       ReplaceExisting::Yes, asset},
      {"a second link to the asset", (out / "second-name.png").string(), ReplaceExisting::Yes,
       asset},
      {"the data folder", (data / "a.png").string(), ReplaceExisting::No, inside},
      {"inside the data folder", (data / "projects" / "a.png").string(), ReplaceExisting::No,
       inside},
      {"an existing file", (out / "taken.png").string(), ReplaceExisting::No, taken},
      {"a folder, even when confirmed", (out / "folder.png").string(), ReplaceExisting::Yes, taken},
      {"a link, even when confirmed", (out / "link.png").string(), ReplaceExisting::Yes, taken},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    // An invalid cover shows that each refusal comes before the rendering.
    EXPECT_EQ(export_error(item.target, item.replace, Json()), item.message);
  }
  // This file was aimed at directly and through link.png, so its content shows that neither way
  // wrote to it.
  EXPECT_EQ(read_file(out / "taken.png"), "theirs");
  EXPECT_EQ(read_file(asset_file), "the user's own picture");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// What the system says of a folder it cannot use reaches the user as one sentence about the
// folder; the system's own text stays behind it as the cause.
TEST_F(CoverExport, AFolderThatTakesNoFileIsSaidInOneSentence) {
  // The cover faces are written out at the first render: one export first, so that the limit
  // below meets the cover's own file.
  export_cover_png(id, cover_of(400, 320), (out / "first.png").string(), ReplaceExisting::No);
  // The message is the outermost text of the error, and the cause is the innermost one, which
  // comes from the system.
  struct Case {
    const char* name;
    std::function<void()> work;
    std::string message;
    std::string cause;
  };
  const Case cases[] = {
      {"a missing folder",
       [&] {
         export_cover_png(id, cover_of(400, 320), (out / "no" / "a.png").string(),
                          ReplaceExisting::No);
       },
       "导出目录不存在", "No such file or directory (os error 2)"},
      {"a full disk for one cover",
       [&] {
         // The limit plays the part of a full disk: writing the picture fails part of the way with
         // EFBIG, number 27 on Linux. It is local to the function object, so it ends before the
         // error is examined.
         FileSizeLimit full(100);
         export_cover_png(id, cover_of(400, 320), (out / "full.png").string(), ReplaceExisting::No);
       },
       std::string(kCannotWriteExportFolder), "File too large (os error 27)"},
      {"a full disk for a group",
       [&] {
         FileSizeLimit full(100);
         export_cover_group_files(id, group(), {"1080:1440"}, out.string());
       },
       std::string(kCannotWriteExportFolder), "File too large (os error 27)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Caught by hand because error_of gives a single text, while this test needs the whole chain
    // of causes.
    try {
      c.work();
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      const std::vector<std::string> chain = error_chain(error);
      EXPECT_EQ(chain.front(), c.message);
      EXPECT_EQ(chain.back(), c.cause);
    }
  }
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  // The failed write must not leave a partial picture under the final name either.
  EXPECT_FALSE(fs::exists(out / "full.png"));
}

TEST_F(CoverExport, AcceptsWhatOnlyLooksLikeAForbiddenTarget) {
  // A folder whose name merely begins with the data folder's, and the stored path of an asset
  // whose file is gone.
  for (const fs::path& target : {beside / "a.png", out / "gone.png"}) {
    SCOPED_TRACE(target);
    // Refusal is not asked to be waived here: both targets have to count as new files. A
    // comparison of path texts by prefix would take data-beside for a place inside data.
    EXPECT_EQ(export_cover_png(id, cover_of(400, 320), target.string(), ReplaceExisting::No),
              Json({{"output", target.string()}}));
    EXPECT_EQ(png_at(target).width, 400u);
  }
}

TEST_F(CoverExport, ReplacesAConfirmedFileAndFailsTheRenderingWithoutLeftovers) {
  // The old content is no PNG, so reading a height of 320 below proves that the file was really
  // replaced.
  write_file(out / "mine.png", "old");
  export_cover_png(id, cover_of(400, 320), (out / "mine.png").string(), ReplaceExisting::Yes);
  EXPECT_EQ(png_at(out / "mine.png").height, 320u);

  Json broken = cover_of(400, 320);
  // The cover is well formed but names an asset the project lacks, so the target passes its checks
  // and the rendering is what fails.
  broken["background"] = {{"kind", "asset"}, {"assetId", "nope"}};
  EXPECT_EQ(export_error((out / "new.png").string(), ReplaceExisting::No, broken), "素材不存在");
  EXPECT_EQ(export_error((out / "mine.png").string(), ReplaceExisting::Yes, Json()),
            "封面参数无效");
  EXPECT_FALSE(fs::exists(out / "new.png"));
  // The second failure aimed at a confirmed file, which must survive: the old file may not be
  // removed before the new picture is ready.
  EXPECT_EQ(png_at(out / "mine.png").height, 320u);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  // Both the project id and the relative target are wrong. The message about the id shows that it
  // is checked first.
  EXPECT_EQ(
      error_of([&] { export_cover_png("nope", cover_of(400, 320), "a.png", ReplaceExisting::No); }),
      "无效的项目或任务 ID");
}

// Stand-ins for a file system without either way of placing a new file; the rename can make a
// file appear at the target first, as another program would.
bool g_appear = false;
// Fails with EINVAL, as Linux does when a file system does not support a rename that refuses to
// replace. The switch is a global because a plain function pointer can carry no state of its own.
int unsupported_rename(const char*, const char* to) {
  if (g_appear)
    write_file(to, "someone else's");
  errno = EINVAL;
  return -1;
}
// Fails with EPERM, the error Linux gives on a file system without hard links.
int unsupported_link(const char*, const char*) {
  errno = EPERM;
  return -1;
}

TEST_F(CoverExport, PlacesANewFileWithoutRenameOrLinkAndNeverOverAnEntryThatAppeared) {
  const NewFileCalls calls{unsupported_rename, unsupported_link};
  g_appear = false;
  // With both calls failing, the export still has to succeed by another way of creating the file.
  export_cover_png(id, cover_of(400, 320), (out / "copied.png").string(), ReplaceExisting::No,
                   calls);
  EXPECT_EQ(png_at(out / "copied.png").width, 400u);

  // The file now appears during the rename attempt, after the target was already checked and found
  // free. The last way of placing the picture has to notice this by itself.
  g_appear = true;
  EXPECT_EQ(error_of([&] {
              export_cover_png(id, cover_of(400, 320), (out / "raced.png").string(),
                               ReplaceExisting::No, calls);
            }),
            "无法保存导出；目标可能已存在");
  g_appear = false;
  EXPECT_EQ(read_file(out / "raced.png"), "someone else's");
  // A failed export must not be remembered as an output, or the other program's file would pass
  // for one of ours.
  EXPECT_FALSE(is_cover_export_output((out / "raced.png").string()));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(CoverExport, ABatchMakesOneNewFolderWithAFilePerSize) {
  const Json reply =
      export_cover_group_files(id, group(), {"1080:1440", "1920:1080"}, out.string());
  // The reply names the new folder in "output" and the files inside it in "outputs".
  const fs::path folder = reply["output"].get<std::string>();
  EXPECT_EQ(folder.parent_path(), out);
  // The project name a/b:c has its separators turned into dashes, and eight hex digits follow to
  // keep batches apart.
  EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("a-b-c-封面-[0-9a-f]{8}")))
      << folder;
  // A size such as 1080:1440 becomes 1080x1440.png, as a colon is not usable in file names
  // everywhere.
  EXPECT_EQ(reply["outputs"], Json::array({(folder / "1080x1440.png").string(),
                                           (folder / "1920x1080.png").string()}));
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"1080x1440.png", "1920x1080.png"}));
  const PngImage tall = png_at(folder / "1080x1440.png");
  const PngImage wide = png_at(folder / "1920x1080.png");
  EXPECT_EQ(std::pair(tall.width, tall.height), std::pair(1080u, 1440u));
  EXPECT_EQ(std::pair(wide.width, wide.height), std::pair(1920u, 1080u));
  // Both the folder and the single files count as outputs afterwards.
  EXPECT_TRUE(is_cover_export_output(folder.string()));
  EXPECT_TRUE(is_cover_export_output((folder / "1920x1080.png").string()));
}

TEST_F(CoverExport, ABatchIsRefusedBeforeAFolderExistsAndRemovedWhenASizeFails) {
  fs::create_directories(data / "projects");
  write_file(out / "file", "");
  // None of the nine sizes is in the group, yet the expected message is the one about choosing
  // sizes, so the count is checked before any size is looked up.
  const std::vector<std::string> nine{"1:1", "2:2", "3:3", "4:4", "5:5",
                                      "6:6", "7:7", "8:8", "9:9"};
  const std::string none = "请选择要导出的封面尺寸";
  const std::string folder = "请选择有效的绝对导出目录";
  struct Case {
    const char* name;
    Json group;
    std::vector<std::string> sizes;
    std::string output;
    std::string message;
  };
  // Two cases fix the order of the checks on sizes: "1080:1440" twice is reported as a repeat, but
  // "1:1" twice as not existing, because a size is looked up before it is compared with the
  // earlier ones.
  const std::vector<Case> cases{
      {"not a group", Json::object(), {"1080:1440"}, out.string(), "封面组参数无效"},
      {"no sizes", group(), {}, out.string(), none},
      {"nine sizes", group(), nine, out.string(), none},
      {"a size not in the group",
       group(),
       {"1080:1440", "1:1"},
       out.string(),
       "导出的封面尺寸不存在"},
      {"a size twice", group(), {"1080:1440", "1080:1440"}, out.string(), "导出的封面尺寸重复"},
      {"a missing size twice", group(), {"1:1", "1:1"}, out.string(), "导出的封面尺寸不存在"},
      {"a relative folder", group(), {"1080:1440"}, "out", folder},
      {"a missing folder", group(), {"1080:1440"}, (out / "missing").string(), folder},
      {"a file", group(), {"1080:1440"}, (out / "file").string(), folder},
      {"the data folder",
       group(),
       {"1080:1440"},
       (data / "projects").string(),
       "请选择项目数据目录之外的导出位置"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(error_of([&] { export_cover_group_files(id, item.group, item.sizes, item.output); }),
              item.message);
  }

  // The first size is sound and the second cannot be rendered, so the batch fails after work has
  // begun and has to take back what it made.
  Json failing = group();
  failing["variants"]["1920:1080"]["background"] = {{"kind", "asset"}, {"assetId", "nope"}};
  EXPECT_EQ(error_of([&] {
              export_cover_group_files(id, failing, {"1080:1440", "1920:1080"}, out.string());
            }),
            "素材不存在");
  // No batch folder was left, neither by the refusals nor by the failed size.
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"file", "media"}));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(CoverExport, TwoEqualBatchesMakeTwoFolders) {
  const Json first = export_cover_group_files(id, group(), {"1080:1440"}, out.string());
  const Json second = export_cover_group_files(id, group(), {"1080:1440"}, out.string());
  // Project, size and destination are the same, so only the hex digits can make the names differ.
  // Without them the second batch would meet the first one's folder.
  EXPECT_NE(first["output"], second["output"]);
}

TEST(CoverExportStem, NoCharacterThatHidesOrReordersTheNameReachesAFileName) {
  struct Case {
    const char* name;
    std::string project_name;
    std::string stem;
  };
  // Each unwanted character becomes one dash, none is dropped and neighbours are not merged:
  // newline and bell at the end give two dashes. The NUL case states its length of 3, because a
  // plain literal would end after "a". Spaces and Chinese text stay.
  const Case cases[] = {
      {"right-to-left override, newline, bell", "报告\u202Egnp.exe\n\a", "报告-gnp.exe--"},
      {"a NUL", std::string("a\0b", 3), "a-b"},
      {"DEL and a C1 control", "a\x7F\u0085b", "a--b"},
      {"isolates and marks", "\u2066x\u2069\u200Fy\u061C", "-x--y-"},
      {"noncharacters", "x\uFFFE\uFFFFy", "x--y"},
      {"separators", "a/b\\c:d", "a-b-c-d"},
      {"text outside ASCII stays as it is", "课程 一", "课程 一"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cover_file_stem(c.project_name), c.stem);
  }
}

TEST(CoverExportSizes, AreAListOfTexts) {
  // This step only checks that the list holds texts, so "x" passes. Whether a size exists is
  // decided later against the group.
  EXPECT_EQ(read_cover_export_sizes(Json::array({"1080:1440", "x"})),
            (std::vector<std::string>{"1080:1440", "x"}));
  // An empty list can be read too; it is export_cover_group_files that refuses it.
  EXPECT_EQ(read_cover_export_sizes(Json::array()), std::vector<std::string>{});
  // Null, a bare text, a number, an array with one entry that is no text, and an object whose
  // value is a text. One bad entry spoils the whole list; it is not skipped.
  for (const Json& sizes :
       {Json(), Json("1080:1440"), Json(3), Json::array({"a", 1}), Json::object({{"a", "b"}})}) {
    SCOPED_TRACE(sizes.dump());
    try {
      read_cover_export_sizes(sizes);
      ADD_FAILURE() << "read";
    } catch (const Error& error) {
      const std::vector<std::string> chain = error_chain(error);
      EXPECT_EQ(chain.front(), "导出尺寸无效");
      // Exactly two texts: the sentence for the user and one cause behind it.
      EXPECT_EQ(chain.size(), 2u);
    }
  }
}

} // namespace
} // namespace vantory::testing
