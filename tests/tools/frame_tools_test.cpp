/*
 * Tests the tool that shows one picture of an asset, from its arguments to the JPEG bytes in the
 * reply. The fixture has ffmpeg make a short video and a still for each test and records them in a
 * project. Replies are decoded from Base64 here and measured with ffprobe, so the check does not
 * lean on the code under test. The rest covers the exact ffmpeg arguments, the order and wording
 * of refusals, and the Base64 encoder by itself.
 */
#include "tools/frame_tools.h"
#include "tools_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vantory {
namespace {

using testing::keys_of;
using testing::read_file;
using testing::run_program;
using testing::ScopedEnv;
using testing::ToolsTest;
using testing::write_file;

// Collects six bits per character and emits a byte as soon as eight are there. For "Zg==" the
// values 25 and 32 make the 12-bit group 1632; shifted right by 4 that is 102, the letter f. The 4
// bits left over are dropped at the first "=".
std::string decode_base64(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned group = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=')
      break;
    std::size_t value = alphabet.find(c);
    if (value == std::string::npos)
      ADD_FAILURE() << "not Base64: " << c;
    // The group is never cleared: older bits move up and fall off the unsigned value, and the mask
    // below picks out the newest whole byte.
    group = group << 6 | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>(group >> bits & 0xFF);
    }
  }
  return bytes;
}

class FrameToolsTest : public ToolsTest {
protected:
  // Both paths are set from the base fixture's home before the constructor body, which writes the
  // files there.
  std::filesystem::path video_path = home.path() / "talk.mp4";
  std::filesystem::path image_path = home.path() / "still.png";

  FrameToolsTest() {
    // Three seconds of 160x120 picture at 25 frames per second, and a single still picture.
    auto video = run_program(find_program("ffmpeg"),
                             {"-v", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc=size=160x120:rate=25:duration=3", "-c:v", "libx264",
                              "-pix_fmt", "yuv420p", video_path.string()});
    EXPECT_EQ(video.exit_status, 0) << video.err;
    auto image = run_program(find_program("ffmpeg"),
                             {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48",
                              "-frames:v", "1", image_path.string()});
    EXPECT_EQ(image.exit_status, 0) << image.err;
  }

  // A project holding a video (recorded as `video_duration` long), an image and a sound.
  Json media_project(double video_duration = 3.0) {
    return project_with([&](Json& p) {
      Json video = asset("v", "video", "Talk");
      video["path"] = video_path.string();
      video["duration"] = video_duration;
      Json image = asset("i", "image", "Still");
      image["path"] = image_path.string();
      image["duration"] = 0.0;
      Json sound = asset("s", "audio", "Sound");
      // The sound points at a file that does hold pictures, so its refusal comes from the kind of
      // asset and not from an unreadable file.
      sound["path"] = video_path.string();
      p["assets"] = Json::array({video, image, sound});
    });
  }

  // The width and height ffprobe reads from a picture.
  std::string picture_size(const std::string& bytes) {
    // One file name serves all pictures of a test, each overwriting the last. The answer is a line
    // such as "mjpeg,960,720", which shows codec and size together.
    const auto path = home.path() / "frame.jpg";
    write_file(path, bytes);
    auto probe = run_program(find_program("ffprobe"),
                             {"-v", "error", "-show_entries", "stream=codec_name,width,height",
                              "-of", "csv=p=0", path.string()});
    EXPECT_EQ(probe.exit_status, 0) << probe.err;
    return probe.out;
  }
};

TEST_F(FrameToolsTest, AnswersAJpegScaledTo960PixelsWide) {
  Json project = media_project();
  Json result =
      call("inspect_frame", {{"projectId", project["id"]}, {"assetId", "v"}, {"seconds", 0.5}});
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"mimeType", "data", "time", "assetId"}));
  EXPECT_EQ(result["mimeType"], "image/jpeg");
  const std::string picture = decode_base64(result["data"]);
  // Stops the test on a reply too short for the marker checks below. A JPEG starts with the bytes
  // FF D8 and ends with FF D9.
  ASSERT_GE(picture.size(), 4u);
  EXPECT_EQ(picture.substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(picture.substr(picture.size() - 2), "\xFF\xD9");
  // 160x120 scaled by 6 gives 960x720; the 64x48 still below reaches the same size by a factor of
  // 15.
  EXPECT_EQ(picture_size(picture), "mjpeg,960,720\n");
  EXPECT_TRUE(json_equal(result["time"], 0.5));
  EXPECT_EQ(result["assetId"], "v");

  // Images are scaled up as well, and show their one picture at any time.
  Json still =
      call("inspect_frame", {{"projectId", project["id"]}, {"assetId", "i"}, {"seconds", 5}});
  EXPECT_EQ(picture_size(decode_base64(still["data"])), "mjpeg,960,720\n");
  EXPECT_TRUE(json_equal(still["time"], 5.0));
  EXPECT_EQ(still["assetId"], "i");
  // A look changes nothing, so nothing is announced.
  EXPECT_TRUE(events().empty());
}

TEST_F(FrameToolsTest, PassesTheTimeAsPlainDecimalAndReportsItAsAFloat) {
  Json project = media_project();
  const auto log = home.path() / "ffmpeg-args.txt";
  const auto script = home.path() / "ffmpeg";
  // The script appends its arguments to the log as one line per run, then becomes the real ffmpeg
  // with the same arguments. Its text is built before the variable below is set, so it holds the
  // path of the real program and not its own.
  write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log.string() + "'\nexec '" +
                         find_program("ffmpeg").string() + "' \"$@\"\n");
  ::chmod(script.c_str(), 0755);
  ScopedEnv ffmpeg("VANTORY_FFMPEG", script.string());

  // A whole number of seconds goes to ffmpeg as "2" but comes back in the reply as 2.0.
  Json whole =
      call("inspect_frame", {{"projectId", project["id"]}, {"assetId", "v"}, {"seconds", 2}});
  EXPECT_TRUE(whole["time"].is_number_float());
  EXPECT_EQ(whole["time"].dump(), "2.0");
  call("inspect_frame", {{"projectId", project["id"]}, {"assetId", "v"}, {"seconds", 1.25}});
  // A value this small is commonly printed as 1e-07; the log must show it written out in decimals.
  call("inspect_frame", {{"projectId", project["id"]}, {"assetId", "v"}, {"seconds", 0.0000001}});
  // A still image is always read at its only picture; the reply keeps the time asked for.
  Json still =
      call("inspect_frame", {{"projectId", project["id"]}, {"assetId", "i"}, {"seconds", 2.5}});
  EXPECT_TRUE(json_equal(still["time"], 2.5));

  const std::string rest = " -frames:v 1 -vf scale=960:-2 -f image2pipe -vcodec mjpeg pipe:1\n";
  const std::string video = " -i " + video_path.string() + rest;
  // The four runs in order. The last has "-ss 0" although 2.5 was asked for, because it reads the
  // still.
  EXPECT_EQ(read_file(log), "-nostdin -v error -ss 2" + video + "-nostdin -v error -ss 1.25" +
                                video + "-nostdin -v error -ss 0.0000001" + video +
                                "-nostdin -v error -ss 0 -i " + image_path.string() + rest);
}

TEST_F(FrameToolsTest, TimeAtTheVeryEndOfAVideoIsNoPicture) {
  // The time equals the recorded duration, so the checks let it pass; ffmpeg then finds no frame
  // there and ends successfully with nothing written.
  Json project = media_project(3.0);
  EXPECT_EQ(error_of("inspect_frame", {{"projectId", project["id"]}, {"seconds", 3}}),
            "此时间没有可用画面，请重新选帧");

  // A time equal to the recorded duration is accepted when there is a frame.
  Json shorter = media_project(1.5);
  Json result = call("inspect_frame", {{"projectId", shorter["id"]}, {"seconds", 1.5}});
  EXPECT_FALSE(result["data"].get<std::string>().empty());
}

TEST_F(FrameToolsTest, FirstAssetWhenNoTextId) {
  Json project = media_project();
  // Null stands for leaving assetId out, and 3 is an ID that is no text. Both fall back to the
  // first asset of the project.
  for (const Json& asset_id : {Json(), Json(3)}) {
    SCOPED_TRACE(asset_id.dump());
    Json args = {{"projectId", project["id"]}, {"seconds", 0}};
    if (!asset_id.is_null())
      args["assetId"] = asset_id;
    EXPECT_EQ(call("inspect_frame", args)["assetId"], "v");
  }
}

TEST_F(FrameToolsTest, Refusals) {
  Json project = media_project();
  const Json id = project["id"];
  Json empty = project_with([](Json&) {});
  // Each of these assets lacks one thing: the duration, the path, or the file behind the path.
  Json bare = project_with([&](Json& p) {
    Json timeless = asset("t", "video", "T");
    timeless.erase("duration");
    Json pathless = asset("p", "video", "P");
    pathless.erase("path");
    Json missing = asset("m", "video", "M");
    missing["path"] = (home.path() / "gone.mp4").string();
    p["assets"] = Json::array({timeless, pathless, missing});
  });
  struct Case {
    const char* what;
    Json args;
    std::string message;
  };
  // Some cases fix the order of checks. "no time" also has a bad project ID, yet the complaint is
  // about seconds, so the time is read first. The sound is refused at 0, a time that is valid for
  // the video.
  const std::vector<Case> cases = {
      {"sound at 0", {{"projectId", id}, {"assetId", "s"}, {"seconds", 0}}, "画面时间无效"},
      {"before the start",
       {{"projectId", id}, {"assetId", "v"}, {"seconds", -0.5}},
       "画面时间无效"},
      {"image before the start",
       {{"projectId", id}, {"assetId", "i"}, {"seconds", -1}},
       "画面时间无效"},
      {"past the duration",
       {{"projectId", id}, {"assetId", "v"}, {"seconds", 3.01}},
       "画面时间无效"},
      {"time as text", {{"projectId", id}, {"seconds", "1"}}, "无效数值 seconds"},
      {"no time", {{"projectId", "not-a-uuid"}}, "无效数值 seconds"},
      {"no project", {{"seconds", 0}}, "无效的项目或任务 ID"},
      {"unknown asset", {{"projectId", id}, {"assetId", "x"}, {"seconds", 0}}, "素材不存在"},
      {"no asset at all", {{"projectId", empty["id"]}, {"seconds", 0}}, "素材不存在"},
      {"video without duration",
       {{"projectId", bare["id"]}, {"assetId", "t"}, {"seconds", 0}},
       "无效数值 duration"},
      {"asset without path",
       {{"projectId", bare["id"]}, {"assetId", "p"}, {"seconds", 0}},
       "缺少字段 path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(error_of("inspect_frame", c.args), c.message);
  }
  // This asset passes the checks of its record; the failure appears on reading the file and is
  // reported in one general sentence.
  const std::string failed =
      error_of("inspect_frame", {{"projectId", bare["id"]}, {"assetId", "m"}, {"seconds", 0}});
  EXPECT_EQ(failed, "无法读取素材画面：文件不存在、已损坏或格式不受支持");
}

TEST(Base64, StandardAlphabetWithPadding) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Lengths of 1, 2 and 3 bytes give two, one and no padding characters. The last case has bytes
  // above 0x7F, which would encode wrongly if they were taken as negative numbers.
  const std::vector<Case> cases = {
      {"", ""},        {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {std::string("\xFF\xD8\xFF\xFE", 4), "/9j//g=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode_base64(c.bytes), c.text);
  }
}

} // namespace
} // namespace vantory
