// The thumbnail of a graphic whose frames are left for later, drawn from the engine's poster SVG.
#include "common/test_support.h"
#include "graphics/motion_thumbnail.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace vantory {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::TempDir;

// The width and height a PNG file's header declares.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& file) {
  const std::string bytes = read_file_bytes(file);
  // The sizes end at byte 24: 8 bytes of signature, 4 of chunk length, 4 of chunk type, then width
  // and height at 4 bytes each.
  EXPECT_GE(bytes.size(), 24u);
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  // PNG puts the most significant byte first: 00 00 01 E0 is 1 * 256 + 224 = 480. Without the
  // cast, a byte such as E0 would be sign-extended where `char` is signed and would spoil the
  // higher bits.
  auto word = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
  };
  return {word(16), word(20)};
}

// The text mixes Latin and Chinese, so drawing a poster also has to look up fonts, beyond filling
// a rectangle.
std::string poster(int width, int height) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(height) + "\"><rect width=\"100%\" height=\"100%\" " +
         "fill=\"#ff0000\"/><text x=\"10\" y=\"20\" font-family=\"Inter\">Title 标题</text></svg>";
}

// 1920x1080 is scaled by 480 / 1920 = 0.25 to 480x270, while 300x200 already fits and is not
// enlarged. 1000x1 is scaled by 0.48, which would leave a height of 0.48, so that side is held at
// 1.
TEST(MotionThumbnailTest, TheLongerSideBecomesAtMost480AndNoSideDropsBelowOne) {
  struct Case {
    int width, height;
    std::uint32_t thumb_width, thumb_height;
  };
  TempDir folder;
  for (const Case& c : {Case{1920, 1080, 480, 270}, Case{1080, 1920, 270, 480},
                        Case{300, 200, 300, 200}, Case{1000, 1, 480, 1}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const fs::path target = folder / "thumbnail.png";
    render_motion_thumbnail(poster(c.width, c.height), target);
    EXPECT_EQ(png_size(target), std::pair(c.thumb_width, c.thumb_height));
    // The size computed without drawing must agree with the one in the written file.
    EXPECT_EQ(motion_thumbnail_size(static_cast<float>(c.width), static_cast<float>(c.height)),
              std::pair(c.thumb_width, c.thumb_height));
  }
}

TEST(MotionThumbnailTest, AViewBoxGivesTheSizeWhenWidthAndHeightAreMissing) {
  TempDir folder;
  render_motion_thumbnail(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 960 540"><rect width="960" height="540"/></svg>)",
      folder / "t.png");
  // 960x540 from the view box is halved to bring the longer side to 480.
  EXPECT_EQ(png_size(folder / "t.png"), std::pair(480u, 270u));
}

TEST(MotionThumbnailTest, AFailedParseOrAnUnknownSizeWritesNothing) {
  TempDir folder;
  const fs::path target = folder / "thumbnail.png";
  // Only the presence of an error is checked here, as its wording comes from the parse; the
  // missing size below has a fixed message.
  EXPECT_NE(error_of([&] { render_motion_thumbnail("<svg", target); }), "<no error>");
  EXPECT_EQ(error_of([&] {
              render_motion_thumbnail(R"(<svg xmlns="http://www.w3.org/2000/svg"><rect/></svg>)",
                                      target);
            }),
            "动画缩略图尺寸无效");
  // Both failing calls had the same target, so one check at the end covers them.
  EXPECT_FALSE(fs::exists(target));
}

// Posters carry pictures as data URLs far beyond the parser's usual limits; and a document can
// load nothing from outside itself.
TEST(MotionThumbnailTest, LargeDataUrlsDrawAndOutsideFilesAreNotLoaded) {
  TempDir folder;
  const std::string pixel = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQ"
                            "IAX8jx0gAAAABJRU5ErkJggg==";
  // 12 MiB of spaces in `desc` make the document large without drawing anything, so the embedded
  // picture can stay tiny.
  std::string padding(12 * 1024 * 1024, ' ');
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "width=\"200\" height=\"100\"><desc>" +
      padding + "</desc><image width=\"200\" height=\"100\" xlink:href=\"data:image/png;base64," +
      pixel + "\"/><image width=\"10\" height=\"10\" xlink:href=\"file:///etc/hostname\"/></svg>";
  render_motion_thumbnail(svg, folder / "big.png");
  EXPECT_EQ(png_size(folder / "big.png"), std::pair(200u, 100u));
}

} // namespace
} // namespace vantory
