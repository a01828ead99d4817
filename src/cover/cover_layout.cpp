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

// Calls `on_line` with each line of `text` broken as `wrap_cover_text` says. The width of the line
// so far followed by a character is what `measure_text_width` would give for that whole text: the
// advances summed in the same order and the spacing added once per gap. Keeping the running sum
// gives the same numbers without measuring the line again for every character.
template <typename OnLine>
void break_lines(std::string_view text, std::string_view font_key, double size,
                 double letter_spacing, double max_width, OnLine on_line) {
  std::size_t piece_start = 0;
  while (true) {
    std::size_t piece_end = text.find('\n', piece_start);
    std::string_view piece =
        text.substr(piece_start, piece_end == std::string_view::npos ? std::string_view::npos
                                                                     : piece_end - piece_start);
    std::size_t line_start = 0;
    double advances = 0;
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < piece.size();) {
      std::size_t start = pos;
      double advance = cover_glyph_advance(font_key, next_code_point(piece, pos));
      if (count > 0) {
        double width = size * ((advances + advance) + letter_spacing * static_cast<double>(count));
        if (width > max_width) {
          on_line(piece.substr(line_start, start - line_start));
          line_start = start;
          advances = 0;
          count = 0;
        }
      }
      advances += advance;
      ++count;
    }
    on_line(piece.substr(line_start));
    if (piece_end == std::string_view::npos)
      return;
    piece_start = piece_end + 1;
  }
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
