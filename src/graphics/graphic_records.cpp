/*
 * Builds the JSON documents of a graphic and reads single values back out of them. A render
 * request is composed first; the engine's answer then goes into the graphic record, which in turn
 * is wrapped in the asset record. The readers that choose between a call and a stored asset let
 * the call win, and treat a stored value of the wrong type as absent.
 */
#include "graphics/graphic_records.h"

#include "support/error.h"
#include "support/uuid.h"

#include <cmath>
#include <cstdio>

namespace vantory {

namespace {

// JSON has no notation for NaN or infinity, so both are stored as null.
Json finite_or_null(double value) {
  return std::isfinite(value) ? Json(value) : Json(nullptr);
}

// The static null lets a reference be returned when there is no asset, so callers can look up
// members without a separate branch.
const Json& graphic_of(const Json* asset) {
  static const Json kNull;
  return asset ? json_member(*asset, "graphic") : kNull;
}

} // namespace

std::filesystem::path new_render_folder(const std::filesystem::path& project_folder) {
  return project_folder / (std::string(kRenderFolderPrefix) + new_uuid());
}

std::string frame_file_name(std::uint64_t index) {
  // The longest name takes 31 bytes with its terminator: 6 for the prefix, 20 digits, 4 for the
  // suffix. Six digits is a minimum width, so index 1000000 gives "frame-1000000.png", uncut.
  char name[40];
  std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(index));
  return name;
}

// Takes the parts by value so that the parameters and image data, which can be large, are moved
// into the request and not copied.
Json render_input(RenderInputParts parts, const Json& timeline) {
  Json input = Json::object();
  input["mode"] = parts.mode;
  input["templateId"] = parts.template_id;
  input["params"] = std::move(parts.params);
  input["width"] = json_member(timeline, "width");
  input["height"] = json_member(timeline, "height");
  input["fps"] = json_member(timeline, "fps");
  input["duration"] = finite_or_null(parts.duration);
  input["outputDir"] = parts.output_dir.string();
  input["imageUrl"] = std::move(parts.image_url);
  input["imageSources"] = std::move(parts.image_sources);
  return input;
}

Json graphic_record(std::string_view template_id, const Json& engine_answer, double duration,
                    const std::filesystem::path& frames_path, const Json* edited_asset) {
  std::optional<std::uint64_t> previous =
      edited_asset ? graphic_revision(*edited_asset) : std::nullopt;
  Json record = Json::object();
  record["version"] = 2;
  record["engine"] = "remotion";
  record["templateId"] = template_id;
  record["params"] = json_member(engine_answer, "params");
  record["duration"] = finite_or_null(duration);
  record["framesPath"] = frames_path.string();
  record["fps"] = json_member(engine_answer, "fps");
  record["frameCount"] = json_member(engine_answer, "frameCount");
  record["renderVersion"] = json_member(engine_answer, "renderVersion");
  // An edited asset at revision 4 gives 5; one without a usable revision starts again at 1, as a
  // new graphic does.
  record["revision"] = previous ? *previous + 1 : std::uint64_t{1};
  return record;
}

Json graphic_asset_record(std::string_view asset_id, const std::filesystem::path& thumbnail,
                          std::uint64_t thumbnail_size, const Json& timeline,
                          std::string_view template_id, Json graphic) {
  Json asset = Json::object();
  asset["id"] = asset_id;
  asset["kind"] = "image";
  asset["path"] = thumbnail.string();
  // Must be read before `graphic` is moved into the asset below, since the move empties it.
  asset["name"] = json_member(json_member(graphic, "params"), "text");
  // The asset itself is a still picture; the length of the animation is kept in
  // "graphic"."duration".
  asset["duration"] = 0;
  asset["width"] = json_member(timeline, "width");
  asset["height"] = json_member(timeline, "height");
  asset["fps"] = json_member(timeline, "fps");
  asset["hasAudio"] = false;
  asset["size"] = thumbnail_size;
  asset["template"] = template_id;
  asset["graphic"] = std::move(graphic);
  return asset;
}

std::optional<std::uint64_t> graphic_revision(const Json& asset) {
  const Json& revision = json_member(json_member(asset, "graphic"), "revision");
  // The unsigned case comes first because the JSON library also reports unsigned values as
  // integers, and one above the signed range would turn negative in the second test. A stored -1
  // or 3.0 gives none.
  if (revision.is_number_unsigned())
    return revision.get<std::uint64_t>();
  if (revision.is_number_integer() && revision.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(revision.get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::string> graphic_template_id(const std::optional<std::string>& call_template,
                                               const Json* existing_asset) {
  // Presence decides, not content: an empty text given by the call still wins over the stored id.
  if (call_template)
    return call_template;
  const Json& stored = json_member(graphic_of(existing_asset), "templateId");
  if (stored.is_string())
    return stored.get<std::string>();
  return std::nullopt;
}

std::optional<double> optional_number_member(const Json& args, std::string_view key) {
  const Json& value = json_member(args, key);
  if (value.is_null())
    return std::nullopt;
  if (!value.is_number())
    throw Error("无效数值 " + std::string(key));
  return value.get<double>();
}

std::optional<std::string> param_text(const std::optional<std::string>& scene_name,
                                      const Json& params) {
  if (scene_name)
    return scene_name;
  const Json& text = json_member(params, "text");
  if (text.is_string())
    return text.get<std::string>();
  return std::nullopt;
}

std::optional<double> graphic_duration(std::optional<double> call_duration,
                                       const Json* existing_asset) {
  if (call_duration)
    return call_duration;
  const Json& stored = json_member(graphic_of(existing_asset), "duration");
  if (stored.is_number())
    return stored.get<double>();
  return std::nullopt;
}

// Finds a clip that would run past the end of a graphic of the given length. For a duration of 5,
// an "out" of 5.0005 is tolerated and 5.2 is returned. The pointer refers into `clips` and is
// valid only while that array is unchanged.
const Json* clips_for_asset(const Json& clips, std::string_view asset_id, double duration) {
  if (!clips.is_array())
    return nullptr;
  for (const Json& clip : clips) {
    if (!is_text(json_member(clip, "assetId"), asset_id))
      continue;
    const Json& out = json_member(clip, "out");
    const double end = out.is_number() ? out.get<double>() : 0.0;
    if (end > duration + 0.001)
      return &clip;
  }
  return nullptr;
}

// Returns the recorded length in the normal case and throws only when there is none.
double err_missing_animation_duration(const Json& asset) {
  const Json& duration = json_member(json_member(asset, "graphic"), "duration");
  if (!duration.is_number())
    throw Error("缺少动画时长");
  return duration.get<double>();
}

} // namespace vantory
