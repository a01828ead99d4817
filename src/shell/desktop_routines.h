// Internal to src/shell.
// Small routines between the interface's operations and the desktop: which file an asset's
// "reveal" shows and whether a path is a finished export. Pure or read-only (the project document,
// the file system); safe from any thread.
#pragma once

#include "support/json.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vantory {

// The `path` text of the asset `asset_id` of the project `project_id`: the project's loading
// messages, "缺少数组 assets", "素材不存在", or "缺少字段 path" when the asset has no text path.
std::filesystem::path asset_file_path(std::string_view project_id, std::string_view asset_id);

// True when some record of `jobs` is an object with the status "done", the kind "export" and an
// `output` text equal to `path` byte for byte.
bool check_export_output(const Json& jobs, std::string_view path);

} // namespace vantory
