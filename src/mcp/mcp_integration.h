// Ready-made ways to register the program's MCP server with external coding agents: command
// lines for the Codex and Claude tools and a JSON configuration for any other MCP client. Pure
// functions; safe from any thread.
#pragma once

#include "support/json.h"

#include <string>
#include <string_view>

namespace vantory {

// {"codex", "claude", "config"} for the executable at `executable_path` (ill-formed UTF-8 shown as
// U+FFFD); an empty path gives '' in the command lines and an empty "command".
Json mcp_integration_info_for(std::string_view executable_path);

// The same for the running executable; its path is empty when it cannot be determined.
Json mcp_integration_info();

} // namespace vantory
