// The cover fonts: family names, measured widths, the decorations placed by their visible box,
// and renders that use the four embedded faces and nothing from the system.
#include "content/cover_fonts.h"
#include "content/svg_raster.h"
#include "cover/cover_pictures.h"

#include "common/test_support.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <set>

namespace vantory::testing {
namespace {

TEST(cover_fonts, FontKeysNameTheirFamilies) {
  const std::pair<std::string, std::string> cases[] = {
      {"sans", "Noto Sans SC"},   {"bobo", "KN Bobohei"},         {"wenkai", "LXGW WenKai"},
      {"serif", "Noto Serif SC"}, {"Bobo", "Noto Sans SC"},       {"", "Noto Sans SC"},
      {"mono", "Noto Sans SC"},   {"sans-serif", "Noto Sans SC"},
  };
  for (const auto& [key, family] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(cover_font_family(key), family);
  }
}

TEST(cover_fonts, WidthsAreAdvancesWithSpacingBetweenCharacters) {
  for (const char* key : {"sans", "bobo", "wenkai", "serif"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(measure_text_width("", key, 100, 0), 0);
    EXPECT_EQ(measure_text_width("", key, 100, 0.5), 0);
    double ab = measure_text_width("ab", key, 100, 0);
    EXPECT_GT(ab, 0);
    EXPECT_NEAR(measure_text_width("ab", key, 100, 0.1) - ab, 10, 1e-9);
    // One character has nothing to space.
    EXPECT_EQ(measure_text_width("a", key, 100, 0.3), measure_text_width("a", key, 100, 0));
    // A Chinese character of these faces is one em wide.
    EXPECT_NEAR(measure_text_width("好", key, 50, 0), 50, 1e-9);
    // A character the face lacks takes the fallback advance.
    EXPECT_NEAR(measure_text_width("\xEE\x80\x80", key, 40, 0), 40, 1e-9); // U+E000
    EXPECT_NEAR(measure_text_width("\x01", key, 40, 0), 22, 1e-9);
    EXPECT_NEAR(measure_text_width("\x01\xEE\x80\x80", key, 10, 0.5), 5.5 + 10 + 5, 1e-9);
  }
  // An emoji the four faces lack has the advance of the emoji face, the same for every key.
  std::set<double> emoji;
  for (const char* key : {"sans", "bobo", "wenkai", "serif"})
    emoji.insert(measure_text_width("\U0001F34E", key, 100, 0));
  ASSERT_EQ(emoji.size(), 1u);
  EXPECT_GT(*emoji.begin(), 0);
  // Each face has advances of its own.
  std::set<double> widths;
  for (const char* key : {"sans", "bobo", "wenkai", "serif"})
    widths.insert(measure_text_width("Weekend life", key, 100, 0));
  EXPECT_EQ(widths.size(), 4u);
}

TEST(cover_fonts, OnlyEmojiThatNoFaceHasAreFound) {
  const std::pair<std::string, std::optional<std::int32_t>> cases[] = {
      {"Cut 🎬 好好生活 🍎☕", std::nullopt},
      // Characters of the Emoji property that the text faces draw themselves.
      {"#1 © ® ™", std::nullopt},
      {"👍🏽 👨‍👩‍👧", std::nullopt},
      // The faces have regional indicators only as boxed letters: a flag would read "CN".
      {"中国 🇨🇳", 0x1F1E8},
      {"🇺", 0x1F1FA},
      // A code point kept for emoji that the emoji face does not have yet.
      {"Tired \U0001FAE9 today", 0x1FAE9},
      // An emoji newer than the emoji face.
      {"Smiling \U0001F972", 0x1F972},
      {"", std::nullopt},
  };
  for (const auto& [text, found] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(find_emoji_without_face(text), found);
  }
}

TEST(cover_fonts, DecorationsArePlacedByTheirVisibleBox) {
  struct Case {
    const char* kind;
    std::uint32_t box[4];
    std::uint32_t size[2];
  };
  const Case cases[] = {
      {"sun", {67, 68, 1123, 1117}, {1254, 1254}},
      {"underline", {58, 356, 1448, 308}, {1536, 1024}},
      {"paper", {48, 351, 1452, 332}, {1536, 1024}},
      {"confetti", {48, 351, 1452, 332}, {1536, 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const DecorationPicture& picture = decoration_picture(c.kind);
    EXPECT_EQ(picture.box_x, c.box[0]);
    EXPECT_EQ(picture.box_y, c.box[1]);
    EXPECT_EQ(picture.box_width, c.box[2]);
    EXPECT_EQ(picture.box_height, c.box[3]);
    EXPECT_EQ(picture.width, c.size[0]);
    EXPECT_EQ(picture.height, c.size[1]);
  }
  // The page carries the same files, and their pixels give the same boxes.
  const std::pair<const Case&, const char*> page_files[] = {{cases[0], "sun-doodle.png"},
                                                            {cases[1], "marker-underline.png"},
                                                            {cases[2], "paper-label.png"}};
  for (const auto& [c, file] : page_files) {
    SCOPED_TRACE(file);
    std::string bytes =
        read_file(std::filesystem::path(VANTORY_SOURCE_DIR) / "ui/public/covers" / file);
    DecorationPicture from_page = load_decoration_picture(bytes);
    EXPECT_EQ(bytes, decoration_picture(c.kind).png);
    EXPECT_EQ(from_page.box_x, c.box[0]);
    EXPECT_EQ(from_page.box_y, c.box[1]);
    EXPECT_EQ(from_page.box_width, c.box[2]);
    EXPECT_EQ(from_page.box_height, c.box[3]);
    EXPECT_EQ(from_page.width, c.size[0]);
    EXPECT_EQ(from_page.height, c.size[1]);
  }
}

TEST(cover_fonts, DecorationSvgKeepsTheBoxProportions) {
  std::string sun = decoration_svg("sun", 300, 400, 200, std::nullopt, 15);
  std::string height = format_decimal(200.0 * 1117 / 1123);
  EXPECT_TRUE(sun.starts_with(
      "<g transform=\"rotate(15 300 400)\"><svg x=\"200\" y=\"" +
      format_decimal(400 - 200.0 * 1117 / 1123 / 2) + "\" width=\"200\" height=\"" + height +
      "\" viewBox=\"67 68 1123 1117\" preserveAspectRatio=\"none\">"
      "<image width=\"1254\" height=\"1254\" href=\"data:image/png;base64,"))
      << sun.substr(0, 300);
  EXPECT_TRUE(sun.ends_with("\"/></svg></g>"));
  std::string underline = decoration_svg("underline", 0, 0, 200, std::nullopt, 0);
  EXPECT_NE(underline.find("height=\"" + format_decimal(200.0 * 308 / 1448) + "\""),
            std::string::npos);
  std::string label = decoration_svg("ribbon", 0, 0, 300, 50, 0);
  EXPECT_NE(label.find("viewBox=\"48 351 1452 332\""), std::string::npos);
  EXPECT_NE(label.find("height=\"50\""), std::string::npos);
}

// The pixels of `svg` drawn at 600 × 200 with the cover fonts.
std::string render_pixels(const std::string& svg) {
  CoverFontScope fonts;
  Pixmap canvas = pixmap_or_error(new_pixmap(600, 200), "canvas");
  render_svg(svg, 600, 200, canvas);
  cairo_surface_flush(canvas.surface());
  const auto* data = reinterpret_cast<const char*>(cairo_image_surface_get_data(canvas.surface()));
  return std::string(
      data, static_cast<std::size_t>(cairo_image_surface_get_stride(canvas.surface())) * 200);
}

std::string title_in(const std::string& family) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"200\">"
         "<text x=\"10\" y=\"120\" font-size=\"72\" font-weight=\"700\" font-family=\"" +
         family + "\" fill=\"#000000\">好好生活 Life</text></svg>";
}

TEST(cover_fonts, RendersDrawWithTheFourFacesAndNoSystemFont) {
  std::set<std::string> drawn;
  for (const char* key : {"sans", "bobo", "wenkai", "serif"})
    drawn.insert(render_pixels(title_in(std::string(cover_font_family(key)))));
  EXPECT_EQ(drawn.size(), 4u);

  std::string sans = render_pixels(title_in("Noto Sans SC"));
  EXPECT_EQ(render_pixels(title_in("sans-serif")), sans);
  EXPECT_EQ(render_pixels(title_in("serif")), render_pixels(title_in("Noto Serif SC")));
  // Families of the system, and made-up ones, fall back to the cover sans.
  for (const char* family : {"No Such Family", "DejaVu Sans", "Noto Sans CJK SC", "monospace"}) {
    SCOPED_TRACE(family);
    EXPECT_EQ(render_pixels(title_in(family)), sans);
  }
}

TEST(cover_fonts, EmojiDrawWithTheEmojiFace) {
  auto text_in = [](const std::string& family, const std::string& text) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"600\" height=\"200\">"
           "<text x=\"10\" y=\"120\" font-size=\"72\" font-weight=\"700\" font-family=\"" +
           family + "\" fill=\"#000000\">" + text + "</text></svg>";
  };
  const std::string apples = "\U0001F3AC\U0001F34E";
  // Every cover family draws them with the emoji face's glyphs, not with boxes for missing ones.
  const std::string emoji_face = render_pixels(text_in("Symbola", apples));
  for (const char* key : {"sans", "bobo", "wenkai", "serif"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(render_pixels(text_in(std::string(cover_font_family(key)), apples)), emoji_face);
  }
  EXPECT_NE(render_pixels(text_in("Noto Sans SC", "\U000F0001\U000F0002")), emoji_face);
}

} // namespace
} // namespace vantory::testing
