// The cover records: one size variant of a project's cover (`Cover`) with its typography
// sub-records, the picture behind it (`Background`) and the set of size variants of a project
// (`CoverGroup`). Each is read strictly from a JSON value (unknown keys refused, null meaning not
// set), checked, and written back in one fixed form, so that a stored cover always reads back
// equal.
//
// Pure functions of their input; callable from any thread, several at once.
#pragma once

#include "support/json.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// A fixed box, in canvas pixels, that a text block is laid out in.
struct TextFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  std::string align;
  bool operator==(const TextFrame&) const = default;
};

// A soft drop shadow of a text block.
struct Shadow {
  bool enabled = false;
  std::string color;
  double opacity = 0;
  double x = 0;
  double y = 0;
  double blur = 0;
  bool operator==(const Shadow&) const = default;
};

// The subtitle's own typography. Its frame is keyed "frame", where the cover's is "textFrame".
struct SubtitleStyle {
  std::string font_family;
  std::uint32_t font_size = 0;
  std::string color;
  double rotation = 0;
  bool paper = false;
  double gap = 0;
  double x = 0;
  double y = 0;
  std::optional<TextFrame> frame;
  std::optional<double> letter_spacing;
  std::optional<double> line_height;
  std::optional<double> fill_opacity;
  std::optional<std::string> stroke_color;
  std::optional<double> stroke_width;
  std::optional<Shadow> shadow;
  bool operator==(const SubtitleStyle&) const = default;
};

// One small built-in picture placed on the cover; an invisible one is kept and checked but not
// drawn.
struct Decoration {
  std::string id;
  std::string kind;
  double x = 0;
  double y = 0;
  double width = 0;
  double rotation = 0;
  bool visible = false;
  bool operator==(const Decoration&) const = default;
};

enum class BackgroundKind { Frame, Asset, Builtin, Library };

// Where a cover's picture comes from. `text` is the still's id (frame), the asset id, the
// built-in picture's name or the template id; `seconds` and `revision` belong to a frame alone
// and stay 0 for the others. Reading checks the shape only: whether the picture exists is
// decided when it is loaded.
struct Background {
  BackgroundKind kind = BackgroundKind::Builtin;
  std::string text;
  double seconds = 0;
  std::uint64_t revision = 0;
  bool operator==(const Background&) const = default;
};

// One size variant of a cover. Absent optional members stay absent: what an absence means is the
// renderer's business.
struct Cover {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string title;
  std::string subtitle;
  std::string template_name;
  std::string position;
  std::uint32_t font_size = 0;
  std::string color;
  std::optional<std::string> stroke_color;
  std::optional<double> text_x;
  std::optional<double> text_y;
  std::optional<std::string> font_family;
  std::optional<double> letter_spacing;
  std::optional<double> line_height;
  std::optional<double> rotation;
  std::optional<double> stroke_width;
  std::optional<double> shadow_depth;
  std::optional<TextFrame> text_frame;
  std::optional<double> fill_opacity;
  std::optional<Shadow> shadow;
  std::optional<SubtitleStyle> subtitle_style;
  std::optional<std::vector<Decoration>> decorations;
  double shade = 0;
  double zoom = 1;
  double offset_x = 0;
  double offset_y = 0;
  std::optional<Background> background;
  bool operator==(const Cover&) const = default;
};

// The size variants of a project's cover, keyed by "<width>:<height>" and ordered byte-wise by
// key. `primary_size` is kept as read (null when absent) but plays no part and is never written.
struct CoverGroup {
  std::string active_size;
  Json primary_size;
  std::map<std::string, Cover> variants;
};

// Reads a cover; fails with the reader's message (naming the offending key, value or expected
// kind) at the first fault in document order, then at the first missing required key.
Cover deserialize_cover(const Json& value);
// Reads a background; its "kind" is found wherever it stands, then the other members are read
// against that kind's fields.
Background deserialize_background(const Json& value);

// The cover read and checked; fails with "封面参数无效" (the reader's message as its cause) or
// with the message of the first failing check.
Cover validate_cover(const Json& value);
// The checks of a cover that has been read, in the order `validate_cover` runs them.
void check_cover(const Cover& cover);
// The group read and checked: 1 to 8 variants, `activeSize` one of their keys, and each variant
// in key order under its own size key and passing the cover checks. Fails with "封面组参数无效"
// (the reader's message as its cause) or the first failing check's message.
CoverGroup parse_cover_group(const Json& value);

// The written form: members in field order, absent optional members left out, `shade`, `zoom`,
// `offsetX`, `offsetY` and `background` (null when unset) always there; the three integer fields
// as JSON integers and every other number as a float. Covers reach it checked, so every number is
// finite.
Json cover_to_json(const Cover& cover);
// {"kind": …, then the kind's fields in order}.
Json background_to_json(const Background& background);
// {"activeSize", "variants"} with the variants in key order; `primarySize` is dropped.
Json cover_group_to_json(const CoverGroup& group);

// "<width>:<height>" in plain decimal, the key of a variant in its group.
std::string cover_size_key(std::uint32_t width, std::uint32_t height);

// The typography checks, the last of a cover's checks: the title's font and numbers, its text
// frame, fill opacity and shadow, the subtitle style and the decorations.
void validate_cover_typography(const Cover& cover);
// Fails with "花字字体无效" unless `key` is "sans", "bobo", "wenkai" or "serif".
void check_font_family(std::string_view key);
// A text frame against the cover's size, then the fill opacity, then the shadow.
void check_text_frame_and_shadow(const std::optional<TextFrame>& frame,
                                 std::optional<double> fill_opacity,
                                 const std::optional<Shadow>& shadow, std::uint32_t cover_width,
                                 std::uint32_t cover_height);
// True for "#" followed by six hexadecimal digits of either case, exactly seven bytes.
bool is_hex_color(std::string_view text);
// Fails with "文字颜色无效" unless `is_hex_color`.
void check_hex_color(std::string_view text);
// Fails with `label` followed directly by "超出范围" unless `value` is finite and within
// [min, max].
void check_range(double value, double min, double max, std::string_view label);

} // namespace vantory
