/*
 * Renders thumbnails and waveform pictures from real media, then checks the picture's size, the
 * number of ffmpeg runs and the names left in the output folder. Sizes are read back through
 * probe_media_asset, so a failure here can also come from the probe. The two renderers differ on
 * purpose: a thumbnail is made anew on every call, while a waveform is skipped once something
 * exists at its output. Where runs are counted, the CountingFfmpeg is constructed before the first
 * render.
 */
#include "common/media_fixture.h"
#include "media/ffmpeg.h"
#include "media/probe.h"
#include "media/thumbnails.h"
#include "store/project_store_fixture.h"

#include <gtest/gtest.h>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::CountingFfmpeg;
using testing::error_of;
using testing::names_in;
using testing::test_media;

// The kind stays "video" even for the sound and still picture passed in below; tone.wav renders
// all the same.
Json asset_at(const fs::path& file) {
  return Json{{"id", "a1"}, {"kind", "video"}, {"path", file.string()}};
}

// Width and height of a picture as ffprobe reads them.
std::pair<std::uint64_t, std::uint64_t> picture_size(const fs::path& picture) {
  Json facts = probe_media_asset(picture);
  return {facts["width"].get<std::uint64_t>(), facts["height"].get<std::uint64_t>()};
}

TEST(ThumbnailTest, FirstFrameIs480WideWithAnEvenHeight) {
  struct Case {
    std::string video;
    std::uint64_t height;
  };
  // 1080 / 1920 * 480 = 270; 1920 / 1080 * 480 = 853.33, made even.
  const std::vector<Case> cases{{"wide.mp4", 270}, {"tall.mp4", 854}};
  // Each case gets its own folder, so the name check sees one picture only.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.video);
    testing::TempDir dir;
    extract_video_thumbnail(asset_at(test_media(c.video)), dir / "thumb.jpg");
    EXPECT_EQ(picture_size(dir / "thumb.jpg"), std::make_pair(std::uint64_t{480}, c.height));
    // An exact list also proves that no temporary file stayed beside the picture.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"thumb.jpg"});
  }
}

TEST(ThumbnailTest, EveryCallRunsFfmpegAndReplacesThePicture) {
  testing::TempDir dir;
  // The old content is no picture, so the size check below can pass only if it was replaced.
  testing::write_file(dir / "thumb.jpg", "old");
  CountingFfmpeg ffmpeg;
  extract_video_thumbnail(asset_at(test_media("talk.mp4")), dir / "thumb.jpg");
  extract_video_thumbnail(asset_at(test_media("talk.mp4")), dir / "thumb.jpg");
  ASSERT_EQ(ffmpeg.count(), 2u);
  // The -2 lets ffmpeg derive the height from the aspect ratio and keep it even; -y lets it
  // overwrite without asking.
  EXPECT_NE(ffmpeg.runs()[0].find("-frames:v 1 -vf scale=480:-2 -y"), std::string::npos);
  EXPECT_EQ(picture_size(dir / "thumb.jpg"),
            std::make_pair(std::uint64_t{480}, std::uint64_t{360}));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"thumb.jpg"});
}

TEST(WaveformPictureTest, DrawsTheSoundOnceAt2048By256) {
  testing::TempDir dir;
  CountingFfmpeg ffmpeg;
  Json tone = asset_at(test_media("tone.wav"));
  render_waveform_png(tone, dir / "wave.png");
  render_waveform_png(tone, dir / "wave.png");
  // The second call finds wave.png and returns without starting ffmpeg.
  ASSERT_EQ(ffmpeg.count(), 1u);
  EXPECT_NE(ffmpeg.runs()[0].find(
                "-filter_complex showwavespic=s=2048x256:split_channels=0:colors=0xD4F54A "
                "-frames:v 1 -y"),
            std::string::npos);
  EXPECT_EQ(picture_size(dir / "wave.png"),
            std::make_pair(std::uint64_t{2048}, std::uint64_t{256}));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"wave.png"});
}

// A run that writes part of its picture and then fails must leave nothing that a later request
// would take as finished.
TEST(WaveformPictureTest, AFailedRunLeavesNoPictureAndTheNextCallRendersAgain) {
  testing::TempDir dir;
  Json tone = asset_at(test_media("tone.wav"));
  {
    // The block ends this fake's life before the counting one below is made, so the two never
    // overlap.
    CountingFfmpeg failing(CountingFfmpeg::Mode::FailWithPartialOutput);
    EXPECT_EQ(error_of([&] { render_waveform_png(tone, dir / "wave.png"); }),
              "ffmpeg 执行失败: simulated failure\n");
    EXPECT_EQ(error_of([&] { extract_video_thumbnail(tone, dir / "thumb.jpg"); }),
              "ffmpeg 执行失败: simulated failure\n");
    ASSERT_EQ(failing.count(), 2u);
    // The partial picture went to a temporary name that keeps the extension.
    EXPECT_NE(failing.runs()[0].find((dir.path() / "wave.").string()), std::string::npos);
    // ffmpeg picks the picture format from the extension. Looking at the last four characters also
    // pins the output as the final argument.
    EXPECT_EQ(failing.runs()[0].substr(failing.runs()[0].size() - 4), ".png");
    EXPECT_TRUE(names_in(dir.path()).empty());
  }
  CountingFfmpeg ffmpeg;
  render_waveform_png(tone, dir / "wave.png");
  EXPECT_EQ(ffmpeg.count(), 1u);
  EXPECT_EQ(picture_size(dir / "wave.png"),
            std::make_pair(std::uint64_t{2048}, std::uint64_t{256}));
}

TEST(WaveformPictureTest, FailuresBeforeAndFromFfmpeg) {
  testing::TempDir dir;
  CountingFfmpeg ffmpeg;
  // The field is present but holds a number, which is reported like a missing one. The zero count
  // below shows that the path is read before ffmpeg starts.
  Json numeric_path{{"id", "a1"}, {"path", 7}};
  EXPECT_EQ(error_of([&] { render_waveform_png(numeric_path, dir / "wave.png"); }),
            "缺少字段 path");
  EXPECT_EQ(error_of([&] { extract_video_thumbnail(numeric_path, dir / "thumb.jpg"); }),
            "缺少字段 path");
  EXPECT_EQ(ffmpeg.count(), 0u);

  // A picture has no sound to draw.
  std::string message =
      error_of([&] { render_waveform_png(asset_at(test_media("still.png")), dir / "wave.png"); });
  // Searching backwards from position 0 matches only at the start, so this is a prefix test; the
  // rest is ffmpeg's own text.
  EXPECT_EQ(message.rfind("ffmpeg 执行失败: ", 0), 0u) << message;
  EXPECT_TRUE(names_in(dir.path()).empty());

  // Anything at the output counts as done, whatever it holds.
  testing::write_file(dir / "wave.png", "not a picture");
  // This asset would throw if its path were read, so a quiet return proves that the output is
  // looked at first. The count stays at 1 from the still picture.
  render_waveform_png(numeric_path, dir / "wave.png");
  EXPECT_EQ(ffmpeg.count(), 1u);
}

TEST(PictureNamesTest, TemporaryNamesAndPathArguments) {
  EXPECT_EQ(picture_temporary_path("/p/wave-a1.png", "u"), fs::path("/p/wave-a1.u.png"));
  EXPECT_EQ(picture_temporary_path("/s/waveform.png", "u"), fs::path("/s/waveform.u.png"));
  EXPECT_EQ(ffmpeg_path_arg("/media/a.mp4"), "/media/a.mp4");
  // Without the prefix ffmpeg would take a leading dash for an option, and the next name for a
  // network address.
  EXPECT_EQ(ffmpeg_path_arg("-i"), "file:-i");
  EXPECT_EQ(ffmpeg_path_arg("http://example.com/a.mp4"), "file:http://example.com/a.mp4");
}

} // namespace
} // namespace vantory
