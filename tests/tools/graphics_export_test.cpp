// A real export of a motion graphic through the command line, where no background render runs,
// so the export draws the graphic's frames with the motion engine this checkout builds.
#include "common/test_support.h"
#include "media/jobs.h"
#include "media/probe.h"
#include "store/project.h"
#include "support/json_file.h"
#include "tools/tools_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::run_program;
using testing::run_vantory;

// The generated video, the project's timeline and the size checks on decoded frames share these
// two values. A frame of 320 x 180 pixels is 172800 bytes as rgb24 and 230400 as rgba.
constexpr int kWidth = 320;
constexpr int kHeight = 180;

// Pixel bounds with both edges included. The defaults are inverted (left 320, right -1), so the
// first pixel merged with min and max sets all four edges, and a box that never got a pixel
// contains nothing, even with the margin of 8.
struct Box {
  int left = kWidth, top = kHeight, right = -1, bottom = -1;
  bool contains(int x, int y, int margin) const {
    return x >= left - margin && x <= right + margin && y >= top - margin && y <= bottom + margin;
  }
};

// Compares exports by their decoded pixels: visible_box finds where a rendered frame of the
// graphic draws something, and mean_difference then compares two exported frames inside or outside
// that area.
class GraphicsExportTest : public testing::ToolsTest {
protected:
  std::string env_home() const { return home.path().string(); }

  // The picture at `seconds` of a video, or the first of a still, as raw bytes of `format`.
  static std::string raw_frame(const fs::path& file, double seconds, const char* format) {
    // The seek stands before the input, so ffmpeg jumps to the time and decodes one frame from
    // there. The raw output has no header, so its length alone tells callers whether a whole frame
    // arrived.
    auto result = run_program(find_program("ffmpeg"),
                              {"-v", "error", "-ss", std::to_string(seconds), "-i", file.string(),
                               "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", format, "-"});
    // EXPECT is used because ASSERT needs a function returning void. After a failure the caller
    // still gets the output, which is why the callers check its size.
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return result.out;
  }

  // The mean difference of the RGB pixels of two frames inside (or outside) `box`.
  static double mean_difference(const std::string& a, const std::string& b, const Box& box,
                                bool inside) {
    EXPECT_EQ(a.size(), std::size_t{kWidth * kHeight * 3});
    EXPECT_EQ(b.size(), a.size());
    // The expectations above record a failure but do not stop, so this return is what keeps the
    // loops from reading past a short frame.
    if (a.size() != b.size() || a.size() != std::size_t{kWidth * kHeight * 3})
      return -1;
    double sum = 0;
    std::uint64_t count = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        // A band around the box is left out: the encoder smears its edges.
        if (inside ? !box.contains(x, y, 0) : box.contains(x, y, 8))
          continue;
        for (int c = 0; c < 3; ++c) {
          // Rows follow each other without padding, three bytes a pixel: x 2 in row 1 starts at
          // (320 + 2) * 3 = 966, with its green and blue at 967 and 968.
          const std::size_t at = (static_cast<std::size_t>(y) * kWidth + x) * 3 + c;
          // Where char is signed, a byte of 200 would read as -56 and differ from 100 by 156.
          // Through unsigned char both become ints from 0 to 255, and the difference is 100.
          sum += std::abs(static_cast<unsigned char>(a[at]) - static_cast<unsigned char>(b[at]));
          ++count;
        }
      }
    }
    // The mean is taken over colour channels, so it lies between 0 and 255. A result of -1 means
    // that no pixel qualified, which differs from the 0 of identical frames.
    return count == 0 ? -1 : sum / static_cast<double>(count);
  }

  // Where a frame of the graphic is not transparent.
  static Box visible_box(const fs::path& png) {
    const std::string rgba = raw_frame(png, 0, "rgba");
    Box box;
    // A frame of the wrong size gives the empty box, and the callers' check that left is below
    // right then stops the test.
    if (rgba.size() != std::size_t{kWidth * kHeight * 4})
      return box;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        if (static_cast<unsigned char>(rgba[(static_cast<std::size_t>(y) * kWidth + x) * 4 + 3]) >
            0) {
          box.left = std::min(box.left, x);
          box.top = std::min(box.top, y);
          box.right = std::max(box.right, x);
          box.bottom = std::max(box.bottom, y);
        }
    return box;
  }

  // An export through the command line; its final record.
  Json export_to(const std::string& project_id, const fs::path& target) {
    // The export runs in a process of its own, which finds the test's project through
    // VANTORY_HOME.
    auto run = run_vantory(
        {"start_export", Json{{"projectId", project_id}, {"outputPath", target.string()}}.dump()},
        {{"VANTORY_HOME", env_home()}});
    EXPECT_EQ(run.exit_status, 0) << run.err << run.out;
    // The empty object has no status, so a caller comparing it with "done" fails as well.
    return run.exit_status == 0 ? parse_json(run.out) : Json::object();
  }

  // Replaces the stored project's graphic clip (its `in` and `out`), or removes it.
  void set_graphic_clip(const std::string& project_id, std::optional<double> in, double out) {
    Json project = stored(project_id);
    Json& clips = project["timeline"]["clips"];
    Json kept = Json::array();
    for (Json& clip : clips) {
      // The test must have filled graphic_id by now, as that is how the graphic's clip is told
      // from the video's.
      if (clip["assetId"] == graphic_id) {
        if (!in)
          continue;
        // The clip's `at` stays, so a new `in` changes which frame of the graphic appears at a
        // given time but not when the clip starts.
        clip["in"] = *in;
        clip["out"] = out;
      }
      kept.push_back(clip);
    }
    // `clips` refers into `project`, so this assignment is what puts the rebuilt list into the
    // document stored next.
    clips = kept;
    store(project);
  }

  std::string graphic_id;
};

// The graphic covers seconds 2 to 5 of a 10 s video at 30 frames a second, which makes 90 frames.
// Four exports follow: with the graphic, the same again, with the graphic entered later, and
// without it.
TEST_F(GraphicsExportTest, AnExportShowsTheGraphicsFramesRenderedOnceFromItsIn) {
  const fs::path video = home.path() / "plain.mp4";
  // A flat colour at the timeline's own size and rate makes the graphic the one thing that can
  // change the picture noticeably.
  auto made = run_program(find_program("ffmpeg"),
                          {"-v", "error", "-y", "-f", "lavfi", "-i",
                           "color=c=0x406080:size=" + std::to_string(kWidth) + "x" +
                               std::to_string(kHeight) + ":rate=30:duration=10",
                           "-f", "lavfi", "-i", "sine=duration=10", "-shortest", "-c:v", "libx264",
                           "-pix_fmt", "yuv420p", "-c:a", "aac", video.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const Json asset = probe_media_asset(video);
  const Json project = project_with([&](Json& document) {
    document["assets"] = Json::array({asset});
    document["timeline"]["width"] = kWidth;
    document["timeline"]["height"] = kHeight;
    document["timeline"]["fps"] = 30;
    document["timeline"]["clips"] = Json::array({Json{{"id", "c1"},
                                                      {"label", "c1"},
                                                      {"assetId", asset["id"]},
                                                      {"trackId", "v1"},
                                                      {"at", 0},
                                                      {"in", 0},
                                                      {"out", 10},
                                                      {"enabled", true},
                                                      {"gain", 1},
                                                      {"x", 0},
                                                      {"y", 0},
                                                      {"scale", 1}}});
  });
  const std::string id = project["id"];

  // Saved through the command line, which leaves the frames for later.
  const Json args = revision_args(project, Json{{"template", "lower-third"},
                                                {"params", Json::object()},
                                                {"at", 2},
                                                {"duration", 3},
                                                {"deferRender", true}});
  auto saved_run =
      run_vantory({"tool", "save_graphic", args.dump()}, {{"VANTORY_HOME", env_home()}});
  ASSERT_EQ(saved_run.exit_status, 0) << saved_run.err;
  const Json saved = parse_json(saved_run.out);
  graphic_id = saved["asset"]["id"];
  const fs::path frames = saved["asset"]["graphic"]["framesPath"].get<std::string>();
  // No frame may exist yet, or the frames found after the export would not prove that the export
  // drew them.
  ASSERT_FALSE(fs::exists(frames / "frame-000000.png"));

  const fs::path with = home.path() / "with.mp4";
  Json record;
  bool preparing_seen = false;
  {
    // The export needs its own thread because the message looked for below shows up while it runs.
    // The thread joins at the end of this block, so `record` is complete before it is read.
    std::jthread exporting([&] { record = export_to(id, with); });
    testing::wait_until([&] {
      if (!fs::exists(jobs_dir()))
        return false;
      for (const auto& entry : fs::directory_iterator(jobs_dir())) {
        if (entry.path().extension() != ".json")
          continue;
        // A record that cannot be read at this moment, for instance while the other process is
        // changing it, is passed over and read again on the next round.
        try {
          Json job = read_json_file(entry.path());
          if (job["kind"] == "export" && job["message"] == "正在准备 MG 动画导出帧")
            preparing_seen = true;
          // An export that has already ended will not show the message any more, so the wait stops
          // here and the expectation below decides.
          if (job["kind"] == "export" && job["status"] != "running")
            return true;
        } catch (const std::exception&) {
        }
      }
      return preparing_seen;
    });
  }
  EXPECT_TRUE(preparing_seen);
  ASSERT_EQ(record["status"], "done") << record.dump();
  EXPECT_TRUE(fs::is_regular_file(frames / "frames-ready.json"));
  // Frames count from 0, so 3 s at 30 frames a second end at number 89.
  EXPECT_TRUE(fs::is_regular_file(frames / "frame-000089.png"));

  // A second export finds the frames ready and leaves them as they are.
  const auto manifest_time = fs::last_write_time(frames / "manifest.json");
  // Unchanged write times of the manifest and the first frame show that the second export did not
  // render them again.
  const auto first_frame_time = fs::last_write_time(frames / "frame-000000.png");
  const fs::path again = home.path() / "again.mp4";
  EXPECT_EQ(export_to(id, again)["status"], "done");
  EXPECT_EQ(fs::last_write_time(frames / "manifest.json"), manifest_time);
  EXPECT_EQ(fs::last_write_time(frames / "frame-000000.png"), first_frame_time);

  // With the graphic's clip entered 1 s in (from its frame 30), and without the graphic.
  set_graphic_clip(id, 1.0, 3.0);
  const fs::path later = home.path() / "later.mp4";
  EXPECT_EQ(export_to(id, later)["status"], "done");
  // Without an `in` the clip is dropped and the 0 for `out` is not used.
  set_graphic_clip(id, std::nullopt, 0);
  const fs::path without = home.path() / "without.mp4";
  EXPECT_EQ(export_to(id, without)["status"], "done");

  // The graphic at 4 s is its frame 60.
  const Box box = visible_box(frames / "frame-000060.png");
  ASSERT_LT(box.left, box.right) << "the graphic's frame shows nothing";
  const std::string plain = raw_frame(without, 4, "rgb24");
  const std::string shown = raw_frame(with, 4, "rgb24");
  // The two limits leave room for lossy encoding: the graphic must change its own area clearly,
  // while the rest of the picture may differ by slight noise.
  EXPECT_GT(mean_difference(shown, plain, box, true), 8.0);
  EXPECT_LT(mean_difference(shown, plain, box, false), 2.0);

  // Entered at 1 s, the clip shows at 2.5 s what the whole clip shows at 3.5 s.
  const Box late_box = visible_box(frames / "frame-000045.png");
  ASSERT_LT(late_box.left, late_box.right);
  // The later clip starts at 2 s with an `in` of 1 s, so at 2.5 s it is 1.5 s into the graphic,
  // frame 45. The whole clip reaches that frame at 3.5 s.
  EXPECT_LT(mean_difference(raw_frame(later, 2.5, "rgb24"), raw_frame(with, 3.5, "rgb24"), late_box,
                            true),
            2.0);
  // At 2.5 s the whole clip is at frame 15. A difference here rules out an export that ignores
  // `in`, and a graphic that looks the same in both frames.
  EXPECT_GT(mean_difference(raw_frame(later, 2.5, "rgb24"), raw_frame(with, 2.5, "rgb24"), late_box,
                            true),
            2.0);
}

} // namespace
} // namespace vantory
