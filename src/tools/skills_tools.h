// Internal to src/tools.
// The skills and diagnostics tools: list_skills and read_skill over the skills the program finds
// (shipped, the data folder's and the agents' own), and doctor, which reports the media tools and
// whether local transcription is ready.
#pragma once

#include "tools/tool_registry.h"

namespace vantory {

// The family's records, in catalog order.
ToolFamily skills_tool_family();

} // namespace vantory
