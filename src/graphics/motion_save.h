// Saving motion graphics: the one body behind creating a graphic from a template or a custom
// scene, replacing its parameters, and continuing an edit by a merge patch or by scene element
// operations. The body checks the arguments against the project, merges the parameters, makes a
// new render folder and a job of kind "graphics", and waits for the render step
// (`render_motion_graphic`), which writes the project once. Blocks the calling thread until the
// job has ended; callable from any thread, several saves at once, each with its job and folder.
#pragma once

#include "support/json.h"

#include <stop_token>

namespace vantory {

// Save mode merges the incoming "params" over the template's defaults; patch mode merges the
// incoming "patch" over the asset's current parameters.
enum class MotionSaveMode { Save, Patch };

// Applies `patch` to `target` as a JSON merge patch (objects merge member by member, a null
// removes, anything else replaces). A member named "__proto__", "constructor" or "prototype"
// fails with "无效参数字段", before a null could remove it; members merged before it stay changed.
void merge_params_patch(Json& target, const Json& patch);

// The body of the save tools: {project, asset, clipId}. The job records the outcome ("done" with
// "assetId", "error", or "cancelled" for a cancelled frames run) before this returns; the render
// folder is removed on failure. `stop` (the caller abandoning the call) asks the job to stop.
// Fails with the argument checks' messages in their order, the store's, the job record's and the
// render step's.
Json save_motion_graphic(const Json& args, MotionSaveMode mode, std::stop_token stop = {});

// A save of a new custom scene: a copy of `args` with "template" "custom-scene", the scene's
// parameters and "insert" = whether "at" is a number, saved in save mode. Fails with
// "创建场景不接受 assetId，请使用 patch_animation_scene" for an "assetId" that is not null.
Json create_animation_scene(const Json& args, std::stop_token stop = {});

// Continues an edit of a custom scene: the engine applies "edit" to the asset's scene in a work
// folder under "motion-previews", and the edited scene is saved in patch mode. Fails with
// "缺少字段 projectId", "缺少字段 assetId", `read_graphic_asset`'s messages,
// `stale_revision_message` (the revision compared as a JSON value),
// "此素材不是自定义场景", "场景修改无效或过大", "缺少动画时长", the engine's messages, then the
// save's.
Json patch_animation_scene(const Json& args, std::stop_token stop = {});

} // namespace vantory
