/*
 * Collects the picture ids a graphic refers to and turns each into a PNG data URL through ffmpeg.
 * A preview first walks the whole scene and settles the list of distinct ids, and only then loads
 * pictures one after another, so a bad scene fails before any decoding. The first picture that
 * fails ends the whole preview.
 */
#include "graphics/scene_images.h"

#include "graphics/graphic_reading.h"
#include "media/ffmpeg.h"
#include "store/project.h"
#include "support/args.h"
#include "support/base64.h"
#include "support/error.h"
#include "support/json_file.h"

#include <algorithm>
#include <chrono>

namespace vantory {

namespace {

constexpr std::size_t kMaxScenePngBytes = 16 * 1024 * 1024;
// One picture scaled to 1200 pixels takes ffmpeg well under a second.
constexpr std::chrono::seconds kScenePictureTime{30};

void add_once(std::vector<std::string>& asset_ids, const std::string& id) {
  if (std::find(asset_ids.begin(), asset_ids.end(), id) == asset_ids.end())
    asset_ids.push_back(id);
}

} // namespace

void walk_scene_elements(const Json& elements, std::vector<std::string>& asset_ids, int level) {
  // The level is tested before the array, so with a limit of 8 a group at level 8 fails even when
  // it has no children.
  if (level > scene_limits().at("groupDepth").get<int>())
    throw Error("元素分组最多八层");
  if (!elements.is_array())
    return;
  for (const Json& element : elements) {
    const Json& type = json_member(element, "type");
    if (is_text(type, "image"))
      add_once(asset_ids, required_str_arg(element, "assetId"));
    else if (is_text(type, "group"))
      walk_scene_elements(json_member(element, "children"), asset_ids, level + 1);
  }
}

Json preview_image_scene(const std::optional<std::string>& project_id, const Json& params,
                         std::stop_token stop) {
  std::vector<std::string> asset_ids;
  walk_scene_elements(json_member(json_member(params, "scene"), "elements"), asset_ids, 1);
  const Json& second = json_member(params, "secondImageAssetId");
  if (second.is_string() && !second.get_ref<const std::string&>().empty())
    add_once(asset_ids, second.get<std::string>());
  // Distinct ids are counted, not uses: nine elements showing one picture count as one.
  if (asset_ids.size() > scene_limits().at("images").get<std::size_t>())
    throw Error("场景最多引用八张不同图片");

  Json sources = Json::object();
  if (asset_ids.empty())
    return sources;
  if (!project_id)
    throw Error("图片场景预览需要 projectId");
  const Json project = load_project(*project_id);
  for (const std::string& id : asset_ids) {
    const Json& asset = find_asset(project, id);
    Json request = Json::object();
    request["imageAssetId"] = id;
    Json source = Json::object();
    source["url"] = load_scene_image(project_id, request, stop).value_or(std::string());
    // These describe the asset, not the PNG beside them: a picture recorded as 4000 × 2000 keeps
    // those numbers although its PNG is 1200 × 600.
    source["width"] = json_member(asset, "width");
    source["height"] = json_member(asset, "height");
    sources[id] = std::move(source);
  }
  return sources;
}

std::optional<std::string> load_scene_image(const std::optional<std::string>& project_id,
                                            const Json& object, std::stop_token stop) {
  const Json& asset_id = json_member(object, "imageAssetId");
  if (!asset_id.is_string() || asset_id.get_ref<const std::string&>().empty())
    return std::nullopt;
  const Json project = load_project(project_id.value_or(std::string()));
  const Json& asset = find_asset(project, asset_id.get_ref<const std::string&>());
  if (!is_text(json_member(asset, "kind"), "image"))
    throw Error("资料卡只能引用已导入项目的图片");
  if (json_member(asset, "graphic").is_object())
    throw Error("图片元素需要原始图片素材，不能引用 MG 动画自身");
  const std::string& path = required_str_arg(asset, "path");
  // ffmpeg would wait for ever in open() on a pipe put where the picture was, and hold up the
  // preview, the save or the export's frames with it.
  if (!regular_file_identity(path))
    throw Error("图片素材的文件不存在或不是普通文件，请重新导入");

  // The scale filter fits the picture into the box and keeps its proportions, enlarging small ones
  // too: 600 × 300 becomes 1200 × 600. One frame is taken, so an animated file gives a still, and
  // the PNG comes back through standard output.
  ProcessOutput run = run_short_media_process_within(
      "ffmpeg",
      {"-v", "error", "-nostdin", "-i", ffmpeg_path_arg(path), "-vf",
       "scale=1200:1200:force_original_aspect_ratio=decrease", "-frames:v", "1", "-f", "image2pipe",
       "-c:v", "png", "-"},
      kScenePictureTime, "图片素材读取超时，文件可能已损坏", std::move(stop));
  // Only the check of the finished run is wrapped, so a timeout thrown by the run above keeps its
  // own message.
  const std::string png = with_failure_message(std::string(kUnreadableScenePicture), [&] {
    return capped_output("ffmpeg", std::move(run));
  });
  // The limit applies to the raw PNG; base64 makes the URL about a third longer, some 21 MiB at
  // most.
  if (png.size() > kMaxScenePngBytes)
    throw Error("资料图片过大");
  return "data:image/png;base64," + encode_base64(png);
}

} // namespace vantory
