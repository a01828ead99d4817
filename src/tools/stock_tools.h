// Internal to src/tools.
// The stock media tools: providers, search, and the import of a found candidate as a background
// job. The family is not part of this build yet: every body answers "工具尚未提供：<name>".
#pragma once

#include "tools/tool_registry.h"

namespace vantory {

// The family's records, in catalog order.
ToolFamily stock_tool_family();

} // namespace vantory
