// What the tool executor hands to a tool body: the call as received, its session scope and the
// common arguments that the frame reads once. Internal to the tools folder; each tool family
// declares its bodies here and the frame's dispatch table refers to them. A `ToolCall` lives for
// one call on the calling thread.
#pragma once

#include "support/json.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

struct ToolCall {
  // The tool's name, exactly as called.
  std::string_view name;
  // The arguments; a value that is not an object arrives as an empty object.
  const Json& arguments;
  // The session project scope; none for the interface and the command line.
  std::optional<std::string_view> scope;
  // `projectId` when it is a text, else "".
  std::string project_id;
  // `assetId` when it is a text, else none.
  std::optional<std::string> asset_id;
  // `reason` when it is a text, else "Agent 编辑".
  std::string reason;
  // Requested when the caller abandons the call; bodies check it where they wait.
  std::stop_token stop;
};

using ToolBody = Json (*)(const ToolCall& call);

// Project tools.
Json list_projects_tool(const ToolCall& call);
Json create_project_tool(const ToolCall& call);
Json import_video_tool(const ToolCall& call);
Json get_project_tool(const ToolCall& call);
Json rename_project_tool(const ToolCall& call);
Json delete_project_tool(const ToolCall& call);
// The name `import_video` gives a project: the path's file name without its last extension.
std::string project_name_from_path(std::string_view path);

// Asset tools.
Json import_assets_tool(const ToolCall& call);
Json search_assets_tool(const ToolCall& call);
// `rename_asset` and `remove_asset`: the edit that the name stands for.
Json edit_asset_tool(const ToolCall& call);
// The paths of `import_assets`, each element taken unchanged; "素材路径无效" for one that is no
// text.
std::vector<std::filesystem::path> parse_import_paths(const Json& paths);
// Whether `search_assets` keeps the asset for the arguments' `kind` and `query`.
bool asset_matches_search(const Json& asset, const Json& arguments);

} // namespace vantory
