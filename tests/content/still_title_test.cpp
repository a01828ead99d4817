/*
 * Checks still titles from the SVG text, through the pixels drawn from it, to the asset stored in
 * a project. The first tests compare whole SVG documents and font sizes, the next ones render to
 * PNG and read the pixels back. The `StillTitles` tests call `create_title_png` on a stored
 * project at revision 3. There a success must add one picture and one revision, while a refused or
 * failed call must leave neither behind.
 */
#include "content/still_title.h"

#include "content/png_reader.h"
#include "content/svg_raster.h"
#include "store/project_store_fixture.h"
#include "support/json.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;

// Appends whole pieces, so for a single multi-byte character `count` is a number of characters,
// not bytes.
std::string repeat(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += piece;
  return out;
}

// Numbers arrive as text because the documents are compared as strings, down to the last digit of
// a double such as 765.5999999999999. `text` must already be escaped.
std::string title_document(const std::string& band_y, const std::string& text_y,
                           const std::string& font_size, const std::string& band_height,
                           const std::string& fill, const std::string& text) {
  // The band's sides are fixed for a width of 1920: a margin of 76.8 (4 %) on both sides leaves
  // 1766.4, and the text is anchored at the middle, 960.
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1920\" height=\"1080\">"
         "<rect x=\"76.8\" y=\"" +
         band_y + "\" width=\"1766.4\" height=\"" + band_height +
         "\" rx=\"12\" fill=\"#151515\" fill-opacity=\"0.85\"/>"
         "<text x=\"960\" y=\"" +
         text_y +
         "\" text-anchor=\"middle\" dominant-baseline=\"central\" font-family=\"Arial, PingFang "
         "SC, Microsoft YaHei, sans-serif\" font-size=\"" +
         font_size + "\" fill=\"" + fill + "\">" + text + "</text></svg>";
}

TEST(StillTitleSvg, TheTemplatesOnAFullHdCanvas) {
  const std::string chinese40 = repeat("标", 40);
  struct Case {
    std::string name;
    std::string template_name;
    std::string text;
    std::string svg;
  };
  // The band is two font sizes high and centred on the text: 540 - 120 = 420 for the top and 240
  // for the height. With forty characters the size drops to 40.32, so the top is 540 - 40.32 =
  // 499.68; forty square glyphs take 1612.8, which fits into the band's 1766.4.
  const std::vector<Case> cases{
      {"five ASCII letters: fs 120, capped by 0.0625 W and H / 9", "title", "Hello",
       title_document("420", "540", "120", "240", "#ffffff", "Hello")},
      {"lower third: centre 0.82 H", "lower-third", "Hello",
       title_document("765.5999999999999", "885.5999999999999", "120", "240", "#ffffff", "Hello")},
      {"emphasis: the accent colour", "emphasis", "Hello",
       title_document("420", "540", "120", "240", "#d4f54a", "Hello")},
      {"forty Chinese characters: fs 40.32", "title", chinese40,
       title_document("499.68", "540", "40.32", "80.64", "#ffffff", chinese40)},
      {"escaped text, control characters dropped", "title", "A<B & 'x'\x07",
       title_document("420", "540", "120", "240", "#ffffff", "A&lt;B &amp; 'x'")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(title_svg(c.template_name, c.text, 1920, 1080), c.svg);
  }
  // The band ends 2 × fs below its top: 765.5999999999999 + 240.
  EXPECT_EQ(765.5999999999999 + 240, 1005.5999999999999);
  EXPECT_EQ(title_font_size("Hello", 1920, 1080), 120);
  EXPECT_EQ(title_font_size(chinese40, 1920, 1080), 40.32);
  // The width leaves under 2.7 for each character (160 / 60), so the lower limit decides, even
  // though 60 × 8 = 480 is wider than the canvas.
  EXPECT_EQ(title_font_size(repeat("字", 60), 160, 90), 8); // never below 8
}

// The renderer ignores "dominant-baseline": the drawn text must still have its middle on the
// template's centre line, not its baseline.
TEST(StillTitleSvg, CentredTextIsDrawnAroundTheCentreLine) {
  // Both templates draw white text, which the pixel test below relies on; the accent colour of
  // "emphasis" has too little blue to pass it.
  for (const char* template_name : {"title", "lower-third"}) {
    SCOPED_TRACE(template_name);
    // The default form centres through the "dominant-baseline" attribute, so the raster form is
    // asked for here.
    const std::string svg = title_svg(template_name, "HEXXH", 1920, 1080, TitleSvgForm::Raster);
    Pixmap canvas = pixmap_or_error(new_pixmap(1920, 1080), "too large");
    render_svg(svg, 1920, 1080, canvas);
    TempDir dir;
    save_pixmap_png(canvas, dir / "t.png");
    PngImage image = read_png(dir / "t.png");
    // Starts with the range inverted: if no glyph pixel is found, `top` stays above `bottom` and
    // the assertion after the loops fails.
    std::uint32_t top = image.height;
    std::uint32_t bottom = 0;
    for (std::uint32_t y = 0; y < image.height; ++y)
      for (std::uint32_t x = 0; x < image.width; ++x) {
        const PngPixel& p = image.pixel(x, y);
        // Opaque and nearly white picks out the inside of the glyphs and leaves out the dark
        // translucent band.
        if (p.alpha == 255 && p.red > 200 && p.green > 200 && p.blue > 200) {
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
      }
    ASSERT_LT(top, bottom);
    const double centre = std::string(template_name) == "title" ? 540 : 885.6;
    // Both rows are inclusive, hence the + 1: rows 530 to 549 have their middle at 540. Letters
    // standing on the centre line would be off by half their height, far more than 6.
    EXPECT_NEAR((top + bottom + 1) / 2.0, centre, 6.0) << "glyph rows " << top << "–" << bottom;
  }
}

TEST(SvgRaster, PngsKeepStraightAlpha) {
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"2\">"
                          "<rect x=\"0\" y=\"0\" width=\"2\" height=\"2\" fill=\"#ffffff\" "
                          "fill-opacity=\"0.5\"/></svg>";
  Pixmap canvas = pixmap_or_error(new_pixmap(4, 2), "too large");
  render_svg(svg, 4, 2, canvas);
  TempDir dir;
  save_pixmap_png(canvas, dir / "half.png");
  PngImage image = read_png(dir / "half.png");
  EXPECT_EQ(image.colour_type, PngColourType::Rgba);
  EXPECT_EQ(image.bit_depth, 8);
  const PngPixel& half = image.pixel(0, 0);
  // Straight alpha keeps the colour at full strength. Premultiplied data would show about 128
  // here, the same as the alpha of 0.5 × 255.
  EXPECT_EQ(half.red, 255);
  EXPECT_NEAR(half.alpha, 128, 1);
  EXPECT_EQ(image.pixel(3, 1).alpha, 0);
}

TEST(SvgRaster, RejectedDocumentsAndCanvases) {
  Pixmap canvas = pixmap_or_error(new_pixmap(4, 4), "too large");
  // `error_of` gives "<no error>" when nothing is thrown, so this accepts any message for
  // malformed SVG.
  EXPECT_NE(error_of([&] { render_svg("<svg", 4, 4, canvas); }), "<no error>");
  // An empty side and one that is too long both fail with the message the caller passes in.
  EXPECT_EQ(error_of([] { pixmap_or_error(new_pixmap(0, 10), "标题画布过大"); }), "标题画布过大");
  EXPECT_EQ(error_of([] { pixmap_or_error(new_pixmap(20000, 10), "标题画布过大"); }),
            "标题画布过大");
  // Negative sides become 0, fractions are cut off, and sizes beyond 32 bits stop at the largest
  // value. Converting such a double directly would be undefined behaviour.
  EXPECT_EQ(raster_side(-3), 0u);
  EXPECT_EQ(raster_side(1919.9), 1919u);
  EXPECT_EQ(raster_side(1e12), 4294967295u);
}

class StillTitles : public ProjectStoreTest {
protected:
  Json project;
  std::string id;

  void SetUp() override {
    // The two revisions start at different values so that a test can tell which of them moved.
    project = project_with([](Json& p) {
      p["lastAction"] = "导入素材";
      p["revision"] = std::uint64_t{3};
      p["renderRevision"] = std::uint64_t{2};
    });
    id = project.at("id");
  }

  // Names of the title pictures in the project's directory, used to show that a call left a file
  // or none.
  std::vector<std::string> graphic_files() const {
    std::vector<std::string> found;
    for (const std::string& name : names_in(projects() / id))
      if (name.starts_with("graphic-"))
        found.push_back(name);
    return found;
  }
};

TEST_F(StillTitles, TextAndTemplateChecks) {
  struct Case {
    std::string name;
    std::string template_name;
    std::string text;
    std::string error; // empty: accepted
  };
  // The length is counted with the outer spaces, so 59 + 2 = 61 is refused, yet a text of nothing
  // but spaces is refused too. The last text is built with `std::string` and a separate '\0',
  // since a plain literal would end at the zero byte.
  const std::vector<Case> cases{
      {"60 Chinese characters", "title", repeat("字", 60), ""},
      {"61 Chinese characters", "title", repeat("字", 61), "标题需为 1–60 字"},
      {"59 characters between two spaces", "title", " " + repeat("字", 59) + " ",
       "标题需为 1–60 字"},
      {"spaces only", "title", "   ", "标题需为 1–60 字"},
      {"empty", "emphasis", "", "标题需为 1–60 字"},
      {"a capital T", "Title", "Hello", "未知动画模板"},
      // Drawn without the code points an XML document cannot hold.
      {"U+0000, U+FFFE and U+FFFF", "title",
       std::string("Hel") + '\0' + "lo \xEF\xBF\xBE世界\xEF\xBF\xBF", ""},
  };
  // Follows the stored revision: an accepted title raises it by one and a refused one leaves it,
  // so each call passes the current value and cannot fail as stale.
  std::uint64_t revision = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = error_of([&] { create_title_png(id, revision, c.template_name, c.text); });
    if (c.error.empty()) {
      EXPECT_EQ(got, "<no error>");
      ++revision;
    } else {
      EXPECT_EQ(got, c.error);
    }
  }
  // One picture for each of the two accepted texts and none for the refused ones.
  EXPECT_EQ(graphic_files().size(), 2u);
}

TEST_F(StillTitles, AStaleRevisionDrawsNothing) {
  // The stored project is at 3, so a caller that still holds 2 is turned away before anything is
  // left on disk.
  EXPECT_EQ(error_of([&] { create_title_png(id, 2, "title", "Hello"); }), "项目版本已改变");
  EXPECT_TRUE(graphic_files().empty());
  EXPECT_EQ(stored(id).at("revision"), 3u);
}

TEST_F(StillTitles, ASuccessfulTitleIsOneChange) {
  Json reply = create_title_png(id, 3, "lower-third", "  Hello  ");
  EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"project", "asset"}));
  const Json& asset = reply.at("asset");
  EXPECT_EQ(keys_of(asset),
            (std::vector<std::string>{"id", "kind", "path", "name", "duration", "width", "height",
                                      "fps", "hasAudio", "size", "template"}));
  const std::string asset_id = asset.at("id");
  // The asset's id is part of the file name, which ties the stored entry to its picture.
  const fs::path file = projects() / id / ("graphic-" + asset_id + ".png");
  EXPECT_EQ(asset.at("path"), file.string());
  EXPECT_EQ(asset.at("kind"), "image");
  // The name keeps the outer spaces exactly as given.
  EXPECT_EQ(asset.at("name"), "  Hello  ");
  EXPECT_TRUE(json_equal(asset.at("duration"), Json(std::uint64_t{0})));
  EXPECT_TRUE(json_equal(asset.at("width"), Json(std::uint64_t{1920})));
  EXPECT_TRUE(json_equal(asset.at("height"), Json(std::uint64_t{1080})));
  EXPECT_TRUE(json_equal(asset.at("fps"), Json(std::uint64_t{30})));
  EXPECT_EQ(asset.at("hasAudio"), false);
  EXPECT_EQ(asset.at("size"), fs::file_size(file));
  EXPECT_EQ(asset.at("template"), "lower-third");

  Json saved = stored(id);
  EXPECT_EQ(saved.at("revision"), 4u);
  EXPECT_EQ(saved.at("renderRevision"), 2u) << "no clip uses the title";
  EXPECT_EQ(saved.at("lastAction"), "创建动画素材");
  ASSERT_EQ(saved.at("history").size(), 1u);
  // The history entry carries the action that was current before this change, while `lastAction`
  // already names the new one.
  EXPECT_EQ(saved.at("history").at(0).at("reason"), "导入素材");
  // The stored project and the reply must both end with the same asset that is returned on its
  // own.
  EXPECT_TRUE(json_equal(saved.at("assets").back(), asset));
  EXPECT_TRUE(json_equal(reply.at("project").at("assets").back(), asset));

  PngImage image = read_png(file);
  EXPECT_EQ(image.colour_type, PngColourType::Rgba);
  EXPECT_EQ(image.width, 1920u);
  EXPECT_EQ(image.pixel(0, 0).alpha, 0);
  // Inside the band (765.6 to 1005.6), beside the text, the band's dark translucent fill.
  const PngPixel& band = image.pixel(120, 800);
  // 0.85 × 255 = 216.75, rounded to 217. The colour stays 0x15 because the file holds straight
  // alpha.
  EXPECT_NEAR(band.alpha, 217, 1);
  EXPECT_NEAR(band.red, 0x15, 1);
  // Column 120 lies within the band's width, so these rows are clear only because they are above
  // and below it.
  EXPECT_EQ(image.pixel(120, 700).alpha, 0);
  EXPECT_EQ(image.pixel(120, 1020).alpha, 0);
}

TEST_F(StillTitles, AFailedChangeRemovesThePicture) {
  // An object in place of the history array makes the change fail although the revision and the
  // text are valid. The picture must not outlive that failure, and the stored revision must not
  // move.
  project["history"] = Json::object();
  store(project);
  EXPECT_EQ(error_of([&] { create_title_png(id, 3, "title", "Hello"); }), "无效历史");
  EXPECT_TRUE(graphic_files().empty());
  EXPECT_EQ(stored(id).at("revision"), 3u);
}

} // namespace
} // namespace vantory::testing
