// Internal to src/tools.
// The skills and diagnostics tools: list_skills, read_skill and doctor. The family is not part of
// this build yet: every body answers "工具尚未提供：<name>".
#pragma once

#include "tools/tool_registry.h"

namespace vantory {

// The family's records, in catalog order.
ToolFamily skills_tool_family();

} // namespace vantory
