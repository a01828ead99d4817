// The layouts of twenty-three covers, kept as a golden file that the page's own layout is checked
// against, so that the cover screens show what the export draws. The covers span all eight
// templates, covers with and without a subtitle style, with and without frames, every font, and
// emoji, which both draw with the emoji face.
// Run with VANTORY_UPDATE_GOLDEN=1 to write the file afresh after an intended change.
#include "cover/cover_layout.h"
#include "cover/cover_records.h"
#include "support/json_file.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace vantory::testing {
namespace {

// Builds a JSON document of covers and their text layouts and holds it against a stored copy. Each
// fixture's changes are laid over one base cover, validated, laid out and written as JSON by
// golden_document, which every test here calls afresh. One test compares that document with the
// file through expect_same. The other two read the fresh document alone, checking that words stay
// whole and that the fixtures span the choices they should, so they do not depend on the file
// being up to date.
const std::filesystem::path kGolden =
    std::filesystem::path(VANTORY_SOURCE_DIR) / "tests/fixtures/cover/layouts.golden.json";

// English and Chinese in one title, with words long enough that a break by character would cut
// them.
constexpr const char* kMixedTitle = "How We Cut Editing Time in Half 剪辑时间减半的秘密";

// Holds the members a fixture may leave out: the first two fixtures name no template and so are
// laid out as bold. fontFamily, textFrame and subtitleStyle are absent here, so they reach
// validate_cover only when a fixture sets them.
Json base_cover() {
  return Json::parse(R"({"width": 1080, "height": 1440, "title": "", "subtitle": "",
      "template": "bold", "position": "top", "fontSize": 144, "color": "#ffffff", "shade": 0,
      "zoom": 1, "offsetX": 0, "offsetY": 0})");
}

Json style(std::string_view font, int size, Json extra = Json::object()) {
  Json value = {{"fontFamily", font},
                {"fontSize", size},
                {"color", "#ffffff"},
                {"rotation", 0},
                {"paper", false},
                {"gap", 0.3},
                {"x", 0},
                {"y", 0}};
  // Members of extra replace the defaults above or join them: a gap of 0.08 takes the place of
  // 0.3, while frame and letterSpacing are added. The merge is one level deep, so a frame must be
  // given whole.
  for (const auto& [key, member] : extra.items())
    value[key] = member;
  return value;
}

// Each fixture: a name and the members that differ from the base cover.
std::vector<std::pair<std::string, Json>> fixtures() {
  // Names and order matter to the tests. Entries are compared with the golden file by position,
  // and the word-break test picks its covers by the prefix "mixed title" and expects two of them.
  // Adding or removing a fixture also means changing the count of 23 that the tests hold and
  // writing the golden file afresh.
  return {
      {"bold two lines",
       {{"title", "三个方法\n让你更高效"},
        {"subtitle", "一次讲清楚"},
        {"position", "center"},
        {"strokeWidth", 0.045}}},
      {"bold long title shrinks",
       {{"title", std::string(60, 'W') + "好好生活每一天好好生活"},
        {"fontSize", 300},
        {"subtitle", "副标题也在这里"}}},
      {"minimal default style",
       {{"template", "minimal"},
        {"title", "Minimal cover 极简"},
        {"subtitle", "default subtitle style"},
        {"fontSize", 120}}},
      {"minimal bottom",
       {{"template", "minimal"},
        {"title", "底部的标题\n第二行"},
        {"position", "bottom"},
        {"fontFamily", "serif"}}},
      {"band wide",
       {{"template", "band"},
        {"width", 1920},
        {"height", 1080},
        {"title", "横版视频封面的标题文字"},
        {"subtitle", "band 模板"},
        {"subtitleStyle", style("bobo", 56)}}},
      {"cream preset",
       {{"template", "cream"},
        {"title", "把周末\n还给自己"},
        {"subtitle", "我的慢生活记录"},
        {"fontSize", 210},
        {"fontFamily", "bobo"},
        {"letterSpacing", -0.025},
        {"lineHeight", 0.98},
        {"strokeWidth", 0.065},
        {"shadowDepth", 0.05},
        {"textY", -0.025},
        {"subtitleStyle",
         style("wenkai", 44, {{"gap", 0.08}, {"paper", true}, {"rotation", -4}})}}},
      {"cream defaults", {{"template", "cream"}, {"title", "奶油色的默认值"}, {"fontSize", 180}}},
      {"handwritten",
       {{"template", "handwritten"},
        {"title", "去看更大的\n世界"},
        {"subtitle", "出发，记录沿途的风景"},
        {"fontSize", 164},
        {"letterSpacing", 0.01},
        {"lineHeight", 1.1},
        {"rotation", -5},
        {"subtitleStyle", style("wenkai", 52, {{"y", 0.04}})}}},
      {"neon center",
       {{"template", "neon"},
        {"title", "好用的工具\n终于找到了"},
        {"subtitle", "分享我的真实体验"},
        {"position", "center"}}},
      {"editorial",
       {{"template", "editorial"},
        {"title", "专注\n做喜欢的事"},
        {"subtitle", "让热爱成为日常"},
        {"fontSize", 172},
        {"letterSpacing", 0.015},
        {"lineHeight", 1.2},
        {"subtitleStyle", style("serif", 36, {{"gap", 0.35}})}}},
      {"retro bottom",
       {{"template", "retro"},
        {"title", "记录\n我的周末"},
        {"subtitle", "把好时光收藏起来"},
        {"position", "bottom"},
        {"fontFamily", "bobo"},
        {"subtitleStyle", style("wenkai", 48)}}},
      {"title frame",
       {{"template", "bold"},
        {"title", "固定文字框里的标题会换行"},
        {"subtitle", "副标题"},
        {"fontSize", 200},
        {"textFrame", {{"x", 100}, {"y", 300}, {"width", 500}, {"align", "right"}}}}},
      {"subtitle frame only",
       {{"template", "minimal"},
        {"title", "只有副标题固定"},
        {"subtitle", "副标题的文字框很窄所以会换成好几行"},
        {"fontSize", 360},
        {"subtitleStyle",
         style("sans", 40,
               {{"frame", {{"x", 80}, {"y", 900}, {"width", 300}, {"align", "center"}}}})}}},
      {"both frames",
       {{"template", "cream"},
        {"title", "两个\n文字框"},
        {"subtitle", "都固定"},
        {"textFrame", {{"x", -50}, {"y", 100}, {"width", 700}, {"align", "left"}}},
        {"subtitleStyle",
         style("serif", 60,
               {{"frame", {{"x", 200}, {"y", 1200}, {"width", 400}, {"align", "right"}}}})}}},
      {"tall portrait",
       {{"width", 1080},
        {"height", 1920},
        {"template", "handwritten"},
        {"title", "竖屏视频\n\n空行保留"},
        {"subtitle", "第二行\n第三行"},
        {"fontFamily", "wenkai"}}},
      {"tiny canvas",
       {{"width", 320},
        {"height", 427},
        {"template", "bold"},
        {"title", "小尺寸封面标题很长很长很长很长"},
        {"subtitle", "小字"},
        {"fontSize", 62}}},
      {"over-tall bottom",
       {{"template", "retro"},
        {"position", "bottom"},
        {"strokeWidth", 0.1},
        {"title", "一\n二\n三\n四\n五\n六"},
        {"fontSize", 300},
        {"textFrame", {{"x", 0}, {"y", 0}, {"width", 400}, {"align", "center"}}}}},
      {"first fit floor",
       {{"template", "editorial"}, {"title", "短\n" + std::string(110, 'M')}, {"fontSize", 360}}},
      {"tracking and spacing",
       {{"template", "neon"},
        {"title", "Letter spacing 字距"},
        {"letterSpacing", 0.2},
        {"lineHeight", 1.5},
        {"subtitle", "spaced subtitle 副标题"},
        {"subtitleStyle", style("bobo", 64, {{"letterSpacing", -0.1}, {"lineHeight", 2}})}}},
      {"mixed title landscape",
       {{"width", 1280},
        {"height", 720},
        {"template", "bold"},
        {"title", kMixedTitle},
        {"subtitle", "Secrets of Same-Day Editing 当天出片"},
        {"fontSize", 96}}},
      {"mixed title portrait",
       {{"width", 1080},
        {"height", 1920},
        {"template", "minimal"},
        {"title", kMixedTitle},
        {"subtitle", "Secrets of Same-Day Editing 当天出片"},
        {"fontSize", 150}}},
      {"emoji title",
       {{"template", "neon"},
        {"title", "Cut 🎬 the boring parts 剪掉无聊的部分 🔥"},
        {"subtitle", "👍 Same-Day 出片"},
        {"fontSize", 160}}},
      {"square empty title",
       {{"width", 1080},
        {"height", 1080},
        {"template", "band"},
        {"title", ""},
        {"subtitle", "只有副标题"},
        {"textX", 0.1},
        {"textY", -0.05}}},
  };
}

Json frame_json(const TextFrame& frame) {
  return {{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"align", frame.align}};
}

// Both frames are written for every cover, whether or not the cover sets one itself. Adding,
// dropping or renaming a key makes the stored file fail until it is written again, since
// expect_same wants the same set of keys. The tests below also read font, title and subtitles by
// these names.
Json layout_json(const CoverTextLayout& layout) {
  return {{"font", layout.font_key},
          {"size", layout.title_size},
          {"subSize", layout.subtitle_size},
          {"title", layout.title_lines},
          {"subtitles", layout.subtitle_lines},
          {"titleW", layout.title_widest},
          {"subW", layout.subtitle_widest},
          {"block", layout.block_height},
          {"top", layout.top},
          {"titleFrame", frame_json(layout.title_frame)},
          {"subtitleFrame", frame_json(layout.subtitle_frame)}};
}

Json golden_document() {
  Json entries = Json::array();
  for (const auto& [name, changes] : fixtures()) {
    Json value = base_cover();
    // A change replaces the whole top-level member, so nothing of a base value is left under an
    // object such as textFrame.
    for (const auto& [key, member] : changes.items())
      value[key] = member;
    Cover cover = validate_cover(value);
    // The cover is stored as validated, not as the fixture wrote it, so the file pairs each layout
    // with the very values it was computed from.
    entries.push_back({{"name", name},
                       {"cover", cover_to_json(cover)},
                       {"layout", layout_json(layout_cover_text(cover))}});
  }
  return {{"covers", entries}};
}

// Equal, with numbers compared to a few ulps: the file holds them in shortest round-trip form.
void expect_same(const Json& expected, const Json& actual, const std::string& where) {
  // Numbers are matched before the type check because the JSON library keeps signed, unsigned and
  // floating numbers as different types. An int such as 56 set in code is signed but comes back
  // from the file as unsigned, and the type check would reject the pair.
  if (expected.is_number() && actual.is_number()) {
    double a = expected.get<double>();
    double b = actual.get<double>();
    // The tolerance is absolute up to 1 and relative above it: 1e-9 for a value of 0.5, about
    // 1.44e-6 for 1440. A NaN on either side fails, as no comparison with it holds.
    EXPECT_LE(std::fabs(a - b), 1e-9 * std::max(1.0, std::fabs(a))) << where;
    return;
  }
  // A failed assertion leaves just this call, so the callers' loops go on and one run reports
  // every differing member by its path, such as golden.covers[3].layout.top.
  ASSERT_EQ(expected.type(), actual.type()) << where;
  if (expected.is_object()) {
    // Equal sizes together with every expected key being present mean the key sets are the same,
    // so an extra member in the new document is caught too.
    ASSERT_EQ(expected.size(), actual.size()) << where;
    for (const auto& [key, member] : expected.items()) {
      ASSERT_TRUE(actual.contains(key)) << where << "." << key;
      expect_same(member, actual.at(key), where + "." + key);
    }
  } else if (expected.is_array()) {
    // The sizes must match before the loop, which would otherwise index past the end of a shorter
    // actual array.
    ASSERT_EQ(expected.size(), actual.size()) << where;
    for (std::size_t i = 0; i < expected.size(); ++i)
      expect_same(expected[i], actual[i], where + "[" + std::to_string(i) + "]");
  } else {
    EXPECT_EQ(expected, actual) << where;
  }
}

TEST(cover_layout_golden, TheGoldenFileHoldsTheLayoutsOfTheFixtureCovers) {
  Json document = golden_document();
  // Checked before the update step, so a wrong number of covers stops the test before the file is
  // overwritten.
  ASSERT_EQ(document["covers"].size(), 23u);
  // The variable only has to exist: an empty value or 0 also rewrites the file. In such a run the
  // comparison below sees what was just written, so it proves the round trip through the file and
  // not that the layouts are unchanged.
  if (std::getenv("VANTORY_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(kGolden.parent_path());
    // The false turns off ASCII escaping, so Chinese text and emoji stand in the file as readable
    // UTF-8.
    write_file_atomic(kGolden, document.dump(2, ' ', false) + "\n");
  }
  expect_same(read_json_file(kGolden), document, "golden");
}

// The Latin words of `text`: its runs of ASCII letters, digits, hyphens and apostrophes.
std::vector<std::string> latin_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    // The cast is needed because bytes of UTF-8 text above 0x7F may be negative as char, which
    // isalnum does not accept. In the C locale those bytes are not alphanumeric, so a Chinese
    // character ends a word just as a space does: "Same-Day Editing 当天出片" gives Same-Day and
    // Editing.
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '\'') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  // A word that runs to the end of the text has no separator after it to push it, as with the last
  // word of a wrapped line.
  if (!word.empty())
    words.push_back(word);
  return words;
}

TEST(cover_layout_golden, TheMixedTitlesBreakBetweenWordsAtBothSizes) {
  const Json document = golden_document();
  int checked = 0;
  for (const auto& entry : document["covers"]) {
    // Searching backwards from position 0 can match only at the start, so this skips names that do
    // not begin with the prefix.
    if (entry["name"].get<std::string>().rfind("mixed title", 0) != 0)
      continue;
    ++checked;
    SCOPED_TRACE(entry["name"].get<std::string>());
    const std::pair<const char*, const char*> texts[] = {{"title", "title"},
                                                         {"subtitles", "subtitle"}};
    for (const auto& [lines_member, text_member] : texts) {
      const Json& lines = entry["layout"][lines_member];
      // Words are gathered over all lines in order, so a break between words leaves the list equal
      // to that of the unbroken text. "Editing" split as "Edi" and "ting" would add an entry, and
      // "Same-Day" split after its hyphen would give "Same-" and "Day".
      std::vector<std::string> found;
      for (const auto& line : lines)
        for (const std::string& word : latin_words(line.get<std::string>()))
          found.push_back(word);
      const std::string text = entry["cover"][text_member];
      // Every word whole on one line: a word cut in two would show as two shorter words.
      EXPECT_EQ(found, latin_words(text)) << lines.dump();
    }
    // A title that fits on one line would pass the word check without any break being tried.
    EXPECT_GT(entry["layout"]["title"].size(), 1u);
  }
  // Keeps the test from passing with nothing checked if the fixtures are renamed.
  EXPECT_EQ(checked, 2);
}

TEST(cover_layout_golden, TheFixturesCoverEveryTemplateFontAndFrameKind) {
  std::set<std::string> templates;
  std::set<std::string> fonts;
  int framed = 0;
  int styled = 0;
  const Json document = golden_document();
  for (const auto& entry : document["covers"]) {
    const Json& cover = entry["cover"];
    templates.insert(cover["template"].get<std::string>());
    // Taken from the layout, so the font used for a cover that names none is counted as well.
    fonts.insert(entry["layout"]["font"].get<std::string>());
    // The member has to be tested for first, because indexing a const JSON object with a missing
    // key is undefined.
    if (cover.contains("subtitleStyle"))
      fonts.insert(cover["subtitleStyle"]["fontFamily"].get<std::string>());
    // Counts title frames; a frame inside subtitleStyle does not add to it.
    framed += cover.contains("textFrame") ? 1 : 0;
    styled += cover.contains("subtitleStyle") ? 1 : 0;
  }
  EXPECT_EQ(templates.size(), 8u);
  // Equality, not just a count, so a font key outside these four fails too.
  EXPECT_EQ(fonts, (std::set<std::string>{"bobo", "sans", "serif", "wenkai"}));
  EXPECT_GT(framed, 0);
  EXPECT_GT(styled, 0);
  // Fewer than all 23 covers means at least one has no subtitleStyle, which keeps the default
  // subtitle path among the layouts.
  EXPECT_LT(styled, 23);
}

} // namespace
} // namespace vantory::testing
