// What agents read before they edit a motion graphic: a template with the motion engine's
// parameter schema and editing rules, the engine's scene schema with the scene limits, and one
// graphic asset with its template and the clips that show it. The schema files are read from
// the motion runtime folder at every call. Read-only; callable from any thread.
#pragma once

#include "support/json.h"

#include <string_view>

namespace vantory {

// The scene limits {elements, groupDepth, images, durationSeconds, serializedParameterBytes}
// (integers), the numbers the page's scene editor enforces as well: elements of one scene,
// levels of nested elements, distinct pictures of one graphic, seconds of an animation, bytes of
// a custom scene's compact parameters.
const Json& scene_limits();

// The template (`find_animation_template`) with "parametersSchema" (the runtime's "schema.json")
// and "editing" (four rules) appended. Fails with "未知动画模板" before the runtime is looked
// for, then with the runtime's message or the file reader's.
Json animation_template_with_schema(std::string_view template_id);

// The runtime's "scene-schema.json" with "coordinates", "editing" and "limits" set (replaced in
// place when the file has them; a null document counts as {}). A document that is no object
// fails with "动画场景结构文件无效".
Json animation_scene_schema();

// {projectId, revision, assetId, graphic, template, clips}. Fails with the store's messages,
// "素材不存在", "此素材不是可编辑动画", "缺少字段 templateId", the template's failures or
// "缺少数组 clips".
Json read_graphic_asset(std::string_view project_id, std::string_view asset_id);

} // namespace vantory
