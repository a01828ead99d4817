// The background frame render of a graphic whose save left its frames for later: one job of
// kind "graphics-cache" per frame cache folder, started only by the desktop application (the
// process with the interface's event sink), right after a save there and, for folders another
// process left pending, on the interface's next refresh. A background job that failed or was
// cancelled by the user is not started again; the export renders such frames itself. One that
// the program's own shut-down stopped is, on a later refresh. Callable from any thread.
#pragma once

#include "support/json.h"

#include <filesystem>
#include <string_view>

namespace vantory {

class JobContext;

// The message of a background render job's record while it waits or runs.
inline constexpr std::string_view kBackgroundRenderMessage = "后台渲染 MG 动画";

// Starts the background render of the frames folder `folder` of asset `asset_id` unless the
// process is no desktop application, the asset names another folder, the folder is ready, or it
// already has or had its job; cancels the running background job of an older folder of the same
// asset first. Reports nothing back; every failure is swallowed.
void motion_render_queue(std::string_view project_id, std::string_view asset_id,
                         const std::filesystem::path& folder);

// The work of a background render job: the frames of `asset` rendered for the job. A run that
// the program's shut-down stopped ends as interrupted, so a later refresh starts it again.
void motion_render_task(const Json& asset, JobContext& context);

// Queues the background render of every graphic of the project document `project` whose frames
// folder still waits for its frames. Never fails.
void resume_pending_renders(const Json& project);

} // namespace vantory
