// The documents every motion graphic passes through: the request file of the motion engine, the
// `graphic` member of a graphic asset and the asset record itself, with the render folder's
// file names; and the small readers of graphic asset records that saving, patching and
// rendering share. Pure functions over the values given; callable from any thread.
#pragma once

#include "support/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantory {

// A render folder is "motion-" and a new UUID inside the project folder, one per save.
inline constexpr std::string_view kRenderFolderPrefix = "motion-";
inline constexpr std::string_view kRenderInputFile = "input.json";
inline constexpr std::string_view kRenderRequestFile = "render-request.json";
inline constexpr std::string_view kThumbnailFile = "thumbnail.png";
inline constexpr std::string_view kRenderManifestFile = "manifest.json";
inline constexpr std::string_view kFramesReadyFile = "frames-ready.json";
inline constexpr std::string_view kRenderLockFile = "render.lock";

// A new render folder's path inside `project_folder`; nothing is created.
std::filesystem::path new_render_folder(const std::filesystem::path& project_folder);

// "frame-" and the index with six digits, zero-padded, and ".png": "frame-000042.png".
std::string frame_file_name(std::uint64_t index);

// What a `RenderInput` holds besides the timeline's size and rate.
struct RenderInputParts {
  // "frames", "poster" or "still".
  std::string_view mode;
  std::string_view template_id;
  Json params;
  double duration = 0;
  std::filesystem::path output_dir;
  // The PNG data URL of the params' "imageAssetId", or null.
  Json image_url;
  // The image sources object keyed by asset id; {} when there are none.
  Json image_sources = Json::object();
};

// {mode, templateId, params, width, height, fps, duration, outputDir, imageUrl, imageSources}:
// width, height and fps are copies of the timeline's (null when absent), a duration that is not
// finite is null.
Json render_input(RenderInputParts parts, const Json& timeline);

// The `graphic` member of a graphic asset: {version 2, engine "remotion", templateId, params,
// duration, framesPath, fps, frameCount, renderVersion, revision}. `params`, `fps`, `frameCount`
// and `renderVersion` are copies of the engine's answer (a poster result or a frames manifest),
// null when absent. `revision` is 1, or one more than the edited asset's `graphic_revision`.
Json graphic_record(std::string_view template_id, const Json& engine_answer, double duration,
                    const std::filesystem::path& frames_path, const Json* edited_asset);

// The asset record of a graphic: {id, kind "image", path (of the thumbnail), name (the
// graphic's params' "text", null when absent), duration 0, width, height, fps (copies of the
// timeline's), hasAudio false, size (the thumbnail's bytes), template, graphic}.
Json graphic_asset_record(std::string_view asset_id, const std::filesystem::path& thumbnail,
                          std::uint64_t thumbnail_size, const Json& timeline,
                          std::string_view template_id, Json graphic);

// The asset's "graphic"."revision" when it is a non-negative whole number; none otherwise.
std::optional<std::uint64_t> graphic_revision(const Json& asset);

// The call's template id when given; else the existing asset's "graphic"."templateId" when that
// is a text; none otherwise.
std::optional<std::string> graphic_template_id(const std::optional<std::string>& call_template,
                                               const Json* existing_asset);

// The number member `key` of a call's arguments; none when it is absent or null. A value of
// another type (a text "5", a boolean) fails with "无效数值 <key>": it must not pass silently for
// a default.
std::optional<double> optional_number_member(const Json& args, std::string_view key);

// `scene_name` when given; else the parameters' "text" when it is a text; none otherwise.
std::optional<std::string> param_text(const std::optional<std::string>& scene_name,
                                      const Json& params);

// The call's duration when it has one; else the existing asset's "graphic"."duration" when that
// is a number; none otherwise.
std::optional<double> graphic_duration(std::optional<double> call_duration,
                                       const Json* existing_asset);

// The first clip of `clips` (in order) whose "assetId" is `asset_id` and whose "out" (0 when it
// is no number) exceeds `duration` by more than 0.001 s; null when there is none.
const Json* clips_for_asset(const Json& clips, std::string_view asset_id, double duration);

// The asset's recorded "graphic"."duration" when it is a number, else "缺少动画时长".
double err_missing_animation_duration(const Json& asset);

} // namespace vantory
