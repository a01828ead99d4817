/*
 * Checks the steps between an asset id and an open file: naming the path for a kind of media,
 * choosing a content type from a path, and opening the file. The naming tests store a project
 * first, then look assets up in it; a result or a thrown message becomes one string, so a table
 * can hold either. The opening tests use real files, links and a pipe in a temporary folder and
 * compare system error messages.
 */
#include "media/media_files.h"
#include "store/change_protocol.h"
#include "store/project.h"
#include "store/project_store_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::error_of;

class MediaFilesTest : public testing::ProjectStoreTest {
protected:
  // Replaces the whole asset list of a new project through the store. The list is taken as given,
  // so a test can store assets that lack a path or hold one of the wrong type.
  std::string project_with(const Json& assets) {
    Json project = new_project("素材");
    std::string id = project["id"];
    change_project(ChangeRequest{id, 1, "测试素材", RecordUndo::No, Normalise::None},
                   [&](Json& document) { document["assets"] = assets; });
    return id;
  }
  static Json asset(std::string id, std::string kind, std::string path) {
    return Json{{"id", id}, {"kind", kind}, {"path", path}};
  }
  // A stock record differs from a plain one only by its source object, which can move a derived
  // file's name from the project folder to the folder of the stock file.
  static Json stock(std::string id, std::string kind, std::string path) {
    Json record = asset(id, kind, path);
    record["source"] = Json{{"type", "stock"}, {"importKey", "k-" + id}};
    return record;
  }
  // The path, or "error: <message>".
  static std::string lookup(std::string_view project, std::string_view kind,
                            std::string_view asset_id) {
    // Stays empty when the lookup throws; the message then takes its place, with a prefix that
    // keeps a failure from passing for a path.
    std::string result;
    std::string message = error_of([&] { result = resolve_media_file(project, kind, asset_id); });
    return message == "<no error>" ? result : "error: " + message;
  }
};

TEST_F(MediaFilesTest, EachKindNamesItsFile) {
  // This record and the next must not count as stock: one has a source object of another type, the
  // other the bare string "stock" instead of an object.
  Json uploaded = asset("s-upload", "audio", "/up/tone.mp3");
  uploaded["source"] = Json{{"type", "upload"}};
  Json source_not_object = asset("s-text", "video", "/up/clip.mp4");
  source_not_object["source"] = "stock";
  const std::string id = project_with(Json::array({
      asset("a-video", "video", "/m/talk.mp4"),
      asset("a-image", "image", "/m/still.png"),
      asset("a-audio", "audio", "/m/tone.wav"),
      stock("s-audio", "audio", "/stock/a1/tone.mp3"),
      stock("s-video", "video", "/stock/v1/clip.mp4"),
      stock("s-image", "image", "/stock/i1/pic.jpg"),
      stock("s-empty", "audio", ""),
      stock("s-root", "video", "/"),
      stock("s-bare", "audio", "tone.mp3"),
      stock("s-slashes", "audio", "/stock//a2//tone.mp3"),
      stock("s-top", "audio", "/tone.mp3"),
      Json{{"id", "n-nopath"}, {"kind", "video"}},
      Json{{"id", "n-number"}, {"kind", "image"}, {"path", 5}},
      asset("a/b", "video", "/m/slash.mp4"),
      uploaded,
      source_not_object,
  }));
  const std::string folder = (projects() / id).string();
  struct Case {
    std::string kind;
    std::string asset;
    std::string expected;
  };
  // Names in the project folder join a prefix and the asset id. For stock assets the last part of
  // the path is replaced: /stock/a1/tone.mp3 gives /stock/a1/waveform.png, and the bare tone.mp3
  // gives the relative waveform.png. An empty path or / leaves no folder to use and is an error.
  // Repeated slashes before the file name are dropped, while those further up stay. An image is
  // its own thumbnail, stock or not.
  const std::vector<Case> cases{
      {"source", "a-video", "/m/talk.mp4"},
      {"preview", "a-video", folder + "/preview-a-video.mp4"},
      {"waveform", "a-audio", folder + "/wave-a-audio.png"},
      {"thumbnail", "a-video", folder + "/thumb-a-video.jpg"},
      {"thumbnail", "a-image", "/m/still.png"},
      // Nothing writes an audio thumbnail, yet it has a name.
      {"thumbnail", "a-audio", folder + "/thumb-a-audio.jpg"},
      {"waveform", "s-audio", "/stock/a1/waveform.png"},
      {"thumbnail", "s-audio", folder + "/thumb-s-audio.jpg"},
      {"preview", "s-audio", folder + "/preview-s-audio.mp4"},
      {"thumbnail", "s-video", "/stock/v1/thumbnail.jpg"},
      {"waveform", "s-video", "/stock/v1/waveform.png"},
      {"thumbnail", "s-image", "/stock/i1/pic.jpg"},
      {"waveform", "s-empty", "error: 素材目录无效"},
      {"waveform", "s-root", "error: 素材目录无效"},
      {"thumbnail", "s-root", "error: 素材目录无效"},
      {"waveform", "s-bare", "waveform.png"},
      {"waveform", "s-slashes", "/stock//a2/waveform.png"},
      {"waveform", "s-top", "/waveform.png"},
      {"source", "n-nopath", "error: 缺少字段 path"},
      {"thumbnail", "n-number", "error: 缺少字段 path"},
      // Only kinds that use the path read it.
      {"preview", "n-nopath", folder + "/preview-n-nopath.mp4"},
      {"waveform", "s-upload", folder + "/wave-s-upload.png"},
      {"thumbnail", "s-text", folder + "/thumb-s-text.jpg"},
      // An id that would carry a derived name into another folder names nothing.
      {"source", "a/b", "/m/slash.mp4"},
      {"preview", "a/b", "error: 素材不存在"},
      {"thumbnail", "a/b", "error: 素材不存在"},
      {"Source", "a-video", "error: 未知媒体类型"},
      {"sources", "a-video", "error: 未知媒体类型"},
      {"", "a-video", "error: 未知媒体类型"},
      // The asset is looked up before the kind.
      {"bogus", "a-missing", "error: 素材不存在"},
      {"source", "A-VIDEO", "error: 素材不存在"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.asset);
    EXPECT_EQ(lookup(id, c.kind, c.asset), c.expected);
  }
}

TEST_F(MediaFilesTest, UpgradedSchemaOneProjectKeepsItsThumbnailName) {
  // The stored record has a media object and no asset list, yet an asset with the id source is
  // found. Its thumbnail is plain thumb.jpg, where the usual pattern would give thumb-source.jpg;
  // the preview and waveform follow the pattern.
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  put_project(id, R"({"revision":1,"media":{"path":"/v.mp4"}})");
  const std::string folder = (projects() / id).string();
  EXPECT_EQ(lookup(id, "thumbnail", "source"), folder + "/thumb.jpg");
  EXPECT_EQ(lookup(id, "preview", "source"), folder + "/preview-source.mp4");
  EXPECT_EQ(lookup(id, "waveform", "source"), folder + "/wave-source.png");
  EXPECT_EQ(lookup(id, "source", "source"), "/v.mp4");
}

TEST_F(MediaFilesTest, ProjectFailuresComeFirst) {
  const std::string deleted = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  put_project(deleted, R"({"revision":1,"assets":[],"deletedAt":"2024-01-01T00:00:00Z"})");
  struct Case {
    std::string project;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"../x", "error: 无效的项目或任务 ID"},
      {"", "error: 无效的项目或任务 ID"},
      {"6fa459ea-ee8a-4ca4-894e-db77e160355e", "error: 项目不存在"},
      {deleted, "error: 项目已删除"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.project);
    // Kind and asset are both wrong on purpose. Each has an error of its own, so getting the
    // project's message shows that the project is checked before either.
    EXPECT_EQ(lookup(c.project, "bogus", "a-missing"), c.expected);
  }
}

TEST(MediaContentTypeTest, ByLowerCasedExtension) {
  // Only the last extension of the last path part counts: b.tar.mp3 is audio/mpeg, and /a.mp4/b
  // has none. A name that is just .mp4 has none either, because std::filesystem takes a leading
  // dot as part of the stem.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/a/b.mp4", "video/mp4"},
      {"/a/b.M4V", "video/mp4"},
      {"b.MOV", "video/quicktime"},
      {"b.webm", "video/webm"},
      {"b.mp3", "audio/mpeg"},
      {"b.m4a", "audio/mp4"},
      {"b.wav", "audio/wav"},
      {"b.ogg", "audio/ogg"},
      {"b.flac", "audio/flac"},
      {"b.aif", "audio/aiff"},
      {"b.AIFF", "audio/aiff"},
      {"b.jpg", "image/jpeg"},
      {"b.jpeg", "image/jpeg"},
      {"b.png", "image/png"},
      {"b.webp", "image/webp"},
      {"b.mkv", "application/octet-stream"},
      {"/a.mp4/b", "application/octet-stream"},
      {".mp4", "application/octet-stream"},
      {"b.tar.mp3", "audio/mpeg"},
      {"b.mp4.", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(media_content_type(path), type);
  }
}

TEST(OpenMediaFileTest, OnlyRegularFilesOpen) {
  testing::TempDir dir;
  testing::write_file(dir / "clip.mp4", "12345");
  OpenedMediaFile opened = open_media_file(dir / "clip.mp4");
  EXPECT_EQ(opened.size, 5u);
  EXPECT_TRUE(opened.file);

  // A pipe without a writer makes an ordinary open for reading wait for one. The call has to
  // return with an error instead, or the test would hang.
  ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { open_media_file(dir / "pipe.mp4"); }), "Invalid argument (os error 22)");
  EXPECT_EQ(error_of([&] { open_media_file(dir.path()); }), "Is a directory (os error 21)");
  EXPECT_EQ(error_of([&] { open_media_file(dir / "missing.mp4"); }),
            "No such file or directory (os error 2)");
  // The explicit length of 10 keeps the zero byte and the x after the 8 characters of clip.mp4.
  // Such a path must be refused, because a system call would read it only up to the zero byte and
  // open another name.
  EXPECT_EQ(error_of([&] { open_media_file(fs::path(std::string("clip.mp4\0x", 10))); }),
            "Invalid argument (os error 22)");
}

TEST(OpenMediaFileTest, FileWithinAFolderIsReachedWithoutALink) {
  testing::TempDir dir;
  const fs::path folder = dir / "project";
  fs::create_directories(folder / "inner");
  testing::write_file(folder / "thumb.jpg", "12345");
  testing::write_file(folder / "inner" / "other.jpg", "123");
  testing::write_file(dir / "secret.txt", "secret");
  // One link leads out of the folder and the next stays inside it. Both are refused alike, so what
  // counts is that the file is a link, not where it points.
  fs::create_symlink(dir / "secret.txt", folder / "outward.jpg");
  fs::create_symlink(folder / "thumb.jpg", folder / "sideways.jpg");
  // The project folder itself reached through a link is still the project folder.
  fs::create_directory_symlink(folder, dir / "linked-project");
  struct Case {
    fs::path path;
    fs::path within;
    std::string error;
  };
  // The file has to lie directly in the folder. The path through inner/../.. begins with the
  // folder's name but ends outside it, and inner/other.jpg is one level too deep; both give
  // permission denied.
  const std::vector<Case> cases{
      {folder / "thumb.jpg", folder, "<no error>"},
      {dir / "linked-project" / "thumb.jpg", dir / "linked-project", "<no error>"},
      {folder / "outward.jpg", folder, "Too many levels of symbolic links (os error 40)"},
      {folder / "sideways.jpg", folder, "Too many levels of symbolic links (os error 40)"},
      {folder / "inner" / ".." / ".." / "secret.txt", folder, "Permission denied (os error 13)"},
      {folder / "inner" / "other.jpg", folder, "Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(error_of([&] { open_media_file(c.path, c.within); }), c.error);
  }
  // Without a folder to stay in, a link is followed: the user's own media may be links.
  EXPECT_EQ(open_media_file(folder / "outward.jpg").size, 6u);
}

} // namespace
} // namespace vantory
