// Internal to src/tools.
// The tools that work on the assets of one project: import of local files, search by name and
// kind, and the two locked asset edits. Their bodies run on the calling thread; an import blocks
// it while ffprobe runs, an edit while the project lock is busy.
#pragma once

#include "support/json.h"
#include "tools/tool_registry.h"

#include <filesystem>
#include <vector>

namespace vantory {

// The family's records, in catalog order.
ToolFamily asset_tool_family();

// The paths of `import_assets`, each element taken unchanged; "素材路径无效" for one that is no
// text or holds a NUL character.
std::vector<std::filesystem::path> parse_import_paths(const Json& paths);

// Whether `search_assets` keeps the asset for the arguments' `kind` and `query`.
bool asset_matches_search(const Json& asset, const Json& arguments);

} // namespace vantory
