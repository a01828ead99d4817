// The background frame render of a graphic whose save left its frames for later. Until the
// background renderer exists a queued folder waits for the export, which renders the frames it
// needs on demand. Callable from any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace vantory {

// Queues the frames run of the render folder `folder` of asset `asset_id`; reports nothing back.
void motion_render_queue(std::string_view project_id, std::string_view asset_id,
                         const std::filesystem::path& folder);

} // namespace vantory
