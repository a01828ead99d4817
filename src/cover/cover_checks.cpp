// The checks of a cover that has been read: sizes, texts, names, colours and ranges, each failing
// with its own fixed message, the first failure alone reported.
#include "cover/cover_records.h"

#include "support/args.h"
#include "support/error.h"
#include "support/text.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantory {

namespace {

// The layout chooses its default font, stroke, line height and centring by comparing these same
// texts. A name added only here passes the check and gets the fallbacks, as "minimal" and "band"
// do: sans, no stroke, line height 1.18, left-aligned.
constexpr std::array<std::string_view, 8> kTemplates = {
    "bold", "minimal", "band", "cream", "handwritten", "neon", "editorial", "retro"};
constexpr std::array<std::string_view, 3> kPositions = {"top", "center", "bottom"};
constexpr std::array<std::string_view, 4> kFontKeys = {"sans", "bobo", "wenkai", "serif"};
constexpr std::array<std::string_view, 3> kAligns = {"left", "center", "right"};
constexpr std::array<std::string_view, 2> kDecorationKinds = {"sun", "underline"};

// The messages below spell out 120, 6 and 8 as fixed text, so a changed limit needs its message
// changed too.
constexpr std::size_t kMaxTextLength = 120;
constexpr std::size_t kMaxLineBreaks = 5;
constexpr std::size_t kMaxDecorations = 8;
constexpr std::size_t kMaxDecorationIdBytes = 80;

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

bool within(double value, double min, double max) {
  // Both bounds are inclusive; NaN and the infinities fail whatever the bounds are.
  return std::isfinite(value) && value >= min && value <= max;
}

void require(bool holds, const char* message) {
  if (!holds)
    throw Error(message);
}

// An absent value passes, because the layout then puts its own default in its place.
void check_optional_range(const std::optional<double>& value, double min, double max,
                          std::string_view label) {
  if (value)
    check_range(*value, min, max, label);
}

void check_subtitle_style(const SubtitleStyle& style, std::uint32_t width, std::uint32_t height) {
  check_font_family(style.font_family);
  check_hex_color(style.color);
  // 16 is also the floor the layout keeps when it shrinks a subtitle along with its title.
  require(style.font_size >= 16 && style.font_size <= 360, "副标题字号无效");
  check_range(style.rotation, -180, 180, "副标题旋转");
  // The gap is a multiple of the title size, not of the subtitle's: 0.3 under a title of size 100
  // leaves 30.
  check_range(style.gap, 0, 1.5, "副标题间距");
  check_range(style.x, -0.4, 0.4, "副标题位置");
  check_range(style.y, -0.4, 0.4, "副标题位置");
  check_text_frame_and_shadow(style.frame, style.fill_opacity, style.shadow, width, height);
  check_optional_range(style.letter_spacing, -0.2, 1, "字距");
  check_optional_range(style.line_height, 0.5, 4, "行高");
  check_optional_range(style.stroke_width, 0, 0.25, "描边宽度");
  if (style.stroke_color)
    check_hex_color(*style.stroke_color);
}

void check_decorations(const std::vector<Decoration>& decorations) {
  // Checked before the loop, so the search for repeated ids stays small: 8 decorations need at
  // most 28 comparisons.
  require(decorations.size() <= kMaxDecorations, "最多添加 8 个装饰");
  for (std::size_t index = 0; index < decorations.size(); ++index) {
    const Decoration& decoration = decorations[index];
    // Looks only at earlier entries, so a decoration is never compared with itself, and of two
    // equal ids the later one fails.
    bool seen = std::any_of(decorations.begin(), decorations.begin() + index,
                            [&](const Decoration& earlier) { return earlier.id == decoration.id; });
    require(!decoration.id.empty() && decoration.id.size() <= kMaxDecorationIdBytes && !seen,
            "装饰 ID 无效或重复");
    require(is_one_of(decoration.kind, kDecorationKinds), "装饰素材无效");
    check_range(decoration.x, 0, 1, "装饰位置");
    check_range(decoration.y, 0, 1, "装饰位置");
    check_range(decoration.width, 0.04, 0.9, "装饰大小");
    check_range(decoration.rotation, -180, 180, "装饰旋转");
  }
}

bool text_fits(const std::string& text) {
  return utf8_length(text) <= kMaxTextLength;
}

// Counts line feeds only, so 5 of them give 6 lines; lines that the layout adds by wrapping are
// not limited here.
bool lines_fit(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) <= kMaxLineBreaks;
}

// The shift is a share of the cover's side: 0.4 on a cover 1000 wide moves the text by 400. An
// absent shift passes.
bool text_shift_fits(const std::optional<double>& shift) {
  return !shift || (std::isfinite(*shift) && std::abs(*shift) <= 0.4);
}

} // namespace

bool is_hex_color(std::string_view text) {
  // The length test comes first, so an empty text never reaches text[0]. Short forms such as
  // "#fff" fail, as do eight digits with an alpha.
  return text.size() == 7 && text[0] == '#' &&
         std::all_of(text.begin() + 1, text.end(), [](char c) { return hex_digit_value(c) >= 0; });
}

void check_hex_color(std::string_view text) {
  require(is_hex_color(text), "文字颜色无效");
}

void check_font_family(std::string_view key) {
  require(is_one_of(key, kFontKeys), "花字字体无效");
}

void check_range(double value, double min, double max, std::string_view label) {
  if (!within(value, min, max))
    throw Error(std::string(label) + "超出范围");
}

void check_text_frame_and_shadow(const std::optional<TextFrame>& frame,
                                 std::optional<double> fill_opacity,
                                 const std::optional<Shadow>& shadow, std::uint32_t cover_width,
                                 std::uint32_t cover_height) {
  // Widened to double before the minus sign below: negating the unsigned 1000 would wrap around to
  // 4294966296. As a double it lets x run from -1000 to 2000, so a frame may start outside the
  // picture.
  double width = cover_width;
  double height = cover_height;
  if (frame) {
    check_range(frame->x, -width, 2 * width, "文字 X");
    check_range(frame->y, -height, 2 * height, "文字 Y");
    check_range(frame->width, 16, 2 * width, "文字宽度");
    require(is_one_of(frame->align, kAligns), "文字对齐无效");
  }
  check_optional_range(fill_opacity, 0, 1, "填充不透明度");
  if (shadow) {
    check_hex_color(shadow->color);
    check_range(shadow->opacity, 0, 1, "阴影不透明度");
    check_range(shadow->x, -256, 256, "阴影 X");
    check_range(shadow->y, -256, 256, "阴影 Y");
    check_range(shadow->blur, 0, 128, "阴影模糊");
  }
}

// Takes the cover's width and height as they are, since the frame ranges depend on them;
// check_cover calls it last, once both sides have passed.
void validate_cover_typography(const Cover& cover) {
  if (cover.font_family)
    check_font_family(*cover.font_family);
  // Spacing is a share of the font size, added once per gap between characters: -0.2 at size 100
  // pulls neighbours 20 closer.
  check_optional_range(cover.letter_spacing, -0.2, 1, "字距");
  check_optional_range(cover.line_height, 0.5, 4, "行高");
  check_optional_range(cover.rotation, -180, 180, "文字旋转");
  // The stroke is a share of the font size too. The layout takes it off the line width on both
  // sides, so 0.25 at size 100 costs 50.
  check_optional_range(cover.stroke_width, 0, 0.25, "描边宽度");
  check_optional_range(cover.shadow_depth, 0, 0.15, "投影深度");
  check_text_frame_and_shadow(cover.text_frame, cover.fill_opacity, cover.shadow, cover.width,
                              cover.height);
  if (cover.subtitle_style)
    check_subtitle_style(*cover.subtitle_style, cover.width, cover.height);
  if (cover.decorations)
    check_decorations(*cover.decorations);
}

void check_cover(const Cover& cover) {
  auto side_fits = [](std::uint32_t side) { return side >= 320 && side <= 2560; };
  require(side_fits(cover.width) && side_fits(cover.height), "封面尺寸需为 320–2560");
  require(text_fits(cover.title) && text_fits(cover.subtitle), "封面文字最多 120 字");
  require(lines_fit(cover.title) && lines_fit(cover.subtitle), "封面文字最多手动分成 6 行");
  require(is_one_of(cover.template_name, kTemplates), "封面模板无效");
  require(is_one_of(cover.position, kPositions), "标题位置无效");
  // 24 is also the size at which the layout stops shrinking a title that is too tall.
  require(cover.font_size >= 24 && cover.font_size <= 360, "标题字号无效");
  // Calls is_hex_color rather than check_hex_color so that the title and its stroke each get their
  // own message.
  require(is_hex_color(cover.color), "标题颜色无效");
  require(!cover.stroke_color || is_hex_color(*cover.stroke_color), "描边颜色无效");
  require(text_shift_fits(cover.text_x) && text_shift_fits(cover.text_y), "文字位置超出范围");
  require(within(cover.shade, 0, 0.85) && within(cover.zoom, 1, 3) &&
              within(cover.offset_x, -1, 1) && within(cover.offset_y, -1, 1),
          "封面画面参数超出范围");
  validate_cover_typography(cover);
}

Cover validate_cover(const Json& value) {
  Cover cover;
  // Only the reading is inside the try, so the messages of check_cover reach the caller without
  // the added context.
  try {
    cover = deserialize_cover(value);
  } catch (...) {
    json_error_with_context("封面参数无效");
  }
  check_cover(cover);
  return cover;
}

} // namespace vantory
