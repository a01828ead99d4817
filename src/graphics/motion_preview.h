// Stills of a motion graphic before anything is saved: one frame of a template or of a custom
// scene, drawn by the motion engine in a work folder of its own under "motion-previews" of the data
// folder, handed back as a PNG data URL. The project is never changed and no job is made. Blocks
// the calling thread while the engine runs; callable from any thread, several at once.
#pragma once

#include "support/json.h"

#include <cstddef>
#include <stop_token>
#include <string_view>

namespace vantory {

// The folder under the data folder where the engine's short-lived work folders lie.
inline constexpr const char* kMotionPreviewsFolder = "motion-previews";

// The largest compact JSON of a graphic's parameters: a template's, and a custom scene's.
inline constexpr std::size_t kMaxGraphicParamsBytes = 32'768;
inline constexpr std::size_t kMaxSceneParamsBytes = 262'144;

// True when `params` is an object whose compact JSON is within the limit of `template_id`.
bool graphic_params_fit(const Json& params, std::string_view template_id);

// The parameters a custom scene is saved and drawn with: {"text": the scene's "name" (null when
// it has none or is no object), "scene": a copy of `scene`}.
Json scene_graphic_params(const Json& scene);

// `request`'s "template", "params", "width" and "height" (16 to 1024), "seconds" (default 1.8),
// "duration" (default 7) and "projectId" (for the pictures the parameters name) drawn as one
// still: {"url": "data:image/png;base64,…", "seconds"}. Fails with "缺少字段 template",
// "未知动画模板", "动画参数无效或过大", "需要预览宽度", "需要预览高度", "预览尺寸需为 16–1024",
// "预览时长无效", "预览时间无效", or the messages of the picture lookups, the engine and the file
// system. No work folder of the call outlives it.
Json preview_motion_graphic(const Json& request, std::stop_token stop = {});

// `preview_motion_graphic` of a copy of `args` whose "template" is "custom-scene" and whose
// "params" are the `scene_graphic_params` of its "scene".
Json preview_animation_scene(const Json& args, std::stop_token stop = {});

} // namespace vantory
