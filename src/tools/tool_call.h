// Internal to src/tools.
// What the tool executor hands to a tool body: the call as received, its session scope and the
// common arguments that the frame reads once. Each family file's records point at its bodies,
// which take this. A `ToolCall` lives for one call on the calling thread.
#pragma once

#include "support/json.h"
#include "tools/tool_executor.h"

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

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
  // Whether the caller reads project histories in the result (`execute_tool`).
  ProjectHistories histories = ProjectHistories::Kept;
};

} // namespace vantory
