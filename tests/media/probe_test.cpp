/*
 * Checks how a media file becomes an asset record. Some tests run `probe_media_asset` on real
 * files, so the path checks, ffprobe and the record's exact fields are tested together. Another
 * feeds hand-built ffprobe reports straight to `read_probe_report`, which covers rotations, frame
 * rates, sizes and durations without a sample file for them. The two `report_with_` helpers build
 * such reports, and the rows of that table name either the expected facts or the expected error
 * message.
 */
#include "common/media_fixture.h"
#include "media/probe.h"
#include "store/project_store_fixture.h"
#include "support/error.h"
#include "support/uuid.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::test_media;

TEST(MediaProbeTest, GeneratedMediaGiveTheirFacts) {
  struct Case {
    std::string file;
    std::string kind;
    std::uint64_t width;
    std::uint64_t height;
    double fps;
    bool has_audio;
    bool has_duration;
  };
  // Frame rates are compared exactly below, so the expected value has to come from a double
  // division of 30000 by 1001; a rounded 29.97 would fail.
  const double ntsc = 30000.0 / 1001.0;
  const std::vector<Case> cases{
      {"talk.mp4", "video", 320, 240, ntsc, true, true},
      // A display matrix turned by a quarter shows the picture on its side.
      {"turned.mov", "video", 240, 320, ntsc, true, true},
      {"flipped.mov", "video", 320, 240, ntsc, true, true},
      {"tone.wav", "audio", 0, 0, 30, true, true},
      // ffprobe gives a still picture no duration: an image is accepted with 0. Its stream's
      // 25 fps is the image reader's, not the picture's: an image has the default rate.
      {"still.png", "image", 64, 48, 30, false, false},
      // An embedded cover makes a song a video with the cover's size.
      {"cover.mp3", "video", 64, 48, 30, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path file = test_media(c.file);
    Json asset = probe_media_asset(file);
    // The list is not alphabetical and vectors compare element by element, so this fixes the order
    // of the record's keys as well as their names.
    EXPECT_EQ(testing::keys_of(asset),
              (std::vector<std::string>{"id", "kind", "path", "name", "duration", "width", "height",
                                        "fps", "hasAudio", "size"}));
    EXPECT_TRUE(canonical_uuid(asset["id"].get<std::string>()) == asset["id"].get<std::string>());
    EXPECT_EQ(asset["kind"], c.kind);
    EXPECT_EQ(asset["path"], fs::canonical(file).string());
    EXPECT_EQ(asset["name"], c.file);
    // Number types are checked apart from the values, because `get` converts between them: a width
    // stored as 64.0 would still read as 64.
    ASSERT_TRUE(asset["width"].is_number_unsigned());
    ASSERT_TRUE(asset["height"].is_number_unsigned());
    EXPECT_EQ(asset["width"].get<std::uint64_t>(), c.width);
    EXPECT_EQ(asset["height"].get<std::uint64_t>(), c.height);
    // A whole rate has to be stored as a float too: 30.0, not the integer 30.
    ASSERT_TRUE(asset["fps"].is_number_float());
    EXPECT_EQ(asset["fps"].get<double>(), c.fps); // unrounded
    EXPECT_EQ(asset["hasAudio"], c.has_audio);
    ASSERT_TRUE(asset["duration"].is_number_float());
    if (c.has_duration)
      EXPECT_GT(asset["duration"].get<double>(), 0.5);
    else
      EXPECT_EQ(asset["duration"].get<double>(), 0.0);
    ASSERT_TRUE(asset["size"].is_number_unsigned());
    EXPECT_EQ(asset["size"].get<std::uint64_t>(), fs::file_size(file));
  }
}

TEST(MediaProbeTest, StoresTheCanonicalPathAndAFreshIdPerProbe) {
  testing::TempDir dir;
  // The path `sub/../link.png` is resolved through the file system, so `sub` has to exist.
  fs::create_directories(dir / "sub");
  fs::create_symlink(test_media("still.png"), dir / "link.png");
  // Upper-case extensions are image extensions too.
  fs::copy_file(test_media("still.png"), dir / "SHOUT.PNG");

  // Both detours vanish: `sub/..` cancels out and the link is followed, so path and name are those
  // of the target, `still.png`, not `link.png`.
  Json through_link = probe_media_asset(dir.path() / "sub" / ".." / "link.png");
  Json again = probe_media_asset(test_media("still.png"));
  EXPECT_EQ(through_link["path"], fs::canonical(test_media("still.png")).string());
  EXPECT_EQ(through_link["name"], "still.png");
  EXPECT_NE(through_link["id"], again["id"]);

  // The extension check ignores case, but the stored name keeps the file's own.
  Json shouting = probe_media_asset(dir / "SHOUT.PNG");
  EXPECT_EQ(shouting["kind"], "image");
  EXPECT_EQ(shouting["name"], "SHOUT.PNG");
}

TEST(MediaProbeTest, BadFilesFailWithTheirMessage) {
  testing::TempDir dir;
  // A folder with a video's extension: the name alone must not make it pass as media.
  fs::create_directories(dir / "folder.mp4");
  const std::string non_utf8 = std::string("bad-\xff.png");
  // The file exists, so the refusal comes from its name: the byte 0xFF occurs in no valid UTF-8
  // text.
  fs::copy_file(test_media("still.png"), dir.path() / non_utf8);

  struct Case {
    fs::path path;
    std::string message;
  };
  const std::vector<Case> cases{
      {dir / "missing.mp4", "素材文件不存在"},
      {dir / "folder.mp4", "请选择文件"},
      {dir.path() / non_utf8, "素材路径不是有效的 UTF-8 文本"},
      // The system would read the path only up to the NUL, which names a playable file.
      {test_media("still.png").string() + std::string(1, '\0') + ".txt", "素材文件不存在"},
      {test_media("notes.srt"), "不支持的素材类型"},
      // Not an image extension, so the missing duration of a still picture is fatal.
      {test_media("still.gif"), "无法读取素材时长"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(error_of([&] { probe_media_asset(c.path); }), c.message);
  }

  try {
    probe_media_asset(dir / "missing.mp4");
  } catch (const Error& error) {
    // The outer message comes first and the system's cause second; the table above compares the
    // outer one alone.
    EXPECT_EQ(error_chain(error), (std::vector<std::string>{
                                      "素材文件不存在", "No such file or directory (os error 2)"}));
  }

  // A file that ffprobe cannot read: its own words end the message.
  const fs::path garbage = test_media("garbage.bin");
  // The canonical path in the text shows that ffprobe is given the resolved path.
  EXPECT_EQ(error_of([&] { probe_media_asset(garbage); }),
            "ffprobe 执行失败: " + fs::canonical(garbage).string() +
                ": Invalid data found when processing input\n");
}

// A report of one video stream, 64 by 48 unless `video` says otherwise.
Json report_with_video(Json video, std::string duration = "2.5") {
  video["codec_type"] = "video";
  // Fills in missing sides and leaves given ones, a 0 included: a report with just width -4 gets
  // height 48, so it is refused for its width.
  for (const char* side : {"width", "height"})
    if (!video.contains(side))
      video[side] = side[0] == 'w' ? 64 : 48;
  // Neither the stream nor the container states a start, and the stream gets no length here, so
  // the container's duration is the one length to go by.
  return Json{{"streams", Json::array({video})}, {"format", {{"duration", duration}}}};
}

// A report whose container states `container` seconds over streams of the given starts and
// lengths (texts as ffprobe writes them; an empty length is left out).
Json report_with_streams(std::string container,
                         std::vector<std::pair<std::string, std::string>> streams) {
  Json list = Json::array();
  bool first = true;
  for (const auto& [start, length] : streams) {
    // The first stream is the video and gets a size below, so that the report counts as playable;
    // later ones are audio and add just a start and a length.
    Json stream = {{"codec_type", first ? "video" : "audio"}, {"start_time", start}};
    if (first)
      stream.update({{"width", 64}, {"height", 48}});
    if (!length.empty())
      stream["duration"] = length;
    list.push_back(std::move(stream));
    first = false;
  }
  return Json{{"streams", list},
              {"format", {{"start_time", "0.000000"}, {"duration", std::move(container)}}}};
}

// Infinity is accepted as a length and stored as null, since JSON has no infinity. `N/A` and
// `0.000000` are refused for a video, while an image with `N/A` gets 0.0.
TEST(MediaProbeTest, ReportRulesForRotationFrameRateAndDuration) {
  struct Case {
    std::string name;
    Json report;
    std::string file_name;
    Json expected; // the facts, or a text: the message
  };
  // Rotations count in quarter turns: 270 and -90 are an odd number of them and 450 is 360 + 90,
  // so 1920x1080 becomes 1080x1920; -180 is two quarters and keeps the sides. In the row with four
  // entries this one decides: the first has no rotation, 90.5 is not an integer, and the 0 comes
  // after it.
  const Json side_90 = Json::array({{{"side_data_type", "Display Matrix"}, {"rotation", 90}}});
  // A stream ends at its start plus its length, and the latest end is compared with the header:
  // 1.5 + 4.0 = 5.5 replaces 60.0, but 3.0 leaves 3.9 alone, as 0.9 is less than a second. A
  // header shorter than the streams stays as well. The pixel limit is inclusive: 20000 * 12500 =
  // 250,000,000 passes and 20000 * 12501 = 250,020,000 does not. A frame rate with no slash, a
  // zero numerator or an unreadable side falls back to 30.
  const std::vector<Case> cases{
      {"rotation -90 swaps",
       report_with_video({{"width", 1920},
                          {"height", 1080},
                          {"side_data_list", Json::array({{{"rotation", -90}}})}}),
       "a.mp4", Json{{"width", 1080}, {"height", 1920}}},
      {"rotation 270 swaps",
       report_with_video({{"width", 1920},
                          {"height", 1080},
                          {"side_data_list", Json::array({{{"rotation", 270}}})}}),
       "a.mp4", Json{{"width", 1080}, {"height", 1920}}},
      {"rotation 450 swaps",
       report_with_video({{"width", 1920},
                          {"height", 1080},
                          {"side_data_list", Json::array({{{"rotation", 450}}})}}),
       "a.mp4", Json{{"width", 1080}, {"height", 1920}}},
      {"rotation 180 keeps",
       report_with_video({{"width", 1920},
                          {"height", 1080},
                          {"side_data_list", Json::array({{{"rotation", -180}}})}}),
       "a.mp4", Json{{"width", 1920}, {"height", 1080}}},
      {"a floating-point rotation is skipped",
       report_with_video({{"width", 1920},
                          {"height", 1080},
                          {"side_data_list", Json::array({{{"rotation", 90.0}}})}}),
       "a.mp4", Json{{"width", 1920}, {"height", 1080}}},
      {"the first entry with an integer rotation counts",
       report_with_video({{"width", 1920},
                          {"height", 1080},
                          {"side_data_list", Json::array({{{"side_data_type", "x"}},
                                                          {{"rotation", 90.5}},
                                                          side_90[0],
                                                          {{"rotation", 0}}})}}),
       "a.mp4", Json{{"width", 1080}, {"height", 1920}}},
      {"rotation in tags is not read",
       report_with_video({{"width", 1920}, {"height", 1080}, {"tags", {{"rotate", "90"}}}}),
       "a.mp4", Json{{"width", 1920}, {"height", 1080}}},
      // Markup that ffprobe takes for a picture stream states no size: no playable video.
      {"a video stream without a size", report_with_video({{"width", 0}, {"height", 0}}),
       "markup.svg", Json(std::string(kUnplayableVideo))},
      {"a negative width reads as none", report_with_video({{"width", -4}}), "a.mp4",
       Json(std::string(kUnplayableVideo))},
      {"a header claiming days over 3 s of streams",
       report_with_streams("2147483.647000", {{"0.000000", "3.000000"}, {"0.000000", "3.000000"}}),
       "a.mp4", Json{{"duration", 3.0}}},
      {"the longest stream counts, from the container's start",
       report_with_streams("60.0", {{"0.000000", "3.000000"}, {"1.500000", "4.000000"}}), "a.mp4",
       Json{{"duration", 5.5}}},
      {"streams within a second of the header leave it alone",
       report_with_streams("3.900000", {{"0.000000", "3.000000"}}), "a.mp4",
       Json{{"duration", 3.9}}},
      {"streams that state no length leave the header alone",
       report_with_streams("7.000000", {{"0.000000", ""}, {"0.000000", "N/A"}}), "a.mkv",
       Json{{"duration", 7.0}}},
      {"streams longer than the header leave it alone",
       report_with_streams("3.000000", {{"0.000000", "3.100000"}}), "a.mp4",
       Json{{"duration", 3.0}}},
      {"an image larger than the pixel limit",
       report_with_video({{"width", 20000}, {"height", 12501}}), "x.png",
       Json("图片过大：20000×12501 像素，最多可导入 2.5 亿像素")},
      {"an image at the pixel limit", report_with_video({{"width", 20000}, {"height", 12500}}),
       "x.png", Json{{"width", 20000}, {"height", 12500}}},
      {"25/1", report_with_video({{"avg_frame_rate", "25/1"}}), "a.mp4", Json{{"fps", 25.0}}},
      {"0/0", report_with_video({{"avg_frame_rate", "0/0"}}), "a.mp4", Json{{"fps", 30.0}}},
      {"zero numerator", report_with_video({{"avg_frame_rate", "0/25"}}), "a.mp4",
       Json{{"fps", 30.0}}},
      {"no slash", report_with_video({{"avg_frame_rate", "24"}}), "a.mp4", Json{{"fps", 30.0}}},
      {"unreadable side", report_with_video({{"avg_frame_rate", "24/x"}}), "a.mp4",
       Json{{"fps", 30.0}}},
      {"a duration of infinity is stored as null", report_with_video({}, "inf"), "a.mp4",
       Json{{"duration", nullptr}}},
      {"zero duration", report_with_video({}, "0.000000"), "a.mp4", Json("无法读取素材时长")},
      {"unreadable duration", report_with_video({}, "N/A"), "a.mp4", Json("无法读取素材时长")},
      // A file named as a picture that ffprobe cannot read as one has no size.
      {"an image without a stream", Json{{"streams", Json::array()}}, "x.JPEG",
       Json(std::string(kUndecodablePicture))},
      {"an image of 0 by 0", report_with_video({{"width", 0}, {"height", 0}}), "x.png",
       Json(std::string(kUndecodablePicture))},
      {"an image 0 high", report_with_video({{"width", 64}, {"height", 0}}), "x.png",
       Json(std::string(kUndecodablePicture))},
      {"an image needs no duration", report_with_video({{"width", 64}, {"height", 48}}, "N/A"),
       "x.JPEG", Json{{"kind", "image"}, {"duration", 0.0}, {"width", 64}, {"fps", 30.0}}},
      {"an image's stream rate is not its own",
       report_with_video({{"width", 64}, {"height", 48}, {"avg_frame_rate", "25/1"}}), "x.png",
       Json{{"kind", "image"}, {"width", 64}, {"fps", 30.0}}},
      {"audio only",
       Json{{"streams", Json::array({{{"codec_type", "audio"}}})}, {"format", {{"duration", "1"}}}},
       "a.m4a",
       Json{{"kind", "audio"}, {"width", 0}, {"height", 0}, {"fps", 30.0}, {"hasAudio", true}}},
      {"codec types compare exactly",
       Json{{"streams", Json::array({{{"codec_type", "Video"}}})}, {"format", {{"duration", "1"}}}},
       "a.mp4", Json("不支持的素材类型")},
      {"no streams array", Json{{"format", Json::object()}}, "a.png", Json("缺少数组 streams")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A text in `expected` is the error message; the row ends here, as a refused report yields no
    // facts to compare.
    if (c.expected.is_string()) {
      EXPECT_EQ(error_of([&] { read_probe_report(c.report, c.file_name); }), c.expected);
      continue;
    }
    Json facts = read_probe_report(c.report, c.file_name);
    // Just the listed facts are compared, so a row that expects `fps` 25.0 says nothing about the
    // other fields.
    for (const auto& [key, value] : c.expected.items()) {
      SCOPED_TRACE(key);
      EXPECT_TRUE(json_equal(facts[key], value)) << facts[key].dump();
    }
  }
}

TEST(MediaProbeTest, ImageExtensions) {
  // What counts is the text after the last dot, in upper or lower case: `b.tar.jpeg` passes and
  // `a.png.mp4` does not. A sole leading dot starts a hidden name, not an extension, so `.png`
  // fails, while `..png` has its last dot at index 1 and passes.
  const std::vector<std::pair<std::string, bool>> cases{
      {"a.png", true}, {"a.PnG", true}, {"a.jpg", true},  {"b.tar.jpeg", true}, {"a.webp", true},
      {"a.bmp", true}, {"a.tif", true}, {"a.TIFF", true}, {"a.gif", false},     {"a.heic", false},
      {".png", false}, {"png", false},  {"a.", false},    {"a.png.mp4", false}, {"..png", true},
  };
  for (const auto& [name, image] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(has_image_extension(name), image);
  }
}

} // namespace
} // namespace vantory
