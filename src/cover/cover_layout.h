// Laying out a cover's title and subtitle before it is written as SVG: the effective typography
// settled from the cover, its template and its subtitle style, the texts broken into lines by
// measured width, the title shrunk until the block fits, the block placed, and a frame, anchor,
// baselines and rotation centre fixed for each text. Arithmetic in pixels on doubles; widths come
// from the cover fonts.
//
// Pure functions of their input; callable from any thread, several at once.
#pragma once

#include "cover/cover_records.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantory {

struct CoverPoint {
  double x = 0;
  double y = 0;
};

// Where the lines of a text are anchored: "start", "middle" or "end", and the x of every line.
struct TextAnchor {
  std::string anchor;
  double x = 0;
};

struct CoverTextLayout {
  // The title's effective typography.
  std::string font_key;
  double letter_spacing = 0;
  double line_height = 0;
  double stroke_width = 0;
  double shadow_depth = 0;
  double text_x = 0;
  double text_y = 0;
  double rotation = 0;
  double fill_opacity = 1;
  std::string stroke_color;
  // The subtitle's style (the cover's, or the default one derived from the title size) and its
  // effective values.
  SubtitleStyle subtitle_style;
  double subtitle_letter_spacing = 0;
  double subtitle_line_height = 0;
  double subtitle_stroke_width = 0;
  double subtitle_fill_opacity = 1;
  std::string subtitle_stroke_color;

  std::vector<std::string> title_lines;
  double title_size = 0;
  TextFrame title_frame;
  TextAnchor title_anchor;
  std::vector<double> title_baselines;
  double title_lines_height = 0;
  CoverPoint title_centre;

  std::vector<std::string> subtitle_lines;
  double subtitle_size = 0;
  TextFrame subtitle_frame;
  TextAnchor subtitle_anchor;
  std::vector<double> subtitle_baselines;
  double subtitle_lines_height = 0;
  CoverPoint subtitle_centre;

  double title_widest = 1;
  double subtitle_widest = 1;
  double block_height = 0;
  double top = 0;
};

// The layout of a cover that has passed `validate_cover`; it never fails.
CoverTextLayout layout_cover_text(const Cover& cover);

// `text` broken at line feeds (empty pieces kept), then wherever the line so far would grow wider
// than `max_width`: at the last space that fits, which the break drops with the spaces around it,
// or beside a CJK character; by character only within a word longer than the line. The first
// character of a line always stays on it.
std::vector<std::string> wrap_cover_text(std::string_view text, std::string_view font_key,
                                         double size, double letter_spacing, double max_width);

// "middle" at the frame's centre for align "center", "end" at its right edge for "right", and
// "start" at its x for anything else.
TextAnchor frame_text_anchor(const TextFrame& frame);

} // namespace vantory
