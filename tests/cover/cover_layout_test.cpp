// Laying out cover texts: line breaking by measured width, the first fit, shrinking to fit,
// the vertical place and the frames, anchors and baselines of both texts.
#include "content/cover_fonts.h"
#include "cover/cover_layout.h"
#include "cover/cover_records.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantory::testing {
namespace {

// Checks how a cover's title and subtitle are broken into lines, sized and placed, by calling the
// breaker and the layout and comparing them with geometry recomputed here. Layout inputs start
// from one valid 1080 × 1440 cover with a few members replaced, and pass through validation before
// they are laid out. The wrapping tests call the breaker directly with a font key, size, spacing
// and maximum width. Where no fixed value can be expected, the text is measured again: the chosen
// line or size must fit, and the next larger one must not. The helpers share no state, so the
// tests do not depend on their order.
Cover cover_with(const Json& changes) {
  Json value = Json::parse(R"({"width": 1080, "height": 1440, "title": "好好生活",
      "subtitle": "", "template": "bold", "position": "center", "fontSize": 120,
      "color": "#ffffff", "shade": 0, "zoom": 1, "offsetX": 0, "offsetY": 0})");
  for (const auto& [key, member] : changes.items())
    value[key] = member;
  return validate_cover(value);
}

// Joins whole copies of the text, so a multi-byte character is not split; a count of 0 gives an
// empty string.
std::string repeated(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i)
    out += text;
  return out;
}

// Recomputes the height of the text block for a trial title size L and subtitle size s, taking
// only the typography from the layout. It assumes a cover 1080 wide and no letter spacing, so
// other covers need their own sums.
double block_at(const Cover& cover, double L, double s, const CoverTextLayout& layout) {
  double sw = layout.stroke_width;
  // The stroke grows with the title and takes room on both sides: with a stroke of 0.045 at size
  // 120 the line has 918 − 10.8 = 907.2, which holds seven full-width characters.
  double max = 1080 * 0.85 - 2 * sw * L;
  auto nt = wrap_cover_text(cover.title, layout.font_key, L, 0, max).size();
  std::size_t ns = cover.subtitle.empty()
                       ? 0
                       : wrap_cover_text(cover.subtitle, "sans", s, 0, 1080 * 0.81).size();
  // The gap counts even when there is no subtitle, and it scales with the title size, not the
  // subtitle's.
  return nt * L * layout.line_height + layout.subtitle_style.gap * L + ns * s * 1.35;
}

TEST(cover_layout, WrappingBreaksByCharacterAtLineFeedsAndWidth) {
  using Lines = std::vector<std::string>;
  // The widths below are multiples of the font size because a full-width character is expected to
  // be exactly one em wide.
  double em = 100;
  struct Case {
    const char* name;
    std::string text;
    // Seven characters at 3 em give lines of 3, 3 and 1. At 0.5 em no character fits, yet each
    // line still takes one, since otherwise the breaker could not advance.
    double max_width;
    Lines lines;
  };
  const Case cases[] = {
      {"a final line feed", "ab\n", 1000, {"ab", ""}},
      {"empty", "", 1000, {""}},
      {"two line feeds", "a\n\nb", 1000, {"a", "", "b"}},
      {"carriage return is a character", "a\rb", 1000, {"a\rb"}},
      {"three characters a line", "好好生活好好生", 3 * em, {"好好生", "活好好", "生"}},
      {"exactly the maximum fits", "好好", 2 * em, {"好好"}},
      {"a wide character alone", "好好", 0.5 * em, {"好", "好"}},
      {"each piece on its own", "好好好\n好", 2 * em, {"好好", "好", "好"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wrap_cover_text(c.text, "sans", em, 0, c.max_width), c.lines);
  }
}

TEST(cover_layout, LatinTextBreaksAtTheLastSpaceThatFits) {
  using Lines = std::vector<std::string>;
  const double size = 100;
  // Makes a limit from a phrase's own measured width, so the cases do not depend on the metrics of
  // the font. The extra half pixel keeps rounding from pushing the phrase itself over the limit,
  // and is too little to admit another letter.
  auto width_of = [&](const std::string& text) {
    return measure_text_width(text, "sans", size, 0) + 0.5;
  };
  struct Case {
    const char* name;
    std::string text;
    // Where two lines must both fit, the limit is the larger of their widths. For "剪辑English" it
    // has room for "剪辑Eng", so a break by character would show up as a split word.
    double max_width;
    Lines lines;
  };
  const Case cases[] = {
      {"words",
       "How We Cut Editing Time in Half",
       width_of("How We Cut Editing"),
       {"How We Cut Editing", "Time in Half"}},
      {"a hyphenated word stays whole",
       "Secrets of Same-Day",
       std::max(width_of("Secrets of"), width_of("Same-Day")),
       {"Secrets of", "Same-Day"}},
      {"a run of spaces goes with the break",
       "Cut   Editing",
       width_of("Editing"),
       {"Cut", "Editing"}},
      {"a word longer than the line breaks by character",
       "A Supercalifrag",
       width_of("Supercal"),
       {"A", "Supercal", "ifrag"}},
      {"a Latin word after Chinese moves down whole",
       "剪辑English",
       std::max(width_of("剪辑Eng"), width_of("English")),
       {"剪辑", "English"}},
      {"spaces typed at the ends stay", " Cut ", 1000 * size, {" Cut "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wrap_cover_text(c.text, "sans", size, 0, c.max_width), c.lines);
  }
}

// Where a line may end, as the breaker decides: after a space, beside a CJK character.
bool breakable(std::int32_t before, std::int32_t after) {
  // A hyphen or an ampersand gives no place to break, and the place after a run of spaces counts,
  // not the one before it.
  return before == ' ' || is_unspaced_script(before) || is_unspaced_script(after);
}

// Walks through the source text alongside the returned lines. Each line must be an exact slice of
// the text, must fit, and must not have had room for the next unbreakable piece, so the test holds
// for each font and spacing without listing expected lines.
TEST(cover_layout, EveryBreakIsAtTheLastPlaceWhereTheLineStillFits) {
  // Mixes spaced words, Chinese, punctuation and a symbol; the long last word is there to reach
  // the fallback of breaking inside a word.
  const std::string text = "Weekend 好好生活, slow mornings & 一杯咖啡 ☕ with friends and "
                           "extraordinarilylongwordsthatcannotfit";
  for (const char* key : {"sans", "bobo", "wenkai", "serif"}) {
    for (double spacing : {-0.2, 0.0, 0.35}) {
      SCOPED_TRACE(std::string(key) + " " + std::to_string(spacing));
      const double size = 61.5;
      const double max_width = 333.3;
      const std::vector<std::string> lines = wrap_cover_text(text, key, size, spacing, max_width);
      ASSERT_GT(lines.size(), 2u);
      std::size_t pos = 0;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        ASSERT_FALSE(line.empty());
        // The spaces at a break belong to neither line, so no line may start or end with one.
        EXPECT_NE(line.front(), ' ') << line;
        EXPECT_NE(line.back(), ' ') << line;
        ASSERT_EQ(text.compare(pos, line.size(), line), 0) << line;
        // A single character may be wider than the limit, because a line has to hold at least one.
        if (utf8_length(line) > 1) {
          EXPECT_LE(measure_text_width(line, key, size, spacing), max_width) << line;
        }
        pos += line.size();
        if (i + 1 == lines.size())
          break;
        // The spaces of the break, then what would have had to fit on this line: the next line
        // up to its first place to break.
        std::string carried;
        // Reading at pos equal to the size is defined for a std::string and gives a null
        // character, so the loop ends there by itself.
        while (text[pos] == ' ')
          carried += text[pos++];
        std::size_t end = pos;
        std::int32_t previous = next_code_point(text, end);
        // Extends the piece until a place to break. For "slow mornings" it stops at "slow " with
        // its space, since the break lies after the space and before the "m".
        while (end < text.size()) {
          std::size_t at = end;
          std::int32_t next = next_code_point(text, at);
          if (breakable(previous, next))
            break;
          previous = next;
          end = at;
        }
        EXPECT_GT(
            measure_text_width(line + carried + text.substr(pos, end - pos), key, size, spacing),
            max_width)
            << line << " | " << text.substr(pos, end - pos);
      }
      // Together with the slice check above, this shows that no text was dropped at the end.
      EXPECT_EQ(pos, text.size());
    }
  }
}

// Checks the result from both sides: the block fits into 1008, which is 0.7 × 1440, and one step
// earlier it did not. Sixty characters at size 120 make nine lines of 141.6, or 1274.4 before the
// gap, so that title has to shrink.
TEST(cover_layout, TheTitleShrinksOnlyWhileTheBlockExceedsItsShare) {
  struct Case {
    const char* name;
    Json changes;
  };
  const Case cases[] = {
      {"short title", {}},
      {"long title", {{"title", repeated("好", 60)}}},
      {"long title and subtitle",
       {{"title", repeated("好", 40)}, {"subtitle", repeated("活", 100)}}},
      {"left-aligned", {{"title", repeated("生", 50)}, {"template", "minimal"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cover cover = cover_with(c.changes);
    CoverTextLayout layout = layout_cover_text(cover);
    double L = layout.title_size;
    double s = layout.subtitle_size;
    EXPECT_LE(block_at(cover, L, s, layout), 1008);
    if (L < 120) {
      // The title shrinks in steps of one, so L + 1 is the size tried before. The subtitle shrinks
      // in the same proportion but stops at 16.
      double s_before = std::max(layout.subtitle_style.font_size * (L + 1) / 120, 16.0);
      if (L + 1 == 120)
        s_before = layout.subtitle_style.font_size;
      EXPECT_GT(block_at(cover, L + 1, s_before, layout), 1008);
    }
  }
  // A block that cannot fit stops the loop at 24 from a whole size, and just above 23 from the
  // fractional size a first fit leaves (here 360 × 239.6 / 360).
  const Json small = {
      {"subtitle", repeated("活", 120)}, {"fontSize", 360}, {"width", 320}, {"height", 320}};
  Cover one_line = cover_with(small);
  one_line.title = repeated("好", 120);
  EXPECT_EQ(layout_cover_text(one_line).title_size, 24);
  Cover six_lines = cover_with(small);
  six_lines.title = repeated("好\n", 5) + "好";
  // The width for the first fit is 320 × 0.85 − 2 × 0.045 × 360 = 239.6. Steps of one lead to
  // 24.6, which is still above 24, so one more step is taken.
  EXPECT_NEAR(layout_cover_text(six_lines).title_size, 23.6, 1e-9);
}

TEST(cover_layout, AMultiLineTitleFirstFitsItsWidestPiece) {
  // Ten times the available width: the first fit stops at 0.2 × F, and the shrink loop leaves a
  // size of 24 or less alone.
  Cover wide = cover_with({{"title", repeated("好", 100) + "\n好"}, {"template", "minimal"}});
  double available = 1080 * 0.85;
  double widest = measure_text_width(repeated("好", 100), "sans", 120, 0);
  ASSERT_GT(widest, 10 * available);
  EXPECT_DOUBLE_EQ(layout_cover_text(wide).title_size, 24);

  // A piece a little too wide is fitted exactly to the available width.
  Cover near = cover_with({{"title", repeated("好", 9) + "\n好"}, {"template", "minimal"}});
  CoverTextLayout layout = layout_cover_text(near);
  // Nine characters are 1080 wide at size 120, so the size becomes 120 × 918 / 1080 = 102.
  EXPECT_NEAR(layout.title_size, 120 * available / (9 * 120), 1e-9);
  // At that size the piece is exactly as wide as the line, and rounding must not make the wrapping
  // split it again.
  EXPECT_EQ(layout.title_lines, (std::vector<std::string>{repeated("好", 9), "好"}));
}

TEST(cover_layout, ATextFrameFixesTheSize) {
  const Json frame = {{"x", 0}, {"y", 0}, {"width", 900}, {"align", "right"}};
  Json style = Json::parse(R"({"fontFamily": "sans", "fontSize": 40, "color": "#ffffff",
      "rotation": 0, "paper": false, "gap": 0.3, "x": 0, "y": 0})");
  Json framed_style = style;
  framed_style["frame"] = frame;
  const std::string title = repeated("好", 120);
  // A frame on either text is enough to keep the title's size, even though the subtitle itself is
  // empty here.
  for (const Json& changes : {Json{{"textFrame", frame}, {"title", title}},
                              Json{{"subtitleStyle", framed_style}, {"title", title}}}) {
    SCOPED_TRACE(changes.dump().substr(0, 60));
    CoverTextLayout layout = layout_cover_text(cover_with(changes));
    EXPECT_EQ(layout.title_size, 120);
    // Seven characters a line make 18 lines of 141.6, about 2549, so the block is allowed to run
    // past the canvas.
    EXPECT_GT(layout.block_height, 1440);
  }
  CoverTextLayout framed = layout_cover_text(cover_with({{"textFrame", frame}}));
  EXPECT_EQ(framed.title_anchor.anchor, "end");
  // Right-aligned text is anchored at the frame's right edge, x + width = 0 + 900.
  EXPECT_EQ(framed.title_anchor.x, 900);
  EXPECT_EQ(framed.title_baselines, (std::vector<double>{0.88 * 120}));
}

TEST(cover_layout, TheBlockIsPlacedAndItsTextsAnchored) {
  // "bottom" with a 200-pixel block on a 1440-pixel canvas: the top is 0.9 × 1440 − 200.
  Json style = Json::parse(R"({"fontFamily": "sans", "fontSize": 40, "color": "#ffffff",
      "rotation": 0, "paper": false, "gap": 0, "x": 0, "y": 0})");
  // One line of 100 × 2 gives the 200-pixel block only because the style sets the gap to 0; the
  // gap would otherwise add to the height even without a subtitle.
  Cover bottom = cover_with({{"title", "好"},
                             {"position", "bottom"},
                             {"fontSize", 100},
                             {"lineHeight", 2},
                             {"subtitleStyle", style}});
  CoverTextLayout placed = layout_cover_text(bottom);
  EXPECT_DOUBLE_EQ(placed.block_height, 200);
  EXPECT_DOUBLE_EQ(placed.top, 1096);

  // Centred templates centre on W/2 + textX × W; the others start at the margin.
  Cover bold = cover_with({{"textX", 0.1}, {"subtitle", "副标题"}});
  CoverTextLayout centred = layout_cover_text(bold);
  EXPECT_EQ(centred.title_anchor.anchor, "middle");
  EXPECT_DOUBLE_EQ(centred.title_anchor.x, 540 + 108);
  // textX moves the title alone, so the subtitle stays at the middle of the canvas.
  EXPECT_DOUBLE_EQ(centred.subtitle_anchor.x, 540);
  EXPECT_DOUBLE_EQ(centred.title_frame.width, centred.title_widest);
  Cover minimal = cover_with({{"textX", 0.1}, {"template", "minimal"}});
  CoverTextLayout left = layout_cover_text(minimal);
  EXPECT_EQ(left.title_anchor.anchor, "start");
  // The margin is half of what the 0.85 text width leaves: 1080 × 0.075 = 81.
  EXPECT_DOUBLE_EQ(left.title_anchor.x, 81 + 108);

  // A block taller than the canvas without a stroke starts at 0.
  Cover tall =
      cover_with({{"title", "好\n好\n好\n好\n好\n好"},
                  {"template", "minimal"},
                  {"fontSize", 360},
                  {"height", 320},
                  {"width", 2560},
                  {"textFrame", {{"x", 0}, {"y", 0}, {"width", 2000}, {"align", "left"}}}});
  // The text frame keeps the size at 360, so six lines take about 2549 on a canvas 320 high and
  // the top is held at 0 instead of going negative.
  CoverTextLayout over = layout_cover_text(tall);
  EXPECT_GT(over.block_height, 320);
  EXPECT_EQ(over.top, 0);

  // Baselines and rotation centres follow the frames.
  Cover two = cover_with({{"title", "好\n好"}, {"subtitle", "副"}, {"template", "minimal"}});
  CoverTextLayout lines = layout_cover_text(two);
  double L = lines.title_size;
  ASSERT_EQ(lines.title_baselines.size(), 2u);
  EXPECT_DOUBLE_EQ(lines.title_baselines[1] - lines.title_baselines[0], L * 1.18);
  EXPECT_DOUBLE_EQ(lines.title_baselines[0], lines.top + 0.88 * L);
  // The subtitle begins below both title lines and a gap of 0.3 times the final title size.
  EXPECT_DOUBLE_EQ(lines.subtitle_frame.y, lines.top + 2 * L * 1.18 + 0.3 * L);
  EXPECT_DOUBLE_EQ(lines.title_centre.y, lines.top + lines.title_lines_height * 0.5);
}

TEST(cover_layout, TheDefaultSubtitleSizeFollowsTheTitle) {
  // The expected sizes agree with 0.38 of the title size, rounded, and no less than 16: 360 gives
  // 136.8 and so 137, while 40 gives 15.2 and so 16.
  const std::pair<int, std::uint32_t> cases[] = {{40, 16}, {100, 38}, {24, 16}, {360, 137}};
  for (const auto& [font_size, subtitle] : cases) {
    SCOPED_TRACE(font_size);
    CoverTextLayout layout = layout_cover_text(cover_with({{"fontSize", font_size}}));
    EXPECT_EQ(layout.subtitle_style.font_size, subtitle);
    EXPECT_EQ(layout.subtitle_size, subtitle);
    EXPECT_TRUE(layout.subtitle_lines.empty());
    // With no subtitle lines the widest width is 1, not 0.
    EXPECT_EQ(layout.subtitle_widest, 1);
  }
}

TEST(cover_layout, TemplatesSettleTheTypography) {
  struct Case {
    const char* name;
    const char* font;
    double line_height;
    double stroke;
    double depth;
  };
  const Case cases[] = {
      {"editorial", "serif", 1.18, 0, 0},    {"handwritten", "wenkai", 1.18, 0, 0},
      {"cream", "sans", 1.04, 0.095, 0.045}, {"bold", "sans", 1.18, 0.045, 0},
      {"neon", "sans", 1.18, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoverTextLayout layout = layout_cover_text(cover_with({{"template", c.name}}));
    EXPECT_EQ(layout.font_key, c.font);
    EXPECT_EQ(layout.line_height, c.line_height);
    EXPECT_EQ(layout.stroke_width, c.stroke);
    EXPECT_EQ(layout.shadow_depth, c.depth);
    // The stroke colour has its default even in templates whose stroke width is 0.
    EXPECT_EQ(layout.stroke_color, "#111111");
  }
}

TEST(cover_layout, AnchorsFollowTheAlign) {
  const std::tuple<const char*, const char*, double> cases[] = {{"center", "middle", 150},
                                                                {"right", "end", 250},
                                                                {"left", "start", 50},
                                                                {"justify", "start", 50}};
  for (const auto& [align, anchor, x] : cases) {
    SCOPED_TRACE(align);
    // The anchor function is called without validation, so "justify", which a cover may not
    // contain, shows that an unknown alignment falls back to the left edge.
    TextAnchor found = frame_text_anchor({50, 0, 200, align});
    EXPECT_EQ(found.anchor, anchor);
    EXPECT_EQ(found.x, x);
  }
}

} // namespace
} // namespace vantory::testing
