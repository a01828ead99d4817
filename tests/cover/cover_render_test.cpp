// The SVG document of a cover, compared with reviewed golden files for the cases where the
// composition's rules meet (no background, picture placement, neon, cream, the band, shadows,
// the paper label), with the rule behind each case also checked on its own; and the raster that
// the document becomes: its size, its format and what its pixels show.
#include "cover/cover_records.h"
#include "cover/cover_render.h"

#include "common/test_support.h"
#include "content/png_reader.h"
#include "store/change_protocol.h"
#include "store/project.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;

// The twelve required members, with `changes` merged over them.
Json cover_with(const Json& changes = Json::object()) {
  Json cover = Json::parse(R"({"width": 1080, "height": 1440, "title": "好好生活", "subtitle": "",
      "template": "bold", "position": "center", "fontSize": 120, "color": "#ffffff",
      "shade": 0, "zoom": 1, "offsetX": 0, "offsetY": 0})");
  for (const auto& [key, value] : changes.items())
    cover[key] = value;
  return cover;
}

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

// The document with the built-in pictures' Base64 left out (each is a megabyte of text) and a
// line break after every tag, as the golden files keep it.
std::string golden_form(std::string svg) {
  static const std::regex picture("href=\"data:image/png;base64,[^\"]*\"");
  svg = std::regex_replace(svg, picture, "href=\"data:image/png;base64,…\"");
  return replace_all(svg, ">", ">\n");
}

void expect_golden(const std::string& name, const std::string& svg) {
  const fs::path golden = fs::path(VANTORY_FIXTURES) / "cover-svg" / (name + ".svg");
  const std::string text = golden_form(svg);
  // Set VANTORY_UPDATE_GOLDEN=1 to rewrite the files on purpose; review the diff before keeping
  // it.
  if (std::getenv("VANTORY_UPDATE_GOLDEN"))
    write_file(golden, text);
  EXPECT_EQ(text, read_file(golden)) << name;
}

// A picture of 1000 × 500 pixels as its loader reports it; the bytes only travel (as a JPEG,
// so that the golden files keep them).
CoverBackgroundImage wide_picture() {
  return {"PNGBYTES", "image/jpeg", 1000, 500};
}

std::string document(const Json& cover, const CoverBackgroundImage* picture = nullptr) {
  return cover_svg_document(validate_cover(cover), picture);
}

TEST(CoverSvg, ACoverWithoutBackgroundHasTheBaseAndAShadeEvenAtZero) {
  const std::string svg = document(cover_with());
  expect_golden("plain", svg);
  EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                              "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"1080\" "
                              "height=\"1440\"><rect width=\"1080\" height=\"1440\" "
                              "fill=\"#17191c\"/><rect width=\"1080\" height=\"1440\" "
                              "fill=\"#000000\" opacity=\"0\"/>"));
  EXPECT_EQ(count_of(svg, "<image"), 0u);
  EXPECT_EQ(count_of(svg, "<defs></defs>"), 1u);
  EXPECT_TRUE(svg.ends_with("</g></svg>"));
}

TEST(CoverSvg, APictureCoversTheCanvasAndItsOffsetsMoveItEdgeToEdge) {
  const CoverBackgroundImage picture = wide_picture();
  struct Case {
    const char* golden;
    double offset_x;
    const char* x;
  };
  for (const Case& item : {Case{"picture-centred", 0, "-900"}, Case{"picture-left", 1, "0"},
                           Case{"picture-right", -1, "-1800"}}) {
    SCOPED_TRACE(item.golden);
    const std::string svg =
        document(cover_with({{"shade", 0.3}, {"offsetX", item.offset_x}}), &picture);
    expect_golden(item.golden, svg);
    // max(1080 / 1000, 1440 / 500) = 2.88: the picture is 2880 × 1440.
    EXPECT_NE(svg.find(std::string("<image x=\"") + item.x +
                       "\" y=\"0\" width=\"2880\" height=\"1440\" preserveAspectRatio=\"xMidYMid "
                       "slice\" xlink:href=\"data:image/jpeg;base64,UE5HQllURVM=\"/>"),
              std::string::npos);
    // The shade lies over the picture.
    EXPECT_LT(svg.find("<image"), svg.find("opacity=\"0.3\""));
  }
}

TEST(CoverSvg, APictureWithoutAPositiveSizeIsRefused) {
  for (auto [width, height] : {std::pair(0.0, 500.0), std::pair(1000.0, -1.0)}) {
    const CoverBackgroundImage picture{"x", "image/png", width, height};
    EXPECT_EQ(error_of([&] { document(cover_with(), &picture); }), "背景图片尺寸无效");
  }
}

TEST(CoverSvg, NeonGlowsSixTimesPerLineEvenWithoutDepth) {
  const std::string svg =
      document(cover_with({{"template", "neon"}, {"title", "霓虹\n夜色"}, {"color", "#ff33aa"}}));
  expect_golden("neon", svg);
  EXPECT_EQ(count_of(svg, "filter=\"url(#glow)\""), 12u);
  EXPECT_EQ(count_of(svg, "fill=\"url(#headline-gradient)\""), 2u);
  EXPECT_NE(svg.find("<linearGradient id=\"headline-gradient\" x1=\"0\" y1=\"0\" x2=\"0\" "
                     "y2=\"1\"><stop stop-color=\"#ff33aa\"/><stop offset=\"1\" "
                     "stop-color=\"#92eaff\"/></linearGradient><filter id=\"glow\" x=\"-30%\" "
                     "y=\"-50%\" width=\"160%\" height=\"200%\"><feGaussianBlur "),
            std::string::npos);
  // At depth 0 every glow layer lies on its line: only two positions occur.
  std::set<std::string> positions;
  static const std::regex text_position("<text [^>]* x=\"([^\"]*)\" y=\"([^\"]*)\"");
  for (std::sregex_iterator it(svg.begin(), svg.end(), text_position), end; it != end; ++it)
    positions.insert((*it)[1].str() + "," + (*it)[2].str());
  EXPECT_EQ(positions.size(), 2u);
}

TEST(CoverSvg, CreamWithoutTypographyGetsItsStrokeAndSixExtrusionLayers) {
  const std::string svg = document(cover_with({{"template", "cream"}, {"title", "奶油"}}));
  expect_golden("cream", svg);
  // The title stays at 120 px: a stroke of 2 × 0.095 em, layers 1/6 … 6/6 of 0.045 em deep.
  EXPECT_EQ(count_of(svg, "stroke-width=\"22.8\""), 7u);
  EXPECT_EQ(count_of(svg, "fill=\"#111111\" >"), 6u);
  EXPECT_EQ(count_of(svg, "filter="), 0u);
  const std::size_t deepest = svg.find("<text");
  const std::size_t line = svg.find("paint-order");
  ASSERT_NE(line, std::string::npos);
  EXPECT_LT(deepest, line);
}

TEST(CoverSvg, BandTemplatesDrawTheBandOnlyBehindSomeText) {
  const std::string empty =
      document(cover_with({{"template", "band"}, {"title", ""}, {"subtitle", ""}}));
  expect_golden("band-empty", empty);
  EXPECT_EQ(count_of(empty, "fill=\"#111111\" opacity=\"0.82\""), 0u);
  for (const char* name : {"band", "retro"}) {
    SCOPED_TRACE(name);
    const std::string svg =
        document(cover_with({{"template", name}, {"title", ""}, {"subtitle", "副"}}));
    EXPECT_EQ(count_of(svg, "rx=\"12.96\" fill=\"#111111\" opacity=\"0.82\"/>"), 1u);
  }
  EXPECT_EQ(count_of(document(cover_with({{"template", "minimal"}})), "opacity=\"0.82\""), 0u);
}

TEST(CoverSvg, ADisabledShadowAndAnEmptyPaperSubtitleWriteNothing) {
  const Json off = Json::parse(
      R"({"enabled": false, "color": "#000000", "opacity": 0.5, "x": 4, "y": 6, "blur": 10})");
  const Json style = Json::parse(R"({"fontFamily": "sans", "fontSize": 48, "color": "#ffee00",
      "rotation": 0, "paper": true, "gap": 0.3, "x": 0, "y": 0, "shadow": {"enabled": false,
      "color": "#000000", "opacity": 0.5, "x": 2, "y": 2, "blur": 4}})");
  const std::string svg = document(cover_with({{"shadow", off}, {"subtitleStyle", style}}));
  expect_golden("shadow-off-paper-empty", svg);
  EXPECT_EQ(count_of(svg, "<filter"), 0u);
  EXPECT_EQ(count_of(svg, "url(#title-shadow)"), 0u);
  EXPECT_EQ(count_of(svg, "<image"), 0u);
  EXPECT_EQ(count_of(svg, "#ffee00"), 0u);
}

TEST(CoverSvg, ShadowsPaperLabelAndDecorationsInTheirPlaces) {
  const Json on = Json::parse(
      R"({"enabled": true, "color": "#102030", "opacity": 0.5, "x": 4, "y": -6, "blur": 10})");
  Json style = Json::parse(R"({"fontFamily": "wenkai", "fontSize": 48, "color": "#ffee00",
      "rotation": -3, "paper": true, "gap": 0.3, "x": 0, "y": 0})");
  style["shadow"] = on;
  const Json decorations = Json::parse(R"([
      {"id": "d1", "kind": "sun", "x": 0.8, "y": 0.1, "width": 0.2, "rotation": 10, "visible": true},
      {"id": "d2", "kind": "underline", "x": 0.5, "y": 0.5, "width": 0.5, "rotation": 0, "visible": false},
      {"id": "d3", "kind": "underline", "x": 1, "y": 0, "width": 0.9, "rotation": 0, "visible": true}])");
  const std::string svg = document(cover_with({{"shadow", on},
                                               {"subtitle", "A&B <副标题> \"引\" 'x'"},
                                               {"subtitleStyle", style},
                                               {"decorations", decorations}}));
  expect_golden("shadows-paper-decorations", svg);
  EXPECT_EQ(count_of(svg, "<filter id=\"title-shadow\" filterUnits=\"userSpaceOnUse\""), 1u);
  EXPECT_EQ(count_of(svg, "<filter id=\"sub-shadow\" filterUnits=\"userSpaceOnUse\""), 1u);
  EXPECT_EQ(count_of(svg, "<feOffset dx=\"4\" dy=\"-6\" result=\"offset\"/><feFlood "
                          "flood-color=\"#102030\" flood-opacity=\"0.5\"/><feComposite "
                          "in2=\"offset\" operator=\"in\"/></filter>"),
            2u);
  EXPECT_EQ(count_of(svg, "<g filter=\"url(#title-shadow)\">"), 1u);
  EXPECT_EQ(count_of(svg, "<g filter=\"url(#sub-shadow)\">"), 1u);
  // Two visible decorations (one mostly outside the canvas) and the paper label.
  EXPECT_EQ(count_of(svg, "<image "), 3u);
  EXPECT_LT(svg.rfind("<image "), svg.find("<g filter=\"url(#sub-shadow)\">"));
  EXPECT_EQ(count_of(svg, "A&amp;B &lt;副标题&gt; &quot;引&quot; 'x'"), 2u);
}

TEST(CoverSvg, TheShadowFilterRegionFollowsTheFrameWithinReachOfTheCanvas) {
  const Shadow shadow{true, "#000000", 0.4, -8, 3, 6};
  const TextFrame frame{-500, 100, 300, "left"};
  // reach = 8 + 18 + 10 = 36; the left edge stops at -36, the bottom at the lines' end + reach.
  EXPECT_EQ(shadow_filter_svg("f", shadow, frame, 200, 10, 1080, 1440),
            "<filter id=\"f\" filterUnits=\"userSpaceOnUse\" x=\"-36\" y=\"64\" width=\"1\" "
            "height=\"272\"><feGaussianBlur in=\"SourceAlpha\" stdDeviation=\"3\"/><feOffset "
            "dx=\"-8\" dy=\"3\" result=\"offset\"/><feFlood flood-color=\"#000000\" "
            "flood-opacity=\"0.4\"/><feComposite in2=\"offset\" operator=\"in\"/></filter>");
  EXPECT_EQ(shadow_filter_svg("f", std::nullopt, frame, 200, 10, 1080, 1440), "");
  Shadow off = shadow;
  off.enabled = false;
  EXPECT_EQ(shadow_filter_svg("f", off, frame, 200, 10, 1080, 1440), "");
}

class CoverRaster : public ::testing::Test {
protected:
  TempDir home;
  ScopedEnv vantory_home{"VANTORY_HOME", home.path().string()};

  // The PNG written to a file and read back as a viewer would.
  PngImage picture(const std::string& png) {
    const fs::path file = home.path() / "picture.png";
    write_file(file, png);
    return read_png(file);
  }

  static bool near(const PngPixel& pixel, int red, int green, int blue) {
    return std::abs(pixel.red - red) <= 2 && std::abs(pixel.green - green) <= 2 &&
           std::abs(pixel.blue - blue) <= 2 && pixel.alpha == 255;
  }
};

TEST_F(CoverRaster, ACoverBecomesAnRgbaPngOfItsOwnSize) {
  const std::string id = new_project("P")["id"];
  const PngImage image =
      picture(compose_cover_svg(id, cover_with({{"width", 720}, {"height", 400}, {"shade", 0.5}})));
  EXPECT_EQ(image.width, 720u);
  EXPECT_EQ(image.height, 400u);
  EXPECT_EQ(image.colour_type, PngColourType::Rgba);
  EXPECT_EQ(image.bit_depth, 8);
  // The base #17191c under half a shade of black.
  EXPECT_TRUE(near(image.pixel(2, 2), 0x17 / 2, 0x19 / 2, 0x1c / 2));
  // The white title is drawn.
  EXPECT_GT(image.count_pixels(0, 0, 720, 400, [](const PngPixel& p) { return p.red > 240; }),
            1000u);
}

TEST_F(CoverRaster, ATitleWithAControlCharacterStillRenders) {
  const std::string id = new_project("P")["id"];
  const PngImage image = picture(compose_cover_svg(id, cover_with({{"title", "A\u0001B"}})));
  EXPECT_EQ(image.width, 1080u);
  EXPECT_GT(image.count_pixels(0, 0, 1080, 1440, [](const PngPixel& p) { return p.red > 240; }),
            1000u);
}

TEST_F(CoverRaster, AWebpBackgroundShowsInThePixels) {
  const fs::path webp = home.path() / "red.webp";
  RunResult made = run_program(program_on_path("ffmpeg"),
                               {"-v", "error", "-y", "-f", "lavfi", "-i",
                                "color=c=0xff0000:size=64x64:duration=1", "-frames:v", "1", "-c:v",
                                "libwebp", "-lossless", "1", webp.string()});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  Json project = new_project("P");
  const std::string id = project["id"];
  change_project(ChangeRequest{id, 1, "测试", RecordUndo::No, Normalise::None}, [&](Json& doc) {
    doc["assets"] = Json::array({Json{
        {"id", "pic"}, {"kind", "image"}, {"path", webp.string()}, {"width", 64}, {"height", 64}}});
  });
  const PngImage image = picture(compose_cover_svg(
      id, cover_with({{"title", ""}, {"background", {{"kind", "asset"}, {"assetId", "pic"}}}})));
  EXPECT_TRUE(near(image.pixel(10, 10), 255, 0, 0));
  EXPECT_TRUE(near(image.pixel(1070, 1430), 255, 0, 0));
}

TEST_F(CoverRaster, FailuresComeFromTheCheckTheProjectAndTheBackground) {
  const std::string id = new_project("P")["id"];
  EXPECT_EQ(error_of([&] { compose_cover_svg(id, Json()); }), "封面参数无效");
  EXPECT_EQ(error_of([&] {
              compose_cover_svg(id, cover_with({{"width", 100}}));
            }),
            "封面尺寸需为 320–2560");
  // The cover is checked before the project is loaded, and the project loaded even without a
  // background.
  EXPECT_EQ(error_of([&] { compose_cover_svg("nope", Json()); }), "封面参数无效");
  EXPECT_EQ(error_of([&] { compose_cover_svg("nope", cover_with()); }), "无效的项目或任务 ID");
  EXPECT_EQ(
      error_of([&] {
        compose_cover_svg(id, cover_with({{"background", {{"kind", "asset"}, {"assetId", "x"}}}}));
      }),
      "素材不存在");
  // An emoji that no cover face has is refused instead of drawn as a box, in either text.
  EXPECT_EQ(error_of([&] {
              compose_cover_svg(id, cover_with({{"title", "Tired \U0001FAE9"}}));
            }),
            "封面文字含有无法绘制的表情符号 U+1FAE9，请换一个表情");
  EXPECT_EQ(error_of([&] {
              compose_cover_svg(id, cover_with({{"subtitle", "\U0001FAE9"}}));
            }),
            "封面文字含有无法绘制的表情符号 U+1FAE9，请换一个表情");
  // A flag would come out as two boxed letters.
  EXPECT_EQ(error_of([&] {
              compose_cover_svg(id, cover_with({{"title", "\U0001F1E8\U0001F1F3"}}));
            }),
            "封面文字含有无法绘制的表情符号 U+1F1E8，请换一个表情");
}

} // namespace
} // namespace vantory::testing
