// Reading and writing the cover records. The readers speak the system's JSON reader's language in
// their errors ("unknown field `x`, expected one of …", "missing field `x`", "invalid type: …,
// expected …") and stop at the first fault; the callers put their own message in front.
#include "cover/cover_records.h"

#include "support/args.h"
#include "support/error.h"
#include "support/json_kind.h"

#include <array>
#include <limits>
#include <span>

namespace vantory {

namespace {

// The separator is added only once the text is non-empty, so none leads or trails: `id` and
// `seconds` become "`id`, `seconds`".
std::string backquoted_list(std::span<const std::string_view> names) {
  std::string text;
  for (std::string_view name : names) {
    if (!text.empty())
      text += ", ";
    text += "`" + std::string(name) + "`";
  }
  return text;
}

// Does not return, so a caller may rely on the field after the check, as `deserialize_background`
// does when it dereferences the iterator for "kind".
[[noreturn]] void missing_field(std::string_view key) {
  throw Error("missing field `" + std::string(key) + "`");
}

// The members of one object matched against a fixed list of keys, each allowed once.
class FieldSet {
public:
  // The span refers to the caller's array without copying it, so that array must outlive this
  // object. The readers pass arrays of static lifetime.
  explicit FieldSet(std::span<const std::string_view> keys)
      : m_keys(keys), m_seen(keys.size(), false) {}

  // The index of `key` in the list; fails for a key outside it or one met before.
  std::size_t claim(const std::string& key) {
    // The position found here is what the readers switch on, so the order of a key list and the
    // case labels of its reader have to change together.
    for (std::size_t index = 0; index < m_keys.size(); ++index) {
      if (m_keys[index] != key)
        continue;
      if (m_seen[index])
        throw Error("duplicate field `" + key + "`");
      // Marked by presence alone, before the value is read. A required key holding null therefore
      // gets past `require`, and it is the field's own reader that refuses the null.
      m_seen[index] = true;
      return index;
    }
    // A list of one key reads "expected `assetId`", a longer one "expected one of `id`, `seconds`,
    // `revision`".
    throw Error("unknown field `" + key + "`, expected " +
                (m_keys.size() == 1 ? "" : std::string("one of ")) + backquoted_list(m_keys));
  }

  // Fails naming the first key of `required` (in list order) that was never met.
  void require(std::span<const std::size_t> required) const {
    // Run after the members have been read, so a bad value or an unknown key is reported ahead of
    // a missing one.
    for (std::size_t index : required)
      if (!m_seen[index])
        missing_field(m_keys[index]);
  }

private:
  std::span<const std::string_view> m_keys;
  std::vector<bool> m_seen;
};

// Returns a reference into `value`, not a copy, so `value` must stay alive while the members are
// walked.
const Json::object_t& object_of(const Json& value, std::string_view record) {
  if (!value.is_object())
    throw_wrong_json_type(value, record);
  return value.get_ref<const Json::object_t&>();
}

// Accepts integers from 0 to `max`. A number held as floating point, such as 3.0, is refused as
// the wrong type, even when it is whole.
std::uint64_t read_unsigned(const Json& value, std::uint64_t max, std::string_view kind) {
  if (!value.is_number_integer())
    throw_wrong_json_type(value, kind);
  // A value built in memory holds a non-negative integer as a signed one.
  bool negative = !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
  // The sign is tested first because converting -1 to an unsigned type would wrap it to the
  // largest value. For `read_u64` that value equals `max`, so the comparison alone would let it
  // through.
  if (negative || value.get<std::uint64_t>() > max)
    throw Error("invalid value: " + json_kind_description(value) + ", expected " +
                std::string(kind));
  return value.get<std::uint64_t>();
}

// The range check comes before the cast, so nothing is cut off: 4294967295 is accepted and
// 4294967296 fails.
std::uint32_t read_u32(const Json& value) {
  return static_cast<std::uint32_t>(
      read_unsigned(value, std::numeric_limits<std::uint32_t>::max(), "u32"));
}

std::uint64_t read_u64(const Json& value) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
}

// Integers are accepted too, so 3 reads as 3.0. Integers beyond 2^53 may be rounded, as a double
// cannot hold each of them exactly.
double read_f64(const Json& value) {
  if (!value.is_number())
    throw_wrong_json_type(value, "f64");
  return value.get<double>();
}

std::string read_text(const Json& value) {
  if (!value.is_string())
    throw_wrong_json_type(value, "a string");
  return value.get<std::string>();
}

bool read_bool(const Json& value) {
  if (!value.is_boolean())
    throw_wrong_json_type(value, "a boolean");
  return value.get<bool>();
}

// Null is "not set"; anything else is read as the field's kind.
template <typename Read> auto read_optional(const Json& value, Read read) {
  using Value = decltype(read(value));
  // Both returns spell out the same optional type, since `auto` deduces only one. The type comes
  // from what `read` returns, so one template serves numbers, texts and whole records.
  if (value.is_null())
    return std::optional<Value>();
  return std::optional<Value>(read(value));
}

// Each position is the case number in `read_text_frame`.
constexpr std::array<std::string_view, 4> kTextFrameKeys = {"x", "y", "width", "align"};

TextFrame read_text_frame(const Json& value) {
  FieldSet fields(kTextFrameKeys);
  TextFrame frame;
  for (const auto& [key, member] : object_of(value, "struct TextFrame")) {
    // `claim` throws for a key outside the list, so `default` is reached only for the last index,
    // here "align". The other readers in this file use `default` the same way; a key added at the
    // end of a list needs its own case.
    switch (fields.claim(key)) {
    case 0:
      frame.x = read_f64(member);
      break;
    case 1:
      frame.y = read_f64(member);
      break;
    case 2:
      frame.width = read_f64(member);
      break;
    default:
      // The text is taken as it is; the spelling of the alignment is not checked here.
      frame.align = read_text(member);
    }
  }
  // A frame has no optional parts: once one is given, its four fields must be present.
  constexpr std::array<std::size_t, 4> required = {0, 1, 2, 3};
  fields.require(required);
  return frame;
}

constexpr std::array<std::string_view, 6> kShadowKeys = {"enabled", "color", "opacity",
                                                         "x",       "y",     "blur"};

// Reads a complete shadow. Even one with "enabled" false needs its colour, opacity, offsets and
// blur.
Shadow read_shadow(const Json& value) {
  FieldSet fields(kShadowKeys);
  Shadow shadow;
  for (const auto& [key, member] : object_of(value, "struct Shadow")) {
    switch (fields.claim(key)) {
    case 0:
      shadow.enabled = read_bool(member);
      break;
    case 1:
      shadow.color = read_text(member);
      break;
    case 2:
      shadow.opacity = read_f64(member);
      break;
    case 3:
      shadow.x = read_f64(member);
      break;
    case 4:
      shadow.y = read_f64(member);
      break;
    default:
      shadow.blur = read_f64(member);
    }
  }
  constexpr std::array<std::size_t, 6> required = {0, 1, 2, 3, 4, 5};
  fields.require(required);
  return shadow;
}

// The first eight keys are required and the seven from "frame" on are optional. The `required`
// list in the reader depends on this split.
constexpr std::array<std::string_view, 15> kSubtitleStyleKeys = {
    "fontFamily", "fontSize",    "color",       "rotation",    "paper",
    "gap",        "x",           "y",           "frame",       "letterSpacing",
    "lineHeight", "fillOpacity", "strokeColor", "strokeWidth", "shadow"};

// Members are read in the order the object yields them, so with several bad values that order
// decides which is reported, not the order of the key list.
SubtitleStyle read_subtitle_style(const Json& value) {
  FieldSet fields(kSubtitleStyleKeys);
  SubtitleStyle style;
  for (const auto& [key, member] : object_of(value, "struct SubtitleStyle")) {
    switch (fields.claim(key)) {
    case 0:
      style.font_family = read_text(member);
      break;
    case 1:
      style.font_size = read_u32(member);
      break;
    case 2:
      style.color = read_text(member);
      break;
    case 3:
      style.rotation = read_f64(member);
      break;
    case 4:
      style.paper = read_bool(member);
      break;
    case 5:
      style.gap = read_f64(member);
      break;
    case 6:
      style.x = read_f64(member);
      break;
    case 7:
      style.y = read_f64(member);
      break;
    case 8:
      // The nested reader builds its own `FieldSet`, so the frame's "x" and "y" do not collide
      // with the style's own.
      style.frame = read_optional(member, read_text_frame);
      break;
    case 9:
      style.letter_spacing = read_optional(member, read_f64);
      break;
    case 10:
      style.line_height = read_optional(member, read_f64);
      break;
    case 11:
      style.fill_opacity = read_optional(member, read_f64);
      break;
    case 12:
      style.stroke_color = read_optional(member, read_text);
      break;
    case 13:
      style.stroke_width = read_optional(member, read_f64);
      break;
    default:
      style.shadow = read_optional(member, read_shadow);
    }
  }
  constexpr std::array<std::size_t, 8> required = {0, 1, 2, 3, 4, 5, 6, 7};
  fields.require(required);
  return style;
}

constexpr std::array<std::string_view, 7> kDecorationKeys = {"id",    "kind",     "x",      "y",
                                                             "width", "rotation", "visible"};

// Requires all seven fields and accepts null for none of them. The kind is kept as free text; this
// reader does not compare it with the known decorations.
Decoration read_decoration(const Json& value) {
  FieldSet fields(kDecorationKeys);
  Decoration decoration;
  for (const auto& [key, member] : object_of(value, "struct Decoration")) {
    switch (fields.claim(key)) {
    case 0:
      decoration.id = read_text(member);
      break;
    case 1:
      decoration.kind = read_text(member);
      break;
    case 2:
      decoration.x = read_f64(member);
      break;
    case 3:
      decoration.y = read_f64(member);
      break;
    case 4:
      decoration.width = read_f64(member);
      break;
    case 5:
      decoration.rotation = read_f64(member);
      break;
    default:
      decoration.visible = read_bool(member);
    }
  }
  constexpr std::array<std::size_t, 7> required = {0, 1, 2, 3, 4, 5, 6};
  fields.require(required);
  return decoration;
}

// An empty array gives an empty list, which is not the same as an unset one: `cover_to_json`
// writes the first as an empty array and leaves the second out.
std::vector<Decoration> read_decorations(const Json& value) {
  if (!value.is_array())
    throw_wrong_json_type(value, "a sequence");
  std::vector<Decoration> decorations;
  decorations.reserve(value.size());
  for (const Json& element : value)
    decorations.push_back(read_decoration(element));
  return decorations;
}

// One row ties a kind to its name in JSON and to its allowed keys. The reader finds its row by
// name and the writer by kind, so both work from the same table.
struct BackgroundKindInfo {
  BackgroundKind kind;
  std::string_view name;
  // The kind's fields in their written order; the text field comes first.
  std::span<const std::string_view> fields;
};

// The positions match the cases in `deserialize_background`: 0 is the text, 1 the seconds and 2
// the revision.
constexpr std::array<std::string_view, 3> kFrameFields = {"id", "seconds", "revision"};
// A kind with one field keeps it in the same `text` member under its own key: {"kind": "asset",
// "assetId": "a1"} reads as text "a1".
constexpr std::array<std::string_view, 1> kAssetFields = {"assetId"};
constexpr std::array<std::string_view, 1> kBuiltinFields = {"id"};
constexpr std::array<std::string_view, 1> kLibraryFields = {"templateId"};

constexpr std::array<BackgroundKindInfo, 4> kBackgroundKinds = {{
    {BackgroundKind::Frame, "frame", kFrameFields},
    {BackgroundKind::Asset, "asset", kAssetFields},
    {BackgroundKind::Builtin, "builtin", kBuiltinFields},
    {BackgroundKind::Library, "library", kLibraryFields},
}};

// A kind without a row would come back as the first row, "frame", so a new kind needs a row in the
// table before it is written.
const BackgroundKindInfo& kind_info(BackgroundKind kind) {
  for (const BackgroundKindInfo& info : kBackgroundKinds)
    if (info.kind == kind)
      return info;
  return kBackgroundKinds[0];
}

// The result refers to the static table, so it remains valid after `value` is gone.
const BackgroundKindInfo& kind_named(const Json& value) {
  if (!value.is_string())
    throw_wrong_json_type(value, "a background kind");
  const std::string& name = value.get_ref<const std::string&>();
  for (const BackgroundKindInfo& info : kBackgroundKinds)
    if (info.name == name)
      return info;
  // A separate list kept for the message; it has to follow the names in `kBackgroundKinds`.
  constexpr std::array<std::string_view, 4> names = {"frame", "asset", "builtin", "library"};
  throw Error("unknown variant `" + name + "`, expected one of " + backquoted_list(names));
}

// The cover's keys in field order: the written order and the order missing keys are looked for.
constexpr std::array<std::string_view, 27> kCoverKeys = {
    "width",         "height",     "title",         "subtitle",    "template",    "position",
    "fontSize",      "color",      "strokeColor",   "textX",       "textY",       "fontFamily",
    "letterSpacing", "lineHeight", "rotation",      "strokeWidth", "shadowDepth", "textFrame",
    "fillOpacity",   "shadow",     "subtitleStyle", "decorations", "shade",       "zoom",
    "offsetX",       "offsetY",    "background"};

// The caller must have checked that the value is set, as dereferencing an empty optional is
// undefined. The writers call it only under such a check.
Json optional_number(const std::optional<double>& value) {
  return *value;
}

Json text_frame_to_json(const TextFrame& frame) {
  return Json{{"x", frame.x}, {"y", frame.y}, {"width", frame.width}, {"align", frame.align}};
}

Json shadow_to_json(const Shadow& shadow) {
  return Json{{"enabled", shadow.enabled},
              {"color", shadow.color},
              {"opacity", shadow.opacity},
              {"x", shadow.x},
              {"y", shadow.y},
              {"blur", shadow.blur}};
}

// Starts with the eight required fields and adds only the optional ones that are set. A field read
// as null is thus absent from the output, and both forms read back as unset.
Json subtitle_style_to_json(const SubtitleStyle& style) {
  Json object = Json{{"fontFamily", style.font_family},
                     {"fontSize", style.font_size},
                     {"color", style.color},
                     {"rotation", style.rotation},
                     {"paper", style.paper},
                     {"gap", style.gap},
                     {"x", style.x},
                     {"y", style.y}};
  if (style.frame)
    object["frame"] = text_frame_to_json(*style.frame);
  if (style.letter_spacing)
    object["letterSpacing"] = optional_number(style.letter_spacing);
  if (style.line_height)
    object["lineHeight"] = optional_number(style.line_height);
  if (style.fill_opacity)
    object["fillOpacity"] = optional_number(style.fill_opacity);
  if (style.stroke_color)
    object["strokeColor"] = *style.stroke_color;
  if (style.stroke_width)
    object["strokeWidth"] = optional_number(style.stroke_width);
  if (style.shadow)
    object["shadow"] = shadow_to_json(*style.shadow);
  return object;
}

Json decoration_to_json(const Decoration& decoration) {
  return Json{{"id", decoration.id},
              {"kind", decoration.kind},
              {"x", decoration.x},
              {"y", decoration.y},
              {"width", decoration.width},
              {"rotation", decoration.rotation},
              {"visible", decoration.visible}};
}

// "primarySize" may be missing; the other two keys are required.
constexpr std::array<std::string_view, 3> kGroupKeys = {"activeSize", "primarySize", "variants"};

CoverGroup read_cover_group(const Json& value) {
  FieldSet fields(kGroupKeys);
  CoverGroup group;
  for (const auto& [key, member] : object_of(value, "struct CoverGroup")) {
    switch (fields.claim(key)) {
    case 0:
      group.active_size = read_text(member);
      break;
    case 1:
      // Kept as raw JSON of whatever type it has, with no check in this reader.
      // `cover_group_to_json` does not write it.
      group.primary_size = member;
      break;
    default:
      // The size key is stored as given, without comparing it with the cover's own width and
      // height; `parse_cover_group` does that later. The first faulty cover ends the reading of
      // the whole group.
      for (const auto& [size, cover] : object_of(member, "a map"))
        group.variants.emplace(size, deserialize_cover(cover));
    }
  }
  constexpr std::array<std::size_t, 2> required = {0, 2};
  fields.require(required);
  return group;
}

} // namespace

// Checks field names, presence and types only. Limits on the values are left to `check_cover`,
// which `parse_cover_group` calls for each variant.
Cover deserialize_cover(const Json& value) {
  FieldSet fields(kCoverKeys);
  Cover cover;
  for (const auto& [key, member] : object_of(value, "struct Cover")) {
    switch (fields.claim(key)) {
    case 0:
      cover.width = read_u32(member);
      break;
    case 1:
      cover.height = read_u32(member);
      break;
    case 2:
      cover.title = read_text(member);
      break;
    case 3:
      cover.subtitle = read_text(member);
      break;
    case 4:
      cover.template_name = read_text(member);
      break;
    case 5:
      cover.position = read_text(member);
      break;
    case 6:
      cover.font_size = read_u32(member);
      break;
    case 7:
      cover.color = read_text(member);
      break;
    case 8:
      cover.stroke_color = read_optional(member, read_text);
      break;
    case 9:
      cover.text_x = read_optional(member, read_f64);
      break;
    case 10:
      cover.text_y = read_optional(member, read_f64);
      break;
    case 11:
      cover.font_family = read_optional(member, read_text);
      break;
    case 12:
      cover.letter_spacing = read_optional(member, read_f64);
      break;
    case 13:
      cover.line_height = read_optional(member, read_f64);
      break;
    case 14:
      cover.rotation = read_optional(member, read_f64);
      break;
    case 15:
      cover.stroke_width = read_optional(member, read_f64);
      break;
    case 16:
      cover.shadow_depth = read_optional(member, read_f64);
      break;
    case 17:
      cover.text_frame = read_optional(member, read_text_frame);
      break;
    case 18:
      cover.fill_opacity = read_optional(member, read_f64);
      break;
    case 19:
      cover.shadow = read_optional(member, read_shadow);
      break;
    case 20:
      cover.subtitle_style = read_optional(member, read_subtitle_style);
      break;
    case 21:
      cover.decorations = read_optional(member, read_decorations);
      break;
    case 22:
      cover.shade = read_f64(member);
      break;
    case 23:
      cover.zoom = read_f64(member);
      break;
    case 24:
      cover.offset_x = read_f64(member);
      break;
    case 25:
      cover.offset_y = read_f64(member);
      break;
    default:
      // A missing background and a null one both end up unset.
      cover.background = read_optional(member, deserialize_background);
    }
  }
  // The gap from 8 to 21 is the optional typography, subtitle style and decorations. Index 26,
  // "background", is left out because it may be missing as well. Inserting a key into `kCoverKeys`
  // shifts these numbers and the case labels.
  constexpr std::array<std::size_t, 12> required = {0, 1, 2, 3, 4, 5, 6, 7, 22, 23, 24, 25};
  fields.require(required);
  return cover;
}

Background deserialize_background(const Json& value) {
  const Json::object_t& members = object_of(value, "struct Background");
  // The kind is looked up before the other members are walked, because it decides which keys are
  // allowed and may come after them in the object.
  auto kind = members.find("kind");
  if (kind == members.end())
    missing_field("kind");
  const BackgroundKindInfo& info = kind_named(kind->second);
  Background background;
  background.kind = info.kind;
  // Only the keys of this kind are accepted: "seconds" in an "asset" background fails as an
  // unknown field.
  FieldSet fields(info.fields);
  for (const auto& [key, member] : members) {
    // "kind" has been read already and is in none of the field lists, so `claim` would reject it.
    if (key == "kind")
      continue;
    switch (fields.claim(key)) {
    case 0:
      background.text = read_text(member);
      break;
    case 1:
      background.seconds = read_f64(member);
      break;
    default:
      background.revision = read_u64(member);
    }
  }
  constexpr std::array<std::size_t, 3> all = {0, 1, 2};
  // The fields of a kind are numbered from 0 and all required, so a prefix of the list is enough:
  // an asset needs {0}, a frame {0, 1, 2}.
  fields.require(std::span(all).first(info.fields.size()));
  return background;
}

Json background_to_json(const Background& background) {
  const BackgroundKindInfo& info = kind_info(background.kind);
  // The text goes out under the kind's own key, the first in its list, which is the one the reader
  // stores as index 0.
  Json object = Json{{"kind", info.name}, {info.fields[0], background.text}};
  // Seconds and revision are written for frames only; for another kind the reader would refuse
  // them as unknown fields.
  if (background.kind == BackgroundKind::Frame) {
    object["seconds"] = background.seconds;
    object["revision"] = background.revision;
  }
  return object;
}

// Writes what `deserialize_cover` reads: required fields without condition, optional ones only
// when set.
Json cover_to_json(const Cover& cover) {
  Json object = Json{{"width", cover.width},
                     {"height", cover.height},
                     {"title", cover.title},
                     {"subtitle", cover.subtitle},
                     {"template", cover.template_name},
                     {"position", cover.position},
                     {"fontSize", cover.font_size},
                     {"color", cover.color}};
  if (cover.stroke_color)
    object["strokeColor"] = *cover.stroke_color;
  if (cover.text_x)
    object["textX"] = optional_number(cover.text_x);
  if (cover.text_y)
    object["textY"] = optional_number(cover.text_y);
  if (cover.font_family)
    object["fontFamily"] = *cover.font_family;
  if (cover.letter_spacing)
    object["letterSpacing"] = optional_number(cover.letter_spacing);
  if (cover.line_height)
    object["lineHeight"] = optional_number(cover.line_height);
  if (cover.rotation)
    object["rotation"] = optional_number(cover.rotation);
  if (cover.stroke_width)
    object["strokeWidth"] = optional_number(cover.stroke_width);
  if (cover.shadow_depth)
    object["shadowDepth"] = optional_number(cover.shadow_depth);
  if (cover.text_frame)
    object["textFrame"] = text_frame_to_json(*cover.text_frame);
  if (cover.fill_opacity)
    object["fillOpacity"] = optional_number(cover.fill_opacity);
  if (cover.shadow)
    object["shadow"] = shadow_to_json(*cover.shadow);
  if (cover.subtitle_style)
    object["subtitleStyle"] = subtitle_style_to_json(*cover.subtitle_style);
  // Tests whether the list is set, not whether it has elements, so an empty list is kept as an
  // empty array.
  if (cover.decorations) {
    Json list = Json::array();
    for (const Decoration& decoration : *cover.decorations)
      list.push_back(decoration_to_json(decoration));
    object["decorations"] = std::move(list);
  }
  object["shade"] = cover.shade;
  object["zoom"] = cover.zoom;
  object["offsetX"] = cover.offset_x;
  object["offsetY"] = cover.offset_y;
  // Unlike the other optional fields, an unset background is written, as null, so the key is
  // present in each written cover.
  object["background"] = cover.background ? background_to_json(*cover.background) : Json();
  return object;
}

Json cover_group_to_json(const CoverGroup& group) {
  Json variants = Json::object();
  for (const auto& [size, cover] : group.variants)
    variants[size] = cover_to_json(cover);
  return Json{{"activeSize", group.active_size}, {"variants", std::move(variants)}};
}

// Joins the plain decimal numbers with a colon, so 1080 by 1440 gives "1080:1440". Width comes
// first; swapping the two names a different size.
std::string cover_size_key(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + ":" + std::to_string(height);
}

// Reads the group first, then checks it as a whole: the number of variants, the active size, and
// each variant's key and contents. The first fault ends the parse, so a returned group has passed
// these checks.
CoverGroup parse_cover_group(const Json& value) {
  CoverGroup group;
  try {
    group = read_cover_group(value);
  } catch (...) {
    // Called inside the handler because it is given only its own text; the reader's exception can
    // be reached only while it is being handled.
    json_error_with_context("封面组参数无效");
  }
  // Zero variants and nine or more are both refused.
  if (group.variants.empty() || group.variants.size() > 8)
    throw Error("封面组需包含 1–8 个尺寸版本");
  if (!group.variants.contains(group.active_size))
    throw Error("当前封面尺寸不存在");
  for (const auto& [size, cover] : group.variants) {
    // A cover of 1080 by 1920 stored under "1080:1440" fails here. The comparison is on exact
    // text, so a key with spaces or leading zeros fails too.
    if (size != cover_size_key(cover.width, cover.height))
      throw Error("封面尺寸与版本标识不一致");
    // The written form of a record reads back equal, so checking the record checks what
    // `validate_cover` would find in its written form.
    check_cover(cover);
  }
  return group;
}

} // namespace vantory
