/*
 * Checks how the pictures named by a graphic's parameters become PNG data URLs. The fixture makes
 * pictures with the real ffmpeg, records them as assets of a stored project, and reads the results
 * back with base64 and ffprobe. `load_scene_image` is tried on a single picture, and
 * `preview_image_scene` on a whole scene, which it turns into a map from asset id to URL and
 * recorded size. The limits on count and depth apply before a project or ffmpeg is needed;
 * unusable files fail only when their picture is loaded.
 */
#include "graphics/scene_images.h"

#include "common/media_fixture.h"
#include "common/test_support.h"
#include "store/project_store_fixture.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::keys_of;
using testing::run_program;

constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

class SceneImagesTest : public testing::ProjectStoreTest {
protected:
  // A one-frame PNG of `width` by `height` made by the real ffmpeg.
  fs::path picture(const std::string& name, int width, int height) {
    fs::path path = home.path() / "media" / (name + ".png");
    fs::create_directories(path.parent_path());
    // The lavfi source generates a plain red frame, so no sample file is needed. `-y` lets a name
    // be used again instead of stopping at the existing file.
    auto made = run_program(testing::real_ffmpeg(), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                     "color=c=red:s=" + std::to_string(width) +
                                                         "x" + std::to_string(height),
                                                     "-frames:v", "1", path.string()});
    EXPECT_EQ(made.exit_status, 0) << made.err;
    return path;
  }

  // The size ffprobe reads from the PNG inside a data URL.
  std::string decoded_size(const std::string& url) {
    EXPECT_EQ(url.substr(0, kDataUrlPrefix.size()), kDataUrlPrefix);
    // Decoding and probing are left to outside programs, so the check does not rest on the code
    // under test.
    auto decoded = run_program(testing::program_on_path("base64"), {"-d"}, {},
                               url.substr(kDataUrlPrefix.size()));
    EXPECT_EQ(decoded.exit_status, 0) << decoded.err;
    fs::path file = home.path() / "decoded.png";
    testing::write_file(file, decoded.out);
    auto probed = run_program(testing::program_on_path("ffprobe"),
                              {"-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream=codec_name,width,height", "-of", "csv=p=0", file.string()});
    EXPECT_EQ(probed.exit_status, 0) << probed.err;
    // Drops the trailing newlines, giving text such as "png,300,1200". For empty output
    // `find_last_not_of` returns `npos`, and adding 1 wraps to 0, so the result is an empty
    // string.
    return probed.out.substr(0, probed.out.find_last_not_of('\n') + 1);
  }

  // `width` and `height` are only what the record claims; they may differ from the file's real
  // size, and some tests depend on that.
  static Json image_asset(const std::string& id, const fs::path& path, int width, int height) {
    Json record = asset(id, "image", id);
    record["path"] = path.string();
    record["width"] = width;
    record["height"] = height;
    return record;
  }

  // A project holding `assets`.
  std::string project_of(const std::vector<Json>& assets) {
    Json project = project_with([&](Json& p) {
      for (const Json& a : assets)
        p["assets"].push_back(a);
    });
    return project["id"];
  }

  // `elements` is JSON text and goes in as parsed, so a test can pass malformed elements as well.
  static Json scene_params(const char* elements) {
    Json params = Json::object();
    params["text"] = "S";
    params["scene"] = Json::object();
    params["scene"]["elements"] = parse_json(elements);
    return params;
  }
};

// The smaller of the two ratios to 1200 is used: 600x2400 is scaled by 1200 / 2400 = 0.5 to
// 300x1200. Small pictures are enlarged as well: 300x200 times 4 is 1200x800.
TEST_F(SceneImagesTest, PicturesAreScaledToFitTwelveHundredPixels) {
  struct Case {
    const char* name;
    int width, height;
    const char* decoded;
  };
  const Case cases[] = {
      {"portrait", 600, 2400, "png,300,1200"},
      {"small", 300, 200, "png,1200,800"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id =
        project_of({image_asset("pic", picture(c.name, c.width, c.height), c.width, c.height)});
    Json params = Json::object();
    params["imageAssetId"] = "pic";
    const std::optional<std::string> url = load_scene_image(id, params);
    ASSERT_TRUE(url);
    EXPECT_EQ(decoded_size(*url), c.decoded);
  }
}

TEST_F(SceneImagesTest, SourcesListEachPictureOnceInTheOrderFirstMet) {
  const fs::path file = picture("shared", 64, 48);
  // The recorded sizes, not those of the scaled PNG, describe a source.
  const std::string id =
      project_of({image_asset("a", file, 640, 480), image_asset("b", file, 30, 20),
                  image_asset("c", file, 100, 100)});
  // The walk goes depth first: `b` in the group, `a` in the group inside it, then `b` again, which
  // adds nothing. Text, a bare string and an element whose type is a number are passed over
  // without an error, even with an odd `assetId`. The second picture comes last, giving b, a, c.
  Json params = scene_params(R"([
    {"id":"g","type":"group","children":[
      {"id":"i1","type":"image","assetId":"b"},
      {"id":"g2","type":"group","children":[{"id":"i2","type":"image","assetId":"a"}]}]},
    {"id":"i3","type":"image","assetId":"b"},
    {"id":"t","type":"text","text":"x"},
    "not an element",
    {"id":"i4","type":7,"assetId":9}
  ])");
  params["secondImageAssetId"] = "c";
  const Json sources = preview_image_scene(id, params);
  EXPECT_EQ(keys_of(sources), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(keys_of(sources["b"]), (std::vector<std::string>{"url", "width", "height"}));
  EXPECT_EQ(sources["b"]["width"], 30);
  EXPECT_EQ(sources["b"]["height"], 20);
  EXPECT_EQ(sources["a"]["width"], 640);
  // The pixels come from the 64x48 file, scaled by 18.75 to 1200x900, and not from the recorded
  // 100x100.
  EXPECT_EQ(decoded_size(sources["c"]["url"]), "png,1200,900");

  // The second picture named again by an element counts once.
  Json again = scene_params(R"([{"id":"i","type":"image","assetId":"c"}])");
  again["secondImageAssetId"] = "c";
  EXPECT_EQ(keys_of(preview_image_scene(id, again)), std::vector<std::string>{"c"});
}

// A project id is required only once a picture is named. Here an empty string or a number as
// `imageAssetId` counts as no picture, unlike a number as an image element's `assetId`, which is
// an error.
TEST_F(SceneImagesTest, NoPicturesNeedNoProject) {
  for (const char* params :
       {R"({})", R"({"scene":{"elements":"none"}})",
        R"({"scene":{"elements":[{"id":"t","type":"text"}]}})", R"({"secondImageAssetId":""})"}) {
    SCOPED_TRACE(params);
    EXPECT_EQ(preview_image_scene(std::nullopt, parse_json(params)), Json::object());
  }
  EXPECT_EQ(load_scene_image(std::nullopt, parse_json(R"({"imageAssetId":""})")), std::nullopt);
  EXPECT_EQ(load_scene_image(std::nullopt, parse_json(R"({"imageAssetId":3})")), std::nullopt);
  EXPECT_EQ(load_scene_image(std::nullopt, parse_json(R"({})")), std::nullopt);
}

// `levels` nested groups around `inner`.
std::string nested(int levels, const std::string& inner) {
  std::string elements = inner;
  // Built from the inside out, so g1 ends up outermost: `nested(2, "[]")` is g1 holding g2, whose
  // children are the empty list.
  for (int level = levels; level >= 1; --level)
    elements = R"([{"id":"g)" + std::to_string(level) + R"(","type":"group","children":)" +
               elements + "}]";
  return elements;
}

// Every case is run without a project id, yet only the last one gets the message about it, so the
// other checks must come earlier.
TEST_F(SceneImagesTest, RefusedScenesFailBeforeAnyFfmpegRun) {
  testing::CountingFfmpeg ffmpeg;
  std::string nine = "[";
  for (int i = 1; i <= 9; ++i)
    nine += std::string(i > 1 ? "," : "") + R"({"id":"i)" + std::to_string(i) +
            R"(","type":"image","assetId":"a)" + std::to_string(i) + R"("})";
  nine += "]";
  // Cutting at the last `,{` removes the ninth element and the closing bracket, leaving a1 to a8.
  // The second picture a9 then makes nine different ones, though the elements alone would be
  // within the limit.
  std::string eight_and_second = nine.substr(0, nine.rfind(",{")) + "]";
  Json with_second = scene_params(eight_and_second.c_str());
  with_second["secondImageAssetId"] = "a9";

  struct Case {
    const char* name;
    Json params;
    const char* message;
  };
  // The group on level 8 is refused for itself, whatever it holds: children of `null` fail just as
  // an empty list does.
  const std::vector<Case> cases = {
      {"nine pictures", scene_params(nine.c_str()), "场景最多引用八张不同图片"},
      {"eight and a second picture", with_second, "场景最多引用八张不同图片"},
      {"a group on level 8", scene_params(nested(8, "[]").c_str()), "元素分组最多八层"},
      {"an empty group on level 8", scene_params(nested(8, "null").c_str()), "元素分组最多八层"},
      {"a number as asset id", scene_params(R"([{"id":"i","type":"image","assetId":42}])"),
       "缺少字段 assetId"},
      {"no asset id", scene_params(R"([{"id":"i","type":"image"}])"), "缺少字段 assetId"},
      {"a picture without a project", scene_params(R"([{"id":"i","type":"image","assetId":"a"}])"),
       "图片场景预览需要 projectId"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { preview_image_scene(std::nullopt, c.params); }), c.message);
  }
  // Checked once after all the cases, so a single ffmpeg start in any of them fails the test.
  EXPECT_EQ(ffmpeg.count(), 0u);

  // A group on level 7 holds children on level 8.
  std::vector<std::string> ids;
  // The last argument is the level of the outermost list. Seven groups take levels 1 to 7, so the
  // picture sits on level 8 and is still collected.
  walk_scene_elements(parse_json(nested(7, R"([{"id":"i","type":"image","assetId":"deep"}])")), ids,
                      1);
  EXPECT_EQ(ids, std::vector<std::string>{"deep"});
}

TEST_F(SceneImagesTest, OnlyImportedPicturesMayBeShown) {
  const fs::path file = picture("still", 64, 48);
  // The file itself is a good picture; the `graphic` member alone makes the asset unusable as a
  // source.
  Json graphic = image_asset("mg", file, 64, 48);
  graphic["graphic"] = parse_json(R"({"templateId":"title"})");
  Json pathless = image_asset("nopath", file, 64, 48);
  pathless.erase("path");
  Json broken = image_asset("broken", home.path() / "missing.png", 64, 48);
  // A picture replaced by a pipe after its import: ffmpeg would wait in open() for a writer.
  const fs::path pipe = home.path() / "media" / "pipe.png";
  // This has to stop the test on failure: without the pipe the case would still pass as a missing
  // file, because both give the same message.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  Json piped = image_asset("piped", pipe, 64, 48);
  Json folder = image_asset("folder", home.path() / "media", 64, 48);
  // A picture changed after its import into markup, or cut short: ffmpeg's own text names a
  // decoder and an address, which says nothing to the user.
  testing::write_file(home.path() / "media" / "fake.png", "\x89PNG\r\n\x1a\n<html>not a picture</html>");
  // The content begins with the real PNG signature, so looking at the first bytes alone would
  // accept it; only decoding shows the damage.
  Json fake = image_asset("fake", home.path() / "media" / "fake.png", 64, 48);
  // The asset "gone" used below is left out on purpose, to reach the error for an unknown id.
  const std::string id = project_of(
      {graphic, pathless, broken, piped, folder, fake, asset("video", "video", "video")});

  struct Case {
    const char* asset_id;
    std::string message;
  };
  const Case cases[] = {
      {"mg", "图片元素需要原始图片素材，不能引用 MG 动画自身"},
      {"video", "资料卡只能引用已导入项目的图片"},
      {"nopath", "缺少字段 path"},
      {"gone", "素材不存在"},
      {"broken", "图片素材的文件不存在或不是普通文件，请重新导入"},
      {"piped", "图片素材的文件不存在或不是普通文件，请重新导入"},
      {"folder", "图片素材的文件不存在或不是普通文件，请重新导入"},
      {"fake", "图片素材无法读取：文件已损坏或不是图片，请重新导入"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asset_id);
    Json params = Json::object();
    params["imageAssetId"] = c.asset_id;
    const std::string message = error_of([&] { load_scene_image(id, params); });
    // Only the start is compared, so a message may carry further detail after the expected text.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message);
    // A scene's image element reaches the same checks.
    Json scene = scene_params(R"([{"id":"i","type":"image"}])");
    // The id is set after parsing, so one scene text serves every case.
    scene["scene"]["elements"][0]["assetId"] = c.asset_id;
    const std::string through_scene = error_of([&] { preview_image_scene(id, scene); });
    EXPECT_EQ(through_scene.substr(0, c.message.size()), c.message);
  }
}

} // namespace
} // namespace vantory
