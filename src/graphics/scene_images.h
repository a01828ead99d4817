// The pictures of custom scenes and templates. Graphics name pictures by asset id only; each
// reaches the motion engine as a PNG data URL made here by one ffmpeg run, scaled to fit 1200 by
// 1200 pixels. Nothing is written anywhere. The two loaders block the calling thread while
// ffmpeg runs (each call loads the project afresh); `stop` abandons the run. Callable from any
// thread.
#pragma once

#include "support/json.h"

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// Appends to `asset_ids` the "assetId" of every image element of `elements` (and of the groups
// within, depth-first) that it does not hold yet; `level` is the level of `elements`, 1 for a
// scene's own. Anything but an array holds no elements. Fails with "元素分组最多八层" for
// elements below level 8, "缺少字段 assetId" for an image element without a text id.
void walk_scene_elements(const Json& elements, std::vector<std::string>& asset_ids, int level);

// {asset id: {url, width, height}} for every distinct picture of a graphic's parameters (its
// scene's image elements, then "secondImageAssetId"), in the order first met; width and height
// are those recorded for the asset. {} without pictures, even without a project. Fails with the
// walk's messages, "场景最多引用八张不同图片" (checked before any ffmpeg run),
// "图片场景预览需要 projectId", or those of `load_project`, `find_asset` and `load_scene_image`.
Json preview_image_scene(const std::optional<std::string>& project_id, const Json& params,
                         std::stop_token stop = {});

inline constexpr std::string_view kUnreadableScenePicture =
    "图片素材无法读取：文件已损坏或不是图片，请重新导入";

// The PNG data URL of the picture named by `object`'s "imageAssetId", or none when that is no
// non-empty text. Fails with the store's messages, "资料卡只能引用已导入项目的图片" for an asset
// that is not a picture, "图片元素需要原始图片素材，不能引用 MG 动画自身" for a motion graphic,
// "缺少字段 path", `kUnreadableScenePicture` when ffmpeg cannot decode the file (its text kept as
// the cause), or "资料图片过大" for a PNG over 16 MiB.
std::optional<std::string> load_scene_image(const std::optional<std::string>& project_id,
                                            const Json& object, std::stop_token stop = {});

} // namespace vantory
