// Loading cover backgrounds of every kind from a data folder the test makes: where each kind's
// picture lives, its format, its size limit and the order of the checks.
#include "cover/cover_backgrounds.h"
#include "cover/cover_pictures.h"
#include "cover/cover_records.h"

#include "common/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace vantory::testing {
namespace {

// All three have the form of a UUID, which the loader demands of project, frame and template ids.
// They differ from one another, so a folder built from the wrong id would not be found.
const std::string kProject = "0b0c7d1e-2f3a-4b5c-8d6e-7f8091a2b3c4";
const std::string kFrame = "6f1c1b9e-3f5e-4d8a-9b1a-2c3d4e5f6a7b";
const std::string kTemplate = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";

// Takes the object by value, so a case can alter one member while the record it came from stays
// intact for the next case.
Json with_member(Json object, const std::string& key, const Json& value) {
  object[key] = value;
  return object;
}

// Works on a copy too. Erasing a key that is not there changes nothing, so a misspelt key would
// silently leave the record valid.
Json without_member(Json object, const std::string& key) {
  object.erase(key);
  return object;
}

// The data folder of each test is a new temporary one with the folders of one project and one
// template already in it. Tests write the pictures they need there and call load_cover_background,
// which finds the folder through VANTORY_HOME.
class cover_backgrounds : public ::testing::Test {
protected:
  cover_backgrounds() : m_env("VANTORY_HOME", m_home.path().string()) {
    std::filesystem::create_directories(project_folder());
    std::filesystem::create_directories(template_folder());
  }

  std::filesystem::path project_folder() const { return m_home / "projects" / kProject; }
  std::filesystem::path template_folder() const { return m_home / "cover-templates" / kTemplate; }
  std::filesystem::path file(const std::string& name) const { return m_home / name; }

  // A file of `size` bytes (or its header's, when longer): the header of a 640 by 480 picture
  // of the format its extension names (PNG, JPEG, WebP), then zeros; only zeros for any other
  // name.
  static void sized_file(const std::filesystem::path& path, std::uintmax_t size) {
    std::string extension = path.extension().string();
    // Lower-cased so that photo.JPEG gets a JPEG header. The cast to unsigned char is needed
    // because tolower is undefined for negative values, which a plain char may hold.
    for (char& c : extension)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // For a file named ".png", std::filesystem reports the whole name as the stem and an empty
    // extension. Such a file gets no header, just zeros.
    const std::string stem = path.stem().string();
    const std::string header =
        stem.empty() || stem[0] == '.' ? "" : picture_header(extension, 640, 480);
    write_file(path, header);
    // Growing the file fills it with zeros, so no 32 MiB string has to be built. The maximum keeps
    // the header whole: a PNG asked for with 10 bytes ends up with the 29 bytes of its header.
    std::filesystem::resize_file(path, std::max<std::uintmax_t>(size, header.size()));
  }

  // Highest byte first, as PNG and JPEG store numbers. 640 is 0x0280, so two bytes give 02 80.
  // Bits above the requested bytes are dropped.
  static std::string big_endian(std::uint32_t value, int bytes) {
    std::string out;
    for (int k = bytes - 1; k >= 0; --k)
      out += static_cast<char>((value >> (8 * k)) & 0xFF);
    return out;
  }
  // Lowest byte first, as WebP stores numbers: 639 is 0x027F, so three bytes give 7F 02 00.
  static std::string little_endian(std::uint32_t value, int bytes) {
    std::string out;
    for (int k = 0; k < bytes; ++k)
      out += static_cast<char>((value >> (8 * k)) & 0xFF);
    return out;
  }

  // The first bytes of a picture of `width` × `height` in the format of `extension`: with
  // `decoded_whole`, an interlaced PNG or a progressive JPEG.
  static std::string picture_header(const std::string& extension, std::uint32_t width,
                                    std::uint32_t height, bool decoded_whole = false) {
    // The signature, then the IHDR chunk with its length of 13: width, height, bit depth 8, colour
    // type 6, two zero method bytes and the interlace flag. The explicit length 4 is needed
    // because the literal contains zero bytes, where a plain string would end.
    if (extension == ".png")
      return std::string("\x89PNG\r\n\x1a\n", 8) + big_endian(13, 4) + "IHDR" +
             big_endian(width, 4) + big_endian(height, 4) + std::string("\x08\x06\0\0", 4) +
             (decoded_whole ? '\x01' : '\0');
    // An APP0 segment comes before the frame header, so a reader has to step over it: its length
    // of 16 counts its own two bytes, which leaves 14 of filler. The marker C2 means progressive
    // and C0 baseline. JPEG states the height before the width, the reverse of the other two
    // formats.
    if (extension == ".jpg" || extension == ".jpeg")
      return std::string("\xFF\xD8\xFF\xE0", 4) + big_endian(16, 2) + std::string(14, 'j') +
             (decoded_whole ? std::string("\xFF\xC2", 2) : std::string("\xFF\xC0", 2)) +
             big_endian(17, 2) + "\x08" + big_endian(height, 2) + big_endian(width, 2) +
             std::string(12, '\x01');
    // The extended WebP header stores each side minus one in 24 bits, so 16383 is written as
    // 16382. A side of 0 would wrap around, so the sizes given here must be at least 1. The
    // decoded_whole flag has no effect on this format.
    if (extension == ".webp")
      return "RIFF" + little_endian(100, 4) + "WEBPVP8X" + little_endian(10, 4) +
             std::string(4, '\0') + little_endian(width - 1, 3) + little_endian(height - 1, 3);
    return {};
  }

  Json project_with_asset(const Json& asset) const {
    Json document = {{"id", kProject}, {"assets", Json::array({asset})}};
    return document;
  }

  // The record says 640 by 480 whatever the file holds, which lets the tests tell the recorded
  // size from the measured one.
  static Json image_asset(const std::filesystem::path& path) {
    return {
        {"id", "a1"}, {"kind", "image"}, {"path", path.string()}, {"width", 640}, {"height", 480}};
  }

  static Background background(const std::string& json) {
    return deserialize_background(Json::parse(json));
  }

  // Loads with the fixed project id; tests that need another id call error_of themselves.
  std::string load_error(const Json& project, const Background& picture) const {
    return error_of([&] { load_cover_background(kProject, project, picture); });
  }

  // The order of these two matters: m_env is initialised from m_home's path, so m_home has to be
  // declared first. On destruction the order is reversed, and the folder goes last.
  TempDir m_home;
  ScopedEnv m_env;
};

TEST_F(cover_backgrounds, BuiltInPicturesAreChosenByTheirExactName) {
  for (const char* id : {"lifestyle", "travel"}) {
    SCOPED_TRACE(id);
    CoverBackgroundImage image =
        load_cover_background(kProject, Json::object(),
                              background(std::string(R"({"kind":"builtin","id":")") + id + "\"}"));
    EXPECT_EQ(image.mime_type, "image/png");
    EXPECT_EQ(image.width, 1086);
    EXPECT_EQ(image.height, 1448);
    EXPECT_EQ(image.bytes, *builtin_background_png(id));
    // Compared with the picture in the source tree as well, so the bytes built into the program
    // cannot drift from the file they were made from.
    EXPECT_EQ(image.bytes, read_file(std::filesystem::path(VANTORY_SOURCE_DIR) /
                                     "src/cover/pictures" / (std::string(id) + ".png")));
  }
  // The name is case-sensitive: "Travel" is not taken for "travel".
  EXPECT_EQ(load_error(Json::object(), background(R"({"kind":"builtin","id":"Travel"})")),
            "内置模板画面不存在");
}

TEST_F(cover_backgrounds, AssetPicturesFollowTheirRecord) {
  // These two files are longer than the 10 bytes asked for, since their headers are kept whole.
  sized_file(file("photo.JPEG"), 10);
  sized_file(file("photo.webp"), 10);
  // The limit is inclusive. This file has exactly the largest size and loads; the next has one
  // byte more and is refused.
  sized_file(file("limit.png"), kMaxCoverBackgroundBytes);
  // Wrong in two ways, too large and a GIF, so the message shows which check comes first: the
  // size.
  sized_file(file("over.gif"), kMaxCoverBackgroundBytes + 1);
  sized_file(file(".png"), 10);
  sized_file(file("anim.gif"), 10);
  Json asset = image_asset(file("photo.JPEG"));
  struct Case {
    const char* name;
    Json asset;
    std::string outcome;
  };
  // The last column holds the MIME type of a picture that loads or the message of one that does
  // not. Most cases change a single member of the good record, so the error can come from that
  // member alone.
  const Case cases[] = {
      {"upper-case extension", asset, "image/jpeg"},
      {"webp", image_asset(file("photo.webp")), "image/webp"},
      {"exactly 32 MiB", image_asset(file("limit.png")), "image/png"},
      {"one byte more, before the format", image_asset(file("over.gif")), "背景图片超过 32 MB"},
      {"only an extension", image_asset(file(".png")), "封面背景支持 PNG、JPEG 或 WebP"},
      {"a GIF", image_asset(file("anim.gif")), "封面背景支持 PNG、JPEG 或 WebP"},
      {"a video", with_member(asset, "kind", "video"), "封面背景需要图片素材"},
      {"no kind", without_member(asset, "kind"), "封面背景需要图片素材"},
      {"no path", without_member(asset, "path"), "缺少字段 path"},
      {"a missing file", image_asset(file("gone.png")), "背景图片文件不存在或无法读取"},
      {"no width", without_member(asset, "width"), "无效数值 width"},
      {"width 0", with_member(asset, "width", 0), "背景图片尺寸无效"},
      {"another id", with_member(asset, "id", "a2"), "素材不存在"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Background picture = background(R"({"kind":"asset","assetId":"a1"})");
    // Success and failure end in the same string, so one comparison serves both kinds of case, and
    // an unexpected error shows its text in the report.
    std::string outcome;
    try {
      outcome = load_cover_background(kProject, project_with_asset(c.asset), picture).mime_type;
    } catch (const std::exception& error) {
      outcome = error.what();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
  // The record's size stands; the file is never decoded.
  CoverBackgroundImage image = load_cover_background(
      kProject, project_with_asset(asset), background(R"({"kind":"asset","assetId":"a1"})"));
  EXPECT_EQ(image.width, 640);
  EXPECT_EQ(image.height, 480);
  // The bytes are handed on as the file has them, without being encoded again.
  EXPECT_EQ(image.bytes, read_file(file("photo.JPEG")));
}

TEST_F(cover_backgrounds, PicturesAreMeasuredByTheirHeaderBeforeAnyDecode) {
  // A picture changed after its import, a frame replaced, a template's background swapped: the
  // record's size says nothing of what the file now holds.
  struct Case {
    // The name also chooses the file's extension in the loop below, so rewording a case can change
    // what it tests.
    const char* name;
    std::string bytes;
    std::string outcome;
  };
  // Pixels and sides are limited separately. 20000 by 15000 is exactly 300,000,000 pixels and
  // passes, while 20001 by 15000 is 300,015,000 and does not. 32769 by 100 is a small picture of
  // 3,276,900 pixels, refused for its side alone.
  const std::string too_large = "背景图片过大：最多 3 亿像素，长宽各不超过 32768 像素";
  const std::string whole_too_large =
      "背景图片过大：隔行扫描的 PNG、渐进式或 CMYK 的 JPEG 与 WebP 图片最多 6400 万像素";
  const std::string unreadable = "背景图片无法读取：文件已损坏或不是 PNG、JPEG、WebP 图片";
  // Pictures that must be decoded whole have a lower limit: 8000 by 8000 is 64,000,000 pixels and
  // passes, 8001 by 8000 is 64,008,000 and does not. A 16383² WebP has about 268 million, within
  // the general limit, so it gets the second message. The accepted cases consist of a header with
  // no pixel data behind it, which shows that loading does not decode them. The JPEG cut at 20
  // bytes ends exactly where its frame header would begin.
  const Case cases[] = {
      {"a 30000² PNG", picture_header(".png", 30000, 30000), too_large},
      {"a 16000² PNG, read row by row", picture_header(".png", 16000, 16000), "image/png"},
      {"a 16000² JPEG, read row by row", picture_header(".jpg", 16000, 16000), "image/jpeg"},
      {"20000 by 15000, the limit", picture_header(".png", 20000, 15000), "image/png"},
      {"20001 by 15000", picture_header(".png", 20001, 15000), too_large},
      {"a side of 32769", picture_header(".png", 32769, 100), too_large},
      {"an interlaced 8000² PNG, the limit of whole decodes",
       picture_header(".png", 8000, 8000, true), "image/png"},
      {"an interlaced 8001 by 8000 PNG", picture_header(".png", 8001, 8000, true), whole_too_large},
      {"a progressive 16000² JPEG", picture_header(".jpg", 16000, 16000, true), whole_too_large},
      {"a 16383² WebP", picture_header(".webp", 16383, 16383), whole_too_large},
      {"markup named .png", "<html><body>not a picture</body></html>", unreadable},
      {"a PNG signature followed by markup", std::string("\x89PNG\r\n\x1a\n<html>", 14),
       unreadable},
      {"a PNG that states 0 by 0", picture_header(".png", 0, 0), unreadable},
      {"a JPEG cut before its frame header", picture_header(".jpg", 640, 480).substr(0, 20),
       unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A name with "JPEG" makes a .jpg, one with "WebP" a .webp, and the rest become .png. The
    // search is case-sensitive, so the ".png" in a name plays no part.
    const bool jpeg = std::string(c.name).find("JPEG") != std::string::npos;
    const bool webp = std::string(c.name).find("WebP") != std::string::npos;
    const std::string extension = jpeg ? ".jpg" : webp ? ".webp" : ".png";
    write_file(file("changed" + extension), c.bytes);
    std::string outcome;
    try {
      outcome = load_cover_background(kProject,
                                      project_with_asset(image_asset(file("changed" + extension))),
                                      background(R"({"kind":"asset","assetId":"a1"})"))
                    .mime_type;
    } catch (const std::exception& error) {
      outcome = error.what();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
  // A frame and a personal template's background are refused the same way, before the frame is
  // decoded for its size.
  write_file(project_folder() / ("cover-frame-" + kFrame + ".png"),
             picture_header(".png", 30000, 30000) + std::string(1000, '\0'));
  EXPECT_EQ(load_error(Json::object(), background(R"({"kind":"frame","id":")" + kFrame +
                                                  R"(","seconds":1,"revision":1})")),
            too_large);
  write_file(
      template_folder() / "template.json",
      Json{{"backgroundExt", "png"}, {"backgroundWidth", 800}, {"backgroundHeight", 600}}.dump());
  // The record states a harmless 800 by 600 while the file's header says 30000 by 30000, so the
  // refusal has to come from the header.
  write_file(template_folder() / "background.png", picture_header(".png", 30000, 30000));
  EXPECT_EQ(load_error(Json::object(),
                       background(R"({"kind":"library","templateId":")" + kTemplate + "\"}")),
            too_large);
}

TEST_F(cover_backgrounds, FramesAreCheckedBeforeTheirFolder) {
  // A complete PNG is needed here, since a frame has no record of its size and 1086 has to come
  // from the picture itself.
  std::string frame_png(*builtin_background_png("travel"));
  write_file(project_folder() / ("cover-frame-" + kFrame + ".png"), frame_png);
  // Seconds and revision are passed as text and pasted into the JSON, so that a spelling such as
  // -0.0 reaches the parser unchanged.
  auto frame = [](const std::string& id, const std::string& seconds, const std::string& revision) {
    return background(R"({"kind":"frame","id":")" + id + R"(","seconds":)" + seconds +
                      R"(,"revision":)" + revision + "}");
  };
  CoverBackgroundImage image =
      load_cover_background(kProject, Json::object(), frame(kFrame, "2.5", "3"));
  EXPECT_EQ(image.mime_type, "image/png");
  EXPECT_EQ(image.width, 1086);
  EXPECT_EQ(image.bytes, frame_png);
  // Negative zero is not less than zero, so it counts as the start of the video and is accepted,
  // unlike -1 below.
  EXPECT_NO_THROW(load_cover_background(kProject, Json::object(), frame(kFrame, "-0.0", "1")));

  struct Case {
    const char* name;
    std::string project;
    Background picture;
    std::string error;
  };
  // The first case is wrong twice, in its revision and in its project id, and the message is the
  // one about the record: seconds and revision are checked before any id. The deleted frame has a
  // well-formed id but no file in the folder.
  const Case cases[] = {
      {"revision 0 with a project id that is no UUID", "not-a-project", frame(kFrame, "1", "0"),
       "选帧记录无效"},
      {"negative seconds", kProject, frame(kFrame, "-1", "3"), "选帧记录无效"},
      {"an id that is no UUID", kProject, frame("frame-1", "1", "3"), "无效的项目或任务 ID"},
      {"a project id that is no UUID", "../x", frame(kFrame, "1", "3"), "无效的项目或任务 ID"},
      {"a deleted frame", kProject, frame("11111111-2222-4333-8444-555555555555", "1", "3"),
       "封面选帧不存在，请重新选帧"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { load_cover_background(c.project, Json::object(), c.picture); }),
              c.error);
  }
  // A folder bearing a frame's file name must be reported like a missing frame. The project's id
  // serves as the frame id here because it is a valid UUID that no frame file uses yet.
  std::filesystem::create_directories(project_folder() / ("cover-frame-" + kProject + ".png"));
  EXPECT_EQ(
      error_of([&] { load_cover_background(kProject, Json::object(), frame(kProject, "1", "3")); }),
      "封面选帧不存在，请重新选帧");
}

TEST_F(cover_backgrounds, PersonalTemplatesUseTheirOwnRecord) {
  const Background picture = background(R"({"kind":"library","templateId":")" + kTemplate + "\"}");
  // Rewrites the template's record in place, so a change lasts until the next call.
  auto set_template = [&](const Json& document) {
    write_file(template_folder() / "template.json", document.dump());
  };
  const Json record = {
      {"backgroundExt", "png"}, {"backgroundWidth", 800}, {"backgroundHeight", 600}};
  // The header in this file says 640 by 480 and the record 800 by 600. The size expected below is
  // the record's, as with assets.
  sized_file(template_folder() / "background.png", kMaxCoverBackgroundBytes);
  set_template(record);
  CoverBackgroundImage image = load_cover_background(kProject, Json::object(), picture);
  EXPECT_EQ(image.mime_type, "image/png");
  EXPECT_EQ(image.width, 800);
  EXPECT_EQ(image.height, 600);
  EXPECT_EQ(image.bytes.size(), kMaxCoverBackgroundBytes);

  struct Case {
    const char* name;
    Json document;
    std::string error;
  };
  // The extension has to match exactly, so "PNG" is refused here although an asset named
  // photo.JPEG loads. No background.gif exists in the folder, so the message about the format
  // shows that it is checked before the file is looked for.
  const Case cases[] = {
      {"an upper-case extension", with_member(record, "backgroundExt", "PNG"), "模板背景格式无效"},
      {"a GIF, before its file is looked for", with_member(record, "backgroundExt", "gif"),
       "模板背景格式无效"},
      {"no extension", without_member(record, "backgroundExt"), "缺少字段 backgroundExt"},
      {"no height", without_member(record, "backgroundHeight"), "无效数值 backgroundHeight"},
      {"a negative width", with_member(record, "backgroundWidth", -1), "背景图片尺寸无效"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_template(c.document);
    EXPECT_EQ(load_error(Json::object(), picture), c.error);
  }
  // The last case left a negative width behind. Without the good record the size check below would
  // not be what fails.
  set_template(record);
  sized_file(template_folder() / "background.png", kMaxCoverBackgroundBytes + 1);
  EXPECT_EQ(load_error(Json::object(), picture), "模板背景超过 32 MB");
  // A template id becomes part of a path, so it has to be a UUID like the others; "t1" is refused
  // for its form.
  EXPECT_EQ(load_error(Json::object(), background(R"({"kind":"library","templateId":"t1"})")),
            "无效的项目或任务 ID");
  EXPECT_EQ(cover_template_dir(kTemplate), template_folder());
}

} // namespace
} // namespace vantory::testing
