// Reducing large background pictures row by row to the part and size a cover shows: the mean of
// each block, weighted by alpha, for PNG and JPEG files made by a writer and by ffmpeg.
#include "cover/cover_picture_scale.h"

#include "common/test_support.h"
#include "content/png_reader.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;

// Left half opaque red, right half opaque blue; in the bottom half every odd column is fully
// transparent and every even one opaque white.
void fill_halves(std::uint32_t width, std::uint32_t height, std::uint32_t y, std::uint8_t* row) {
  for (std::uint32_t x = 0; x < width; ++x) {
    std::uint8_t* pixel = row + std::size_t{x} * 4;
    if (y >= height / 2) {
      const bool clear = x % 2 == 1;
      pixel[0] = pixel[1] = pixel[2] = clear ? 0 : 255;
      pixel[3] = clear ? 0 : 255;
      continue;
    }
    const bool left = x < width / 2;
    pixel[0] = left ? 255 : 0;
    pixel[1] = 0;
    pixel[2] = left ? 0 : 255;
    pixel[3] = 255;
  }
}

PngImage reduced(const std::string& bytes, const PictureFraction& part, std::uint32_t width,
                 std::uint32_t height, const TempDir& dir) {
  std::optional<std::string> png = reduced_picture_png(bytes, part, width, height);
  if (!png) {
    ADD_FAILURE() << "not reduced";
    return {};
  }
  write_file(dir / "reduced.png", *png);
  return read_png(dir / "reduced.png");
}

bool near(const PngPixel& pixel, int red, int green, int blue, int alpha, int slack = 0) {
  auto close = [&](int got, int want) { return std::abs(got - want) <= slack; };
  return close(pixel.red, red) && close(pixel.green, green) && close(pixel.blue, blue) &&
         close(pixel.alpha, alpha);
}

TEST(CoverPictureScale, APngIsAveragedByBlocksWeightedByAlpha) {
  TempDir dir;
  const fs::path source = dir / "halves.png";
  write_png_by_rows(source, 4000, 2000,
                    [](std::uint32_t y, std::uint8_t* row) { fill_halves(4000, 2000, y, row); });
  const std::string bytes = read_file_bytes(source);

  const PngImage whole = reduced(bytes, {}, 400, 200, dir);
  ASSERT_EQ(whole.width, 400u);
  ASSERT_EQ(whole.height, 200u);
  EXPECT_TRUE(near(whole.pixel(10, 10), 255, 0, 0, 255));
  EXPECT_TRUE(near(whole.pixel(390, 90), 0, 0, 255, 255));
  // Half of each block is transparent: the block is white at half opacity, not grey.
  EXPECT_TRUE(near(whole.pixel(200, 150), 255, 255, 255, 128, 1));

  // Only the part asked for is kept: the right half's top is all blue.
  const PngImage right = reduced(bytes, {0.5, 0, 1, 0.5}, 100, 50, dir);
  ASSERT_EQ(right.width, 100u);
  EXPECT_EQ(
      right.count_pixels(0, 0, 100, 50, [](const PngPixel& p) { return near(p, 0, 0, 255, 255); }),
      100u * 50u);
  // A size larger than the part is held to the part's own pixels.
  const PngImage corner = reduced(bytes, {0, 0, 0.001, 0.001}, 50, 50, dir);
  EXPECT_EQ(corner.width, 4u);
  EXPECT_EQ(corner.height, 2u);
}

TEST(CoverPictureScale, AJpegIsReducedWhileItIsDecoded) {
  TempDir dir;
  write_png_by_rows(dir / "halves.png", 3200, 1600,
                    [](std::uint32_t y, std::uint8_t* row) { fill_halves(3200, 1600, y, row); });
  RunResult made = run_program("/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-y", "-i",
                                                   (dir / "halves.png").string(), "-q:v", "2",
                                                   (dir / "halves.jpg").string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const PngImage picture = reduced(read_file_bytes(dir / "halves.jpg"), {}, 320, 160, dir);
  ASSERT_EQ(picture.width, 320u);
  ASSERT_EQ(picture.height, 160u);
  EXPECT_TRUE(near(picture.pixel(20, 20), 255, 0, 0, 255, 12));
  EXPECT_TRUE(near(picture.pixel(300, 60), 0, 0, 255, 255, 12));
}

TEST(CoverPictureScale, PicturesThatCannotBeReadRowByRowAreLeftWhole) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string outcome;
  };
  const std::string unreadable = "背景图片无法读取：文件已损坏或不是 PNG、JPEG、WebP 图片";
  // An interlaced 2 × 2 PNG: the signature and its header chunk with its check sum.
  const std::string interlaced_header("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x02\x08\x06"
                                      "\0\0\x01\x05\xb1\x3d\xb2",
                                      33);
  const Case cases[] = {
      {"an interlaced PNG", interlaced_header, "whole"},
      {"a WebP", "RIFF\x10\0\0\0WEBPVP8 ", "whole"},
      {"a PNG cut after its signature", std::string("\x89PNG\r\n\x1a\n\0\0", 10), unreadable},
      {"a JPEG of markup", "\xFF\xD8<html></html>", unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string outcome;
    try {
      outcome = reduced_picture_png(c.bytes, {}, 10, 10) ? "reduced" : "whole";
    } catch (const std::exception& error) {
      outcome = error.what();
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

} // namespace
} // namespace vantory::testing
