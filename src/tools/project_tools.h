// Internal to src/tools.
// The tools that manage whole projects: listing, creation, a new project from one video, reading,
// renaming and soft deletion. Their bodies run on the calling thread; `import_video` blocks it
// while ffprobe and ffmpeg run.
#pragma once

#include "tools/tool_registry.h"

#include <string>
#include <string_view>

namespace vantory {

// The family's records, in catalog order.
ToolFamily project_tool_family();

// The name `import_video` gives a project: the path's file name without its last extension.
std::string project_name_from_path(std::string_view path);

} // namespace vantory
