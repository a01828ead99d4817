/*
 * Checks how a timeline's captions become transparent pictures and an ffconcat list that says how
 * long each is shown. Caption times are cut into intervals by caption_boundaries, the captions
 * active in an interval form a state, caption_frame_svg describes a state as SVG, and
 * render_caption_overlay writes one PNG per distinct state plus the list. Layout, line breaks and
 * highlight runs are compared as exact text or values, without drawing. The other tests run the
 * whole path in a temporary directory and compare list text, file bytes or pixels read back from
 * the PNGs.
 */
#include "content/caption_overlay.h"

#include "common/test_support.h"
#include "content/png_reader.h"
#include "support/error.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantory::testing {
namespace {

namespace fs = std::filesystem;

// A timeline of `seconds` (one enabled clip on an enabled track) on a width × height canvas.
Json timeline_of(double seconds, Json captions, double width = 1920, double height = 1080) {
  // The length of the timeline comes from its clip, which starts at 0 and plays from 0 to
  // `seconds`. Without clips there is no length, a state the Failures test produces on purpose.
  Json timeline = Json::object();
  timeline["width"] = width;
  timeline["height"] = height;
  timeline["fps"] = 30;
  timeline["tracks"] = Json::array({Json{{"id", "v1"}, {"enabled", true}}});
  timeline["clips"] = Json::array({Json{{"id", "c1"},
                                        {"assetId", "a"},
                                        {"trackId", "v1"},
                                        {"enabled", true},
                                        {"at", 0},
                                        {"in", 0},
                                        {"out", seconds}}});
  timeline["captions"] = std::move(captions);
  return timeline;
}

// The id is built from the text, so captions with equal texts share an id unless a test changes
// it. Members of `extra` are written last and would replace a basic field of the same name.
Json caption(double start, double end, const std::string& text, Json extra = Json::object()) {
  Json record = Json{{"id", "c" + text}, {"start", start}, {"end", end}, {"text", text}};
  for (auto& [key, value] : extra.items())
    record[key] = value;
  return record;
}

std::string text_element(const std::string& y, const std::string& content) {
  return "<text x=\"960\" y=\"" + y +
         "\" text-anchor=\"middle\" font-family=\"Arial, PingFang SC, Microsoft YaHei, "
         "sans-serif\" font-size=\"39\" fill=\"#ffffff\" stroke=\"#151515\" stroke-width=\"3.12\" "
         "paint-order=\"stroke\">" +
         content + "</text>";
}

std::string frame_document(const std::string& texts) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1920\" height=\"1080\">" + texts +
         "</svg>";
}

// Takes the given captions as active whatever their start and end say; the timeline supplies the
// canvas for the layout and has no captions itself. `active` points into `captions`, which must
// stay unchanged until the SVG is made.
std::string frame_of(const std::vector<Json>& captions) {
  std::vector<const Json*> active;
  for (const Json& c : captions)
    active.push_back(&c);
  return caption_frame_svg(caption_layout(timeline_of(10, Json::array())), active);
}

// Works on strings because a character such as 字 takes several bytes, which the fill constructor
// of std::string cannot repeat.
std::string repeat(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += piece;
  return out;
}

// A nullopt here means that the member is removed, since timeline_of fills it in. Having nothing
// to draw is no error: the result is empty and the folder is not even created.
TEST(CaptionOverlay, TimelinesWithoutCaptionsMakeNothing) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::optional<Json>>> cases{
      {"absent", std::nullopt}, {"not an array", Json::object()}, {"empty", Json::array()}};
  for (const auto& [name, captions] : cases) {
    SCOPED_TRACE(name);
    Json timeline = timeline_of(10, Json::array());
    if (captions)
      timeline["captions"] = *captions;
    else
      timeline.erase("captions");
    EXPECT_EQ(render_caption_overlay(timeline, dir / "captions"), std::nullopt);
    EXPECT_FALSE(fs::exists(dir / "captions"));
  }
}

// The boundaries 0, 2, 5 and 10 give three intervals: blank, "Hello", blank. Both blank ones use
// caption-0.png. A last entry repeats the final picture without a duration.
TEST(CaptionOverlay, OneCaptionOnTenSecondsGivesThreeEntriesAndTwoFrames) {
  TempDir dir;
  // Neither level of this path exists beforehand, so the call has to create the parent as well.
  // The listing below also shows that no working files are left behind.
  const fs::path folder = dir / "deep" / "captions-job";
  auto list =
      render_caption_overlay(timeline_of(10, Json::array({caption(2, 5, "Hello")})), folder);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, folder / "captions.ffconcat");
  EXPECT_EQ(read_file(*list), "ffconcat version 1.0\n"
                              "file 'caption-0.png'\noption framerate 1000\nduration 2.000000\n"
                              "file 'caption-1.png'\noption framerate 1000\nduration 3.000000\n"
                              "file 'caption-0.png'\noption framerate 1000\nduration 5.000000\n"
                              "file 'caption-0.png'\noption framerate 1000\n");
  EXPECT_EQ(names_in(folder),
            (std::vector<std::string>{"caption-0.png", "caption-1.png", "captions.ffconcat"}));
}

// The bottom baseline is 0.93 × 1080 = 1004.4 and a line is 39 × 1.3 = 50.7 high, so the lines
// above sit at 953.7 and 903. The long decimals are the shortest text that reads back as the
// computed double; changing the order of the arithmetic can change them.
TEST(CaptionOverlay, FrameSvgForAFullHdCanvas) {
  EXPECT_EQ(frame_of({caption(0, 1, "Hello")}),
            frame_document(text_element("1004.4000000000001", "<tspan>Hello</tspan>")));
  // Stacked captions: the earlier one on top, the last line of the last caption on 0.93 × H.
  EXPECT_EQ(frame_of({caption(0, 1, "one"), caption(0, 1, "two\nthree")}),
            frame_document(text_element("903.0000000000001", "<tspan>one</tspan>") +
                           text_element("953.7", "<tspan>two</tspan>") +
                           text_element("1004.4000000000001", "<tspan>three</tspan>")));
  // Escaping: "<" and "&" and the quotation mark escaped, the apostrophe kept, the control
  // characters that would make the document unparsable dropped.
  EXPECT_EQ(frame_of({caption(0, 1, "A<B & \"it's\"\x01\x0b\x1f!")}),
            frame_document(text_element("1004.4000000000001",
                                        "<tspan>A&lt;B &amp; &quot;it's&quot;!</tspan>")));
  // Highlighted phrases take the accent fill, also when a phrase is broken over two lines.
  EXPECT_EQ(
      frame_of({caption(0, 1, "这是重点内容", {{"highlights", {"重点", "重点内容"}}})}),
      frame_document(text_element("1004.4000000000001",
                                  "<tspan>这是</tspan><tspan fill=\"#d4f54a\">重点内容</tspan>")));
  // Without a phrase list, the flag `highlight` colours the whole text.
  EXPECT_EQ(
      frame_of({caption(0, 1, "整句", {{"highlight", true}})}),
      frame_document(text_element("1004.4000000000001", "<tspan fill=\"#d4f54a\">整句</tspan>")));
  // A frame with nothing active is the bare root.
  EXPECT_EQ(frame_of({}), frame_document(""));
}

// 44 CJK characters or 73 ASCII letters fill a line, and mixed text shares the same width: after
// 60 letters there is room for 8 CJK characters. A space at which a line breaks belongs to neither
// line.
TEST(CaptionOverlay, LinesBreakAtTheEstimatedWidth) {
  const std::string cjk44 = repeat("字", 44);
  const std::string ascii73 = repeat("a", 73);
  // The part up to "practical" has 70 characters. A space and "for" would make 74, one more than
  // fits, so the line ends at that space.
  const std::string english90 =
      "Our plan for this new season is simple: we keep it short and practical for all new viewers";
  // Guards the sentence itself: rewording it would move the break and make the expected lines
  // below wrong.
  ASSERT_EQ(english90.size(), 90u);
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> lines; // bottom line last
  };
  // For the leading spaces, breaking at them would leave an empty first line, so the text is cut
  // by characters: 3 spaces and 70 letters fill the 73 places, and "aaaz" remains. The word of 80
  // letters starts on a line of its own after "go" and is then cut into 73 and 7.
  const std::vector<Case> cases{
      {"44 CJK characters fit", cjk44, {cjk44}},
      {"the 45th starts a new line", cjk44 + "末", {cjk44, "末"}},
      {"73 ASCII letters fit", ascii73, {ascii73}},
      {"the 74th starts a new line", ascii73 + "z", {ascii73, "z"}},
      {"a line feed breaks", "ab\ncd", {"ab", "cd"}},
      // Latin text breaks where the page's player wraps it: at the last space that fits.
      {"an English caption of 90 characters breaks at a space",
       english90,
       {"Our plan for this new season is simple: we keep it short and practical",
        "for all new viewers"}},
      {"a space that would pass the width ends the line", ascii73 + " next", {ascii73, "next"}},
      {"a word longer than a line breaks by characters",
       "go " + repeat("x", 80),
       {"go", repeat("x", 73), repeat("x", 7)}},
      {"leading spaces are no place to break",
       "   " + ascii73 + "z",
       {"   " + ascii73.substr(0, 70), "aaaz"}},
      {"CJK text breaks by characters beside a space",
       repeat("字", 20) + " " + repeat("字", 30),
       {repeat("字", 20) + " " + repeat("字", 23), repeat("字", 7)}},
      {"a Latin word before CJK text breaks at the CJK text",
       repeat("a", 60) + repeat("字", 10),
       {repeat("a", 60) + repeat("字", 8), repeat("字", 2)}},
      {"an empty line between two feeds stays", "ab\n\ncd", {"ab", "", "cd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string texts;
    const std::size_t count = c.lines.size();
    for (std::size_t i = 0; i < count; ++i) {
      // Lines are counted up from the bottom one. With two lines, i = 0 gives 1004.4 − 50.7 =
      // 953.7 and i = 1 gives 1004.4.
      const double y = 0.93 * 1080 - static_cast<double>(count - 1 - i) * 39 * 1.3;
      char number[64];
      std::snprintf(number, sizeof number, "%.17g", y);
      // The number rule's shortest form, for these values.
      std::string shortest = number;
      // Tries increasing precision until the text reads back as the same double. Seventeen
      // significant digits suffice for a double, so the loop finds a match.
      for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(number, sizeof number, "%.*g", digits, y);
        if (std::stod(number) == y) {
          shortest = number;
          break;
        }
      }
      // An empty line still gets its element, without a tspan inside, and takes up a line's
      // height.
      texts +=
          text_element(shortest, c.lines[i].empty() ? "" : "<tspan>" + c.lines[i] + "</tspan>");
    }
    EXPECT_EQ(frame_of({caption(0, 1, c.text)}), frame_document(texts));
  }
}

// The text is scanned from left to right. The longest phrase that matches at a place is taken, and
// the scan goes on behind it. In "abcd" with "bcd" and "ab", "ab" matches first and the scan
// resumes at "c", where "bcd" can no longer match.
TEST(CaptionOverlay, HighlightRuns) {
  struct Case {
    std::string name;
    Json caption;
    std::vector<std::pair<std::string, bool>> runs;
  };
  // The flag `highlight` counts when the list holds no usable phrase, as with "", 5 and null. An
  // empty text has three outcomes: one highlighted empty run under the flag, no run at all with
  // phrases, and one plain empty run when `text` is not a string.
  const std::vector<Case> cases{
      {"no phrases", caption(0, 1, "abc"), {{"abc", false}}},
      {"legacy whole-caption mark", caption(0, 1, "abc", {{"highlight", true}}), {{"abc", true}}},
      {"legacy mark with an empty text", caption(0, 1, "", {{"highlight", true}}), {{"", true}}},
      {"the longer phrase wins at one place",
       caption(0, 1, "这是重点内容", {{"highlights", {"重点", "重点内容"}}}),
       {{"这是", false}, {"重点内容", true}}},
      {"every occurrence",
       caption(0, 1, "ab-ab", {{"highlights", {"ab"}}}),
       {{"ab", true}, {"-", false}, {"ab", true}}},
      {"the earliest match wins; an overlapping later one is not highlighted",
       caption(0, 1, "abcd", {{"highlights", {"bcd", "ab"}}}),
       {{"ab", true}, {"cd", false}}},
      {"phrases that are no non-empty text do not count",
       caption(0, 1, "abc", {{"highlights", {"", 5, nullptr}}, {"highlight", true}}),
       {{"abc", true}}},
      {"a phrase that does not occur",
       caption(0, 1, "abc", {{"highlights", {"x"}}}),
       {{"abc", false}}},
      {"phrases on an empty text give no runs", caption(0, 1, "", {{"highlights", {"x"}}}), {}},
      {"a text that is no text counts as empty", Json{{"text", 5}}, {{"", false}}},
      {"matching is case-sensitive",
       caption(0, 1, "Ab ab", {{"highlights", {"ab"}}}),
       {{"Ab ", false}, {"ab", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, bool>> got;
    for (const CaptionRun& run : caption_highlight_runs(c.caption))
      got.emplace_back(run.text, run.highlighted);
    EXPECT_EQ(got, c.runs);
  }
}

// The list begins with 0 and ends with the timeline's length. When two times nearly coincide the
// earlier value is kept: 3.00005 is 0.00005 after 3 and disappears, while 3.0002 is far enough
// away to stay.
TEST(CaptionOverlay, Boundaries) {
  struct Case {
    std::string name;
    Json captions;
    std::vector<double> boundaries;
  };
  const std::vector<Case> cases{
      {"boundaries closer than 0.0001 s merge into the first",
       Json::array({caption(1, 3.0, "a"), caption(3.00005, 5, "b")}),
       {0, 1, 3.0, 5, 10}},
      {"0.0002 s apart both stay",
       Json::array({caption(1, 3.0, "a"), caption(3.0002, 5, "b")}),
       {0, 1, 3.0, 3.0002, 5, 10}},
      {"a caption past the end is cut there", Json::array({caption(8, 12, "a")}), {0, 8, 10}},
      {"a caption wholly after the end adds no interval",
       Json::array({caption(11, 12, "a")}),
       {0, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(caption_boundaries(timeline_of(10, c.captions)), c.boundaries);
  }
}

TEST(CaptionOverlay, ACaptionStartingJustAfterAKeptBoundaryIsShownFromIt) {
  // 3.00005 merges into 3; tested at the start of [3, 6) the second caption would not yet be
  // active, and would never be shown.
  TempDir dir;
  // Pictures are numbered in the order their states first appear. Here "first" is caption-0 and
  // the blank state, reached at 6 seconds, is caption-2, so number 0 does not stand for the blank
  // picture in general.
  auto list = render_caption_overlay(
      timeline_of(10, Json::array({caption(0, 3, "first"), caption(3.00005, 6, "second")})),
      dir.path());
  ASSERT_TRUE(list);
  EXPECT_EQ(read_file(*list), "ffconcat version 1.0\n"
                              "file 'caption-0.png'\noption framerate 1000\nduration 3.000000\n"
                              "file 'caption-1.png'\noption framerate 1000\nduration 3.000000\n"
                              "file 'caption-2.png'\noption framerate 1000\nduration 4.000000\n"
                              "file 'caption-2.png'\noption framerate 1000\n");
}

// The boundaries are 0, 1, 2, 3, 4, 5, 6 and 10. The caption from 6 to 6 has no length and is not
// shown, but its time still splits the blank stretch after 5 into entries of 1 and 4 seconds:
// neighbouring entries with the same picture are not joined.
TEST(CaptionOverlay, EqualStatesShareOneFrame) {
  TempDir dir;
  Json captions = Json::array({caption(1, 2, "same"), caption(2, 3, "other"), caption(4, 5, "same"),
                               caption(6, 6, "never")});
  // With a different id the caption still reuses caption-1.png, so the id plays no part in telling
  // states apart.
  captions[2]["id"] = "another id";
  auto list = render_caption_overlay(timeline_of(10, captions), dir.path());
  ASSERT_TRUE(list);
  EXPECT_EQ(read_file(*list), "ffconcat version 1.0\n"
                              "file 'caption-0.png'\noption framerate 1000\nduration 1.000000\n"
                              "file 'caption-1.png'\noption framerate 1000\nduration 1.000000\n"
                              "file 'caption-2.png'\noption framerate 1000\nduration 1.000000\n"
                              "file 'caption-0.png'\noption framerate 1000\nduration 1.000000\n"
                              "file 'caption-1.png'\noption framerate 1000\nduration 1.000000\n"
                              "file 'caption-0.png'\noption framerate 1000\nduration 1.000000\n"
                              "file 'caption-0.png'\noption framerate 1000\nduration 4.000000\n"
                              "file 'caption-0.png'\noption framerate 1000\n");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"caption-0.png", "caption-1.png",
                                                            "caption-2.png", "captions.ffconcat"}));
}

// A talk's captions are drawn on several threads; each file still holds the picture of its own
// state, the one that state gives when drawn alone.
TEST(CaptionOverlay, EachPictureOfManyCaptionsShowsItsOwnState) {
  Json captions = Json::array();
  // Caption k is shown from 2k + 1 to 2k + 2, with a blank second before and after it. The blank
  // state comes first and is caption-0, so caption k is in file number k + 1.
  for (int k = 0; k < 24; ++k)
    captions.push_back(caption(2 * k + 1, 2 * k + 2, "Caption number " + std::to_string(k)));
  TempDir dir;
  auto list = render_caption_overlay(timeline_of(50, captions, 320, 180), dir.path());
  ASSERT_TRUE(list);
  const std::string text = read_file(*list);
  // 24 captions, one shared blank picture and the list.
  EXPECT_EQ(names_in(dir.path()).size(), 26u);
  for (int k = 0; k < 24; ++k) {
    SCOPED_TRACE(k);
    const std::string name = "caption-" + std::to_string(k + 1) + ".png";
    // Searches for two neighbouring entries, so that both the duration of the caption and the
    // return to the blank picture are checked.
    EXPECT_NE(text.find("file '" + name +
                        "'\noption framerate 1000\nduration 1.000000\n"
                        "file 'caption-0.png'"),
              std::string::npos);
    // Rendered by itself, the caption is the second state after the blank one, hence
    // caption-1.png. Equal bytes also require that both lists use the same picture size.
    TempDir alone;
    ASSERT_TRUE(render_caption_overlay(
        timeline_of(50, Json::array({captions[static_cast<std::size_t>(k)]}), 320, 180),
        alone.path()));
    EXPECT_EQ(read_file(dir / name), read_file(alone / "caption-1.png"));
  }
}

// Marks stacked on a letter reach far above the band that the lines are estimated to need:
// every picture of the list is then the whole canvas, so that nothing drawn is cut off.
TEST(CaptionOverlay, APictureDrawnAboveTheBandMakesEveryPictureWhole) {
  // One letter with 80 combining marks, which pile up when drawn although they belong to a single
  // line of text.
  std::string stacked = "e";
  for (int k = 0; k < 40; ++k)
    stacked += "\xCC\x81\xCC\x82"; // U+0301 U+0302
  Json captions = Json::array();
  // Half a second of blank precedes each caption, so the blank picture is caption-0 and the
  // stacked text, k = 7, is caption-8. Twelve captions and the blank one make the files 0 to 12.
  for (int k = 0; k < 12; ++k)
    captions.push_back(caption(k + 0.5, k + 1, k == 7 ? stacked : "plain " + std::to_string(k)));
  TempDir dir;
  ASSERT_TRUE(render_caption_overlay(timeline_of(13, captions, 320, 180), dir.path()));
  for (int k = 0; k <= 12; ++k) {
    SCOPED_TRACE(k);
    PngImage image = read_png(dir / ("caption-" + std::to_string(k) + ".png"));
    EXPECT_EQ(image.height, 180u);
  }
  // There is ink in the upper 100 of the 180 rows, so the tall drawing is really there and the
  // full height is not merely padding.
  EXPECT_GT(read_png(dir / "caption-8.png").opaque_pixels(0, 0, 320, 100), 0u);
}

// Each timeline differs from a valid one in a single respect, so the message can be traced to it.
// The huge canvas would need 100000 × 100000 × 4 bytes, about 40 GB, and is refused with a message
// of its own.
TEST(CaptionOverlay, Failures) {
  Json no_clips = timeline_of(10, Json::array({caption(1, 2, "a")}));
  no_clips["clips"] = Json::array();
  Json no_end = timeline_of(10, Json::array({caption(1, 2, "a")}));
  no_end["captions"][0].erase("end");
  Json no_width = timeline_of(10, Json::array({caption(1, 2, "a")}));
  no_width.erase("width");
  Json huge = timeline_of(10, Json::array({caption(1, 2, "a")}), 100000, 100000);
  const std::vector<std::pair<Json, std::string>> cases{
      {no_clips, "字幕时间为空"},
      {no_end, "无效数值 end"},
      {no_width, "无效数值 width"},
      {huge, "字幕画布过大"},
  };
  for (const auto& [timeline, message] : cases) {
    SCOPED_TRACE(message);
    TempDir dir;
    EXPECT_EQ(error_of([&] { render_caption_overlay(timeline, dir / "f"); }), message);
  }
}

// The stop is requested before the call, so even a run of two pictures has to look at the token.
// The stop surfaces as an Error with the shared cancel message, not as an empty result, which
// would mean that there are no captions.
TEST(CaptionOverlay, AStopEndsTheRun) {
  TempDir dir;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(error_of([&] {
              render_caption_overlay(timeline_of(10, Json::array({caption(1, 2, "a")})), dir / "f",
                                     stop.get_token());
            }),
            kCancelledMessage);
}

TEST(CaptionOverlay, CodePointsXmlCannotHoldAreLeftOutOfTheFrame) {
  TempDir plain_dir;
  TempDir odd_dir;
  // The NUL is added as a char because inside a literal it would end the string. The byte groups
  // are U+FFFE and U+FFFF, valid UTF-8 but not allowed in XML 1.0. Dropping the three leaves
  // exactly "Hello 你好", the text of the other rendering.
  const std::string odd = std::string("Hello") + '\0' + " \xEF\xBF\xBE你好\xEF\xBF\xBF";
  ASSERT_TRUE(render_caption_overlay(
      timeline_of(4, Json::array({caption(1, 2, "Hello 你好")}), 320, 180), plain_dir.path()));
  ASSERT_TRUE(render_caption_overlay(timeline_of(4, Json::array({caption(1, 2, odd)}), 320, 180),
                                     odd_dir.path()));
  EXPECT_EQ(read_file(odd_dir / "caption-1.png"), read_file(plain_dir / "caption-1.png"));
}

// A caption picture as the export lays it over a canvas `height` rows high: at the bottom, the
// rows above it transparent.
PngImage on_canvas(PngImage band, std::uint32_t height) {
  // A non-fatal check, since ASSERT cannot be used in a function that returns a value. The early
  // return below then keeps the unsigned subtraction from wrapping around when the picture is too
  // high.
  EXPECT_LE(band.height, height);
  if (band.height >= height)
    return band;
  // Rows are stored from the top, so putting pixels at the front adds rows above the picture: for
  // a band of 178 rows on 1080 that is 902 rows. The pixel count and `height` must change
  // together, or lookups by coordinate would go wrong.
  std::vector<PngPixel> above(std::size_t{height - band.height} * band.width);
  band.pixels.insert(band.pixels.begin(), above.begin(), above.end());
  band.height = height;
  return band;
}

TEST(CaptionOverlay, FramesAreTransparentRgbaWithOpaqueGlyphsInTheBand) {
  TempDir dir;
  auto list = render_caption_overlay(
      timeline_of(10, Json::array({caption(2, 5, "Hello 你好 字幕")})), dir.path());
  ASSERT_TRUE(list);
  for (const char* name : {"caption-0.png", "caption-1.png"}) {
    SCOPED_TRACE(name);
    PngImage image = read_png(dir / name);
    // The canvas's width, and the band at its bottom that the captions are drawn in, laid over
    // the picture alone; every picture of a list the same size.
    EXPECT_EQ(image.width, 1920u);
    // The captions' band is the canvas's last 178 rows, so row 0 of the picture is row 1080 − 178
    // = 902 of the canvas.
    EXPECT_EQ(image.height, 178u);
    EXPECT_EQ(image.bit_depth, 8);
    EXPECT_EQ(image.colour_type, PngColourType::Rgba);
    EXPECT_EQ(image.pixel(0, 0).alpha, 0);
    EXPECT_EQ(image.pixel(1919, image.height - 1).alpha, 0);
  }
  // Padded to the full canvas so that the rows below can be given in canvas coordinates, the ones
  // the baselines are computed in.
  PngImage blank = on_canvas(read_png(dir / "caption-0.png"), 1080);
  EXPECT_EQ(blank.opaque_pixels(0, 0, 1920, 1080), 0u);
  PngImage shown = on_canvas(read_png(dir / "caption-1.png"), 1080);
  // The band: from a line's height above the bottom baseline to a little below it.
  EXPECT_GT(shown.opaque_pixels(0, 1004 - 39, 1920, 1004 + 12), 500u);
  EXPECT_EQ(shown.opaque_pixels(0, 0, 1920, 900), 0u);
  // White glyph fill and the dark outline both appear, as straight colours.
  EXPECT_GT(shown.count_pixels(0, 900, 1920, 1080,
                               [](const PngPixel& p) {
                                 // Requiring full alpha leaves out the partly covered pixels at
                                 // the edges of the glyphs, whose alpha lies in between.
                                 return p.alpha == 255 && p.red > 240 && p.green > 240 &&
                                        p.blue > 240;
                               }),
            100u);
  EXPECT_GT(shown.count_pixels(0, 900, 1920, 1080,
                               [](const PngPixel& p) {
                                 // The outline colour #151515 is 21 in each channel, well below
                                 // the limit of 40.
                                 return p.alpha == 255 && p.red < 40 && p.green < 40 && p.blue < 40;
                               }),
            100u);
}

// The burned-in frame of a long English caption is the frame of its text broken at the space by
// hand: the rasterised lines are the ones the page's player shows.
TEST(CaptionOverlay, ABurnedInEnglishCaptionBreaksAtASpace) {
  const std::string first =
      "Our plan for this new season is simple: we keep it short and practical";
  const std::string second = "for all new viewers";
  // Returns the bytes of the picture, not its path, because the directory goes away when the
  // lambda ends. EXPECT is used since ASSERT would need a function that returns void.
  auto rendered = [](const std::string& text) {
    TempDir dir;
    auto list =
        render_caption_overlay(timeline_of(10, Json::array({caption(2, 5, text)})), dir.path());
    EXPECT_TRUE(list);
    return read_file(dir / "caption-1.png");
  };
  const std::string broken_by_hand = rendered(first + "\n" + second);
  EXPECT_EQ(rendered(first + " " + second), broken_by_hand);
  // Two lines were drawn: ink on the bottom baseline's band and on the band above it.
  TempDir dir;
  ASSERT_TRUE(render_caption_overlay(
      timeline_of(10, Json::array({caption(2, 5, first + " " + second)})), dir.path()));
  PngImage image = on_canvas(read_png(dir / "caption-1.png"), 1080);
  // The rows are taken around the two baselines, 1004.4 and 953.7, rounded down.
  EXPECT_GT(image.opaque_pixels(0, 1004 - 30, 1920, 1004 + 8), 500u);
  EXPECT_GT(image.opaque_pixels(0, 953 - 30, 1920, 953 + 8), 500u);
  // A third line would have its baseline at 903, so the empty rows above 908 show that the text
  // took exactly two lines.
  EXPECT_EQ(image.opaque_pixels(0, 0, 1920, 953 - 45), 0u);
}

// The inked columns of a rendered caption: where the ink starts and ends, and the word gaps
// (blank runs of at least 6 px) between.
struct CaptionInk {
  // Stays at -1 when no column has ink.
  int left = -1;
  int right = -1;
  int gaps = 0;
};

// The caption must start after 0 and end before 10, as the callers' 2 to 5 does, so that the blank
// state comes first and the caption is in caption-1.png.
CaptionInk caption_ink(const Json& shown) {
  TempDir dir;
  auto list = render_caption_overlay(timeline_of(10, Json::array({shown})), dir.path());
  EXPECT_TRUE(list);
  PngImage image = on_canvas(read_png(dir / "caption-1.png"), 1080);
  CaptionInk ink;
  int blank_run = 0;
  for (std::uint32_t x = 0; x < 1920; ++x) {
    // Looks at a strip one column wide over the rows 900 to 1080, which hold the single line of
    // text.
    if (image.opaque_pixels(x, 900, x + 1, 1080) == 0) {
      ++blank_run;
      continue;
    }
    // The margin before the first ink is not counted as a gap because this branch takes that
    // column. The margin on the right is not counted either, since a gap is added when ink follows
    // it. Blank runs under 6 columns are taken for the space between letters.
    if (ink.left < 0)
      ink.left = static_cast<int>(x);
    else if (blank_run >= 6)
      ++ink.gaps;
    ink.right = static_cast<int>(x);
    blank_run = 0;
  }
  return ink;
}

// Highlighting changes colours only: the space beside a highlighted phrase is drawn, and runs of
// spaces are drawn as one, so the words fall where the plain text's do.
TEST(CaptionOverlay, HighlightsKeepTheSpacesOfThePlainText) {
  const CaptionInk plain = caption_ink(caption(2, 5, "KEY words here"));
  // Establishes that the 6-pixel limit really finds the two word gaps of the plain text; the
  // comparisons below depend on it.
  EXPECT_EQ(plain.gaps, 2);
  struct Case {
    std::string name;
    Json shown;
  };
  // In the first three cases the text is cut into runs next to a space, where the space could get
  // lost. The last has no highlight: its outer spaces must not shift the text and its double space
  // must count as one.
  const std::vector<Case> cases{
      {"a phrase before a space", caption(2, 5, "KEY words here", {{"highlights", {"KEY"}}})},
      {"a phrase between spaces", caption(2, 5, "KEY words here", {{"highlights", {"words"}}})},
      {"a phrase after a space", caption(2, 5, "KEY words here", {{"highlights", {"here"}}})},
      {"doubled and outer spaces", caption(2, 5, " KEY  words here ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CaptionInk ink = caption_ink(c.shown);
    // A lost space would remove a gap and also make the centred text narrower, moving both edges
    // inwards. The edges may differ by up to 3 pixels, the number of gaps not at all.
    EXPECT_EQ(ink.gaps, plain.gaps);
    EXPECT_NEAR(ink.left, plain.left, 3);
    EXPECT_NEAR(ink.right, plain.right, 3);
  }
}

} // namespace
} // namespace vantory::testing
