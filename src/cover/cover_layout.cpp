#include "cover/cover_layout.h"

#include "content/cover_fonts.h"
#include "support/text.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vantory {

namespace {

constexpr double kMinimumShrinkSize = 24;
constexpr double kFirstFitFloor = 0.2;
constexpr double kBlockShare = 0.7;
constexpr std::string_view kDefaultStrokeColor = "#111111";

bool is_centred(std::string_view template_name) {
  return template_name == "bold" || template_name == "cream" || template_name == "neon" ||
         template_name == "retro";
}

std::string_view default_font_key(std::string_view template_name) {
  if (template_name == "editorial")
    return "serif";
  if (template_name == "handwritten")
    return "wenkai";
  return "sans";
}

double default_stroke_width(std::string_view template_name) {
  if (template_name == "cream")
    return 0.095;
  if (template_name == "bold")
    return 0.045;
  return 0;
}

SubtitleStyle default_subtitle_style(std::uint32_t font_size) {
  SubtitleStyle style;
  style.font_family = "sans";
  style.font_size = static_cast<std::uint32_t>(std::max(std::round(0.38 * font_size), 16.0));
  style.color = "#ffffff";
  style.gap = 0.3;
  return style;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The largest width of `lines`, starting from `floor`; widths that are not numbers are ignored.
template <typename Lines>
double widest(const Lines& lines, std::string_view font_key, double size, double spacing,
              double floor) {
  double largest = floor;
  for (const auto& line : lines) {
    double width = measure_text_width(line, font_key, size, spacing);
    if (!std::isnan(width))
      largest = std::max(largest, width);
  }
  return largest;
}

std::vector<double> baselines(double frame_y, double size, double line_height, std::size_t count,
                              double ascent_share) {
  std::vector<double> ys;
  ys.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    ys.push_back(frame_y + ascent_share * size + static_cast<double>(i) * size * line_height);
  return ys;
}

// One character of a piece being broken: where its bytes start, and its advance in em.
struct PieceCharacter {
  std::size_t start = 0;
  std::int32_t code_point = 0;
  double advance = 0;
};

bool is_break_space(std::int32_t code_point) {
  return code_point == ' ';
}

// A line may end after a space, or before or after a character of a script without spaces.
bool may_break_between(const PieceCharacter& before, const PieceCharacter& after) {
  return is_break_space(before.code_point) || is_unspaced_script(before.code_point) ||
         is_unspaced_script(after.code_point);
}

// Calls `on_line` with each line of `piece` (a text without line feeds) broken as
// `wrap_cover_text` says. The width of the line so far followed by a character is what
// `measure_text_width` would give for that whole text: the advances summed in the same order and
// the spacing added once per gap. Keeping the running sum gives the same numbers without
// measuring the line again for every character.
template <typename OnLine>
void break_piece(std::string_view piece, std::string_view font_key, double size,
                 double letter_spacing, double max_width, OnLine on_line) {
  std::vector<PieceCharacter> characters;
  for (std::size_t pos = 0; pos < piece.size();) {
    std::size_t start = pos;
    std::int32_t code_point = next_code_point(piece, pos);
    characters.push_back({start, code_point, cover_glyph_advance(font_key, code_point)});
  }
  const std::size_t n = characters.size();
  auto byte_at = [&](std::size_t index) {
    return index < n ? characters[index].start : piece.size();
  };
  // The current line is characters [begin, i); `advances` is the sum of their advances.
  std::size_t begin = 0;
  double advances = 0;
  bool wrapped = false;
  auto too_wide_with = [&](std::size_t i) {
    double count = static_cast<double>(i - begin);
    return size * ((advances + characters[i].advance) + letter_spacing * count) > max_width;
  };
  // A line ended by a break shows none of the spaces it ends with.
  auto end_line = [&](std::size_t end) {
    std::size_t last = end;
    while (last > begin && is_break_space(characters[last - 1].code_point))
      --last;
    on_line(piece.substr(byte_at(begin), byte_at(last) - byte_at(begin)));
  };
  for (std::size_t i = 0; i < n; ++i) {
    const PieceCharacter& character = characters[i];
    // The spaces that a break leaves at the start of the next line are dropped with the break.
    if (wrapped && begin == i && is_break_space(character.code_point)) {
      begin = i + 1;
      continue;
    }
    if (i > begin && too_wide_with(i)) {
      if (is_break_space(character.code_point)) {
        end_line(i);
        begin = i + 1;
        advances = 0;
        wrapped = true;
        continue;
      }
      // The line ends at its last place to break that has text before it; a line without one
      // is a word longer than the line, which breaks before this character.
      std::size_t cut = i;
      if (!may_break_between(characters[i - 1], character)) {
        bool text_before = false;
        for (std::size_t k = begin + 1; k < i; ++k) {
          text_before = text_before || !is_break_space(characters[k - 1].code_point);
          if (text_before && may_break_between(characters[k - 1], characters[k]))
            cut = k;
        }
      }
      end_line(cut);
      begin = cut;
      while (begin < i && is_break_space(characters[begin].code_point))
        ++begin;
      wrapped = true;
      advances = 0;
      for (std::size_t k = begin; k < i; ++k)
        advances += characters[k].advance;
      // The start of a word carried down may still leave no room for this character: the word
      // is longer than a line.
      if (i > begin && too_wide_with(i)) {
        end_line(i);
        begin = i;
        advances = 0;
      }
    }
    advances += character.advance;
  }
  on_line(piece.substr(byte_at(begin)));
}

// Calls `on_line` with each line of `text`: the pieces between line feeds, each broken on its own.
template <typename OnLine>
void break_lines(std::string_view text, std::string_view font_key, double size,
                 double letter_spacing, double max_width, OnLine on_line) {
  for (std::string_view piece : split_lines(text))
    break_piece(piece, font_key, size, letter_spacing, max_width, on_line);
}

// The number of lines `wrap_cover_text` would give, without making them.
std::size_t count_lines(std::string_view text, std::string_view font_key, double size,
                        double letter_spacing, double max_width) {
  std::size_t count = 0;
  break_lines(text, font_key, size, letter_spacing, max_width, [&](std::string_view) { ++count; });
  return count;
}

} // namespace

std::vector<std::string> wrap_cover_text(std::string_view text, std::string_view font_key,
                                         double size, double letter_spacing, double max_width) {
  std::vector<std::string> lines;
  break_lines(text, font_key, size, letter_spacing, max_width,
              [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

TextAnchor frame_text_anchor(const TextFrame& frame) {
  if (frame.align == "center")
    return {"middle", frame.x + frame.width * 0.5};
  if (frame.align == "right")
    return {"end", frame.x + frame.width};
  return {"start", frame.x};
}

CoverTextLayout layout_cover_text(const Cover& cover) {
  const double W = cover.width;
  const double H = cover.height;
  const double margin = 0.075 * W;
  const double content_width = W - 2 * margin;
  const std::string_view name = cover.template_name;

  CoverTextLayout layout;
  layout.font_key = cover.font_family.value_or(std::string(default_font_key(name)));
  layout.letter_spacing = cover.letter_spacing.value_or(0);
  layout.line_height = cover.line_height.value_or(name == "cream" ? 1.04 : 1.18);
  layout.stroke_width = cover.stroke_width.value_or(default_stroke_width(name));
  layout.shadow_depth = cover.shadow_depth.value_or(name == "cream" ? 0.045 : 0);
  layout.text_x = cover.text_x.value_or(0);
  layout.text_y = cover.text_y.value_or(0);
  layout.rotation = cover.rotation.value_or(0);
  layout.fill_opacity = cover.fill_opacity.value_or(1);
  layout.stroke_color = cover.stroke_color.value_or(std::string(kDefaultStrokeColor));

  const SubtitleStyle& style = layout.subtitle_style =
      cover.subtitle_style.value_or(default_subtitle_style(cover.font_size));
  layout.subtitle_letter_spacing = style.letter_spacing.value_or(0);
  layout.subtitle_line_height = style.line_height.value_or(1.35);
  layout.subtitle_stroke_width = style.stroke_width.value_or(0);
  layout.subtitle_fill_opacity = style.fill_opacity.value_or(1);
  layout.subtitle_stroke_color = style.stroke_color.value_or(std::string(kDefaultStrokeColor));

  const double F = cover.font_size;
  const double ls = layout.letter_spacing;
  const double lh = layout.line_height;
  const double sw = layout.stroke_width;
  const double sls = layout.subtitle_letter_spacing;
  const double slh = layout.subtitle_line_height;
  const bool fixed = cover.text_frame.has_value() || style.frame.has_value();
  double L = F;
  double s = style.font_size;

  if (!fixed && cover.title.find('\n') != std::string::npos) {
    double largest = widest(split_lines(cover.title), layout.font_key, L, ls, 0);
    double available = content_width - 2 * sw * L;
    if (largest > available)
      L *= std::max(available / largest, kFirstFitFloor);
  }

  auto title_max = [&] {
    return std::max(cover.text_frame ? cover.text_frame->width : content_width - 2 * sw * L, 1.0);
  };
  const double subtitle_max =
      std::max(style.frame ? style.frame->width : content_width - 0.04 * W, 1.0);
  // The shrink loop needs only the numbers of lines; the lines themselves are made once, at the
  // final sizes.
  const bool has_subtitle = !cover.subtitle.empty();
  std::size_t nt = count_lines(cover.title, layout.font_key, L, ls, title_max());
  std::size_t ns =
      has_subtitle ? count_lines(cover.subtitle, style.font_family, s, sls, subtitle_max) : 0;
  auto block = [&] {
    return static_cast<double>(nt) * L * lh + style.gap * L + static_cast<double>(ns) * s * slh;
  };
  if (!fixed) {
    while (L > kMinimumShrinkSize && block() > kBlockShare * H) {
      L -= 1;
      s = std::max(style.font_size * L / F, 16.0);
      nt = count_lines(cover.title, layout.font_key, L, ls, title_max());
      if (has_subtitle)
        ns = count_lines(cover.subtitle, style.font_family, s, sls, subtitle_max);
    }
  }
  layout.title_lines = wrap_cover_text(cover.title, layout.font_key, L, ls, title_max());
  if (has_subtitle)
    layout.subtitle_lines =
        wrap_cover_text(cover.subtitle, style.font_family, s, sls, subtitle_max);
  layout.title_size = L;
  layout.subtitle_size = s;

  layout.title_lines_height = static_cast<double>(layout.title_lines.size()) * L * lh;
  layout.subtitle_lines_height = static_cast<double>(layout.subtitle_lines.size()) * s * slh;
  layout.block_height = layout.title_lines_height;
  if (!layout.subtitle_lines.empty())
    layout.block_height += style.gap * L + layout.subtitle_lines_height;
  const double B = layout.block_height;

  double preferred = cover.position == "top"      ? 0.08 * H
                     : cover.position == "center" ? (H - B) * 0.5
                                                  : 0.9 * H - B;
  const double pad = L * sw;
  layout.top = std::clamp(preferred, pad, std::max(H - B - pad, pad));

  layout.title_widest = widest(layout.title_lines, layout.font_key, L, ls, 1);
  layout.subtitle_widest = widest(layout.subtitle_lines, style.font_family, s, sls, 1);

  const bool centred = is_centred(name);
  const std::string align = centred ? "center" : "left";
  if (cover.text_frame) {
    layout.title_frame = *cover.text_frame;
  } else {
    double x = centred ? W * 0.5 - layout.title_widest * 0.5 : margin;
    layout.title_frame = {x + layout.text_x * W, layout.top + layout.text_y * H,
                          layout.title_widest, align};
  }
  if (style.frame) {
    layout.subtitle_frame = *style.frame;
  } else {
    double x = centred ? W * 0.5 - layout.subtitle_widest * 0.5 : margin;
    layout.subtitle_frame = {x + style.x * W,
                             layout.top + layout.title_lines_height + style.gap * L + style.y * H,
                             layout.subtitle_widest, align};
  }

  layout.title_anchor = frame_text_anchor(layout.title_frame);
  layout.subtitle_anchor = frame_text_anchor(layout.subtitle_frame);
  layout.title_baselines = baselines(layout.title_frame.y, L, lh, layout.title_lines.size(), 0.88);
  layout.subtitle_baselines =
      baselines(layout.subtitle_frame.y, s, slh, layout.subtitle_lines.size(), 0.9);
  layout.title_centre = {layout.title_frame.x + layout.title_frame.width * 0.5,
                         layout.title_frame.y + layout.title_lines_height * 0.5};
  layout.subtitle_centre = {layout.subtitle_frame.x + layout.subtitle_frame.width * 0.5,
                            layout.subtitle_frame.y + layout.subtitle_lines_height * 0.5};
  return layout;
}

} // namespace vantory
