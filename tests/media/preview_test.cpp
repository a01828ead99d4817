/*
 * Checks how waveform pictures and compatible video previews are made, reused and refused, and
 * which arguments the encode hands to ffmpeg. The fixture stores a project with hand-written asset
 * records, the code under test writes beside that project's `project.json`, and the tests compare
 * the folder's file names and the number of ffmpeg runs. A `CountingFfmpeg` must exist before the
 * calls it is to count. The argument list is tested by itself, without a project.
 */
#include "common/media_fixture.h"
#include "media/preview.h"
#include "media/probe.h"
#include "store/change_protocol.h"
#include "store/project.h"
#include "store/project_store_fixture.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::CountingFfmpeg;
using testing::error_of;
using testing::names_in;
using testing::test_media;

class PreviewTest : public testing::ProjectStoreTest {
protected:
  // A project whose assets are hand-made records of the given files (no probing needed).
  std::string project_with(const std::vector<Json>& assets) {
    Json project = new_project("预览");
    std::string id = project["id"];
    // The change replaces the whole `assets` array, so the stored project holds the given records
    // and no others.
    change_project(ChangeRequest{id, 1, "测试素材", RecordUndo::No, Normalise::None},
                   [&](Json& document) { document["assets"] = assets; });
    return id;
  }
  static Json asset(std::string id, std::string kind, const fs::path& file) {
    return Json{{"id", id}, {"kind", kind}, {"path", file.string()}};
  }
  fs::path folder(const std::string& id) const { return projects() / id; }
};

TEST_F(PreviewTest, WaveformIsMadeOnceInTheProjectFolder) {
  Json tone = asset("a-tone", "audio", test_media("tone.wav"));
  std::string id = project_with({tone});
  CountingFfmpeg ffmpeg;
  prepare_waveform(id, tone);
  prepare_waveform(id, tone);
  EXPECT_EQ(ffmpeg.count(), 1u);
  EXPECT_EQ(names_in(folder(id)), (std::vector<std::string>{"project.json", "wave-a-tone.png"}));
}

TEST_F(PreviewTest, WaveformFailures) {
  Json still = asset("a-still", "image", test_media("still.png"));
  std::string id = project_with({still});
  std::string message = error_of([&] { prepare_waveform(id, still); });
  // `rfind` with position 0 can match at the start alone, so 0 means the message begins with this
  // prefix; the rest is ffmpeg's own wording and is left open.
  EXPECT_EQ(message.rfind("ffmpeg 执行失败: ", 0), 0u) << message;
  // The exact list also shows that a failed run leaves no `wave-a-still.png` behind.
  EXPECT_EQ(names_in(folder(id)), std::vector<std::string>{"project.json"});

  EXPECT_EQ(error_of([&] { prepare_waveform("not-a-project", still); }), "无效的项目或任务 ID");
  EXPECT_EQ(error_of([&] { prepare_waveform(id, Json{{"path", "/x.wav"}}); }), "缺少字段 id");
}

TEST_F(PreviewTest, PreviewIsEncodedOnceAndThenReused) {
  std::string id = project_with({asset("a-tall", "video", test_media("tall.mp4"))});
  CountingFfmpeg ffmpeg;
  prepare_preview_job(id, "a-tall");
  // Fatal on a mismatch, because the next check indexes `runs()`.
  ASSERT_EQ(ffmpeg.count(), 2u); // the encoder list, then the encode
  EXPECT_EQ(ffmpeg.runs()[0], "-hide_banner -encoders");
  EXPECT_EQ(names_in(folder(id)), (std::vector<std::string>{"preview-a-tall.mp4", "project.json"}));
  Json preview = probe_media_asset(folder(id) / "preview-a-tall.mp4");
  // 1080x1920 fitted into 1280 by 1280.
  EXPECT_EQ(preview["width"], 720u);
  EXPECT_EQ(preview["height"], 1280u);

  const std::size_t runs = ffmpeg.count();
  prepare_preview_job(id, "a-tall");
  EXPECT_EQ(ffmpeg.count(), runs);
}

TEST_F(PreviewTest, AFailedEncodeLeavesNeitherTemporaryNorPreview) {
  std::string id = project_with({asset("a-talk", "video", test_media("talk.mp4"))});
  {
    CountingFfmpeg failing(CountingFfmpeg::Mode::FailWithPartialOutput);
    EXPECT_EQ(error_of([&] { prepare_preview_job(id, "a-talk"); }),
              "ffmpeg 执行失败: simulated failure\n");
    // Two runs: the encoder list succeeded and the encode failed, so what gets tested is the
    // clean-up after an encode that had started writing.
    EXPECT_EQ(failing.count(), 2u);
    EXPECT_EQ(names_in(folder(id)), std::vector<std::string>{"project.json"});
  }
  CountingFfmpeg ffmpeg;
  prepare_preview_job(id, "a-talk");
  EXPECT_EQ(ffmpeg.count(), 2u);
  EXPECT_TRUE(fs::exists(folder(id) / "preview-a-talk.mp4"));
}

TEST_F(PreviewTest, RefusalsRunNoProcess) {
  std::string id = project_with({asset("a-tone", "audio", test_media("tone.wav")),
                                 asset("a-still", "image", test_media("still.png")),
                                 Json{{"id", "a-nopath"}, {"kind", "video"}}});
  CountingFfmpeg ffmpeg;
  struct Case {
    std::string project;
    std::string asset;
    std::string message;
  };
  // The last row's ID is well formed, so it passes the ID check and fails on reading the project,
  // with the system's message. The other rows load the project and stop at the asset's kind or
  // absence.
  const std::vector<Case> cases{
      {id, "a-tone", "只有视频需要兼容预览"},
      {id, "a-still", "只有视频需要兼容预览"},
      {id, "a-other", "素材不存在"},
      {"00000000-0000-4000-8000-000000000000", "a-tone", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asset);
    EXPECT_EQ(error_of([&] { prepare_preview_job(c.project, c.asset); }), c.message);
  }
  EXPECT_EQ(ffmpeg.count(), 0u);

  // The path is read only after the encoder check.
  EXPECT_EQ(error_of([&] { prepare_preview_job(id, "a-nopath"); }), "缺少字段 path");
  EXPECT_EQ(ffmpeg.count(), 1u);
}

TEST(PreviewArgumentsTest, ArgumentListPerEncoder) {
  const std::vector<std::string> common{
      "-nostdin",
      "-v",
      "error",
      "-i",
      "/m/in.mov",
      "-vf",
      "scale=1280:1280:force_original_aspect_ratio=decrease:force_divisible_by=2",
      "-c:v"};
  const std::vector<std::string> rest{"-b:v", "3M",        "-pix_fmt",   "yuv420p", "-c:a",
                                      "aac",  "-movflags", "+faststart", "-y"};
  for (std::string encoder : {"libx264", "h264_mf", "h264_videotoolbox"}) {
    SCOPED_TRACE(encoder);
    std::vector<std::string> expected = common;
    expected.push_back(encoder);
    expected.insert(expected.end(), rest.begin(), rest.end());
    // This encoder alone gets the extra pair. It has to come before the output path, because
    // ffmpeg applies options to the next file named after them.
    if (encoder == "h264_videotoolbox") {
      expected.push_back("-allow_sw");
      expected.push_back("1");
    }
    expected.push_back("/p/tmp.mp4");
    EXPECT_EQ(preview_ffmpeg_args("/m/in.mov", encoder, "/p/tmp.mp4"), expected);
  }
}

} // namespace
} // namespace vantory
